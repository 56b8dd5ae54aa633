#include "device/serial_port.hpp"

#include <gtest/gtest.h>

#include "support/fake_port.hpp"

namespace device {
namespace {

using namespace device::testing;

struct CyclesCase {
  std::optional<std::chrono::nanoseconds> timeout;
  ReadCycles cycles;
};

class ReadCyclesTest : public ::testing::TestWithParam<CyclesCase> {};

TEST_P(ReadCyclesTest, CountAndLengthFollowFromTheTimeOut) {
  EXPECT_EQ(readCyclesFor(GetParam().timeout), GetParam().cycles);
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, ReadCyclesTest,
                         ::testing::Values(CyclesCase{std::nullopt, {1000ms, std::nullopt}},
                                           CyclesCase{500ms, {500ms, 1}},
                                           CyclesCase{999ms, {999ms, 1}},
                                           CyclesCase{1000ms, {500ms, 2}},
                                           CyclesCase{1500ms, {750ms, 2}},
                                           CyclesCase{10s, {909ms, 11}}, CyclesCase{0ms, {0ms, 1}},
                                           CyclesCase{std::chrono::microseconds(2999), {2ms, 1}}));

class SerialPortReadTest : public ::testing::Test {
 protected:
  VirtualClock clock;
  FakeLine line{clock};
  SerialPort port = OpenFake(line);
  std::array<char, kReadBufferSize> buffer{};
};

TEST_F(SerialPortReadTest, TimeOutIsAppliedAsItsCycleLength) {
  EXPECT_EQ(line.cycle_lengths, std::vector<std::chrono::milliseconds>{1000ms});
  EXPECT_TRUE(port.SetReadTimeout(10s));
  EXPECT_EQ(line.cycle_lengths.back(), 909ms);
}

TEST_F(SerialPortReadTest, WithATimeOutAnEmptyReadEndsAfterTheLastCycleAndChecksBetweenCycles) {
  (void)port.SetReadTimeout(10s);
  auto got = port.Read(buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
  EXPECT_EQ(clock.Now(), 11 * 909ms);
  EXPECT_EQ(line.reapplies, 10);  // after every cycle but the last
  EXPECT_TRUE(port.IsOpen());
}

TEST_F(SerialPortReadTest, WaitingBytesAreReturnedAtOnceUpToTheBufferSize) {
  line.Arrive(0ns, std::string(1500, 'x'));
  EXPECT_EQ(*port.Read(buffer), 1024u);
  EXPECT_EQ(*port.Read(buffer), 476u);
  EXPECT_EQ(clock.Now(), 0ns);
}

TEST_F(SerialPortReadTest, DeviceGoneWithATimeOutIsFoundWithinOneCycle) {
  (void)port.SetReadTimeout(10s);
  line.gone_at = 1s;
  auto got = port.Read(buffer);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kGoneText);
  EXPECT_EQ(clock.Now(), 2 * 909ms);
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialPortReadTest, ClosingTwiceClosesOnce) {
  port.Close();
  port.Close();
  EXPECT_EQ(line.closes, 1);
  EXPECT_FALSE(port.Read(buffer));
  EXPECT_FALSE(port.Write("x"));
}

}  // namespace
}  // namespace device

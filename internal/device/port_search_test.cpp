#include "device/port_search.hpp"

#include <gtest/gtest.h>

#include <map>

#include "device/exchange.hpp"
#include "support/fake_port.hpp"

namespace device {
namespace {

using namespace device::testing;

// A machine whose ports each lead to a fake line, or fail to open with a given error.
class PortSearchTest : public ::testing::Test {
 protected:
  // A port whose device answers the header request with `line_text` after `delay`.
  void Answering(const std::string& name, std::string line_text, Nanos delay = 40ms) {
    auto& l = Line(name);
    l.device = [line_text, delay](std::string_view) {
      return std::vector<Chunk>{{delay, line_text}};
    };
  }
  void Silent(const std::string& name) { Line(name); }
  void Refusing(const std::string& name, std::string error) {
    listed.push_back(name);
    open_errors[name] = std::move(error);
  }
  FakeLine& Line(const std::string& name) {
    listed.push_back(name);
    return lines.try_emplace(name, clock).first->second;
  }

  PortAccess Ports() {
    PortAccess ports;
    ports.list = [this]() -> error::Result<std::vector<std::string>> {
      if (list_error) return error::Error{kCannotEnumerate};
      return listed;
    };
    ports.open = [this](const std::string& name) -> error::Result<SerialPort> {
      opened.push_back(name);
      if (open_errors.count(name)) return error::Error{open_errors[name]};
      return OpenFake(lines.at(name));
    };
    return ports;
  }

  LogCapture log;
  VirtualClock clock;
  std::map<std::string, FakeLine> lines;
  std::map<std::string, std::string> open_errors;
  std::vector<std::string> listed;
  std::vector<std::string> opened;
  bool list_error = false;
};

TEST_F(PortSearchTest, ThirdPortAnswersAndTheOnesAfterItAreNotTouched) {
  Refusing("COM1", "Serial port busy");
  Silent("COM2");
  Answering("COM3", " T1 ; T 2,5;T3\r\n");
  Answering("COM4", "X;Y\r");
  auto found = findSerialPortName(Ports());
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, "COM3");
  EXPECT_EQ(opened, (std::vector<std::string>{"COM1", "COM2", "COM3"}));
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{
                               "Failed to open [COM1]: Serial port busy",
                               "No response from [COM1]",
                               "Failed to request [COM2]: no response from the device",
                               "No response from [COM2]",
                               "[COM3] found! Response is  T1 ; T 2,5;T3",
                           }));
  // Each probe asked for the names once and closed its port; the silent one cost 500 ms.
  EXPECT_EQ(lines.at("COM2").writes.at(0).second, ":get_data_h\r");
  EXPECT_EQ(lines.at("COM2").closes, 1);
  EXPECT_EQ(lines.at("COM3").closes, 1);
  EXPECT_EQ(lines.at("COM2").cycle_lengths.back(), 500ms);
  EXPECT_TRUE(lines.at("COM4").writes.empty());
}

struct ProbeCase {
  std::string name;
  std::string answer;
  Nanos delay;
  bool found;
  std::vector<std::string> log;
};

class ProbeTest : public PortSearchTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTest, AnswerDecides) {
  const ProbeCase& c = GetParam();
  Answering("ttyUSB0", c.answer, c.delay);
  auto found = findSerialPortName(Ports());
  EXPECT_EQ(found.ok(), c.found);
  if (!c.found) {
    EXPECT_EQ(found.error().message, "no device found");
  }
  EXPECT_EQ(log.Entries(), c.log);
  EXPECT_EQ(lines.at("ttyUSB0").closes, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProbeTest,
    ::testing::Values(
        ProbeCase{"ListOfNames", "A;B\r", 40ms, true, {"[ttyUSB0] found! Response is A;B"}},
        ProbeCase{"SingleSemicolon", ";\r", 40ms, true, {"[ttyUSB0] found! Response is ;"}},
        ProbeCase{"SingleField", "T1\r", 40ms, false, {"No response from [ttyUSB0]"}},
        ProbeCase{"EmptyLine", "\r\n", 40ms, false, {"No response from [ttyUSB0]"}},
        ProbeCase{"JustInTime", "A;B\r", 499ms, true, {"[ttyUSB0] found! Response is A;B"}},
        ProbeCase{"TooLate",
                  "A;B\r",
                  600ms,
                  false,
                  {"Failed to request [ttyUSB0]: no response from the device",
                   "No response from [ttyUSB0]"}},
        ProbeCase{"Overlong",
                  std::string(600, 'a') + ";" + std::string(600, 'b') + "\r",
                  40ms,
                  false,
                  {"Failed to request [ttyUSB0]: answer line longer than 1024 bytes",
                   "No response from [ttyUSB0]"}}),
    [](const ::testing::TestParamInfo<ProbeCase>& param_info) { return param_info.param.name; });

TEST_F(PortSearchTest, TwoDevicesTheEarlierWins) {
  Answering("COM5", "A;B\r");
  Answering("COM2", "C;D\r");
  EXPECT_EQ(*findSerialPortName(Ports()), "COM5");
}

TEST_F(PortSearchTest, NoPortsMeansNoDeviceAndNoLog) {
  auto found = findSerialPortName(Ports());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "no device found");
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(PortSearchTest, ListingFailureIsReturnedUnchanged) {
  Answering("COM1", "A;B\r");
  list_error = true;
  auto found = findSerialPortName(Ports());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "Could not enumerate serial ports");
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(log.Entries().empty());
}

}  // namespace
}  // namespace device

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "device/exchange.hpp"
#include "device/serial_port.hpp"

namespace device {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal whose master end plays the device.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    slave_path_ = ::ptsname(master_);
  }
  ~Pty() { CloseMaster(); }
  const std::string& SlavePath() const { return slave_path_; }

  void Send(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the port wrote, once `n` bytes have come (within a deadline).
  std::string Receive(std::size_t n) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      std::array<char, 256> buffer;
      const ssize_t r = ::read(master_, buffer.data(), buffer.size());
      if (r > 0) got.append(buffer.data(), static_cast<std::size_t>(r));
    }
    return got;
  }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_path_;
};

TEST(LinuxSerialPortTest, OpenErrorsSayWhatIsWrong) {
  EXPECT_EQ(OpenSerialPort("/nonexistent/ttyX").error().message, "Serial port not found");
  EXPECT_EQ(OpenSerialPort("ttyDoesNotExist99").error().message, "Serial port not found");

  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / "device_test_not_a_tty";
  std::ofstream(file) << "x";
  EXPECT_EQ(OpenSerialPort(file.string()).error().message, "Invalid serial port");
  std::filesystem::remove(file);

  EXPECT_EQ(OpenSerialPort("/").error().message, std::strerror(EISDIR));
}

TEST(LinuxSerialPortTest, ExchangesWithTheDeviceOnAPty) {
  Pty pty;
  auto port = OpenSerialPort(pty.SlavePath());
  ASSERT_TRUE(port) << port.error().message;
  (void)port->SetReadTimeout(5s);
  pty.Send("stale\r\n");
  // The device answers once the request has come: in two writes, CR and LF apart.
  std::thread device([&] {
    EXPECT_EQ(pty.Receive(kValueRequest.size()), kValueRequest);
    pty.Send("21,5;48\r");
    pty.Send("\n");
  });
  auto answer = serialPortRequest(*port, kValueRequest);
  device.join();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, "21,5;48");

  std::thread again([&] {
    EXPECT_EQ(pty.Receive(kValueRequest.size()), kValueRequest);
    pty.Send("22;49\r\n");
  });
  answer = serialPortRequest(*port, kValueRequest);
  again.join();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, "22;49");
}

TEST(LinuxSerialPortTest, SecondOpenOfAnOpenPortIsBusy) {
  Pty pty;
  auto first = OpenSerialPort(pty.SlavePath());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(OpenSerialPort(pty.SlavePath()).error().message, "Serial port busy");
  first->Close();
  auto again = OpenSerialPort(pty.SlavePath());
  EXPECT_TRUE(again) << again.error().message;
}

TEST(LinuxSerialPortTest, SilenceIsNoResponseAfterTheTimeOut) {
  Pty pty;
  auto port = OpenSerialPort(pty.SlavePath());
  ASSERT_TRUE(port);
  (void)port->SetReadTimeout(200ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(serialPortRequest(*port, kHeaderRequest).error().message,
            "no response from the device");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

TEST(LinuxSerialPortTest, HangUpWhileWaitingFailsWithTheSystemsText) {
  Pty pty;
  auto port = OpenSerialPort(pty.SlavePath());
  ASSERT_TRUE(port);
  std::thread unplug([&] {
    pty.Receive(kValueRequest.size());
    pty.CloseMaster();
  });
  const auto start = std::chrono::steady_clock::now();
  auto answer = serialPortRequest(*port, kValueRequest);
  unplug.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, std::strerror(EIO));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace device

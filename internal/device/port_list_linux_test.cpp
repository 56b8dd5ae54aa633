#include "device/port_list_linux.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace device {
namespace {

namespace fs = std::filesystem;

class PortListLinuxTest : public ::testing::Test {
 protected:
  PortListLinuxTest() {
    root_ =
        fs::temp_directory_path() /
        ("device_port_list_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~PortListLinuxTest() override { fs::remove_all(root_); }

  // A tty with a driver behind it; `uart_type` written when given, as serial_core ports have it.
  void Tty(const std::string& name, bool driver, std::optional<int> uart_type = std::nullopt) {
    fs::create_directories(root_ / name);
    if (driver) fs::create_directories(root_ / name / "device" / "driver");
    if (uart_type) std::ofstream(root_ / name / "type") << *uart_type << "\n";
  }

  fs::path root_;
};

TEST_F(PortListLinuxTest, ListsPortsWithHardwareInNumericOrder) {
  Tty("tty0", false);
  Tty("ttyS0", true, 4);
  Tty("ttyS1", true, 0);
  Tty("ttyS10", true, 4);
  Tty("ttyS2", true, 4);
  Tty("ttyUSB0", true);
  Tty("ttyACM0", true);
  Tty("console", false);
  auto names = listSerialPortsUnder(root_.string());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyS2", "ttyS10", "ttyUSB0"}));
}

TEST_F(PortListLinuxTest, NoClassMeansNoPorts) {
  auto names = listSerialPortsUnder((root_ / "missing").string());
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
}

TEST_F(PortListLinuxTest, UnreadableClassCannotBeEnumerated) {
  std::ofstream(root_ / "file") << "x";
  auto names = listSerialPortsUnder((root_ / "file").string());
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().message, "Could not enumerate serial ports");
}

}  // namespace
}  // namespace device

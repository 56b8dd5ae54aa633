#include "servicehost/port_named.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using servicehost::NamesAPort;
using servicehost::UnnamedPortNotice;

TEST(NamesAPort, OnlyAnEmptyNameInAFileThatDecodesHoldsTavrixBack) {
  struct Case {
    const char* config;
    bool named;
  };
  const Case cases[] = {
      {"SerialPort:\r\n  Name: \"\"\r\n  RequestPeriodSecs: 5\r\n", false},  // the sample's form
      {"SerialPort:\n  Name:\n", false},
      {"", false},  // an empty file decodes to an empty name
      {"HttpServer:\n  Port: 8080\n", false},
      {"SerialPort:\n  Name: COM3\n  Name: \"\"\n", false},  // the later key wins
      {"SerialPort:\n  Name: COM3\n", true},
      {"SerialPort:\n  Name: auto\n", true},
      {"SerialPort: {Name: COM12}\n", true},
      {"SerialPort:\n  Name: \"\"\n  Name: COM3\n", true},
      {"SerialPort:\n  Name: [COM3]\n", true},  // a decoding error: tavrix reports it
      {"SerialPort:\n\tName: \"\"\n", true},    // a syntax error likewise
  };
  for (const auto& c : cases) EXPECT_EQ(NamesAPort(c.config), c.named) << c.config;
}

class UnnamedPortNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("tavrix-port-named-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "configs");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  void Write(const std::filesystem::path& relative, const std::string& text) {
    std::ofstream(folder_ / relative, std::ios::binary) << text;
  }
  std::filesystem::path folder_;
};

TEST_F(UnnamedPortNoticeTest, NamesTheFileToEditAndWhatToDoThen) {
  Write("tavrix.yml", "SerialPort:\n  Name: \"\"\n");
  const auto notice = UnnamedPortNotice(folder_);
  ASSERT_TRUE(notice);
  const std::u8string path = (folder_ / "tavrix.yml").u8string();
  EXPECT_EQ(*notice, "No serial port named yet, so tavrix is not started: edit " +
                         std::string(path.begin(), path.end()) +
                         " (SerialPort: Name, or \"auto\" to try every port), then restart "
                         "tavrixsvc (the service: net stop tavrix, then net start tavrix)");
}

TEST_F(UnnamedPortNoticeTest, ReadsTheFileTavrixWouldRead) {
  // tavrix.yml first; configs/tavrix.yml only when there is none.
  Write("configs/tavrix.yml", "SerialPort:\n  Name: \"\"\n");
  const auto notice = UnnamedPortNotice(folder_);
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("configs"), std::string::npos) << *notice;
  Write("tavrix.yml", "SerialPort:\n  Name: COM3\n");
  EXPECT_FALSE(UnnamedPortNotice(folder_));
}

TEST_F(UnnamedPortNoticeTest, NoFileIsLeftToTavrixToReport) {
  EXPECT_FALSE(UnnamedPortNotice(folder_));
}

}  // namespace

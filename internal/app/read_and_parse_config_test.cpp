/*
 * Runs readAndParseConfig against real files and checks either the returned record or the exact
 * text of the fatal log entry. The fixture moves the process into a directory of its own, because
 * the function resolves both candidate paths against the working directory. It also replaces the
 * logging sink and exit function with ones that collect entries and throw ExitCalled, which
 * FatalMessage catches and turns into a string to compare. These changes are process-wide, so
 * TearDown has to undo them before another test starts.
 */
#include "app/read_and_parse_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "logging/log.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

// Thrown by the replaced exit function. Unwinding out of Fatalf keeps readAndParseConfig from
// going on to `*bytes` after a failed read.
struct ExitCalled {
  int status;
};

const std::string kFile = "tavrix.yml";
const std::string kFallback = "configs/tavrix.yml";

// Each test runs in a fresh, empty working directory and sees the log entries instead of stderr.
class ReadAndParseConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and a random number keep runs that share the temporary directory apart.
    dir_ = fs::temp_directory_path() / ("tavrix-config-" + std::string(info->name()) + "-" +
                                        std::to_string(std::random_device{}()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    logging::SetSinkForTesting([this](std::string_view entry) { entries_.emplace_back(entry); });
    logging::SetExitForTesting([](int status) { throw ExitCalled{status}; });
  }

  void TearDown() override {
    logging::SetSinkForTesting(nullptr);
    logging::SetExitForTesting(nullptr);
    // Leaves the directory before deleting it, since Windows refuses to remove a process's current
    // directory.
    fs::current_path(previous_);
    std::error_code ignored;
    // The error_code overload reports failure without throwing, so a directory that cannot be
    // deleted does not fail the test.
    fs::remove_all(dir_, ignored);
  }

  static void Write(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // The message of the single fatal entry, without its time stamp; fails unless the status is 1.
  std::string FatalMessage() {
    try {
      readAndParseConfig(kFile);
    } catch (const ExitCalled& exit) {
      EXPECT_EQ(exit.status, 1);
      EXPECT_EQ(entries_.size(), 1u);
      // EXPECT_EQ records a failure but lets the function go on, and back() on an empty vector is
      // undefined.
      if (entries_.empty()) return "";
      constexpr std::size_t kStampAndBlank = 20;  // "YYYY/MM/DD HH:MM:SS "
      return entries_.back().substr(kStampAndBlank);
    }
    // Reached only when readAndParseConfig returned normally, so no exit was requested.
    ADD_FAILURE() << "the process was not ended";
    return "";
  }

  fs::path previous_;
  fs::path dir_;
  std::vector<std::string> entries_;
};

const std::string kSample =
    "SerialPort:\n  Name: COM3\n  RequestPeriodSecs: 5\n"
    "HttpServer:\n  Address: 127.0.0.1\n  Port: 8080\n";

// The members not listed take their default initializers: Monitoring and Live off, no origins,
// Mqtt absent. That is what a file without those sections decodes to.
const config::Config kSampleConfig{{"COM3", 5}, {"127.0.0.1", 8080}};

// Message texts differ between platforms, so the expected one comes from the same generic category
// the reader uses.
std::string SystemText(std::errc code) {
  return std::generic_category().message(static_cast<int>(code));
}

TEST_F(ReadAndParseConfig, ReadsTheFileInTheWorkingDirectory) {
  Write(kFile, kSample);
  EXPECT_EQ(readAndParseConfig(kFile), kSampleConfig);
  EXPECT_TRUE(entries_.empty());
}

TEST_F(ReadAndParseConfig, FallsBackToTheConfigsFolderSilently) {
  Write(kFallback, kSample);
  EXPECT_EQ(readAndParseConfig(kFile), kSampleConfig);
  EXPECT_TRUE(entries_.empty());
}

TEST_F(ReadAndParseConfig, PrefersTheWorkingDirectoryOverConfigs) {
  Write(kFile, "SerialPort:\n  Name: here\n");
  // Would fail to parse if it were read.
  Write(kFallback, "SerialPort: broken\n");
  EXPECT_EQ(readAndParseConfig(kFile).SerialPort.Name, "here");
}

TEST_F(ReadAndParseConfig, UnreadableFirstFileFallsBack) {
  fs::create_directory(kFile);  // exists, but is no readable file
  Write(kFallback, kSample);
  EXPECT_EQ(readAndParseConfig(kFile), kSampleConfig);
  EXPECT_TRUE(entries_.empty());
}

TEST_F(ReadAndParseConfig, NeitherFileIsFatal) {
  EXPECT_EQ(FatalMessage(), "Failed to open config file with name: open configs/tavrix.yml: " +
                                SystemText(std::errc::no_such_file_or_directory) + "\n");
}

TEST_F(ReadAndParseConfig, OnlyTheSecondFailureIsReported) {
  fs::create_directory(kFile);
  fs::create_directories(kFallback);  // a folder where the file should be
  const std::string message = FatalMessage();
  EXPECT_TRUE(message.starts_with("Failed to open config file with name: ")) << message;
  // A folder fails at open on some systems and at read on others; either way the text names
  // the operation and the fallback path.
  EXPECT_TRUE(message.find(": open configs/tavrix.yml: ") != std::string::npos ||
              message.find(": read configs/tavrix.yml: ") != std::string::npos)
      << message;
  // The fallback's own text reads "open configs/tavrix.yml", which does not contain this string,
  // so a match could only come from the first attempt.
  EXPECT_EQ(message.find("open tavrix.yml"), std::string::npos) << message;
}

TEST_F(ReadAndParseConfig, EmptyFileGivesZeroValues) {
  Write(kFile, "");
  EXPECT_EQ(readAndParseConfig(kFile), config::Config{});
  EXPECT_TRUE(entries_.empty());
}

TEST_F(ReadAndParseConfig, DecodingFailureIsFatalWithEveryError) {
  // The unquoted yes resolves to a boolean and the quoted 8080 to a string. Neither fits an
  // unsigned field, and the first mismatch must not hide the second.
  Write(kFile,
        "SerialPort:\n  Name: COM3\n  RequestPeriodSecs: yes\n"
        "HttpServer:\n  Address: 127.0.0.1\n  Port: \"8080\"\n");
  EXPECT_EQ(FatalMessage(),
            "Failed to parse config file: yaml: unmarshal errors:\n"
            "  line 3: cannot unmarshal !!bool `yes` into uint\n"
            "  line 6: cannot unmarshal !!str `8080` into uint\n");
}

TEST_F(ReadAndParseConfig, SyntaxErrorIsFatal) {
  Write(kFallback, "SerialPort:\n\tName: COM3\n");
  EXPECT_EQ(FatalMessage(),
            "Failed to parse config file: yaml: line 2: found character that cannot start any "
            "token\n");
}

TEST_F(ReadAndParseConfig, ReadsLargeFilesWhole) {
  // Longer than one read, with the values at the very end.
  Write(kFile, std::string(100000, '#') + "\n" + kSample);
  EXPECT_EQ(readAndParseConfig(kFile), kSampleConfig);
}

}  // namespace
}  // namespace app

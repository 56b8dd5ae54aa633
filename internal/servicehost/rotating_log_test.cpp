#include "servicehost/rotating_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using servicehost::LogLimits;
using servicehost::RotatingLog;
using servicehost::RotationCalls;

class RotatingLogTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           (std::string("rotating_log_test-") + info->test_suite_name() + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "tavrix.log";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The files of the folder by name.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The oldest kept file first, the current one last.
  std::string AllKept(int kept) const {
    std::string all;
    for (int n = kept; n >= 1; --n) all += Read(RotatingLog::OlderFile(path_, n));
    return all + Read(path_);
  }

  fs::path dir_;
  fs::path path_;
};

TEST_F(RotatingLogTest, OlderFilesKeepTheExtensionForTheirEditor) {
  EXPECT_EQ(RotatingLog::OlderFile(fs::path("logs") / "tavrix.log", 1),
            fs::path("logs") / "tavrix.1.log");
  EXPECT_EQ(RotatingLog::OlderFile(fs::path("logs") / "requests.log", 5),
            fs::path("logs") / "requests.5.log");
}

TEST_F(RotatingLogTest, RotatesBeforeTheLineThatWouldPassTheCapAndDropsTheOldest) {
  RotatingLog log(path_,
                  LogLimits{.max_file_bytes = 10, .kept_files = 2, .max_held_line_bytes = 64});
  ASSERT_TRUE(log.Open().ok());
  for (const char* line :
       {"aaaa\n", "bbbbb\n", "cc\n", "dddd\n", "eeeeeeeee\n", "ffffffffffff\n", "g\n"}) {
    log.Write(line);
  }
  // aaaa+bbbbb would be 11 bytes; bbbbb+cc (9) fit; dddd would pass the cap; the e line fills a
  // file exactly; a line longer than the cap gets a file of its own; g starts the next.
  EXPECT_EQ(Names(), (std::vector<std::string>{"tavrix.1.log", "tavrix.2.log", "tavrix.log"}));
  EXPECT_EQ(Read(RotatingLog::OlderFile(path_, 2)), "eeeeeeeee\n");
  EXPECT_EQ(Read(RotatingLog::OlderFile(path_, 1)), "ffffffffffff\n");
  EXPECT_EQ(Read(path_), "g\n");
}

TEST_F(RotatingLogTest, EveryChunkingGivesWholeLinesInFilesWithinTheCap) {
  std::string stream;
  for (int i = 0; i < 200; ++i) {
    stream += "2024/03/05 14:03:07 line " + std::to_string(i) +
              std::string(static_cast<std::size_t>(i % 17), 'x') + "\n";
  }
  constexpr std::uint64_t kCap = 300;
  for (const std::size_t chunk :
       {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1000}}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    constexpr int kKept = 100;  // enough that nothing is dropped: the files together are the stream
    RotatingLog log(
        path_, LogLimits{.max_file_bytes = kCap, .kept_files = kKept, .max_held_line_bytes = 1024});
    ASSERT_TRUE(log.Open().ok());
    for (std::size_t at = 0; at < stream.size(); at += chunk)
      log.Write(std::string_view(stream).substr(at, chunk));

    EXPECT_EQ(AllKept(kKept), stream);
    EXPECT_GT(Names().size(), 10u);
    for (const auto& name : Names()) {
      const std::string text = Read(dir_ / name);
      EXPECT_LE(text.size(), kCap) << name;
      EXPECT_EQ(text.back(), '\n') << name;
      // Every file starts at a line's start.
      EXPECT_EQ(text.rfind("2024/03/05 14:03:07 line ", 0), 0u) << name;
    }
  }
}

TEST_F(RotatingLogTest, HostLinesGoBetweenTheProgramsLines) {
  RotatingLog log(path_,
                  LogLimits{.max_file_bytes = 1000, .kept_files = 1, .max_held_line_bytes = 64});
  ASSERT_TRUE(log.Open().ok());
  log.Write("first\nsec");
  log.WriteLine("host one");
  log.Write("ond\nthi");
  log.WriteLine("host two\n");
  log.EndOfStream();  // the program ended in the middle of its line
  log.WriteLine("host three");
  EXPECT_EQ(Read(path_), "first\nhost one\nsecond\nhost two\nthi\nhost three\n");
}

TEST_F(RotatingLogTest, AppendsToAnExistingFileAndCountsWhatItHolds) {
  std::ofstream(path_, std::ios::binary) << "earlier run\n";  // 12 bytes
  RotatingLog log(path_,
                  LogLimits{.max_file_bytes = 20, .kept_files = 1, .max_held_line_bytes = 64});
  ASSERT_TRUE(log.Open().ok());
  log.Write("12345678\n");  // 21 bytes together: rotate first
  EXPECT_EQ(Read(RotatingLog::OlderFile(path_, 1)), "earlier run\n");
  EXPECT_EQ(Read(path_), "12345678\n");
}

TEST_F(RotatingLogTest, ALineThatNeverEndsStillRotates) {
  RotatingLog log(path_,
                  LogLimits{.max_file_bytes = 100, .kept_files = 1, .max_held_line_bytes = 40});
  ASSERT_TRUE(log.Open().ok());
  log.Write("short\n");
  for (int i = 0; i < 30; ++i) log.Write(std::string(10, 'z'));  // 300 bytes, no line end
  log.WriteLine("host");
  // Nothing held beyond the limit, no file far beyond its cap: at most one held piece past it.
  const std::string current = Read(path_);
  const std::string older = Read(RotatingLog::OlderFile(path_, 1));
  EXPECT_LE(older.size(), 100u + 40u);
  EXPECT_LE(current.size(), 100u + 40u);
  EXPECT_TRUE(current.ends_with("z\nhost\n")) << current;
}

TEST_F(RotatingLogTest, OpenFailsWhereTheFolderIsMissing) {
  RotatingLog log(dir_ / "missing" / "tavrix.log");
  const auto status = log.Open();
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("tavrix.log"), std::string::npos) << status.error().message;
}

// A rename that fails for the paths in `held` (a file open in a reader that does not share
// deletion), on a clock the test moves.
struct HeldFiles {
  std::vector<fs::path> held;
  std::vector<std::pair<fs::path, fs::path>> renames;  // every attempt
  std::chrono::steady_clock::time_point now{};

  RotationCalls Calls() {
    return RotationCalls{
        .rename =
            [this](const fs::path& from, const fs::path& to, std::error_code& failed) {
              renames.emplace_back(from, to);
              if (std::find(held.begin(), held.end(), from) != held.end()) {
                failed = std::make_error_code(std::errc::permission_denied);
                return;
              }
              fs::rename(from, to, failed);
            },
        .now = [this] { return now; }};
  }
};

TEST_F(RotatingLogTest, AHeldFileLosesNoOlderFileAndIsRetriedOnceAMinute) {
  for (int n = 1; n <= 3; ++n)
    std::ofstream(RotatingLog::OlderFile(path_, n), std::ios::binary) << n << "\n";
  HeldFiles files;
  files.held = {path_};
  RotatingLog log(path_,
                  LogLimits{.max_file_bytes = 10, .kept_files = 3, .max_held_line_bytes = 64},
                  nullptr, files.Calls());
  ASSERT_TRUE(log.Open().ok());
  for (const char* line : {"aaaaaaaa\n", "bbbbbbbb\n", "cccccccc\n", "dddddddd\n"}) log.Write(line);
  // One attempt, nothing shifted: the older files are as they were, the lines all in the current
  // one.
  EXPECT_EQ(files.renames.size(), 1u);
  EXPECT_EQ(AllKept(3), "3\n2\n1\naaaaaaaa\nbbbbbbbb\ncccccccc\ndddddddd\n");

  files.now += servicehost::kRotationRetry - std::chrono::seconds(1);
  log.Write("eeeeeeee\n");
  EXPECT_EQ(files.renames.size(), 1u) << "tried again within the minute";

  files.now += std::chrono::seconds(1);
  files.held.clear();
  log.Write("ffffffff\n");
  // Released: the long file becomes .1, the oldest kept one goes.
  EXPECT_EQ(Names(), (std::vector<std::string>{"tavrix.1.log", "tavrix.2.log", "tavrix.3.log",
                                               "tavrix.log"}));
  EXPECT_EQ(Read(RotatingLog::OlderFile(path_, 1)),
            "aaaaaaaa\nbbbbbbbb\ncccccccc\ndddddddd\neeeeeeee\n");
  EXPECT_EQ(Read(RotatingLog::OlderFile(path_, 2)), "1\n");
  EXPECT_EQ(Read(RotatingLog::OlderFile(path_, 3)), "2\n");
  EXPECT_EQ(Read(path_), "ffffffff\n");
}

TEST_F(RotatingLogTest, AHeldOlderFileStaysAndNothingIsMovedOntoIt) {
  for (int n = 1; n <= 3; ++n)
    std::ofstream(RotatingLog::OlderFile(path_, n), std::ios::binary) << n << "\n";
  HeldFiles files;
  files.held = {RotatingLog::OlderFile(path_, 2)};
  RotatingLog log(path_,
                  LogLimits{.max_file_bytes = 10, .kept_files = 3, .max_held_line_bytes = 64},
                  nullptr, files.Calls());
  ASSERT_TRUE(log.Open().ok());
  log.Write("aaaaaaaa\n");
  log.Write("bbbbbbbb\n");  // rotates: .3 goes, .2 is held, so .1 and the aside file wait
  // The aside file still cannot move up: this line stays in the current file.
  log.Write("cccccccc\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"tavrix.0.log", "tavrix.1.log", "tavrix.2.log",
                                               "tavrix.log"}));
  EXPECT_EQ(Read(RotatingLog::OlderFile(path_, 0)), "aaaaaaaa\n");
  EXPECT_EQ(Read(RotatingLog::OlderFile(path_, 1)), "1\n");
  EXPECT_EQ(Read(RotatingLog::OlderFile(path_, 2)), "2\n");
  EXPECT_EQ(Read(path_), "bbbbbbbb\ncccccccc\n");

  files.held.clear();
  files.now += servicehost::kRotationRetry;
  log.Write("dddddddd\n");  // the aside file moves up first, then the current one follows it
  EXPECT_EQ(Names(), (std::vector<std::string>{"tavrix.1.log", "tavrix.2.log", "tavrix.3.log",
                                               "tavrix.log"}));
  EXPECT_EQ(Read(RotatingLog::OlderFile(path_, 1)), "bbbbbbbb\ncccccccc\n");
  EXPECT_EQ(Read(RotatingLog::OlderFile(path_, 2)), "aaaaaaaa\n");
  EXPECT_EQ(Read(RotatingLog::OlderFile(path_, 3)), "1\n");
  EXPECT_EQ(Read(path_), "dddddddd\n");
}

}  // namespace

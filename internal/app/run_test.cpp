/*
 * Checks that Run treats a failure to start the engine's task as fatal. It writes a small
 * configuration into a temporary working directory, makes task starts fail, and turns the process
 * exit into an exception so that the status and log entries can be examined afterwards.
 */
#include "app/run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "logging/log.hpp"
#include "tasks/start.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

struct FatalExit {
  int status;
};

// The request engine's thread cannot be made: a fatal entry that says so, exit status 1, and the
// HTTP server never starts.
TEST(Run, EngineThreadThatCannotBeMadeIsFatal) {
  const fs::path previous = fs::current_path();
  const fs::path dir =
      fs::temp_directory_path() / ("tavrix-run-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  fs::current_path(dir);
  // A fixed port name skips the search for "auto", and without an Mqtt section no publishing
  // starts, so Run gets as far as the engine start.
  std::ofstream("tavrix.yml", std::ios::binary)
      << "SerialPort:\n  Name: /nonexistent/ttyUSB9\n  RequestPeriodSecs: 1\n"
         "HttpServer:\n  Address: 127.0.0.1\n  Port: 0\n";
  std::vector<std::string> entries;
  logging::SetSinkForTesting([&](std::string_view entry) { entries.emplace_back(entry); });
  logging::SetExitForTesting([](int status) { throw FatalExit{status}; });
  tasks::FailStartsForTesting("Resource temporarily unavailable");

  // Stays -1 if Run returns without asking for an exit, which the check for 1 then catches.
  int status = -1;
  try {
    (void)app::Run("tavrix.yml");
  } catch (const FatalExit& exit) {
    status = exit.status;
  }

  // Global hooks and the working directory are restored before the assertions, because a failing
  // ASSERT_EQ returns from the test at once.
  tasks::FailStartsForTesting(std::nullopt);
  logging::SetExitForTesting(nullptr);
  logging::SetSinkForTesting(nullptr);
  fs::current_path(previous);
  std::error_code ignored;
  fs::remove_all(dir, ignored);

  EXPECT_EQ(status, 1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].substr(20),
            "Failed to start the request engine: Resource temporarily unavailable\n");
}

}  // namespace
}  // namespace app

#pragma once
// Starts the device simulator (tools/devsim) on a fresh pty for a test and stops it again.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace device::e2e {

// Every wait for the simulator has this deadline; it starts in milliseconds.
inline constexpr std::chrono::seconds kStartDeadline{10};

class DevsimProcess {
 public:
  // Starts devsim with its link and request log in `folder`; waits until the link exists.
  DevsimProcess(const std::filesystem::path& folder, std::vector<std::string> options)
      : link_(folder / "ttyDEV"), log_(folder / "devsim.log") {
    std::vector<std::string> args{DEVSIM_PATH, link_.string(), "--log", log_.string()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, DEVSIM_PATH, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    started_ = pid_ > 0 && WaitFor([&] { return std::filesystem::exists(link_); }, kStartDeadline);
  }
  ~DevsimProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  DevsimProcess(const DevsimProcess&) = delete;
  DevsimProcess& operator=(const DevsimProcess&) = delete;

  bool Started() const { return started_; }
  std::string Link() const { return link_.string(); }
  // The simulator's request log so far.
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Polls `condition` until it holds or `within` passes; says whether it held.
  template <class Condition>
  static bool WaitFor(Condition condition, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::mutex m;
    std::condition_variable never;
    std::unique_lock lock(m);
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // A short pause between looks at the file system, which has no way to notify us.
      never.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::filesystem::path link_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  bool started_ = false;
};

}  // namespace device::e2e

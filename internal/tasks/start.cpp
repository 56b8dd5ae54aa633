#include "tasks/start.hpp"

#include <mutex>
#include <system_error>
#include <utility>

namespace tasks {
namespace {

// Set and read by tests only, from any thread; guarded by its mutex.
std::mutex failure_mutex;
std::optional<std::string> failure;

std::optional<std::string> TestFailure() {
  std::lock_guard lock(failure_mutex);
  return failure;
}

}  // namespace

error::Result<std::jthread> Start(std::function<void(std::stop_token)> body) {
  if (auto reason = TestFailure()) return error::Error{std::move(*reason)};
  try {
    return std::jthread(std::move(body));
  } catch (const std::system_error& e) {
    // The thread library reports a refused thread (no memory, no more tasks allowed) this way.
    return error::Error{e.code().message()};
  }
}

void FailStartsForTesting(std::optional<std::string> reason) {
  std::lock_guard lock(failure_mutex);
  failure = std::move(reason);
}

}  // namespace tasks

#pragma once
// Starting a thread of the program's own, with the system's refusal as an error value: a thread
// that cannot be made is a failure to report, not an exception that aborts the process.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "error/error.hpp"

namespace tasks {

// Runs `body` on a new thread; the error holds the system's reason when no thread could be made.
error::Result<std::jthread> Start(std::function<void(std::stop_token)> body);

// Test seam: while a reason is set, Start makes no thread and fails with that reason.
void FailStartsForTesting(std::optional<std::string> reason);

}  // namespace tasks

#pragma once
// A stop asked of the program by its user or the system: Ctrl-C and SIGTERM on Linux; Ctrl-C,
// Ctrl-Break and the console's closing on Windows.

#include <functional>

#include "error/error.hpp"

namespace platform {

// From now on, the first stop request runs `on_stop` once, on a thread of its own, and then the
// process ends as the request would have ended it without this (the same signal or exit status).
// On Linux it must be called before any other thread starts: the signals are blocked in every
// thread and taken by the waiting one.
error::Status OnStopRequest(std::function<void()> on_stop);

}  // namespace platform

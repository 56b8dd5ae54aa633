#pragma once
// A stop asked of the program by its user or the system: Ctrl-C and SIGTERM on Linux; Ctrl-C,
// Ctrl-Break, the console's closing and the Windows service host's stop on Windows.

#include <functional>

#include "error/error.hpp"

namespace platform {

// From now on, the first stop request runs `on_stop` once, on a thread of its own, and then the
// process ends as the request would have ended it without this (the same signal or exit status).
// On Linux it must be called before any other thread starts: the signals are blocked in every
// thread and taken by the waiting one.
error::Status OnStopRequest(std::function<void()> on_stop);

// The environment variable through which the Windows service host hands its child the number of
// an inherited event. The event has no name and only the host and the child hold it, so no other
// process, and no other local user, can send this stop.
inline constexpr wchar_t kHostStopVariable[] = L"TAVRIX_HOST_STOP";
// The exit status after the host's stop: the one the host's TerminateProcess gave before.
inline constexpr int kHostStopStatus = 1;

// In a process the Windows service host started: from now on, the host's stop runs the `on_stop`
// of OnStopRequest, when there is one, and then ends the process with kHostStopStatus. Elsewhere,
// and on Linux, it does nothing. Where it cannot watch, the host ends the process after its wait.
void TakeHostStop();

}  // namespace platform

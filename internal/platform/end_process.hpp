#pragma once
// The end of a process that nothing can hold up.

namespace platform {

// Ends the process with `status` at once: no destructors, no exit handlers, no clean-up of
// libraries or of thread-local storage, which other threads may still be using or locking. Output
// written with WriteStd is out already.
[[noreturn]] void EndProcess(int status);

}  // namespace platform

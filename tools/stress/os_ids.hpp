#pragma once
// The operating system's own ids of this process and thread, the ones a debugger attaches by.

namespace stress {

unsigned long CurrentProcessId();
unsigned long CurrentThreadId();

}  // namespace stress

#pragma once
// A best-effort trace of the calling thread's stack, for failure reports.

#include <string>

namespace web {

// One entry per frame, innermost first, each ending in a line feed: the module and the code
// address, then the function's name on a line of its own where the platform can tell it.
// `skip` frames above the caller are left out.
std::string StackTrace(int skip);

}  // namespace web

/*
 * Captures the return addresses of the calling thread, then asks the dynamic linker which module
 * and symbol each belongs to and formats the answers as text. Lookups that fail still leave a line
 * with the raw address.
 */
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "web/stack_trace.hpp"

namespace web {
namespace {
// Deep enough for a handler under the coroutine machinery; a report needs no more.
constexpr int kMaxFrames = 64;
}  // namespace

std::string StackTrace(int skip) {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  std::string out;
  // Frame 0 is this function itself, hence the extra one: with `skip` 2 and 10 frames captured,
  // frames 3 to 9 are printed.
  for (int i = skip + 1; i < count; ++i) {
    Dl_info info{};
    const bool known = ::dladdr(frames[i], &info) != 0;
    const char* module = known && info.dli_fname != nullptr ? info.dli_fname : "?";
    const auto base = known ? reinterpret_cast<std::uintptr_t>(info.dli_fbase) : 0;
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    char line[512];
    std::snprintf(line, sizeof line, "%s+0x%zx (0x%zx)\n", module,
                  static_cast<std::size_t>(address - base), static_cast<std::size_t>(address));
    out += line;
    if (known && info.dli_sname != nullptr) {
      int status = 0;
      // The demangler allocates its result with malloc, so free must release it; names it rejects,
      // such as plain C ones, are printed unchanged.
      std::unique_ptr<char, decltype(&std::free)> demangled(
          abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
      out += '\t';
      out += status == 0 && demangled ? demangled.get() : info.dli_sname;
      out += '\n';
    }
  }
  return out;
}

}  // namespace web

#pragma once
// Invariant checks shared by the fuzz targets. A broken invariant aborts with a short note, so
// libFuzzer records the input as a crash.

#include <string_view>

namespace fuzzcheck {

// Prints `what` and the offending text (escaped, cut short) to standard error, then aborts.
[[noreturn]] void Fail(std::string_view what, std::string_view text = {});

inline void Require(bool holds, std::string_view what, std::string_view text = {}) {
  if (!holds) Fail(what, text);
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// One complete JSON value (RFC 8259) with nothing but white space around it.
bool IsWellFormedJson(std::string_view text);

// True when the text holds a CR or an LF.
bool HasLineBreak(std::string_view text);

}  // namespace fuzzcheck

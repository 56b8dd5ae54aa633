#pragma once
// HTTP dates (RFC 9110): written in the preferred form, read in all three.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// "Sun, 06 Nov 1994 08:49:37 GMT", the preferred HTTP date form.
std::string FormatHttpDate(std::chrono::sys_seconds t);

// Any of the three HTTP date forms (IMF-fixdate, RFC 850, asctime); none for anything else.
std::optional<std::chrono::sys_seconds> ParseHttpDate(std::string_view text);

}  // namespace web

#pragma once

#include <string_view>

namespace web {

// The Content-Type sniffed from the first 512 bytes of `content`: html, png, plain text (as
// "text/plain; charset=utf-8") or "application/octet-stream".
std::string_view SniffContentType(std::string_view content);

}  // namespace web

#pragma once
// UTF-8 read strictly: overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.

#include <cstddef>
#include <string_view>

namespace unicode {

struct Decoded {
  char32_t c = 0;
  std::size_t length = 0;  // bytes taken; 0 when the front of the text is not valid UTF-8
};

// The character at the front of `text` (which must not be empty).
Decoded DecodeUtf8(std::string_view text);

}  // namespace unicode

#pragma once
// Our UTF-8 text as a Windows console wants it: UTF-16. Written to a console as bytes, the text
// would be read in the console's OEM code page (µ shows as ┬╡). Plain code, tested everywhere.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The length of `text` up to an incomplete UTF-8 sequence at its very end (a lead byte followed by
// fewer continuation bytes than it announces), or the whole length when it ends complete.
std::size_t CompleteUtf8Length(std::string_view text);

// UTF-16 of `text`; each byte that is not part of valid UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// One stream's conversion: a character cut in two by consecutive writes (a pipe read of the
// supervised program's output ends anywhere) is converted whole once its end has come.
class ConsoleText {
 public:
  // UTF-16 of what is held from before and `bytes`, up to the last complete character; an
  // incomplete end (at most 3 bytes) is held for the next call.
  std::u16string Convert(std::string_view bytes);

 private:
  std::string held_;
};

}  // namespace platform

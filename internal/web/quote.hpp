#pragma once
// Text as a double-quoted, escaped string literal, the form the request log shows paths in.

#include <string>
#include <string_view>

namespace web {

// '"' and '\' escaped; \a \b \f \n \r \t \v; other characters below 32 and bytes that are not valid
// UTF-8 as \xNN; other non-printable characters as \uNNNN or \UNNNNNNNN (lower-case hex); printable
// characters, non-ASCII ones included, as they are.
std::string Quote(std::string_view text);
// The same, appended to `out`.
void AppendQuoted(std::string& out, std::string_view text);

// Whether a character shows as itself: a letter, mark, number, punctuation character or symbol,
// or the ASCII blank (unicode::IsPrintable).
bool IsPrintable(char32_t c);

}  // namespace web

#pragma once
// A small JSON writer: each call appends one compact JSON value to a std::string. Callers write the
// structure ('{', ',', ':', '[') themselves, so any shape can be built without an intermediate
// tree.

#include <cstdint>
#include <string>
#include <string_view>

namespace json {

// Appends `text` as a JSON string. Escapes the quotation mark, the backslash, \n \r \t, every other
// byte below 0x20 as \u00xx (lower-case), < > & as \u003c \u003e \u0026 (safe inside HTML), and
// U+2028/U+2029 (line ends to JavaScript). Each byte that is not part of a well-formed UTF-8
// sequence (stray continuation bytes, truncated sequences, overlong forms, surrogates, code points
// above U+10FFFF) becomes \ufffd, one per byte. Everything else, 0x7F included, is copied as it is.
void AppendString(std::string& out, std::string_view text);

// Appends the decimal digits of the number: no sign, fraction or exponent.
void AppendUint(std::string& out, std::uint64_t number);

// Appends the number in decimal with a leading '-' when negative.
void AppendInt(std::string& out, std::int64_t number);

void AppendBool(std::string& out, bool value);

void AppendNull(std::string& out);

// Appends `name` as a string followed by ':', ready for the member's value.
void AppendMemberName(std::string& out, std::string_view name);

}  // namespace json

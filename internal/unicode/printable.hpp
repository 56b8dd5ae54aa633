#pragma once
// Which characters show as themselves, by their Unicode general category.

namespace unicode {

// A letter, mark, number, punctuation character or symbol, or the ASCII space. Controls, format
// characters, other separators, private-use and surrogate code points, unassigned code points and
// values beyond U+10FFFF are not printable.
bool IsPrintable(char32_t c);

}  // namespace unicode

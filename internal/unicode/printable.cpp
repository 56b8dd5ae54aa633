#include "unicode/printable.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

// kPrintable16 and kPrintable32: sorted, inclusive ranges of printable code points, generated at
// build time from the Unicode Character Database.
#include "unicode/printable_table.inc"

namespace unicode {
namespace {

template <class T, std::size_t N>
bool InRanges(const T (&ranges)[N][2], char32_t c) {
  // The first range whose last code point is not below c.
  const auto* range = std::lower_bound(std::begin(ranges), std::end(ranges), c,
                                       [](const T(&r)[2], char32_t v) { return r[1] < v; });
  return range != std::end(ranges) && (*range)[0] <= c;
}

}  // namespace

bool IsPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (c <= 0xFFFF) return InRanges(kPrintable16, c);
  return InRanges(kPrintable32, c);
}

}  // namespace unicode

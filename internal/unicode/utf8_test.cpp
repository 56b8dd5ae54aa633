#include "unicode/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace unicode {
namespace {

TEST(DecodeUtf8, TakesOnlyTheShortestFormOfScalarValues) {
  struct Case {
    std::string bytes;
    char32_t c;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {std::string("\0", 1), 0, 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC3\xA9x", 0xE9, 2},  // only the first character is taken
      // Not UTF-8: length 0.
      {"\x80", 0, 0},              // a continuation byte first
      {"\xC0\xA0", 0, 0},          // overlong U+0020
      {"\xC1\xBF", 0, 0},          // overlong U+007F
      {"\xE0\x80\xA0", 0, 0},      // overlong U+0020 in three bytes
      {"\xE0\x9F\xBF", 0, 0},      // overlong U+07FF
      {"\xF0\x80\x80\xA0", 0, 0},  // overlong U+0020 in four bytes
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong U+FFFF
      {"\xED\xA0\x80", 0, 0},      // surrogate U+D800
      {"\xED\xBF\xBF", 0, 0},      // surrogate U+DFFF
      {"\xF4\x90\x80\x80", 0, 0},  // U+110000, beyond Unicode
      {"\xF5\x80\x80\x80", 0, 0},  // no such lead byte
      {"\xFF", 0, 0},
      {"\xE2\x82", 0, 0},      // cut short
      {"\xE2\x28\xA1", 0, 0},  // a second byte that does not continue
  };
  for (const auto& [bytes, c, length] : cases) {
    const Decoded d = DecodeUtf8(bytes);
    EXPECT_EQ(d.length, length) << ::testing::PrintToString(bytes);
    if (length != 0) {
      EXPECT_EQ(static_cast<std::uint32_t>(d.c), static_cast<std::uint32_t>(c))
          << ::testing::PrintToString(bytes);
    }
  }
}

}  // namespace
}  // namespace unicode

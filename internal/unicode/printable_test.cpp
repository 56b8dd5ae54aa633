#include "unicode/printable.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace unicode {
namespace {

TEST(IsPrintable, FollowsTheGeneralCategory) {
  struct Case {
    char32_t c;
    bool printable;
    const char* what;  // the general category, and why the case is here
  };
  const Case cases[] = {
      {U' ', true, "Zs, the ASCII space"},
      {U'A', true, "Lu"},
      {U'~', true, "Sm, last printable ASCII"},
      {0x1F, false, "Cc"},
      {0x7F, false, "Cc, DEL"},
      {0x85, false, "Cc, next line"},
      {0x9F, false, "Cc"},
      {0xA0, false, "Zs, no-break space"},
      {0xA1, true, "Po"},
      {0xAD, false, "Cf, soft hyphen"},
      {0xE9, true, "Ll"},
      {0x0301, true, "Mn, combining accent"},
      {0x0377, true, "Ll, just before a gap"},
      {0x0378, false, "Cn, unassigned"},
      {0x0379, false, "Cn, unassigned"},
      {0x037A, true, "Lm, just after the gap"},
      {0x0600, false, "Cf, Arabic number sign"},
      {0x0660, true, "Nd, Arabic-Indic zero"},
      {0x1680, false, "Zs, Ogham space mark"},
      {0x2000, false, "Zs, en quad"},
      {0x200B, false, "Cf, zero width space"},
      {0x2028, false, "Zl, line separator"},
      {0x2029, false, "Zp, paragraph separator"},
      {0x202F, false, "Zs, narrow no-break space"},
      {0x2065, false, "Cn, unassigned"},
      {0x20AC, true, "Sc, euro sign"},
      {0x3000, false, "Zs, ideographic space"},
      {0x4E00, true, "Lo, first of a range the data file gives by its two ends"},
      {0x9FA5, true, "Lo, inside that range"},
      {0xD800, false, "Cs, surrogate"},
      {0xDFFF, false, "Cs, surrogate"},
      {0xE000, false, "Co, private use"},
      {0xF8FF, false, "Co, private use"},
      {0xFDD0, false, "Cn, noncharacter"},
      {0xFEFF, false, "Cf, byte order mark"},
      {0xFFFD, true, "So, replacement character"},
      {0xFFFE, false, "Cn, noncharacter"},
      {0xFFFF, false, "Cn, noncharacter"},
      {0x10000, true, "Lo, first above the Basic Multilingual Plane"},
      {0x1F600, true, "So, emoji"},
      {0x1D173, false, "Cf, musical symbol begin beam"},
      {0x20000, true, "Lo, CJK extension B, a range"},
      {0xE0001, false, "Cf, language tag"},
      {0xE0100, true, "Mn, variation selector 17"},
      {0xF0000, false, "Co, supplementary private use"},
      {0x10FFFD, false, "Co, supplementary private use"},
      {0x10FFFF, false, "Cn, noncharacter, the last code point"},
      {0x110000, false, "beyond Unicode"},
      {0xFFFFFFFF, false, "beyond Unicode"},
  };
  for (const auto& [c, printable, what] : cases) {
    EXPECT_EQ(IsPrintable(c), printable)
        << "U+" << std::hex << static_cast<std::uint32_t>(c) << " (" << what << ")";
  }
}

}  // namespace
}  // namespace unicode

/*
 * Table-driven checks of how a scalar's text becomes a tag and a number. The first tests go
 * through Resolve, varying the text, the plain flag and the explicit tag in turn; the later ones
 * call the two number readers directly and compare the parts of the result. The tests share no
 * state, so a new form needs only a row in the matching table.
 */
#include "config/scalar.hpp"

#include <gtest/gtest.h>

#include <string>

namespace config::yaml {
namespace {

struct ResolveCase {
  std::string text;
  std::string tag;
};

TEST(ResolvePlain, FollowsYaml11Forms) {
  // Near misses sit beside the forms they resemble. Words count in lower case, capitalised or in
  // capitals, so nULL and yEs are text; 0b102 has a digit outside its base and 0X1F a capital
  // prefix, so the whole scalar is text, not a number with a tail.
  const ResolveCase cases[] = {
      {"", "!!null"},
      {"~", "!!null"},
      {"null", "!!null"},
      {"Null", "!!null"},
      {"NULL", "!!null"},
      {"nULL", "!!str"},
      {"y", "!!bool"},
      {"N", "!!bool"},
      {"yes", "!!bool"},
      {"Yes", "!!bool"},
      {"YES", "!!bool"},
      {"yEs", "!!str"},
      {"no", "!!bool"},
      {"true", "!!bool"},
      {"False", "!!bool"},
      {"on", "!!bool"},
      {"OFF", "!!bool"},
      {"0", "!!int"},
      {"-12", "!!int"},
      {"+12", "!!int"},
      {"1_000", "!!int"},
      {"0x1F", "!!int"},
      {"0o17", "!!int"},
      {"0b101", "!!int"},
      {"017", "!!int"},
      {"0x", "!!str"},
      {"0b102", "!!str"},
      {"0X1F", "!!str"},
      {"09", "!!float"},  // not octal, so a decimal number
      {"2.9", "!!float"},
      {"1e3", "!!float"},
      {"-1.5E-3", "!!float"},
      {".5", "!!float"},
      {"5.", "!!float"},
      {".inf", "!!float"},
      {"-.Inf", "!!float"},
      {".NaN", "!!float"},
      {"-.nan", "!!str"},
      {".", "!!str"},
      {"1e", "!!str"},
      {"e3", "!!str"},
      {"1.2.3", "!!str"},
      {"12abc", "!!str"},
      {"_1", "!!str"},
      {"1:30", "!!str"},
      {"2001-12-14", "!!timestamp"},
      {"2001-12-14t21:59:43.10-05:00", "!!timestamp"},
      {"2001-12-14 21:59:43.10 -5", "!!timestamp"},
      {"2001-12-15T02:59:43.1Z", "!!timestamp"},
      {"2001-1-4 1:59:43", "!!timestamp"},
      {"2001-1-14", "!!str"},  // a date alone has two-digit month and day
      {"2001-12-14T", "!!str"},
      {"COM3", "!!str"},
      {"localhost:8080", "!!str"},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(Resolve(c.text, true, "").tag, c.tag) << "text: " << c.text;
  }
}

TEST(Resolve, QuotedOrBlockTextIsAlwaysText) {
  for (const char* text : {"8080", "~", "", "yes", "2001-12-14"}) {
    const Resolved r = Resolve(text, false, "");
    EXPECT_EQ(r.tag, "!!str") << text;
    // Checked apart from the tag, because a quoted empty string is a value while a plain one is
    // null.
    EXPECT_FALSE(r.null) << text;
  }
}

TEST(Resolve, ExplicitTagOverridesForm) {
  EXPECT_EQ(Resolve("8080", true, "tag:yaml.org,2002:str").tag, "!!str");
  // Quoted text alone would be !!str; the tag makes it a number.
  EXPECT_EQ(Resolve("8080", false, "tag:yaml.org,2002:int").number->magnitude, 8080u);
  // Text that does not fit its tag shows up as a missing number.
  EXPECT_FALSE(Resolve("abc", true, "tag:yaml.org,2002:int").number.has_value());
  EXPECT_EQ(Resolve("7", true, "tag:yaml.org,2002:float").number->magnitude, 7u);
  EXPECT_TRUE(Resolve("x", true, "tag:yaml.org,2002:null").null);
  // A lone ! forces text, though a plain 5 would be an integer.
  EXPECT_EQ(Resolve("5", true, "!").tag, "!!str");
  EXPECT_EQ(Resolve("5", true, "!custom").tag, "!custom");
  EXPECT_EQ(Resolve("AAAA", true, "tag:yaml.org,2002:binary").tag, "!!binary");
}

struct NumberCase {
  std::string text;
  bool negative;
  bool too_large;
  bool has_fraction;
  std::uint64_t magnitude;
};

TEST(ReadNumber, GivesIntegerPartCutTowardZero) {
  // Rows with 18446744073709551615 and 18446744073709551616 stand on both sides of the 64-bit
  // limit. 1.25e1 is 12.5, so it gives 12 with a fraction. The huge exponents do not fit 64 bits
  // themselves: with them 0 stays an exact zero, 1 is too large, and 5 with the negative one
  // leaves only a fraction.
  const NumberCase cases[] = {
      {"0", false, false, false, 0},
      {"-0", true, false, false, 0},
      {"+42", false, false, false, 42},
      {"-42", true, false, false, 42},
      {"010", false, false, false, 8},
      {"0_1_0", false, false, false, 8},
      {"0x0A", false, false, false, 10},
      {"-0x10", true, false, false, 16},
      {"0o777", false, false, false, 511},
      {"0b1111_0000", false, false, false, 240},
      {"1_000_000", false, false, false, 1000000},
      {"18446744073709551615", false, false, false, UINT64_MAX},
      {"0xFFFF_FFFF_FFFF_FFFF", false, false, false, UINT64_MAX},
      {"18446744073709551616", false, true, false, 0},
      {"0x10000000000000000", false, true, false, 0},
      {"2.9", false, false, true, 2},
      {"-2.9", true, false, true, 2},
      {"08080", false, false, false, 8080},
      {"1e3", false, false, false, 1000},
      {"1.5e1", false, false, false, 15},
      {"1.25e1", false, false, true, 12},
      {"2.5e-1", false, false, true, 0},
      {"1_0.5", false, false, true, 10},
      {"1.8446744073709551615e19", false, false, false, UINT64_MAX},
      {"18446744073709551615.9", false, false, true, UINT64_MAX},
      {"1.8446744073709551616e19", false, true, false, 0},
      {"1e20", false, true, false, 0},
      {"1e99999999999999999999", false, true, false, 0},
      {"0e99999999999999999999", false, false, false, 0},
      {"5e-99999999999999999999", false, false, true, 0},
  };
  for (const NumberCase& c : cases) {
    std::optional<Number> n = ReadInteger(c.text);
    // The integer reader must go first: 010 is octal 8 there, while the decimal reader accepts
    // leading zeros. 08080 is not octal, so it falls through to here and gives 8080.
    if (!n) n = ReadDecimal(c.text);
    ASSERT_TRUE(n.has_value()) << c.text;
    EXPECT_TRUE(n->finite) << c.text;
    EXPECT_EQ(n->negative, c.negative) << c.text;
    EXPECT_EQ(n->too_large, c.too_large) << c.text;
    EXPECT_EQ(n->has_fraction, c.has_fraction) << c.text;
    // A number of 2^64 or more has no 64-bit magnitude to compare; the 0 in those rows is only a
    // filler.
    if (!c.too_large) {
      EXPECT_EQ(n->magnitude, c.magnitude) << c.text;
    }
  }
}

TEST(ReadNumber, InfinityAndNanAreNotFinite) {
  // These have no integer part, so only the finite flag is checked.
  for (const char* text : {".inf", "+.inf", "-.INF", ".nan", ".NAN"}) {
    const std::optional<Number> n = ReadDecimal(text);
    ASSERT_TRUE(n.has_value()) << text;
    EXPECT_FALSE(n->finite) << text;
  }
}

}  // namespace
}  // namespace config::yaml

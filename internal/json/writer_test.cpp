#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace {

std::string Str(std::string_view text) {
  std::string out;
  json::AppendString(out, text);
  return out;
}

struct StringCase {
  const char* what;
  std::string_view in;
  std::string_view want;
};

// std::string_view literals with embedded NUL need an explicit length.
using namespace std::string_view_literals;

TEST(AppendString, EscapesExactlyTheTableAndNothingElse) {
  const StringCase cases[] = {
      {"empty", "", R"("")"},
      {"plain ASCII", "21.5", R"("21.5")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"line feed, carriage return, tab", "\n\r\t", R"("\n\r\t")"},
      {"NUL", "a\0b"sv, R"("a\u0000b")"},
      {"backspace and form feed get no short form", "\b\f", R"("\u0008\u000c")"},
      {"other controls lower-case hex", "\x01\x1b\x1f", R"("\u0001\u001b\u001f")"},
      {"DEL is copied", "\x7f", "\"\x7f\""},
      {"HTML-sensitive characters", "<a href=\"x\">&</a>",
       R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"slash and apostrophe are copied", "a/b'c", R"("a/b'c")"},
      {"valid two-byte",
       "21.5\xc2\xb0"
       "C",
       "\"21.5\xc2\xb0"
       "C\""},
      {"valid three-byte", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
      {"valid four-byte", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"U+FFFD itself is copied", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"largest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"U+2028 and U+2029",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9"
       "c",
       R"("a\u2028b\u2029c")"},
      {"U+2027 and U+202A are copied", "\xe2\x80\xa7\xe2\x80\xaa", "\"\xe2\x80\xa7\xe2\x80\xaa\""},
      {"lone 0xB0 between valid text",
       "21\xb0"
       "C",
       R"("21\ufffdC")"},
      {"stray continuation bytes, one each", "\x80\xbf", R"("\ufffd\ufffd")"},
      {"C0 and C1 never lead", "\xc0\xaf\xc1\xbf", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"overlong three-byte", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"overlong four-byte", "\xf0\x80\x80\xaf", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"surrogate U+D800", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"just below surrogates", "\xed\x9f\xbf", "\"\xed\x9f\xbf\""},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"F5 and FF never lead", "\xf5\xff", R"("\ufffd\ufffd")"},
      {"truncated three-byte before ASCII",
       "\xe2\x82"
       "A",
       R"("\ufffd\ufffdA")"},
      {"truncated four-byte at the end", "x\xf0\x9f\x98", R"("x\ufffd\ufffd\ufffd")"},
      {"lead followed by a new lead", "\xc3\xc3\xa9", "\"\\ufffd\xc3\xa9\""},
      {"truncated U+2028", "\xe2\x80", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Str(c.in), c.want) << c.what;
  }
}

TEST(AppendString, AppendsToWhatIsThere) {
  std::string out = "[1,";
  json::AppendString(out, "a<b");
  EXPECT_EQ(out, R"([1,"a\u003cb")");
}

TEST(AppendString, LongRunsAroundEscapesStayIntact) {
  const std::string run(1000, 'x');
  EXPECT_EQ(Str(run + "\n" + run + "\xb0" + run),
            "\"" + run + "\\n" + run + "\\ufffd" + run + "\"");
}

TEST(AppendString, EveryByteAloneIsEitherCopiedOrEscaped) {
  for (int b = 0; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    const std::string out = Str(in);
    if (b < 0x20 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&') {
      EXPECT_EQ(out[1], '\\') << b;
    } else if (b >= 0x80) {
      EXPECT_EQ(out, R"("\ufffd")") << b;
    } else {
      EXPECT_EQ(out, "\"" + in + "\"") << b;
    }
  }
}

TEST(AppendNumbers, DecimalWithoutFractionOrExponent) {
  std::string out;
  json::AppendUint(out, 0);
  out += ',';
  json::AppendUint(out, std::numeric_limits<std::uint64_t>::max());
  out += ',';
  json::AppendInt(out, std::numeric_limits<std::int64_t>::min());
  out += ',';
  json::AppendInt(out, 20);
  EXPECT_EQ(out, "0,18446744073709551615,-9223372036854775808,20");
}

TEST(AppendLiterals, NullBoolAndMemberName) {
  std::string out = "{";
  json::AppendMemberName(out, "a\"b");
  json::AppendNull(out);
  out += ',';
  json::AppendMemberName(out, "t");
  json::AppendBool(out, true);
  out += ',';
  json::AppendMemberName(out, "f");
  json::AppendBool(out, false);
  out += '}';
  EXPECT_EQ(out, R"({"a\"b":null,"t":true,"f":false})");
}

}  // namespace

#include "platform/console_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using platform::CompleteUtf8Length;
using platform::ConsoleText;
using platform::Utf8ToUtf16;

TEST(CompleteUtf8Length, StopsBeforeACharacterCutAtTheEnd) {
  const struct {
    std::string_view text;
    std::size_t complete;
  } cases[] = {
      {"", 0},
      {"275.11\xC2\xB5s", 9},   // whole
      {"275.11\xC2", 6},        // µ's first byte
      {"a\xE2\x82", 1},         // € cut after two of three
      {"a\xE2\x82\xAC", 4},     // € whole
      {"\xF0\x9F\x98", 0},      // a 4-byte character missing its last byte
      {"\xF0\x9F\x98\x80", 4},  // whole
      {"a\x80\x80\x80", 4},     // stray continuation bytes: nothing to wait for
      {"a\xFF", 2},             // never a lead byte: nothing to wait for
      {"ab\xC0", 3},            // an overlong lead: invalid, not waited for
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompleteUtf8Length(c.text), c.complete)
        << testing::PrintToString(std::string(c.text));
  }
}

TEST(Utf8ToUtf16, ConvertsEveryPlaneAndReplacesInvalidBytes) {
  EXPECT_EQ(Utf8ToUtf16("275.11\xC2\xB5s"), u"275.11\u00B5s");
  EXPECT_EQ(Utf8ToUtf16("/sensors/\xD0\x94\xE2\x82\xAC"), u"/sensors/\u0414\u20AC");
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");  // a surrogate pair
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  EXPECT_EQ(Utf8ToUtf16("\xC2"), u"\uFFFD");
}

TEST(ConsoleText, ACharacterSplitAcrossWritesArrivesWhole) {
  const std::string line = "[GIN] | 275.11\xC2\xB5s | \xF0\x9F\x98\x80 \xE2\x82\xAC\n";
  const std::u16string want = u"[GIN] | 275.11\u00B5s | \U0001F600 \u20AC\n";
  // Every cut into two writes, and bytes one at a time.
  for (std::size_t cut = 0; cut <= line.size(); ++cut) {
    ConsoleText text;
    std::u16string got = text.Convert(std::string_view(line).substr(0, cut));
    got += text.Convert(std::string_view(line).substr(cut));
    EXPECT_EQ(got, want) << "cut at " << cut;
  }
  ConsoleText text;
  std::u16string got;
  for (const char c : line) got += text.Convert(std::string_view(&c, 1));
  EXPECT_EQ(got, want);
}

TEST(ConsoleText, AHeldStartThatIsNotContinuedIsReplaced) {
  ConsoleText text;
  EXPECT_EQ(text.Convert("x\xE2\x82"), u"x");
  EXPECT_EQ(text.Convert("y\n"), u"\uFFFD\uFFFDy\n");
  EXPECT_EQ(text.Convert("z"), u"z");  // nothing held any more
}

}  // namespace

#include "web/url.hpp"

#include <gtest/gtest.h>

#include "web/query.hpp"
#include "web/route.hpp"

namespace web {
namespace {

TEST(ParseTarget, DecodesThePathAndKeepsTheRawQuery) {
  struct Case {
    std::string target;
    std::optional<std::string> path;
    std::string query;
  };
  const Case cases[] = {
      {"/sensors", "/sensors", ""},
      {"/sensors/T%201?limit=5", "/sensors/T 1", "limit=5"},
      {"/sensors/a%2Fb", "/sensors/a/b", ""},
      {"/a+b?x=a+b", "/a+b", "x=a+b"},  // a plus sign is a blank only in the query
      {"/%C3%A9", "/\xC3\xA9", ""},
      {"/?", "/", ""},
      {"/a?b?c", "/a", "b?c"},
      {"http://example.com/sensors?limit=1", "/sensors", "limit=1"},
      {"http://example.com", "/", ""},
      {"HTTP://example.com/sensors", "/sensors", ""},  // a scheme has no case
      {"hTtPs://example.com:8080/a%20b?q", "/a b", "q"},
      {"http://example.com?x", std::nullopt, ""},
      {"ftp://example.com/sensors", std::nullopt, ""},
      {"http:/sensors", std::nullopt, ""},
      {"/%zz", std::nullopt, ""},
      {"/%4", std::nullopt, ""},
      {"/%", std::nullopt, ""},
      {"*", std::nullopt, ""},
      {"sensors", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseTarget(c.target);
    ASSERT_EQ(parsed.has_value(), c.path.has_value()) << c.target;
    if (!parsed) continue;
    EXPECT_EQ(parsed->path, *c.path) << c.target;
    EXPECT_EQ(parsed->raw_query, c.query) << c.target;
  }
}

TEST(CleanPath, ResolvesDotSegmentsAndRepeatedSlashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"api", "/api"},
      {"/api/", "/api"},
      {"//api//v1/", "/api/v1"},
      {"/a/./b/../c", "/a/c"},
      {"/../..", "/"},
      {"/a/b/..", "/a"},
      {".", "/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
}

TEST(EscapePath, LeadsBackToTheSamePath) {
  EXPECT_EQ(EscapePath("/sensors/T 1"), "/sensors/T%201");
  EXPECT_EQ(EscapePath("/a?b#c%d"), "/a%3Fb%23c%25d");
  EXPECT_EQ(EscapePath("/caf\xC3\xA9"), "/caf%C3%A9");
  EXPECT_EQ(EscapePath("/$&+,:;=@-_.~"), "/$&+,:;=@-_.~");
  EXPECT_EQ(EscapePath("/\\evil"), "/%5Cevil");
}

TEST(HtmlEscape, EscapesTheFiveSpecialCharacters) {
  EXPECT_EQ(HtmlEscape("<a href=\"x\">&'"), "&lt;a href=&#34;x&#34;&gt;&amp;&#39;");
}

TEST(Query, SplitsAtAmpersandsDecodesAndDropsSemicolonPairs) {
  const Query q = Query::Parse("limit=3&limit=7&a+b=c%20d&x;y=1&&bad=%zz&empty=&novalue&%2B=+");
  EXPECT_EQ(q.Values("limit"), (std::vector<std::string_view>{"3", "7"}));
  EXPECT_EQ(q.Values("a b"), (std::vector<std::string_view>{"c d"}));
  EXPECT_TRUE(q.Values("x").empty());
  EXPECT_TRUE(q.Values("x;y").empty());
  EXPECT_TRUE(q.Values("bad").empty());  // a malformed escape drops its pair
  EXPECT_EQ(q.Values("empty"), (std::vector<std::string_view>{""}));
  EXPECT_EQ(q.Values("novalue"), (std::vector<std::string_view>{""}));
  EXPECT_EQ(q.Values("+"), (std::vector<std::string_view>{" "}));
  EXPECT_EQ(q.Pairs().size(), 6u);
}

TEST(MatchPattern, ParametersTakeOneNonEmptySegmentAndCatchAllTheRest) {
  struct Case {
    std::string pattern, path;
    bool match;
    Params params;
  };
  const Case cases[] = {
      {"/sensors", "/sensors", true, {}},
      {"/sensors", "/sensors/", false, {}},
      {"/sensors/:name", "/sensors/T1", true, {{"name", "T1"}}},
      {"/sensors/:name", "/sensors/T 1", true, {{"name", "T 1"}}},
      {"/sensors/:name", "/sensors/", false, {}},
      {"/sensors/:name", "/sensors/a/b", false, {}},
      {"/sensors/:name", "/sensors//", false, {}},
      {"/a/:x/b/:y", "/a/1/b/2", true, {{"x", "1"}, {"y", "2"}}},
      {"/swagger/*any", "/swagger/", true, {{"any", "/"}}},
      {"/swagger/*any", "/swagger/a/b.css", true, {{"any", "/a/b.css"}}},
      {"/swagger/*any", "/swagger", false, {}},
      {"/swagger/*any", "/swaggerx", false, {}},
  };
  for (const auto& c : cases) {
    Params params;
    EXPECT_EQ(MatchPattern(c.pattern, c.path, params), c.match) << c.pattern << " " << c.path;
    EXPECT_EQ(params, c.params) << c.pattern << " " << c.path;
  }
}

TEST(JoinPaths, JoinsAGroupBaseWithARelativePath) {
  EXPECT_EQ(JoinPaths("/sensors", ""), "/sensors");
  EXPECT_EQ(JoinPaths("/sensors", "/:name"), "/sensors/:name");
  EXPECT_EQ(JoinPaths("/sensors/", "x"), "/sensors/x");
}

}  // namespace
}  // namespace web

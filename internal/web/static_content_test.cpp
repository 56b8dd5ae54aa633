#include "web/static_content.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/http_date.hpp"
#include "web/sniff.hpp"

namespace web {
namespace {

using namespace std::chrono_literals;

// Sun, 06 Nov 1994 08:49:37 GMT, with a fraction of a second that the dates must drop.
constexpr std::chrono::sys_seconds kModifiedSecond{784111777s};
const FileTime kModified = kModifiedSecond + 900ms;
constexpr std::string_view kModifiedText = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr std::string_view kContent = "0123456789abcdefghij";  // 20 bytes
const std::string kTag = "\"abc123\"";

StaticFile File(std::string_view name = "app.css", std::string_view bytes = kContent) {
  return {name, bytes, kModified};
}

http::request_header<> RequestHead(std::vector<std::pair<http::field, std::string>> fields = {},
                                   http::verb method = http::verb::get) {
  http::request_header<> request;
  request.method(method);
  request.target("/app.css");
  for (const auto& [name, value] : fields) request.insert(name, value);
  return request;
}

Answer Serve(const http::request_header<>& request, const StaticFile& file = File()) {
  return ServeContent(request, file, ServeOptions{kTag, ""});
}

std::string Header(const Answer& a, http::field f) {
  return std::string(a.headers[f]);
}
bool Has(const Answer& a, http::field f) {
  return a.headers.find(f) != a.headers.end();
}

TEST(ServeContent, WholeContentCarriesValidatorsLengthAndType) {
  const auto a = Serve(RequestHead());
  EXPECT_EQ(a.status, http::status::ok);
  EXPECT_EQ(a.Body(), kContent);
  EXPECT_EQ(Header(a, http::field::etag), kTag);
  EXPECT_EQ(Header(a, http::field::last_modified), kModifiedText);
  EXPECT_EQ(Header(a, http::field::accept_ranges), "bytes");
  EXPECT_EQ(Header(a, http::field::content_length), "20");
  EXPECT_EQ(Header(a, http::field::content_type), "text/css; charset=utf-8");
  // The body is the file's own bytes, not a copy.
  EXPECT_EQ(a.Body().data(), kContent.data());
}

TEST(ServeContent, HeadAnnouncesTheLengthButSendsNoBody) {
  const auto a = Serve(RequestHead({{http::field::range, "bytes=0-1"}}, http::verb::head));
  EXPECT_EQ(a.status, http::status::ok);
  EXPECT_EQ(Header(a, http::field::content_length), "20");
  EXPECT_TRUE(a.Body().empty());
}

TEST(ServeContent, NoEntityTagWhenTheCallerGivesNone) {
  const auto a = ServeContent(RequestHead({{http::field::if_none_match, "*"}}), File(), {});
  // "*" still matches existing content.
  EXPECT_EQ(a.status, http::status::not_modified);
  EXPECT_FALSE(Has(a, http::field::etag));
  EXPECT_EQ(Header(a, http::field::last_modified), kModifiedText);
}

struct ConditionCase {
  std::string label;
  std::vector<std::pair<http::field, std::string>> fields;
  http::verb method;
  http::status expected;
};

class Conditions : public testing::TestWithParam<ConditionCase> {};

TEST_P(Conditions, Evaluate) {
  const auto& c = GetParam();
  EXPECT_EQ(Serve(RequestHead(c.fields, c.method)).status, c.expected);
}

constexpr auto kGet = http::verb::get;
constexpr auto kOk = http::status::ok;
constexpr auto kNotModified = http::status::not_modified;
constexpr auto kFailed = http::status::precondition_failed;
const std::string kBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
const std::string kAfter = "Sun, 06 Nov 1994 08:49:38 GMT";

INSTANTIATE_TEST_SUITE_P(
    Rfc9110, Conditions,
    testing::Values(
        ConditionCase{"none_match_same", {{http::field::if_none_match, kTag}}, kGet, kNotModified},
        ConditionCase{"none_match_weak_compares_weakly",
                      {{http::field::if_none_match, "W/" + kTag}},
                      kGet,
                      kNotModified},
        ConditionCase{"none_match_in_list",
                      {{http::field::if_none_match, "\"x\" , W/\"y\"," + kTag}},
                      kGet,
                      kNotModified},
        ConditionCase{"none_match_repeated_field",
                      {{http::field::if_none_match, "\"x\""}, {http::field::if_none_match, kTag}},
                      kGet,
                      kNotModified},
        ConditionCase{"none_match_star", {{http::field::if_none_match, "*"}}, kGet, kNotModified},
        ConditionCase{"none_match_other", {{http::field::if_none_match, "\"abc\""}}, kGet, kOk},
        ConditionCase{
            "none_match_unquoted_is_no_tag", {{http::field::if_none_match, "abc123"}}, kGet, kOk},
        ConditionCase{
            "none_match_wins_over_modified_since",
            {{http::field::if_none_match, "\"other\""}, {http::field::if_modified_since, kAfter}},
            kGet,
            kOk},
        ConditionCase{"none_match_on_post_fails",
                      {{http::field::if_none_match, kTag}},
                      http::verb::post,
                      kFailed},
        ConditionCase{"modified_since_same_second",
                      {{http::field::if_modified_since, std::string(kModifiedText)}},
                      kGet,
                      kNotModified},
        ConditionCase{
            "modified_since_later", {{http::field::if_modified_since, kAfter}}, kGet, kNotModified},
        ConditionCase{
            "modified_since_earlier", {{http::field::if_modified_since, kBefore}}, kGet, kOk},
        ConditionCase{
            "modified_since_bad_date", {{http::field::if_modified_since, "yesterday"}}, kGet, kOk},
        ConditionCase{"modified_since_ignored_on_post",
                      {{http::field::if_modified_since, kAfter}},
                      http::verb::post,
                      kOk},
        ConditionCase{"match_same", {{http::field::if_match, kTag}}, kGet, kOk},
        ConditionCase{"match_star", {{http::field::if_match, "*"}}, kGet, kOk},
        ConditionCase{"match_weak_never_matches_strongly",
                      {{http::field::if_match, "W/" + kTag}},
                      kGet,
                      kFailed},
        ConditionCase{"match_other", {{http::field::if_match, "\"nope\""}}, kGet, kFailed},
        ConditionCase{"unmodified_since_earlier",
                      {{http::field::if_unmodified_since, kBefore}},
                      kGet,
                      kFailed},
        ConditionCase{"unmodified_since_same",
                      {{http::field::if_unmodified_since, std::string(kModifiedText)}},
                      kGet,
                      kOk},
        ConditionCase{"match_wins_over_unmodified_since",
                      {{http::field::if_match, kTag}, {http::field::if_unmodified_since, kBefore}},
                      kGet,
                      kOk},
        ConditionCase{"match_checked_before_none_match",
                      {{http::field::if_match, "\"nope\""}, {http::field::if_none_match, kTag}},
                      kGet,
                      kFailed}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(ServeContent, NotModifiedCarriesTheTagAndNothingOfTheBody) {
  const auto a = Serve(RequestHead({{http::field::if_none_match, kTag}}));
  EXPECT_EQ(a.status, http::status::not_modified);
  EXPECT_EQ(Header(a, http::field::etag), kTag);
  EXPECT_FALSE(Has(a, http::field::content_type));
  EXPECT_FALSE(Has(a, http::field::content_length));
  EXPECT_FALSE(Has(a, http::field::last_modified));
  EXPECT_TRUE(a.Body().empty());
}

struct RangeCase {
  std::string label;
  std::string range;
  http::status expected;
  std::string content_range;  // empty: none expected
  std::string body;
};

class Ranges : public testing::TestWithParam<RangeCase> {};

TEST_P(Ranges, Serve) {
  const auto& c = GetParam();
  const auto a = Serve(RequestHead({{http::field::range, c.range}}));
  EXPECT_EQ(a.status, c.expected);
  EXPECT_EQ(Header(a, http::field::content_range), c.content_range);
  EXPECT_EQ(a.Body(), c.body);
  EXPECT_EQ(Header(a, http::field::content_length), std::to_string(c.body.size()));
}

std::string ManyRanges(int count) {
  std::string value = "bytes=";
  // Appended piece by piece: `"literal" + std::string&&` trips a false -Wrestrict in mingw's
  // g++ 12.
  for (int i = 0; i < count; ++i) {
    if (i) value += ',';
    value += std::to_string(i);
    value += '-';
    value += std::to_string(i);
  }
  return value;
}

const std::string kWhole(kContent);
constexpr auto kPartial = http::status::partial_content;
constexpr auto kUnsatisfiable = http::status::range_not_satisfiable;

INSTANTIATE_TEST_SUITE_P(
    Rfc9110, Ranges,
    testing::Values(
        RangeCase{"first_bytes", "bytes=0-4", kPartial, "bytes 0-4/20", "01234"},
        RangeCase{"open_end", "bytes=15-", kPartial, "bytes 15-19/20", "fghij"},
        RangeCase{"suffix", "bytes=-3", kPartial, "bytes 17-19/20", "hij"},
        RangeCase{"suffix_longer_than_content", "bytes=-50", kPartial, "bytes 0-19/20", kWhole},
        RangeCase{"end_clipped", "bytes=18-999", kPartial, "bytes 18-19/20", "ij"},
        RangeCase{"unit_case_and_blanks", "Bytes= 2-3 ", kPartial, "bytes 2-3/20", "23"},
        RangeCase{"unsatisfiable_ones_dropped", "bytes=50-60, 1-1", kPartial, "bytes 1-1/20", "1"},
        RangeCase{"beyond_the_end", "bytes=20-", kUnsatisfiable, "bytes */20",
                  "Range Not Satisfiable"},
        RangeCase{"empty_suffix", "bytes=-0", kUnsatisfiable, "bytes */20",
                  "Range Not Satisfiable"},
        RangeCase{"all_beyond_the_end", "bytes=30-40,25-", kUnsatisfiable, "bytes */20",
                  "Range Not Satisfiable"},
        RangeCase{"reversed_is_ignored", "bytes=5-2", kOk, "", kWhole},
        RangeCase{"other_unit_is_ignored", "items=0-1", kOk, "", kWhole},
        RangeCase{"garbage_is_ignored", "bytes=a-b", kOk, "", kWhole},
        RangeCase{"no_equals_is_ignored", "bytes", kOk, "", kWhole},
        RangeCase{"empty_set_is_ignored", "bytes=,", kOk, "", kWhole},
        RangeCase{"sign_is_ignored", "bytes=+1-2", kOk, "", kWhole},
        RangeCase{"overflow_is_ignored", "bytes=0-99999999999999999999999", kOk, "", kWhole},
        RangeCase{"overlaps_beyond_size_are_ignored", "bytes=0-,0-", kOk, "", kWhole},
        RangeCase{"too_many_are_ignored", ManyRanges(17), kOk, "", kWhole}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(ServeContent, RangeOnEmptyContentSendsItWhole) {
  const auto a = Serve(RequestHead({{http::field::range, "bytes=-5"}}), File("e.txt", ""));
  EXPECT_EQ(a.status, http::status::ok);
  EXPECT_EQ(Header(a, http::field::content_length), "0");
}

TEST(ServeContent, SixteenRangesAreStillServed) {
  const auto a = Serve(RequestHead({{http::field::range, ManyRanges(16)}}));
  EXPECT_EQ(a.status, http::status::partial_content);
}

TEST(ServeContent, SeveralRangesMakeAMultipartBody) {
  const auto a = Serve(RequestHead({{http::field::range, "bytes=0-1, 10-12"}}));
  ASSERT_EQ(a.status, http::status::partial_content);
  const auto type = Header(a, http::field::content_type);
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const auto boundary = type.substr(prefix.size());
  EXPECT_GE(boundary.size(), 16u);
  const auto expected = "--" + boundary +
                        "\r\nContent-Type: text/css; charset=utf-8\r\n"
                        "Content-Range: bytes 0-1/20\r\n\r\n01\r\n--" +
                        boundary +
                        "\r\nContent-Type: text/css; charset=utf-8\r\n"
                        "Content-Range: bytes 10-12/20\r\n\r\nabc\r\n--" +
                        boundary + "--\r\n";
  EXPECT_EQ(a.Body(), expected);
  EXPECT_EQ(Header(a, http::field::content_length), std::to_string(expected.size()));
  EXPECT_FALSE(Has(a, http::field::content_range));
}

TEST(ServeContent, EachMultipartAnswerHasItsOwnBoundary) {
  const auto request = RequestHead({{http::field::range, "bytes=0-1,3-4"}});
  EXPECT_NE(Header(Serve(request), http::field::content_type),
            Header(Serve(request), http::field::content_type));
}

struct IfRangeCase {
  std::string label;
  std::string if_range;
  http::status expected;
};

class IfRange : public testing::TestWithParam<IfRangeCase> {};

TEST_P(IfRange, DecidesWhetherTheRangeApplies) {
  const auto& c = GetParam();
  const auto a =
      Serve(RequestHead({{http::field::range, "bytes=0-0"}, {http::field::if_range, c.if_range}}));
  EXPECT_EQ(a.status, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc9110, IfRange,
    testing::Values(IfRangeCase{"same_tag", kTag, kPartial},
                    IfRangeCase{"other_tag", "\"zzz\"", kOk},
                    IfRangeCase{"weak_tag", "W/" + kTag, kOk},
                    IfRangeCase{"same_date", std::string(kModifiedText), kPartial},
                    IfRangeCase{"later_date", kAfter, kOk}, IfRangeCase{"garbage", "soon", kOk}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(ServeContent, UnsatisfiableRangeAfterFailedIfRangeSendsTheWhole) {
  const auto a =
      Serve(RequestHead({{http::field::range, "bytes=99-"}, {http::field::if_range, "\"old\""}}));
  EXPECT_EQ(a.status, http::status::ok);
  EXPECT_EQ(a.Body(), kContent);
}

TEST(ServeContent, TypeFromCallerThenExtensionThenContent) {
  EXPECT_EQ(Header(ServeContent(RequestHead(), File(), {kTag, "application/x-mine"}),
                   http::field::content_type),
            "application/x-mine");
  EXPECT_EQ(Header(Serve(RequestHead(), File("favicon-16x16.png", "not a png really")),
                   http::field::content_type),
            "image/png");
  EXPECT_EQ(Header(Serve(RequestHead(), File("app.css.map", "{\"version\":3}")),
                   http::field::content_type),
            "text/plain; charset=utf-8");
  EXPECT_EQ(Header(Serve(RequestHead(), File("page", "<html><body></body></html>")),
                   http::field::content_type),
            "text/html; charset=utf-8");
}

struct ExtensionCase {
  std::string name;
  std::string type;
};

class Extensions : public testing::TestWithParam<ExtensionCase> {};

TEST_P(Extensions, Map) {
  EXPECT_EQ(TypeByExtension(GetParam().name), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Extensions,
    testing::Values(ExtensionCase{"a.png", "image/png"}, ExtensionCase{"A.PNG", "image/png"},
                    ExtensionCase{"oauth2-redirect.html", "text/html; charset=utf-8"},
                    ExtensionCase{"swagger-ui.css", "text/css; charset=utf-8"},
                    ExtensionCase{"swagger-ui.js", "text/javascript; charset=utf-8"},
                    ExtensionCase{"doc.json", "application/json"},
                    ExtensionCase{"swagger-ui.js.map", ""}, ExtensionCase{"dir.png/file", ""},
                    ExtensionCase{"README", ""}, ExtensionCase{"trailing.", ""}));

struct SniffCase {
  std::string label;
  std::string content;
  std::string type;
};

class Sniff : public testing::TestWithParam<SniffCase> {};

TEST_P(Sniff, Identifies) {
  EXPECT_EQ(SniffContentType(GetParam().content), GetParam().type);
}

const std::string kHtml = "text/html; charset=utf-8";
const std::string kText = "text/plain; charset=utf-8";
const std::string kBinary = "application/octet-stream";

INSTANTIATE_TEST_SUITE_P(
    Whatwg, Sniff,
    testing::Values(SniffCase{"empty", "", kText}, SniffCase{"plain", "404 page not found", kText},
                    SniffCase{"doctype", "<!DOCTYPE html>\n<html>", kHtml},
                    SniffCase{"leading_space_lower_case", " \r\n\t<html lang=\"en\">", kHtml},
                    SniffCase{"comment", "<!-- x -->", kHtml}, SniffCase{"para", "<p>hi", kHtml},
                    SniffCase{"tag_needs_terminator", "<pre>x", kText},
                    SniffCase{"tag_at_end_is_not_enough", "<html", kText},
                    SniffCase{"json", "{\"version\":3,\"sources\":[]}", kText},
                    SniffCase{"png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png"},
                    SniffCase{"nul_byte", std::string("ab\0cd", 5), kBinary},
                    SniffCase{"escape_is_text", "ab\x1b[0m", kText},
                    SniffCase{"file_separator_is_binary", "ab\x1c", kBinary},
                    SniffCase{"binary_after_512_is_not_seen", std::string(512, 'a') + '\x01',
                              kText},
                    SniffCase{"utf8_text", "gr\xc3\xbc\xc3\x9f dich", kText}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(HttpDate, FormatsTheFixedForm) {
  EXPECT_EQ(FormatHttpDate(kModifiedSecond), kModifiedText);
  EXPECT_EQ(FormatHttpDate(std::chrono::sys_seconds{0s}), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(
      FormatHttpDate(std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + 23h + 59min + 59s),
      "Thu, 29 Feb 2024 23:59:59 GMT");
}

TEST(HttpDate, ReadsAllThreeForms) {
  for (const auto* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    const auto t = ParseHttpDate(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(*t, kModifiedSecond) << text;
  }
  EXPECT_EQ(ParseHttpDate("Monday, 01-Jan-30 00:00:00 GMT"),
            std::chrono::sys_days{std::chrono::year{2030} / 1 / 1});
}

TEST(HttpDate, RejectsOtherTexts) {
  for (const auto* text : {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Nov 1994 08:49:37 GMT ",
                           "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 31 Feb 1994 08:49:37 GMT",
                           "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Foo 1994 08:49:37 GMT",
                           "1994-11-06T08:49:37Z", "Sun Nov 6 08:49:37 1994"}) {
    EXPECT_FALSE(ParseHttpDate(text)) << text;
  }
}

}  // namespace
}  // namespace web

/*
 * Pins the exact bytes of the request log line, of quoted text, of the client address taken from a
 * remote address, and of the request dump and report written on a failure. The log line tests
 * start from one sample entry, change the fields under test, and either compare the whole line or
 * search it for a fragment with enough of its neighbours to fix the column. The other tests feed
 * tables of input and expected output to one function each. A change of spacing, colour or
 * escaping therefore shows up here as a failure.
 */
#include "web/request_log.hpp"

#include <gtest/gtest.h>

#include "web/failure_guard.hpp"
#include "web/quote.hpp"

namespace web {
namespace {

// The expected strings below spell out these values, so changing one here means changing them too.
// The offset of 7200 seconds matters: the stamp shows the entry's own local time, not UTC.
RequestLogEntry SampleEntry() {
  RequestLogEntry e;
  // 2021-09-30 15:04:05 at +02:00.
  e.end = timefmt::TimePoint{1633007045, 123, 7200};
  e.status = 200;
  // 1,500,200 ns in all, printed as 1.5002ms: the fraction keeps only the digits it needs.
  e.elapsed = std::chrono::microseconds(1500) + std::chrono::nanoseconds(200);
  e.client_ip = "127.0.0.1";
  e.method = "GET";
  e.path = "/sensors";
  return e;
}

// Widths behind the spaces: the time fills 13 columns and the address 15, both right-aligned, and
// the method fills 7, left-aligned. "GET" thus gets four spaces of padding and two of separation
// before the quoted path.
TEST(RequestLogLine, PlainLineIsExact) {
  EXPECT_EQ(FormatRequestLogLine(SampleEntry(), false),
            "[WEB] 2021/09/30 - 15:04:05 | 200 |      1.5002ms |       127.0.0.1 | GET      "
            "\"/sensors\"\n");
}

TEST(RequestLogLine, ColouredLineWrapsStatusAndMethod) {
  auto e = SampleEntry();
  e.status = 404;
  e.method = "HEAD";
  // The colour also covers the space on either side of the status and the method, and the reset
  // comes before the next separator. The escape sequences do not count towards a column's width.
  EXPECT_EQ(FormatRequestLogLine(e, true),
            "[WEB] 2021/09/30 - 15:04:05 |\x1b[90;43m 404 \x1b[0m|      1.5002ms |       127.0.0.1 "
            "|\x1b[97;45m HEAD    \x1b[0m \"/sensors\"\n");
}

TEST(RequestLogLine, ColoursFollowStatusClassAndMethod) {
  // 299 and 200 share a colour, so the class decides and not the exact code. 101 falls outside the
  // 2xx to 4xx classes and gets the same colour as 500.
  const std::pair<int, std::string> statuses[] = {{200, "\x1b[97;42m"}, {299, "\x1b[97;42m"},
                                                  {301, "\x1b[90;47m"}, {404, "\x1b[90;43m"},
                                                  {500, "\x1b[97;41m"}, {101, "\x1b[97;41m"}};
  for (const auto& [status, colour] : statuses) {
    auto e = SampleEntry();
    e.status = status;
    // The sample's GET colour is none of those in the table, so only the status column can match.
    EXPECT_NE(FormatRequestLogLine(e, true).find("|" + colour + " "), std::string::npos) << status;
  }
  // BREW stands for a method without a colour of its own: it gets the plain reset sequence in
  // front.
  const std::pair<std::string, std::string> methods[] = {
      {"GET", "\x1b[97;44m"},     {"POST", "\x1b[97;46m"},  {"PUT", "\x1b[90;43m"},
      {"DELETE", "\x1b[97;41m"},  {"PATCH", "\x1b[97;42m"}, {"HEAD", "\x1b[97;45m"},
      {"OPTIONS", "\x1b[90;47m"}, {"BREW", "\x1b[0m"}};
  for (const auto& [method, colour] : methods) {
    auto e = SampleEntry();
    e.method = method;
    // The method name is part of the search because the colour alone is not enough: PATCH shares
    // its colour with the sample's status 200.
    EXPECT_NE(FormatRequestLogLine(e, true).find("|" + colour + " " + method), std::string::npos)
        << method;
  }
}

TEST(RequestLogLine, ElapsedTimeIsRightAlignedIn13Columns) {
  using std::chrono::nanoseconds;
  // Each piece holds one separating space and then 13 columns. "512.3µs" takes 7 columns but 8
  // bytes, so it needs 6 spaces of padding; counting bytes would give 5 and shift the bar. The
  // unit changes at 1,000 ns and zero is written as "0s". 3,723 seconds are 3,600 + 120 + 3, hence
  // 1h2m3s.
  const std::pair<nanoseconds, std::string> cases[] = {
      {nanoseconds(512'300), "|       512.3\xC2\xB5s |"},  // the micro sign is one column
      {nanoseconds(1'000), "|           1\xC2\xB5s |"},
      {nanoseconds(999'999), "|     999.999\xC2\xB5s |"},
      {nanoseconds(999), "|         999ns |"},
      {nanoseconds(0), "|            0s |"},
      {nanoseconds(1'500'200), "|      1.5002ms |"},
      {nanoseconds(3'723'000'000'000), "|        1h2m3s |"},
  };
  for (const auto& [elapsed, piece] : cases) {
    auto e = SampleEntry();
    e.elapsed = elapsed;
    const auto line = FormatRequestLogLine(e, false);
    EXPECT_NE(line.find(" 200 " + piece + "       127.0.0.1 |"), std::string::npos) << line;
  }
}

TEST(RequestLogLine, StatusIsRightAlignedIn3Columns) {
  // Short codes are padded with spaces, not zeros, and the sign of -1 takes a column. 1000 is
  // wider than the column and pushes the rest of the line to the right.
  const std::pair<int, std::string> cases[] = {
      {200, "| 200 |"}, {100, "| 100 |"},   {999, "| 999 |"}, {99, "|  99 |"},
      {0, "|   0 |"},   {1000, "| 1000 |"}, {-1, "|  -1 |"},
  };
  for (const auto& [status, piece] : cases) {
    auto e = SampleEntry();
    e.status = status;
    const auto line = FormatRequestLogLine(e, false);
    EXPECT_NE(line.find("15:04:05 " + piece + "      1.5002ms"), std::string::npos) << line;
  }
}

TEST(RequestLogLine, WideValuesAreNotCutAndErrorsFollowNumbered) {
  auto e = SampleEntry();
  e.client_ip = "2001:db8:aaaa:bbbb::1";
  e.method = "PROPFIND";
  // 121.5 seconds give 2m1s: the half second is dropped, not rounded up.
  e.elapsed = std::chrono::minutes(2) + std::chrono::milliseconds(1500);  // whole seconds above 1m
  e.errors = {"write tcp a->b: write: broken pipe", "second"};
  // The 21-character address and the 8-character method overrun their columns of 15 and 7, yet
  // keep their separating spaces. The errors start after the line feed of the main line, numbered
  // from 01, each ending with its own line feed.
  EXPECT_EQ(FormatRequestLogLine(e, false),
            "[WEB] 2021/09/30 - 15:04:05 | 200 |          2m1s | 2001:db8:aaaa:bbbb::1 | PROPFIND "
            " \"/sensors\"\nError #01: write tcp a->b: write: broken pipe\nError #02: second\n");
}

TEST(Quote, EscapesLikeAStringLiteral) {
  const std::pair<std::string, std::string> cases[] = {
      {"/sensors?limit=5", "\"/sensors?limit=5\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1f", 2), "\"\\x00\\x1f\""},
      {"\x7f", "\"\\u007f\""},          // DEL is not below 32: a non-printable character
      {"\xC2\x85", "\"\\u0085\""},      // next line (Cc)
      {"\xCD\xB8", "\"\\u0378\""},      // unassigned
      {"\xE3\x80\x80", "\"\\u3000\""},  // ideographic space (Zs)
      {"\xE2\x80\xA9", "\"\\u2029\""},  // paragraph separator (Zp)
      {"\xEE\x80\x80", "\"\\ue000\""},  // private use (Co)
      {"\xCC\x81", "\"\xCC\x81\""},     // a combining mark (Mn) shows as itself
      {"\xF0\xA0\x80\x80", "\"\xF0\xA0\x80\x80\""},                  // CJK extension B (Lo)
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},  // printable non-ASCII stays
      {"\xB0", "\"\\xb0\""},                                         // not UTF-8
      {"\xC0\xAF", "\"\\xc0\\xaf\""},                                // overlong
      {"\xED\xA0\x80", "\"\\xed\\xa0\\x80\""},                       // surrogate
      {"\xC2\xA0", "\"\\u00a0\""},                                   // no-break space
      {"\xE2\x80\xA8", "\"\\u2028\""},
      {"\xEF\xBB\xBF", "\"\\ufeff\""},
      {"\xF3\xA0\x80\x81", "\"\\U000e0001\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Quote(in), out) << in;
}

TEST(ClientIp, DropsThePortAndRejectsWhatIsNotAnAddress) {
  // A port is required, and an IPv6 address must stand in brackets, or its last colon could not be
  // told from the port's. Host names are not looked up. Spaces around the whole are ignored, and a
  // mapped IPv4 address keeps its IPv6 form.
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:5555", "127.0.0.1"},
      {" 10.0.0.2:80 ", "10.0.0.2"},
      {"[::1]:8080", "::1"},
      {"localhost:80", ""},
      {"127.0.0.1", ""},
      {"", ""},
      {"::1:80", ""},
      {"0.0.0.0:1", "0.0.0.0"},
      {"255.255.255.255:1", "255.255.255.255"},
      {"010.0.0.1:80", ""},  // leading zeros: not an address
      {"1.2.3.256:80", ""},
      {"1.2.3:80", ""},
      {"1.2.3.4.5:80", ""},
      {"1..3.4:80", ""},
      {"1.2.3.4.:80", ""},
      {"1234.2.3.4:80", ""},
      {"::ffff:1.2.3.4:80", ""},
      {"[::ffff:1.2.3.4]:80", "::ffff:1.2.3.4"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ClientIp(in), out) << in;
}

TEST(FailureReport, DumpMasksSecretsAndReportIsRedWithStamp) {
  Request r;
  r.method = "GET";
  r.target = "/sensors?x=1";
  r.headers.Add("Host", "h");
  // Lower case on purpose: the masked names are matched without regard to case, while the dump
  // shows the name as it was sent.
  r.headers.Add("authorization", "Bearer secret");
  r.headers.Add("Proxy-Authorization", "Basic secret");
  r.headers.Add("Cookie", "id=secret");
  r.headers.Add("Accept", "*/*");
  EXPECT_EQ(DumpRequestHead(r),
            "GET /sensors?x=1 HTTP/1.1\r\nHost: h\r\nauthorization: *\r\nProxy-Authorization: "
            "*\r\nCookie: *\r\nAccept: */*");
  // The closing reset is part of the text handed in; the report adds the blank lines, the red, the
  // stamp and the final line feed.
  EXPECT_EQ(FormatReport(timefmt::TimePoint{1633007045, 0, 7200}, "text\x1b[0m"),
            "\n\n\x1b[31m2021/09/30 15:04:05 text\x1b[0m\n");
}

TEST(FailureReport, DumpEscapesWhatATerminalWouldActOn) {
  // Some literals are split because a hex escape swallows every hex digit after it: "\x9b31m" in
  // one piece would read 9b31 as a single value.
  const std::pair<std::string_view, std::string_view> values[] = {
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},  // the 8-bit CSI
      {"a\xc2\x85"
       "b",
       "a\\u0085b"},  // next line
      {"\xe2\x80\xae"
       "txt",
       "\\u202etxt"},  // right-to-left override
      {"\x1b[2J", "\\x1b[2J"},
      {"x\xff", "x\\xff"},                           // a lone byte
      {"caf\xc3\xa9 \"\\", "caf\xc3\xa9 \\\"\\\\"},  // escaped as a whole when one part must be
      {"W/\"x\" \\", "W/\"x\" \\"},                  // printable ASCII stays as it came
  };
  Request r{.method = "GET",
            .target = "/a",
            .version = 11,
            .keep_alive = true,
            .headers = {},
            .body = {}};
  for (const auto& [value, shown] : values) {
    r.headers.Clear();
    r.headers.Add("X", value);
    EXPECT_EQ(DumpRequestHead(r), "GET /a HTTP/1.1\r\nX: " + std::string(shown)) << value;
  }
  // The target and the field names come from the client too, so they are escaped like the values.
  r.target = std::string("/\x9b");
  r.headers.Clear();
  r.headers.Add("H\x85", "v");
  EXPECT_EQ(DumpRequestHead(r), "GET /\\x9b HTTP/1.1\r\nH\\x85: v");
}

TEST(FailureReport, DumpOfAHugeHeadIsCut) {
  Request r;
  r.method = "GET";
  r.target = "/a";
  r.headers.Add("X-Plain", std::string(16 * 1024, 'a'));
  r.headers.Add("X-Escaped", std::string(16 * 1024, '\x01'));
  const std::string dump = DumpRequestHead(r);
  // The limit of 4096 bytes includes the three dots, which leaves 4093 for the text.
  EXPECT_EQ(dump.size(), 4096u);
  EXPECT_TRUE(dump.starts_with("GET /a HTTP/1.1\r\nX-Plain: aaa")) << dump.substr(0, 40);
  EXPECT_TRUE(dump.ends_with("aaa...")) << dump.substr(dump.size() - 40);
  // A cut never splits a character, nor leaves a CR without its LF.
  Request u;
  u.method = "GET";
  u.target = "/a";
  // The text before the value takes 20 bytes, so the first 4092 bytes end with the last 'a'. One
  // byte is left of 4093 and the next character needs two, so it is dropped whole.
  u.headers.Add("X", std::string(4072, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9");
  EXPECT_EQ(DumpRequestHead(u), "GET /a HTTP/1.1\r\nX: " + std::string(4072, 'a') + "...");
  Request c;
  c.method = "GET";
  // The request line is 4 + 4079 + 9 = 4092 bytes long. Only its CR would still fit within 4093,
  // so the cut goes before it.
  c.target = "/" + std::string(4078, 'p');
  c.headers.Add("Xy", "z");
  EXPECT_TRUE(DumpRequestHead(c).ends_with("p HTTP/1.1...")) << DumpRequestHead(c);
}

}  // namespace
}  // namespace web

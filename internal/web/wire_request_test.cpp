#include "web/wire_request.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/error.hpp>
#include <string>

#include "web/server.hpp"

namespace web {
namespace {

// A client that announces a large body and sends a little of it: the body holds about what came,
// not what was announced.
TEST(RequestBodyTest, GrowsWithTheBytesThatCameNotWithTheAnnouncedLength) {
  RequestParser parser;
  LimitRequestParser(parser);
  parser.eager(true);
  const std::string head =
      "POST /sensors HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBodyLimit) +
      "\r\n\r\n";
  const std::string sent(1000, 'b');
  boost::system::error_code ec;
  const std::string bytes = head + sent;
  const std::size_t used = ParseBuffered(parser, bytes, ec);
  ASSERT_TRUE(!ec || ec == boost::beast::http::error::need_more) << ec.message();
  ASSERT_EQ(used, bytes.size());
  ASSERT_FALSE(parser.is_done());
  EXPECT_EQ(parser.get().body(), sent);
  EXPECT_LE(parser.get().body().capacity(), 2 * sent.size());
}

// Header fields up to the limit are taken; one more refuses the head, as does a trailer section
// with more.
TEST(FieldLimitTest, MoreFieldsThanTheLimitAre431) {
  const auto fields = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "X-F" + std::to_string(i) + ": 1\r\n";
    return text;
  };
  struct Case {
    std::string request;
    int head_status;
    int body_status;
  };
  const std::string chunked =
      "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n" + fields(kFieldLimit - 1) + "\r\n", 0, 0},
      {"GET / HTTP/1.1\r\nHost: x\r\n" + fields(kFieldLimit) + "\r\n", 431, 0},
      {chunked + fields(kFieldLimit) + "\r\n", 0, 0},
      {chunked + fields(kFieldLimit + 1) + "\r\n", 0, 431},
  };
  for (const auto& c : cases) {
    RequestParser parser;
    LimitRequestParser(parser);
    boost::system::error_code ec;
    std::size_t used = ParseBuffered(parser, c.request, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(parser.is_header_done());
    EXPECT_EQ(HeadRefusal(parser), c.head_status) << c.request.size();
    if (c.head_status != 0) continue;
    const std::size_t head_fields = HeadFieldCount(parser);
    parser.eager(true);
    if (!parser.is_done())
      used += ParseBuffered(parser, std::string_view(c.request).substr(used), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(parser.is_done());
    EXPECT_EQ(used, c.request.size());
    EXPECT_EQ(BodyRefusal(parser, head_fields), c.body_status) << c.request.size();
  }
}

}  // namespace
}  // namespace web

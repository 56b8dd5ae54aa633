/*
 * Checks that a line break in a handler's field value cannot start a new field in the written
 * head. A whole head is written for each value, split into its field lines, and compared line by
 * line.
 */
#include "web/response_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace web {
namespace {

// The head's lines, without the status line and the blank line that ends it.
std::vector<std::string> FieldLines(const std::string& head) {
  std::vector<std::string> lines;
  std::size_t start = head.find("\r\n") + 2;
  for (std::size_t end; (end = head.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(head.substr(start, end - start));
  // The loop stops just past the last line break, so this holds only when nothing follows it.
  EXPECT_EQ(start, head.size()) << "the head ends with its blank line";
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

struct ValueCase {
  std::string_view value;
  std::string_view sent;
};

TEST(ResponseHeadTest, LineBreaksInAFieldValueBecomeSpaces) {
  const ValueCase cases[] = {
      {"plain value", "plain value"},
      {"", ""},
      {"a\r\nInjected: 1", "a  Injected: 1"},
      {"a\nb", "a b"},
      {"a\rb", "a b"},
      {"\r\nlead", "  lead"},
      {"trail\n", "trail "},
      {"\n\r\n\r", "    "},
  };
  for (const auto& [value, sent] : cases) {
    Request request;
    request.method = "GET";
    Response response;
    response.headers.Add("X-Value", value);
    response.AppendBody("body");
    const auto lines = FieldLines(WriteHead(request, response, ShapeOf(request, response), false));
    // A break that got through would add a fifth line. This must stop the test on failure, since
    // the lines are indexed below.
    ASSERT_EQ(lines.size(), 4u) << "X-Value, Content-Type, Content-Length, Date for " << value;
    // Each CR and each LF becomes its own space, so CRLF gives two.
    EXPECT_EQ(lines[0], "X-Value: " + std::string(sent));
    EXPECT_EQ(lines[1], "Content-Type: text/plain; charset=utf-8");
    EXPECT_EQ(lines[2], "Content-Length: 4");
    EXPECT_EQ(lines[3].substr(0, 6), "Date: ");
  }
}

}  // namespace
}  // namespace web

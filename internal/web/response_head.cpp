#include "web/response_head.hpp"

#include <charconv>
#include <chrono>
#include <cstring>

#include "platform/thread_object.hpp"
#include "web/http_date.hpp"
#include "web/sniff.hpp"

namespace web {
namespace {

// Literals with their length known at compile time: appended without a strlen each.
using namespace std::string_view_literals;

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": "sv);
  // A line break inside a value would start a field of the handler's making: each becomes a space.
  // Values rarely hold one, and two vectorised scans tell that before any byte is looked at alone.
  const bool has_break =
      !value.empty() && (std::memchr(value.data(), '\r', value.size()) != nullptr ||
                         std::memchr(value.data(), '\n', value.size()) != nullptr);
  if (!has_break) {
    out.append(value);
  } else {
    for (const char ch : value) out += (ch == '\r' || ch == '\n') ? ' ' : ch;
  }
  out.append("\r\n"sv);
}

// The code in at least three columns, zeros in front (after the sign of a negative one).
void AppendStatusCode(std::string& out, int status) {
  char digits[24];
  const long long magnitude = status < 0 ? -static_cast<long long>(status) : status;
  const auto size = static_cast<std::size_t>(
      std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
  if (status < 0) out += '-';
  const std::size_t width = status < 0 ? 2 : 3;
  if (size < width) out.append(width - size, '0');
  out.append(digits, size);
}

void AppendDecimal(std::string& out, std::size_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// The Date field of the current second, made once per second and thread.
struct DateCache {
  long long second = -1;
  std::string text;
};

const std::string& CurrentDate() {
  DateCache& cache = platform::ThreadObject<DateCache>();
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (now.time_since_epoch().count() != cache.second) {
    cache.second = now.time_since_epoch().count();
    cache.text = FormatHttpDate(now);
  }
  return cache.text;
}

}  // namespace

AnswerShape ShapeOf(const Request& request, const Response& response) {
  AnswerShape shape;
  const int status = response.status;
  if ((status >= 100 && status < 200) || status == 204 || status == 304) {
    shape.send_body = false;
    shape.content_length = false;
  }
  if (request.method == "HEAD") shape.send_body = false;
  return shape;
}

std::string WriteHead(const Request& request, const Response& response, AnswerShape shape,
                      bool close) {
  std::string out;
  out.reserve(256);
  AppendHead(out, request, response, shape, close);
  return out;
}

void AppendHead(std::string& out, const Request& request, const Response& response,
                AnswerShape shape, bool close) {
  out.append(request.version == 10 ? "HTTP/1.0 "sv : "HTTP/1.1 "sv);
  AppendStatusCode(out, response.status);
  out += ' ';
  const std::string_view reason = StatusText(response.status);
  if (reason.empty()) {
    out.append("status code "sv).append(std::to_string(response.status));
  } else {
    out.append(reason);
  }
  out.append("\r\n"sv);
  for (const auto& [name, value] : response.headers.Fields()) {
    if (EqualsIgnoringCase(name, "Content-Length") || EqualsIgnoringCase(name, "Connection") ||
        EqualsIgnoringCase(name, "Date"))
      continue;
    AppendField(out, name, value);
  }
  const std::string_view body = response.Body();
  if (shape.content_length) {
    if (!body.empty() && !response.headers.Has("Content-Type"))
      AppendField(out, "Content-Type", SniffContentType(body));
    out.append("Content-Length: "sv);
    AppendDecimal(out, body.size());
    out.append("\r\n"sv);
  }
  AppendField(out, "Date", CurrentDate());
  if (close) {
    AppendField(out, "Connection", "close");
  } else if (request.version == 10) {
    AppendField(out, "Connection", "keep-alive");
  }
  out.append("\r\n"sv);
}

}  // namespace web

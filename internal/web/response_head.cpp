#include "web/response_head.hpp"

#include <chrono>
#include <cstdio>

#include "timefmt/time_point.hpp"

namespace web {
namespace {

// How much of a body the content-type sniffing looks at.
constexpr std::size_t kSniffLength = 512;

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  // A line break inside a value would start a field of the handler's making.
  for (const char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
  out.append("\r\n");
}

// The Date field of the current second, made once per second and thread.
const std::string& CurrentDate() {
  thread_local long long cached_second = -1;
  thread_local std::string cached;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  if (now != cached_second) {
    cached_second = now;
    cached = HttpDate(now);
  }
  return cached;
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
  out.append(request.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  char code[16];
  std::snprintf(code, sizeof code, "%03d ", response.status);
  out.append(code);
  const std::string_view reason = StatusText(response.status);
  if (reason.empty()) {
    out.append("status code ").append(std::to_string(response.status));
  } else {
    out.append(reason);
  }
  out.append("\r\n");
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
    AppendField(out, "Content-Length", std::to_string(body.size()));
  }
  AppendField(out, "Date", CurrentDate());
  if (close) {
    AppendField(out, "Connection", "close");
  } else if (request.version == 10) {
    AppendField(out, "Connection", "keep-alive");
  }
  out.append("\r\n");
  return out;
}

std::string_view SniffContentType(std::string_view body) {
  body = body.substr(0, kSniffLength);
  for (const char c : body) {
    const auto byte = static_cast<unsigned char>(c);
    const bool binary =
        byte < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && byte != 0x1B;
    if (binary) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

std::string HttpDate(long long unix_seconds) {
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  timefmt::TimePoint t;
  t.seconds = unix_seconds;
  t.offset_seconds = 0;
  const timefmt::CivilTime c = timefmt::Civil(t);
  long long days = unix_seconds / 86400;
  if (unix_seconds % 86400 < 0) --days;
  const long long weekday = ((days % 7) + 7) % 7;  // 1970-01-01 was a Thursday
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04lld %02d:%02d:%02d GMT", kDays[weekday], c.day,
                kMonths[c.month - 1], static_cast<long long>(c.year), c.hour, c.minute, c.second);
  return text;
}

}  // namespace web

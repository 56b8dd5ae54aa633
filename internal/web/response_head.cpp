#include "web/response_head.hpp"

#include <chrono>
#include <cstdio>

#include "web/http_date.hpp"
#include "web/sniff.hpp"

namespace web {
namespace {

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
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (now.time_since_epoch().count() != cached_second) {
    cached_second = now.time_since_epoch().count();
    cached = FormatHttpDate(now);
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

}  // namespace web

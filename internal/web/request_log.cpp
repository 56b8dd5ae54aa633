#include "web/request_log.hpp"

#include <boost/asio/ip/address.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/std_stream.hpp"
#include "web/quote.hpp"

namespace web {
namespace {

// Elapsed times beyond this are shown in whole seconds.
constexpr std::chrono::minutes kWholeSecondsAbove{1};

std::string_view StatusColour(int status) {
  if (status >= 200 && status < 300) return "\x1b[97;42m";
  if (status >= 300 && status < 400) return "\x1b[90;47m";
  if (status >= 400 && status < 500) return "\x1b[90;43m";
  return "\x1b[97;41m";
}

std::string_view MethodColour(std::string_view method) {
  if (method == "GET") return "\x1b[97;44m";
  if (method == "POST") return "\x1b[97;46m";
  if (method == "PUT") return "\x1b[90;43m";
  if (method == "DELETE") return "\x1b[97;41m";
  if (method == "PATCH") return "\x1b[97;42m";
  if (method == "HEAD") return "\x1b[97;45m";
  if (method == "OPTIONS") return "\x1b[90;47m";
  return "\x1b[0m";
}

constexpr std::string_view kReset = "\x1b[0m";

void AppendRightAligned(std::string& out, std::string_view text, std::size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out.append(text);
}

void AppendLeftAligned(std::string& out, std::string_view text, std::size_t width) {
  out.append(text);
  if (text.size() < width) out.append(width - text.size(), ' ');
}

Task RunRequestLog(std::shared_ptr<const RequestLogOptions> options, Context& c) {
  const auto start = std::chrono::steady_clock::now();
  co_await c.Next();
  RequestLogEntry entry;
  entry.end = timefmt::Now();
  entry.elapsed = std::chrono::steady_clock::now() - start;
  entry.status = c.StatusCode();
  entry.client_ip = ClientIp(c.RemoteAddress());
  entry.method = c.Req().method;
  entry.path = c.Path();
  if (!c.RawQuery().empty()) entry.path += "?" + c.RawQuery();
  entry.errors = c.Errors();
  options->write(FormatRequestLogLine(entry, options->colours));
}

}  // namespace

std::string RequestLogStamp(const timefmt::TimePoint& t) {
  const timefmt::CivilTime c = timefmt::Civil(t);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld/%02d/%02d - %02d:%02d:%02d",
                static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
  return text;
}

std::string FormatRequestLogLine(const RequestLogEntry& entry, bool colours) {
  auto elapsed = entry.elapsed;
  if (elapsed > kWholeSecondsAbove) elapsed = std::chrono::floor<std::chrono::seconds>(elapsed);

  std::string line;
  line.reserve(128);
  line += '[';
  line += kLogTag;
  line += "] ";
  line += RequestLogStamp(entry.end);
  line += " |";
  if (colours) line += StatusColour(entry.status);
  char status[16];
  std::snprintf(status, sizeof status, " %3d ", entry.status);
  line += status;
  if (colours) line += kReset;
  line += "| ";
  AppendRightAligned(line, timefmt::FormatElapsed(elapsed), 13);
  line += " | ";
  AppendRightAligned(line, entry.client_ip, 15);
  line += " |";
  if (colours) line += MethodColour(entry.method);
  line += ' ';
  AppendLeftAligned(line, entry.method, 7);
  line += ' ';
  if (colours) line += kReset;
  line += ' ';
  line += Quote(entry.path);
  line += '\n';
  for (std::size_t i = 0; i < entry.errors.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "Error #%02zu: ", i + 1);
    line += number;
    line += entry.errors[i];
    line += '\n';
  }
  return line;
}

std::string ClientIp(std::string_view remote_address) {
  const auto blank = std::string_view(" \t\r\n\v\f");
  const auto first = remote_address.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  remote_address = remote_address.substr(first, remote_address.find_last_not_of(blank) - first + 1);
  std::string_view host;
  if (remote_address.front() == '[') {
    const auto close = remote_address.find("]:");
    if (close == std::string_view::npos) return {};
    host = remote_address.substr(1, close - 1);
  } else {
    const auto colon = remote_address.rfind(':');
    if (colon == std::string_view::npos) return {};
    host = remote_address.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return {};
  }
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return {};
  return address.to_string();
}

bool StdoutWantsColours() {
  const char* term = std::getenv("TERM");
  const bool dumb = term != nullptr && std::string_view(term) == "dumb";
  return !dumb && platform::IsTerminal(platform::StdStream::Output);
}

Middleware RequestLog() {
  return RequestLog(RequestLogOptions{StdoutWantsColours(), [](std::string_view line) {
                                        platform::WriteStd(platform::StdStream::Output, line);
                                      }});
}

Middleware RequestLog(RequestLogOptions options) {
  auto shared = std::make_shared<const RequestLogOptions>(std::move(options));
  return [shared](Context& c) { return RunRequestLog(shared, c); };
}

}  // namespace web

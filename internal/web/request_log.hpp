#pragma once
// The request log: one line per routed request (and per no-route answer) on standard output.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "timefmt/time_point.hpp"
#include "web/context.hpp"

namespace web {

// The fixed word in the brackets at the front of every line; it names this HTTP layer.
inline constexpr std::string_view kLogTag = "WEB";

struct RequestLogEntry {
  timefmt::TimePoint end;
  int status = 0;
  std::chrono::nanoseconds elapsed{0};
  std::string client_ip;
  std::string method;
  std::string path;  // decoded path, "?" and the raw query when there is one
  std::vector<std::string> errors;
};

// The whole line, its line feed and the "Error #NN: ..." lines after it.
std::string FormatRequestLogLine(const RequestLogEntry& entry, bool colours);

// "2021/09/30 - 15:04:05", the stamp of the request log and of failure reports.
std::string RequestLogStamp(const timefmt::TimePoint& t);

// The IP of a remote address "ip:port" or "[ip]:port" without the port; empty when unparsable.
std::string ClientIp(std::string_view remote_address);

// True when standard output is a terminal and TERM is not "dumb".
bool StdoutWantsColours();

struct RequestLogOptions {
  bool colours = false;
  std::function<void(std::string_view)> write;  // one call per line
};

// The stage, writing to standard output with colours decided now, once; on a serving thread the
// lines are held until it pauses (linebatch).
Middleware RequestLog();
Middleware RequestLog(RequestLogOptions options);

}  // namespace web

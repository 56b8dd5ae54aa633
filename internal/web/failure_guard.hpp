#pragma once
// The failure guard: catches every failure of the rest of the chain, the write of the answer
// included, reports it on standard error, and answers 500 unless the client has gone.

#include <functional>
#include <string>
#include <string_view>

#include "timefmt/time_point.hpp"
#include "web/context.hpp"

namespace web {

struct FailureGuardOptions {
  // Receives each whole report; one call per report.
  std::function<void(std::string_view)> write;
};

// The stage, reporting through its own writer on standard error.
Middleware FailureGuard();
Middleware FailureGuard(FailureGuardOptions options);

// The request line and header lines, separated by CR LF, with the values of Authorization,
// Proxy-Authorization and Cookie replaced by "*". A piece that is not all printable ASCII is
// escaped as the request log quotes paths; the whole is cut to a few KiB, marked by "...".
std::string DumpRequestHead(const Request& request);

// A report as written: two line feeds, red, the log stamp, a blank, the text, a line feed.
std::string FormatReport(const timefmt::TimePoint& t, std::string_view text);

}  // namespace web

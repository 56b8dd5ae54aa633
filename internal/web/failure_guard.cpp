#include "web/failure_guard.hpp"

#include <exception>
#include <memory>
#include <mutex>

#include "linebatch/linebatch.hpp"
#include "platform/std_stream.hpp"
#include "web/quote.hpp"
#include "web/request_log.hpp"
#include "web/stack_trace.hpp"

namespace web {
namespace {

constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kPlain = "\x1b[0m";
// The most of a request's head a report shows: the request line and the usual fields fit, and a
// head near the header limit (larger still once escaped) does not make every report of it as large.
constexpr std::size_t kReportHeadLimit = 4 * 1024;
constexpr std::string_view kCutMark = "...";

bool IsSecretHeader(std::string_view name) {
  return EqualsIgnoringCase(name, "Authorization") ||
         EqualsIgnoringCase(name, "Proxy-Authorization") || EqualsIgnoringCase(name, "Cookie");
}

void WriteToStderr(std::string_view report) {
  static std::mutex mutex;  // the guard's own writer: reports of parallel requests never mix
  // The request-log lines this thread holds came before the report.
  linebatch::FlushThisThread();
  std::lock_guard lock(mutex);
  platform::WriteStd(platform::StdStream::Error, report);
}

struct Failure {
  std::string message;
  bool broken_connection = false;
};

Failure Describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const WriteFailure& e) {
    return {e.what(), e.BrokenConnection()};
  } catch (const std::exception& e) {
    return {e.what(), false};
  } catch (...) {
    return {"unknown failure (not a std::exception)", false};
  }
}

// `options` lives in the middleware, which the engine keeps for as long as it serves.
Task RunFailureGuard(const FailureGuardOptions& options, Context& c) {
  std::exception_ptr failure;
  std::string trace;
  try {
    if (!c.TryNextAtOnce()) co_await c.Next();
    co_await c.Flush();
  } catch (...) {
    failure = std::current_exception();
    trace = StackTrace(0);
  }
  if (!failure) co_return;

  const Failure f = Describe(failure);
  c.Abort();
  if (f.broken_connection) {
    c.SetMustClose();
    std::string text = f.message;
    text += '\n';
    text += DumpRequestHead(c.Req());
    text += kPlain;
    options.write(FormatReport(timefmt::Now(), text));
    c.AttachError(f.message);
    co_return;
  }

  const timefmt::TimePoint now = timefmt::Now();
  std::string text = "[Recovery] ";
  text += RequestLogStamp(now);
  text += " handler failure caught:\n";
  text += f.message;
  text += '\n';
  text += trace;
  text += kPlain;
  options.write(FormatReport(now, text));

  c.Status(500);
  if (c.Written()) {
    c.SetMustClose();  // the answer has begun: nothing more can be sent
    co_return;
  }
  c.Resp().ClearBody();
  try {
    co_await c.Flush();
  } catch (...) {
    // The client cannot be told; the connection closes.
  }
}

}  // namespace

Middleware FailureGuard() {
  return FailureGuard(FailureGuardOptions{WriteToStderr});
}

Middleware FailureGuard(FailureGuardOptions options) {
  auto shared = std::make_shared<const FailureGuardOptions>(std::move(options));
  return [shared](Context& c) { return RunFailureGuard(*shared, c); };
}

namespace {

// A piece of the head as it came when it is printable ASCII, the common case; else escaped by the
// request log's rules (without the quotes around them), so no control byte reaches the terminal.
void AppendShown(std::string& out, std::string_view piece) {
  for (const char c : piece) {
    if (c < 0x20 || c >= 0x7F) {
      const std::string quoted = Quote(piece);
      out.append(quoted, 1, quoted.size() - 2);
      return;
    }
  }
  out += piece;
}

// Cuts `out` to kReportHeadLimit, at a character's start and not after a lone CR, and marks the
// cut.
void CapHead(std::string& out) {
  if (out.size() <= kReportHeadLimit) return;
  std::size_t end = kReportHeadLimit - kCutMark.size();
  while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
  if (end > 0 && out[end - 1] == '\r') --end;
  out.resize(end);
  out += kCutMark;
}

}  // namespace

std::string DumpRequestHead(const Request& request) {
  std::string out;
  AppendShown(out, request.method);
  out += ' ';
  AppendShown(out, request.target);
  out += request.version == 10 ? " HTTP/1.0" : " HTTP/1.1";
  for (const auto& [name, value] : request.headers.Fields()) {
    out += "\r\n";
    AppendShown(out, name);
    out += ": ";
    AppendShown(out, IsSecretHeader(name) ? std::string_view("*") : std::string_view(value));
  }
  CapHead(out);
  return out;
}

std::string FormatReport(const timefmt::TimePoint& t, std::string_view text) {
  std::string out = "\n\n";
  out += kRed;
  out += timefmt::LogStamp(t);
  out += ' ';
  out += text;
  if (out.back() != '\n') out += '\n';
  return out;
}

}  // namespace web

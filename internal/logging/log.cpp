#include "logging/log.hpp"

#include <cstdio>
#include <mutex>

#include "linebatch/linebatch.hpp"
#include "platform/end_process.hpp"
#include "platform/std_stream.hpp"
#include "timefmt/time_point.hpp"

namespace logging {
namespace {

struct Logger {
  std::mutex mutex;  // guards the sink and serialises writes so entries never mix
  std::function<void(std::string_view)> sink;
  std::function<void(int)> exit;  // set once by tests before any task logs
};

Logger& TheLogger() {
  static Logger logger;
  return logger;
}

std::string Entry(std::string_view message) {
  std::string entry = timefmt::LogStamp(timefmt::Now());
  entry.reserve(entry.size() + message.size() + 2);
  entry += ' ';
  entry += message;
  if (entry.back() != '\n') entry += '\n';
  return entry;
}

// Called with the logger's lock held.
void Write(Logger& logger, std::string_view entry) {
  if (logger.sink) {
    logger.sink(entry);
  } else {
    platform::WriteStd(platform::StdStream::Error, entry);
  }
}

}  // namespace

std::string Arg::Text() const {
  return is_number_ ? std::to_string(number_) : std::string(text_);
}

std::string Arg::Decimal(int width) const {
  if (!is_number_) return std::string(text_);
  char digits[32];
  const int n = std::snprintf(digits, sizeof digits, "%0*lld", width, number_);
  return std::string(digits, static_cast<std::size_t>(n));
}

std::string Arg::Elapsed(std::chrono::nanoseconds d) {
  return timefmt::FormatElapsed(d);
}

std::string Sprintf(std::string_view format, std::span<const Arg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const std::string_view rest = format.substr(i + 1);
    if (rest.front() == '%') {
      out += '%';
      ++i;
    } else if (rest.front() == 's' || rest.front() == 'v' || rest.front() == 'd') {
      if (next < args.size())
        out += rest.front() == 'd' ? args[next].Decimal(0) : args[next].Text();
      ++next;
      ++i;
    } else if (rest.starts_with("02d")) {
      if (next < args.size()) out += args[next].Decimal(2);
      ++next;
      i += 3;
    } else {
      out += c;
    }
  }
  return out;
}

std::string JoinWithBlanks(std::span<const Arg> args) {
  std::string out;
  for (const Arg& arg : args) {
    if (!out.empty()) out += ' ';
    out += arg.Text();
  }
  return out;
}

void Print(std::string_view message) {
  const std::string entry = Entry(message);
  // This thread's held request-log lines came first; on a terminal showing both streams they stay
  // first.
  linebatch::FlushThisThread();
  Logger& logger = TheLogger();
  const std::lock_guard lock(logger.mutex);
  Write(logger, entry);
}

void PrintThenExit(std::string_view message, int status) {
  const std::string entry = Entry(message);
  Logger& logger = TheLogger();
  const std::lock_guard lock(logger.mutex);
  // The held request-log lines of every thread are written before the process ends.
  linebatch::FlushAll();
  Write(logger, entry);
  Exit(status);
}

void Exit(int status) {
  Logger& logger = TheLogger();
  if (logger.exit) logger.exit(status);
  platform::EndProcess(status);
}

void SetSinkForTesting(std::function<void(std::string_view)> sink) {
  const std::lock_guard lock(TheLogger().mutex);
  TheLogger().sink = std::move(sink);
}

void SetExitForTesting(std::function<void(int)> exit) {
  TheLogger().exit = std::move(exit);
}

}  // namespace logging

#include "web/request_log.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "linebatch/linebatch.hpp"
#include "platform/std_stream.hpp"
#include "platform/thread_object.hpp"
#include "web/quote.hpp"

namespace web {
namespace {

// Literals with their length known at compile time: appended without a strlen each.
using namespace std::string_view_literals;

// Elapsed times beyond this are shown in whole seconds.
constexpr std::chrono::minutes kWholeSecondsAbove{1};
// A thread's line buffer is kept up to this size; lines with long paths or errors are rarer.
constexpr std::size_t kLineBufferKeep = 4 * 1024;
// The per-thread buffers (platform::ThreadObject) by use.
struct LineBuffer {};
struct WholePathBuffer {};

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

// Columns that UTF-8 text takes: one per character ("µs" is two columns in three bytes).
std::size_t Columns(std::string_view text) {
  std::size_t columns = 0;
  for (const char byte : text)
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++columns;
  return columns;
}

// Writes a line's columns into room made for them at once: each part is then a copy, with no
// check of the string's capacity and no call per character.
class ColumnWriter {
 public:
  // Room for `most` bytes at the end of `out`.
  ColumnWriter(std::string& out, std::size_t most) : out_(out) {
    const std::size_t start = out.size();
    out.resize(start + most);
    next_ = out.data() + start;
  }
  ColumnWriter(const ColumnWriter&) = delete;
  ColumnWriter& operator=(const ColumnWriter&) = delete;
  // Gives back the room left unused.
  ~ColumnWriter() { out_.resize(static_cast<std::size_t>(next_ - out_.data())); }

  void Put(std::string_view text) {
    std::memcpy(next_, text.data(), text.size());
    next_ += text.size();
  }
  void Put(char c) { *next_++ = c; }
  void RightAligned(std::string_view text, std::size_t width) {
    Pad(text, width);
    Put(text);
  }
  void LeftAligned(std::string_view text, std::size_t width) {
    Put(text);
    Pad(text, width);
  }

 private:
  void Pad(std::string_view text, std::size_t width) {
    const std::size_t columns = Columns(text);
    if (columns >= width) return;
    std::memset(next_, ' ', width - columns);
    next_ += width - columns;
  }

  std::string& out_;
  char* next_;
};

// `value` in decimal with at least `width` digits (zeros in front); value >= 0.
void AppendDigits(std::string& out, long long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n < width) digits[n++] = '0';
  while (n > 0) out += digits[--n];
}

void AppendStamp(std::string& out, const timefmt::TimePoint& t) {
  const timefmt::CivilTime c = timefmt::Civil(t);
  if (c.year < 0) {
    out += '-';
    AppendDigits(out, -c.year, 3);
  } else {
    AppendDigits(out, c.year, 4);
  }
  out += '/';
  AppendDigits(out, c.month, 2);
  out += '/';
  AppendDigits(out, c.day, 2);
  out += " - ";
  AppendDigits(out, c.hour, 2);
  out += ':';
  AppendDigits(out, c.minute, 2);
  out += ':';
  AppendDigits(out, c.second, 2);
}

// The stamp of now, worked out once per second and thread: the local zone's offset changes only
// at a whole second, so within one second of the system clock the stamp stays the same.
struct StampCache {
  std::int64_t second = 0;
  std::string text;
};

std::string_view CurrentStamp() {
  StampCache& cache = platform::ThreadObject<StampCache>();
  const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
                          .time_since_epoch()
                          .count();
  if (cache.text.empty() || second != cache.second) {
    const timefmt::TimePoint now = timefmt::Now();
    cache.text.clear();
    AppendStamp(cache.text, now);
    cache.second = now.seconds;
  }
  return cache.text;
}

// What a line shows, borrowed from the request for the time it takes to write it.
struct LineFields {
  std::string_view stamp;  // of the end time
  int status;
  std::chrono::nanoseconds elapsed;
  std::string_view client_ip;
  std::string_view method;
  std::string_view path;
  std::string_view raw_query;
  const std::vector<std::string>& errors;
};

// Room for what a line holds before its path, besides its variable parts and their padding: the
// tag, the separators and the colours take less.
constexpr std::size_t kLineFixedBytes = kLogTag.size() + 64;

void AppendLine(std::string& line, const LineFields& f, bool colours) {
  auto elapsed = f.elapsed;
  if (elapsed > kWholeSecondsAbove) elapsed = std::chrono::floor<std::chrono::seconds>(elapsed);
  const timefmt::ElapsedText elapsed_text = timefmt::ElapsedTextOf(elapsed);
  char status_digits[16];
  const std::string_view status(
      status_digits,
      static_cast<std::size_t>(
          std::to_chars(status_digits, status_digits + sizeof status_digits, f.status).ptr -
          status_digits));
  {
    // An aligned text takes its bytes and at most its width in padding.
    ColumnWriter w(line, kLineFixedBytes + f.stamp.size() + status.size() + 3 +
                             elapsed_text.View().size() + 13 + f.client_ip.size() + 15 +
                             f.method.size() + 7);
    w.Put('[');
    w.Put(kLogTag);
    w.Put("] "sv);
    w.Put(f.stamp);
    w.Put(" |"sv);
    if (colours) w.Put(StatusColour(f.status));
    w.Put(' ');
    w.RightAligned(status, 3);
    w.Put(' ');
    if (colours) w.Put(kReset);
    w.Put("| "sv);
    w.RightAligned(elapsed_text.View(), 13);
    w.Put(" | "sv);
    w.RightAligned(f.client_ip, 15);
    w.Put(" |"sv);
    if (colours) w.Put(MethodColour(f.method));
    w.Put(' ');
    w.LeftAligned(f.method, 7);
    w.Put(' ');
    if (colours) w.Put(kReset);
    w.Put(' ');
  }
  if (f.raw_query.empty()) {
    AppendQuoted(line, f.path);
  } else {
    // Quoted as one text, so that escapes read across the "?" as they would in the whole path.
    std::string& whole = platform::ThreadObject<std::string, WholePathBuffer>();
    whole.assign(f.path);
    whole += '?';
    whole += f.raw_query;
    AppendQuoted(line, whole);
  }
  line += '\n';
  for (std::size_t i = 0; i < f.errors.size(); ++i) {
    line += "Error #"sv;
    AppendDigits(line, static_cast<long long>(i + 1), 2);
    line += ": "sv;
    line += f.errors[i];
    line += '\n';
  }
}

// The client IP of a remote address "host:port" depends on its host alone, which all of a client's
// connections share: the last one is kept per thread, by the address up to its port.
struct ClientIpCache {
  std::string key;
  std::string ip;
  bool valid = false;
};

std::string_view ClientIpCached(std::string_view remote_address) {
  std::string_view key = remote_address;
  if (const auto colon = remote_address.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = remote_address.substr(colon + 1);
    if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      key = remote_address.substr(0, colon + 1);
  }
  ClientIpCache& cache = platform::ThreadObject<ClientIpCache>();
  if (!cache.valid || cache.key != key) {
    cache.key.assign(key);
    cache.ip = ClientIp(remote_address);
    cache.valid = true;
  }
  return cache.ip;
}

// `options` lives in the middleware, which the engine keeps for as long as it serves.
Task RunRequestLog(const RequestLogOptions& options, Context& c) {
  const auto start = std::chrono::steady_clock::now();
  if (!c.TryNextAtOnce()) co_await c.Next();
  const std::string_view stamp = CurrentStamp();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // From here to the write nothing suspends, so the thread's buffers are this request's alone.
  std::string& line = platform::ThreadObject<std::string, LineBuffer>();
  line.clear();
  AppendLine(line,
             LineFields{stamp, c.StatusCode(), elapsed, ClientIpCached(c.RemoteAddress()),
                        c.Req().method, c.Path(), c.RawQuery(), c.Errors()},
             options.colours);
  options.write(line);
  // A burst of long lines must not leave every thread holding a large buffer.
  if (line.capacity() > kLineBufferKeep) std::string().swap(line);
}

}  // namespace

std::string RequestLogStamp(const timefmt::TimePoint& t) {
  std::string text;
  AppendStamp(text, t);
  return text;
}

std::string FormatRequestLogLine(const RequestLogEntry& entry, bool colours) {
  const std::string stamp = RequestLogStamp(entry.end);
  std::string line;
  line.reserve(128);
  AppendLine(line,
             LineFields{stamp,
                        entry.status,
                        entry.elapsed,
                        entry.client_ip,
                        entry.method,
                        entry.path,
                        {},
                        entry.errors},
             colours);
  return line;
}

namespace {

// Dotted IPv4 in the one form the address parser writes back: four decimal parts of 0 to 255
// without leading zeros. Such a host is its own client address, with no parsing round trip.
bool IsCanonicalIpv4(std::string_view host) {
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    std::size_t digits = 0;
    int value = 0;
    while (i < host.size() && host[i] >= '0' && host[i] <= '9' && digits < 4) {
      value = value * 10 + (host[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && host[i - digits] == '0'))
      return false;
    ++parts;
    if (i == host.size()) return parts == 4;
    if (host[i] != '.' || parts == 4) return false;
    ++i;
  }
  return false;
}

}  // namespace

std::string ClientIp(std::string_view remote_address) {
  const auto blank = std::string_view(" \t\r\n\v\f");
  const auto first = remote_address.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  remote_address = remote_address.substr(first, remote_address.find_last_not_of(blank) - first + 1);
  if (remote_address.front() != '[') {
    const auto colon = remote_address.rfind(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view host = remote_address.substr(0, colon);
    // Only the dotted-quad form: Winsock's parser also takes legacy forms such as 010.0.0.1.
    return IsCanonicalIpv4(host) ? std::string(host) : std::string();
  }
  const auto close = remote_address.find("]:");
  if (close == std::string_view::npos) return {};
  boost::system::error_code ec;
  const auto address =
      boost::asio::ip::make_address_v6(std::string(remote_address.substr(1, close - 1)), ec);
  if (ec) return {};
  return address.to_string();
}

bool StdoutWantsColours() {
  const char* term = std::getenv("TERM");
  const bool dumb = term != nullptr && std::string_view(term) == "dumb";
  return !dumb && platform::IsColourTerminal(platform::StdStream::Output);
}

Middleware RequestLog() {
  // Held on a serving thread until it pauses (see Server::Serve), else written at once.
  return RequestLog(RequestLogOptions{StdoutWantsColours(), linebatch::WriteOutput});
}

Middleware RequestLog(RequestLogOptions options) {
  auto shared = std::make_shared<const RequestLogOptions>(std::move(options));
  return [shared](Context& c) { return RunRequestLog(*shared, c); };
}

}  // namespace web

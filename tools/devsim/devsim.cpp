// devsim: a measuring device on a pseudo-terminal, for trying tavrix without hardware and for the
// end-to-end tests. It links a path to the pty's device and answers ":get_data_h\r" with the
// sensor names and ":get_data\r" with changing values (decimal comma), lines ending CR LF.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The value line that --long-line sends: longer than any answer line may be.
constexpr std::size_t kLongLineLength = 1100;
// Pause between the CR and the LF with --split-crlf, so they reach the reader in separate reads.
constexpr int kDefaultSplitGapMs = 50;
// How much --flood sends at most: far beyond any answer line, small enough to end on its own.
constexpr std::size_t kFloodBytes = 1024 * 1024;
// A write that finds no room for this long means nobody reads the other side any more.
constexpr int kWriteWaitMs = 1000;

constexpr char kUsage[] =
    "usage: devsim LINK [options]\n"
    "  Creates a pseudo-terminal, links LINK to it and plays a measuring device on it.\n"
    "  --names 'T1;T2;T3'     header answer (the sensor names, ';'-separated)\n"
    "  --values LINE          answer value requests with LINE instead of changing values\n"
    "                         (in both, \\xNN stands for the byte NN and \\\\ for a backslash)\n"
    "  --delay-ms N           wait N ms before each answer\n"
    "  --split-crlf           send CR and LF in separate writes, --split-gap-ms apart (50)\n"
    "  --split-gap-ms N\n"
    "  --silent               never answer\n"
    "  --silent-headers N     leave the first N header requests unanswered\n"
    "  --silent-values N      leave the first N value requests unanswered\n"
    "  --silent-values-after K  answer K value requests before the --silent-values silence\n"
    "  --long-line            answer value requests with a line of 1100 bytes\n"
    "  --wrong-count          answer value requests with one field more than there are names\n"
    "  --flood                answer value requests with bytes that never end a line (1 MiB)\n"
    "  --trickle-ms N         answer value requests with one byte every N ms that never ends a\n"
    "                         line, until the next request comes\n"
    "  --trickle-values K     with --trickle-ms: only the first K value requests (0: all)\n"
    "  --extra-lines N        send N more lines after every answer line, in the same write\n"
    "  --unplug-after N       answer N requests; at the next one close the pty, remove LINK, exit\n"
    "  --unplug-mid-line      with --unplug-after: send half an answer line before closing\n"
    "  SIGUSR1                unplug at once, whatever the device is doing\n"
    "  SIGUSR2                fall silent until the next SIGUSR2, then answer again\n"
    "  --log FILE             log the requests received to FILE instead of standard error\n";

struct Options {
  std::string link;
  std::string names = "T1;T2;T3";
  int delay_ms = 0;
  bool split_crlf = false;
  int split_gap_ms = kDefaultSplitGapMs;
  std::string values;  // empty: changing values
  bool silent = false;
  long silent_headers = 0;
  long silent_values = 0;
  long silent_values_after = 0;
  bool long_line = false;
  bool wrong_count = false;
  bool flood = false;
  int trickle_ms = 0;       // 0: no trickle
  long trickle_values = 0;  // 0: every value request
  long extra_lines = 0;
  long unplug_after = 0;  // 0: never
  bool unplug_mid_line = false;
  std::string log_file;
};

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr, "devsim: %s\n%s", problem, kUsage);
  std::exit(2);
}

long number(const char* text) {
  long value = 0;
  const std::string_view view(text);
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc() || end != view.data() + view.size() || value < 0) usage("bad number");
  return value;
}

// "\xNN" is the byte NN and "\\" one backslash, so that any bytes can be given on a command line.
std::string unescape(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes += text[i];
    } else if (text[i + 1] == '\\') {
      bytes += '\\';
      ++i;
    } else if (text[i + 1] == 'x' && i + 3 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      unsigned value = 0;
      std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16);
      bytes += static_cast<char>(value);
      i += 3;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) usage("missing value");
      return argv[++i];
    };
    if (arg == "--names")
      o.names = unescape(next());
    else if (arg == "--values")
      o.values = unescape(next());
    else if (arg == "--delay-ms")
      o.delay_ms = static_cast<int>(number(next()));
    else if (arg == "--split-crlf")
      o.split_crlf = true;
    else if (arg == "--split-gap-ms")
      o.split_gap_ms = static_cast<int>(number(next()));
    else if (arg == "--silent")
      o.silent = true;
    else if (arg == "--silent-headers")
      o.silent_headers = number(next());
    else if (arg == "--silent-values")
      o.silent_values = number(next());
    else if (arg == "--silent-values-after")
      o.silent_values_after = number(next());
    else if (arg == "--long-line")
      o.long_line = true;
    else if (arg == "--wrong-count")
      o.wrong_count = true;
    else if (arg == "--flood")
      o.flood = true;
    else if (arg == "--trickle-ms")
      o.trickle_ms = static_cast<int>(number(next()));
    else if (arg == "--trickle-values")
      o.trickle_values = number(next());
    else if (arg == "--extra-lines")
      o.extra_lines = number(next());
    else if (arg == "--unplug-after")
      o.unplug_after = number(next());
    else if (arg == "--unplug-mid-line")
      o.unplug_mid_line = true;
    else if (arg == "--log")
      o.log_file = next();
    else if (arg == "--help" || arg == "-h")
      usage("help");
    else if (!arg.empty() && arg[0] == '-')
      usage("unknown option");
    else if (o.link.empty())
      o.link = arg;
    else
      usage("more than one link");
  }
  if (o.link.empty()) usage("no link path");
  return o;
}

FILE* log_stream = stderr;

void logLine(const std::string& text) {
  std::fprintf(log_stream, "devsim: %s\n", text.c_str());
  std::fflush(log_stream);
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

class Device {
 public:
  Device(Options options, int master, int signals)
      : o_(std::move(options)), master_(master), signals_(signals) {}

  // Runs until a stop signal or the unplug; gives the exit status.
  int Run() {
    std::string pending;
    for (;;) {
      pollfd fds[2] = {{master_, POLLIN, 0}, {signals_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return fail("poll");
      }
      if (fds[1].revents & POLLIN) {
        takeSignal();
        if (signalled()) return finish();
        continue;
      }
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[256];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      // EIO: nobody has the slave open, which devsim's own slave descriptor prevents.
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) return fail("read");
      pending.append(buffer, static_cast<std::size_t>(got));
      std::size_t end;
      while ((end = pending.find('\r')) != std::string::npos) {
        const std::string request = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
        // The device goes while the program waits for its answer.
        if (o_.unplug_after > 0 && requests_ >= o_.unplug_after) return unplugAt(request);
        if (!answer(request)) return finish();
      }
    }
  }

 private:
  // False when a signal came while answering.
  bool answer(const std::string& request) {
    ++requests_;
    logLine("request " + std::to_string(requests_) + " \"" + printable(request) + "\"");
    if (o_.silent) return true;
    if (hushed_) return true;
    std::string line;
    if (request == ":get_data_h\r") {
      ++header_requests_;
      if (header_requests_ <= o_.silent_headers) return true;
      line = o_.names;
    } else if (request == ":get_data\r") {
      ++value_requests_;
      if (value_requests_ > o_.silent_values_after &&
          value_requests_ <= o_.silent_values_after + o_.silent_values) {
        ++silenced_values_;
        return true;
      }
      if (o_.trickle_ms > 0 && (o_.trickle_values == 0 || trickled_ < o_.trickle_values)) {
        ++trickled_;
        ++silenced_values_;
        trickle();
        return !signalled();
      }
      if (o_.flood) {
        if (pause(o_.delay_ms)) flood();
        return !signalled();
      }
      line = values();
    } else {
      return true;  // a device ignores what it does not understand
    }
    if (!pause(o_.delay_ms)) return false;
    std::string extra;
    for (long i = 1; i <= o_.extra_lines; ++i) extra += "extra;line;" + std::to_string(i) + "\r\n";
    if (o_.split_crlf) {
      send(line + "\r");
      if (!signalled() && pause(o_.split_gap_ms)) send("\n" + extra);
    } else {
      send(line + "\r\n" + extra);
    }
    return !signalled();
  }

  // One field per name, changing with every answered value request and never repeating:
  // "21,3;22,3;23,3" for the 3rd.
  std::string values() const {
    if (!o_.values.empty()) return o_.values;
    if (o_.long_line) return std::string(kLongLineLength, '7');
    std::size_t fields = 1;
    for (char c : o_.names) fields += c == ';';
    if (o_.wrong_count) ++fields;
    const std::string n = std::to_string(value_requests_ - silenced_values_);
    std::string line;
    for (std::size_t i = 0; i < fields; ++i) {
      if (i > 0) line += ';';
      line += std::to_string(21 + i) + "," + n;
    }
    return line;
  }

  // Bytes without a line end until the reader stops taking them or kFloodBytes went out.
  void flood() {
    const std::string chunk(4096, '7');
    std::size_t sent = 0;
    while (sent < kFloodBytes && send(chunk)) sent += chunk.size();
    logLine("flood: " + std::to_string(sent) + " bytes sent");
  }

  // One byte every --trickle-ms, never a line end, until the next request (or a signal) comes.
  void trickle() {
    long sent = 0;
    for (;;) {
      if (!send("7")) break;
      ++sent;
      pollfd fds[2] = {{master_, POLLIN, 0}, {signals_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, o_.trickle_ms);
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0 && (fds[1].revents & POLLIN)) {
        takeSignal();
        break;
      }
      if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) break;
    }
    logLine("trickle: " + std::to_string(sent) + " bytes sent");
  }

  // Writes all bytes; false when a signal came or nobody read them within kWriteWaitMs.
  bool send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (put > 0) {
        done += static_cast<std::size_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno != EAGAIN) return false;
      pollfd fds[2] = {{master_, POLLOUT, 0}, {signals_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, kWriteWaitMs);
      if (ready == 0) return false;
      if (ready > 0 && (fds[1].revents & POLLIN)) {
        takeSignal();
        if (signalled()) return false;
      }
    }
    return true;
  }

  // Waits `ms` unless a signal comes first (then false).
  bool pause(int ms) {
    if (ms <= 0) return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      pollfd fd{signals_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) > 0) {
        takeSignal();
        if (signalled()) return false;
      }
    }
  }

  bool signalled() const { return stop_ || unplug_now_; }

  void takeSignal() {
    signalfd_siginfo info{};
    const bool read_one = ::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
    if (read_one && info.ssi_signo == SIGUSR1) {
      unplug_now_ = true;
    } else if (read_one && info.ssi_signo == SIGUSR2) {
      hushed_ = !hushed_;
      logLine(hushed_ ? "silent until the next SIGUSR2" : "answering again");
    } else {
      stop_ = true;
    }
  }

  // After a signal: SIGUSR1 pulls the plug, the others stop devsim.
  int finish() {
    if (unplug_now_) {
      logLine("unplugged");
      return unplug();
    }
    ::unlink(o_.link.c_str());
    logLine("stopped");
    return 0;
  }

  int unplugAt(const std::string& request) {
    logLine("request " + std::to_string(requests_ + 1) + " \"" + printable(request) +
            "\" not answered: unplugged");
    if (o_.unplug_mid_line) {
      // Half of what the answer would have been, then the line goes dead in the middle.
      const std::string line = request == ":get_data_h\r" ? o_.names : values();
      send(line.substr(0, std::max<std::size_t>(1, line.size() / 2)));
    }
    return unplug();
  }

  int unplug() {
    ::unlink(o_.link.c_str());
    ::close(master_);
    return 0;
  }

  int fail(const char* what) {
    logLine(std::string(what) + ": " + std::strerror(errno));
    ::unlink(o_.link.c_str());
    return 1;
  }

  const Options o_;
  const int master_;
  const int signals_;
  long requests_ = 0;
  long header_requests_ = 0;
  long value_requests_ = 0;
  long silenced_values_ = 0;  // value requests left unanswered on purpose
  long trickled_ = 0;         // value requests answered with a trickle
  bool hushed_ = false;       // between two SIGUSR2s: requests go unanswered
  bool unplug_now_ = false;   // SIGUSR1 came
  bool stop_ = false;         // SIGTERM or SIGINT came
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  if (!options.log_file.empty()) {
    log_stream = std::fopen(options.log_file.c_str(), "a");
    if (log_stream == nullptr) usage("cannot open the log file");
  }

  // SIGTERM and SIGINT (stop), SIGUSR1 (unplug) and SIGUSR2 (silence on and off) are read from a
  // descriptor, so that the link is removed on the way out.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGUSR1);
  sigaddset(&stop_signals, SIGUSR2);
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  const int signals = signalfd(-1, &stop_signals, SFD_CLOEXEC);

  // Non-blocking: a reader that stops reading must not hang devsim in a write.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (signals < 0 || master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    std::fprintf(stderr, "devsim: cannot make a pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  const std::string slave_path = ::ptsname(master);
  // Held open for devsim's whole life: with no slave open the master reads EIO, so the device
  // would go deaf between two programs' opens. Raw mode: no echo of the device's own answers.
  const int slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  if (slave < 0 || ::tcgetattr(slave, &tio) != 0) {
    std::fprintf(stderr, "devsim: cannot open %s: %s\n", slave_path.c_str(), std::strerror(errno));
    return 1;
  }
  cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);

  // The link appears whole or not at all: readers wait for it to exist.
  const std::string temporary = options.link + ".devsim-tmp";
  ::unlink(temporary.c_str());
  if (::symlink(slave_path.c_str(), temporary.c_str()) != 0 ||
      ::rename(temporary.c_str(), options.link.c_str()) != 0) {
    std::fprintf(stderr, "devsim: cannot link %s: %s\n", options.link.c_str(),
                 std::strerror(errno));
    return 1;
  }
  logLine("ready at " + options.link + " -> " + slave_path);

  Device device(options, master, signals);
  const int status = device.Run();
  ::close(slave);
  return status;
}

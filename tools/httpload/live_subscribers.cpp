// Holds <count> subscribers of GET /live/events on 127.0.0.1:<port>, then times <events> readings
// events at each of them, and prints one JSON object: the subscribers held, the server's (<pid>)
// resident memory before and with them, its CPU per event, and each event's delay at each
// subscriber as p50, p99 and the most, three ways:
// - from the store: from the event's first delivery (the earliest moment any subscriber's socket
//   received it) to the moment each subscriber's socket received it, both as the kernel stamped
//   the bytes' arrival (SO_TIMESTAMPNS). The first delivery comes right after the store (the
//   server's wake, one encoding and one write later), so this leaves out that much;
// - from the reading's time (CreatedAt: the poll's start) to the same arrival at the socket;
// - from CreatedAt to the moment the reader got the bytes.
// <readers> threads (1) share the sockets, each with an epoll set of its own. The measuring client
// shares the machine's cores with the server, so it is written to take as little of them as it
// can: two Python readers took 2.5 times the server's CPU per event. Linux only; every wait is
// bounded.
//   live_subscribers <port> <count> <events> <server pid> [<readers>]

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback.hpp"

namespace {

// The most subscribers and reader threads the tool opens, whatever it is asked for.
constexpr int kMaxSubscribers = 20000;
constexpr int kMaxReaders = 16;
// How long a connect or the request's send may take.
constexpr int kConnectWaitMillis = 10000;
// Each phase (every subscriber's first event; every timed event at every subscriber) ends by then.
constexpr auto kDeadline = std::chrono::seconds(120);
// One epoll_wait's longest wait, so the deadline is looked at.
constexpr int kPollMillis = 1000;
// Readiness reports taken per epoll_wait.
constexpr int kReadyBatch = 256;
// One read's most bytes: several events.
constexpr std::size_t kReadChunk = 65536;

constexpr std::string_view kRequest = "GET /live/events HTTP/1.1\r\nHost: bench\r\n\r\n";
constexpr std::string_view kCreated = "\"CreatedAt\":\"";

double WallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

long ResidentKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// User and system time of the process so far, in seconds.
double CpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t paren = text.rfind(')');
  if (paren == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::size_t at = paren + 1;
  while (fields.size() < 13) {
    at = text.find_first_not_of(' ', at);
    if (at == std::string::npos) return 0;
    const std::size_t end = std::min(text.find(' ', at), text.size());
    fields.push_back(text.substr(at, end - at));
    at = end;
  }
  return static_cast<double>(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Seconds since the epoch of an RFC 3339 time (up to 9 decimals), or nothing.
std::optional<double> ReadingTime(std::string_view text) {
  std::tm t{};
  int consumed = 0;
  const std::string s(text);
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday,
                  &t.tm_hour, &t.tm_min, &t.tm_sec, &consumed) != 6)
    return std::nullopt;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  double seconds = static_cast<double>(timegm(&t));
  std::size_t at = static_cast<std::size_t>(consumed);
  if (at < s.size() && s[at] == '.') {
    double scale = 0.1;
    for (++at; at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])); ++at) {
      seconds += (s[at] - '0') * scale;
      scale /= 10;
    }
  }
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int hours = 0;
    int minutes = 0;
    if (std::sscanf(s.c_str() + at + 1, "%2d:%2d", &hours, &minutes) != 2) return std::nullopt;
    seconds -= (s[at] == '+' ? 1 : -1) * (hours * 3600.0 + minutes * 60.0);
  } else if (at >= s.size() || s[at] != 'Z') {
    return std::nullopt;
  }
  return seconds;
}

// A readings event's head in `text`: "id: N\nevent: readings\n" at the start or after a line
// break. Calls `found(id, where the head ends)` for each, in order.
template <typename Found>
void ForEachReadings(std::string_view text, Found found) {
  constexpr std::string_view kId = "id: ";
  constexpr std::string_view kEvent = "\nevent: readings\n";
  for (std::size_t at = text.find(kId); at != std::string_view::npos; at = text.find(kId, at + 1)) {
    if (at != 0 && text[at - 1] != '\n') continue;
    std::size_t end = at + kId.size();
    std::uint64_t id = 0;
    const std::size_t digits = end;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
      id = id * 10 + static_cast<std::uint64_t>(text[end++] - '0');
    if (end == digits || text.substr(end, kEvent.size()) != kEvent) continue;
    found(id, end + kEvent.size());
  }
}

struct Arrival {
  std::uint64_t id;
  double received;  // the kernel's receive time, or the reader's without it
  double now;       // the reader's time
  bool unstamped;
  int subscriber;  // the socket
};

// Between the readers and the main thread: each reader's count and newest id after its first
// phase, and the first id to time, once every reader has reported.
struct Meeting {
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  int reported = 0;
  std::size_t held = 0;
  std::uint64_t newest = 0;
  std::optional<std::uint64_t> start_id;
};

struct Reader {
  std::vector<Arrival> arrivals;
  std::map<std::uint64_t, double> times;  // id -> its reading time
  bool failed = false;
};

// One reader's share: connects, reports how many got their first event and the newest id seen,
// waits for the first id to time after, then collects its arrivals.
void Read(int port, int count, std::uint64_t events, Meeting& meeting, Reader& out) {
  const int poller = epoll_create1(EPOLL_CLOEXEC);
  std::map<int, std::string> pending;  // socket -> bytes not yet split into events
  for (int i = 0; i < count; ++i) {
    const int fd = httpload::ConnectLoopback(port, kConnectWaitMillis);
    if (fd < 0 || ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) !=
                      static_cast<ssize_t>(kRequest.size())) {
      std::fprintf(stderr, "subscriber %d failed to connect\n", i);
      if (fd >= 0) ::close(fd);
      out.failed = true;
      break;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    epoll_event want{};
    want.events = EPOLLIN;
    want.data.fd = fd;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &want);
    pending[fd];
  }

  std::vector<char> buffer(kReadChunk);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  epoll_event ready[kReadyBatch];
  // Reads what `fd` has: bytes appended to its pending text; the kernel's time, if stamped.
  // False once the connection ended.
  auto receive = [&](int fd, std::optional<double>& stamp) {
    iovec io{buffer.data(), buffer.size()};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &m, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
        timespec t{};
        std::memcpy(&t, CMSG_DATA(c), sizeof t);
        stamp = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
      }
    }
    pending[fd].append(buffer.data(), static_cast<std::size_t>(n));
    return true;
  };

  // Every subscriber has its first readings event (the newest) before the timing starts.
  std::map<int, std::uint64_t> first_id;
  auto end = std::chrono::steady_clock::now() + kDeadline;
  while (first_id.size() < pending.size() && std::chrono::steady_clock::now() < end) {
    const int n = ::epoll_wait(poller, ready, kReadyBatch, kPollMillis);
    for (int k = 0; k < n; ++k) {
      const int fd = ready[k].data.fd;
      std::optional<double> stamp;
      if (!receive(fd, stamp)) {
        ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
        continue;
      }
      std::string& text = pending[fd];
      std::optional<std::uint64_t> newest;
      ForEachReadings(text, [&](std::uint64_t id, std::size_t) { newest = id; });
      if (newest) {
        first_id.emplace(fd, *newest);
        const std::size_t cut = text.rfind("\n\n");
        text.erase(0, cut == std::string::npos ? 0 : cut + 2);
      }
    }
  }
  std::uint64_t start_id = 0;
  {
    std::unique_lock lock(meeting.mutex);
    meeting.held += first_id.size();
    for (const auto& [fd, id] : first_id) meeting.newest = std::max(meeting.newest, id);
    ++meeting.reported;
    meeting.changed.notify_all();
    meeting.changed.wait(lock, [&] { return meeting.start_id.has_value(); });
    start_id = *meeting.start_id;
  }

  const std::uint64_t last_id = start_id + events;
  std::map<int, std::uint64_t> got;  // socket -> the newest id it received
  for (const auto& [fd, text] : pending) got[fd] = start_id;
  std::size_t done = 0;  // sockets that have the last event or ended
  auto finish = [&](int fd) {
    if (got[fd] < last_id) ++done;
    got[fd] = last_id;
  };
  end = std::chrono::steady_clock::now() + kDeadline;
  while (done < got.size() && std::chrono::steady_clock::now() < end) {
    const int n = ::epoll_wait(poller, ready, kReadyBatch, kPollMillis);
    for (int k = 0; k < n; ++k) {
      const int fd = ready[k].data.fd;
      std::optional<double> stamp;
      const bool open = receive(fd, stamp);
      const double now = WallNow();
      if (!open) {
        ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
        finish(fd);
        continue;
      }
      std::string& text = pending[fd];
      const std::size_t cut = text.rfind("\n\n");
      if (cut == std::string::npos) continue;
      const std::string_view whole(text.data(), cut + 2);
      ForEachReadings(whole, [&](std::uint64_t id, std::size_t after) {
        if (id <= start_id || id > last_id) return;
        if (!out.times.contains(id)) {
          const std::size_t at = whole.find(kCreated, after);
          if (at == std::string_view::npos) return;
          const std::size_t from = at + kCreated.size();
          const auto when = ReadingTime(whole.substr(from, whole.find('"', from) - from));
          if (!when) return;
          out.times[id] = *when;
        }
        out.arrivals.push_back(Arrival{id, stamp.value_or(now), now, !stamp, fd});
        if (id >= last_id) finish(fd);
        got[fd] = std::max(got[fd], id);
      });
      text.erase(0, cut + 2);
    }
  }
  for (const auto& [fd, text] : pending) ::close(fd);
  ::close(poller);
}

// The same rank as the Python bench took: the value at index min(n - 1, n * p) once sorted.
std::optional<double> Percentile(std::vector<double> values, double p) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(static_cast<double>(values.size()) * p);
  return values[std::min(values.size() - 1, at)];
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Number(std::optional<double> v) {
  if (!v) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", *v);
  return text;
}

void Spread(std::string& out, const char* prefix, const std::vector<double>& values) {
  out += std::string(", \"") + prefix + "_p50\": " + Number(Percentile(values, 0.5));
  out += std::string(", \"") + prefix + "_p99\": " + Number(Percentile(values, 0.99));
  out += std::string(", \"") + prefix + "_max\": " + Number(Percentile(values, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: live_subscribers <port> <count> <events> <server pid> [<readers>]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int count = std::clamp(std::atoi(argv[2]), 0, kMaxSubscribers);
  const auto events = static_cast<std::uint64_t>(std::max(std::atoi(argv[3]), 0));
  const int pid = std::atoi(argv[4]);
  const int readers = std::clamp(argc == 6 ? std::atoi(argv[5]) : 1, 1, kMaxReaders);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  const long rss_before = ResidentKiB(pid);
  Meeting meeting;
  std::vector<Reader> results(static_cast<std::size_t>(readers));
  std::vector<std::thread> threads;
  for (int r = 0; r < readers; ++r) {
    const int share = count / readers + (r < count % readers ? 1 : 0);
    threads.emplace_back(Read, port, share, events, std::ref(meeting),
                         std::ref(results[static_cast<std::size_t>(r)]));
  }
  std::size_t held = 0;
  double cpu_before = 0;
  long rss_with = 0;
  {
    std::unique_lock lock(meeting.mutex);
    meeting.changed.wait(lock, [&] { return meeting.reported == readers; });
    held = meeting.held;
    rss_with = ResidentKiB(pid);
    cpu_before = CpuSeconds(pid);
    // The next event may have come while the readers waited for each other: timed from the one
    // after.
    meeting.start_id = meeting.newest + 1;
    meeting.changed.notify_all();
  }
  for (std::thread& t : threads) t.join();
  const double server_cpu = CpuSeconds(pid) - cpu_before;

  std::vector<Arrival> arrivals;
  std::map<std::uint64_t, double> times;
  bool failed = false;
  for (std::size_t r = 0; r < results.size(); ++r) {
    failed = failed || results[r].failed;
    times.insert(results[r].times.begin(), results[r].times.end());
    // A subscriber is its reader and its socket.
    for (Arrival a : results[r].arrivals) {
      a.subscriber = static_cast<int>(r) * (kMaxSubscribers * 4) + a.subscriber;
      arrivals.push_back(a);
    }
  }
  std::map<std::uint64_t, double> first;  // id -> its first delivery
  for (const Arrival& a : arrivals) {
    auto [at, added] = first.emplace(a.id, a.received);
    if (!added) at->second = std::min(at->second, a.received);
  }
  std::vector<double> from_store, at_socket, at_reader;
  std::map<int, std::vector<double>> by_subscriber;
  std::size_t unstamped = 0;
  for (const Arrival& a : arrivals) {
    from_store.push_back((a.received - first[a.id]) * 1e3);
    at_socket.push_back((a.received - times[a.id]) * 1e3);
    at_reader.push_back((a.now - times[a.id]) * 1e3);
    by_subscriber[a.subscriber].push_back((a.received - first[a.id]) * 1e3);
    unstamped += a.unstamped ? 1 : 0;
  }
  // Whether some subscribers always wait longest: each one's median delay from the store.
  std::vector<double> medians;
  for (const auto& [who, delays] : by_subscriber) medians.push_back(Median(delays));
  std::vector<double> first_from_created;
  for (const auto& [id, when] : first) first_from_created.push_back((when - times[id]) * 1e3);
  const std::size_t seen = times.size();

  std::string out =
      "{\"server_cpu_ms_per_event\": " +
      Number(seen ? std::optional<double>(server_cpu * 1e3 / static_cast<double>(seen))
                  : std::nullopt);
  out += ", \"subscribers\": " + std::to_string(held);
  out += ", \"rss_before_kib\": " + std::to_string(rss_before);
  out += ", \"rss_with_kib\": " + std::to_string(rss_with);
  out += ", \"kib_per_subscriber\": " +
         Number(held ? std::optional<double>(static_cast<double>(rss_with - rss_before) /
                                             static_cast<double>(held))
                     : std::nullopt);
  out += ", \"events\": " + std::to_string(seen);
  out += ", \"deliveries\": " + std::to_string(arrivals.size());
  out += ", \"expected_deliveries\": " + std::to_string(held * events);
  out += ", \"unstamped\": " + std::to_string(unstamped);
  Spread(out, "store_ms", from_store);
  Spread(out, "created_socket_ms", at_socket);
  Spread(out, "created_reader_ms", at_reader);
  Spread(out, "first_created_ms", first_from_created);
  Spread(out, "subscriber_median_store_ms", medians);
  out += "}\n";
  std::fputs(out.c_str(), stdout);
  return failed ? 1 : 0;
}

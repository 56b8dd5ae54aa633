// Sends GET <path> to 127.0.0.1:<port> at a fixed rate over <connections> keep-alive connections
// for <seconds>, and prints the latency percentiles in milliseconds. Unlike a closed-loop tool
// (wrk), the requests go out on a schedule, whatever the answers do: a request that has to wait
// for its connection's previous answer counts its latency from when it was due, so a slow stretch
// shows in the figures instead of slowing the load (no coordinated omission). Linux only.
//   paced_load <port> <path> <connections> <requests per second> <seconds>
// Output, one line: requests <n> errors <n> p50 <ms> p90 <ms> p99 <ms> p99.9 <ms> max <ms>

#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loopback.hpp"

namespace {

using Nanos = std::int64_t;  // on CLOCK_MONOTONIC, the timer's clock

// The most connections and the highest rate the tool takes, whatever it is asked for.
constexpr int kMaxConnections = 4096;
constexpr long kMaxRate = 1'000'000;
// The first second is not counted: connections and caches settle in it.
constexpr Nanos kWarmUp = 1'000'000'000;
// After the last request is due, answers still in flight are awaited this long, then count as
// errors.
constexpr Nanos kDrainTime = 2'000'000'000;
// The timer may fire this late: the default slack (50 µs) is as long as the gaps between requests.
constexpr unsigned long kTimerSlackNanos = 1000;
constexpr std::size_t kReadChunk = 64 * 1024;

Nanos Now() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<Nanos>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct Connection {
  int fd = -1;
  std::deque<Nanos> due;  // when each request still to answer on this connection was due
  bool in_flight = false;
  std::string head;  // the answer's head, until its end has arrived
  std::size_t body_left = 0;
  bool in_body = false;
};

// The Content-Length of an answer head, or -1 when it has none.
long ContentLength(std::string_view head) {
  constexpr std::string_view kName = "\r\ncontent-length:";
  for (std::size_t i = 0; i + kName.size() <= head.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; same && j < kName.size(); ++j)
      same = std::tolower(static_cast<unsigned char>(head[i + j])) == kName[j];
    if (same) return std::strtol(head.data() + i + kName.size(), nullptr, 10);
  }
  return -1;
}

class PacedLoad {
 public:
  PacedLoad(std::string request, Nanos start, Nanos counted_from)
      : request_(std::move(request)), start_(start), counted_from_(counted_from) {}

  bool Open(int port, int connections) {
    epoll_ = ::epoll_create1(0);
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
    if (epoll_ < 0 || timer_ < 0) return false;
    epoll_event timer_event{EPOLLIN, {.u64 = kTimerKey}};
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &timer_event);
    connections_.resize(static_cast<std::size_t>(connections));
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      const int fd = httpload::ConnectLoopback(port);
      if (fd < 0) return false;
      connections_[i].fd = fd;
      epoll_event event{EPOLLIN, {.u64 = i}};
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }
    return true;
  }

  // Sends every request due by `now` (request k is due at start + k * gap) on connection k mod n.
  void SendDue(Nanos now, Nanos gap, Nanos end) {
    for (;;) {
      const Nanos due = start_ + static_cast<Nanos>(next_) * gap;
      if (due > now || due >= end) return;
      Connection& c = connections_[next_ % connections_.size()];
      ++next_;
      if (c.fd < 0) {
        if (due >= counted_from_) ++errors_;
        continue;
      }
      c.due.push_back(due);
      if (!c.in_flight) Send(c);
    }
  }

  // Sets the timer to fire at `at`; a timer already set so is left alone (one system call less
  // per answer).
  void ArmTimer(Nanos at) {
    if (at == armed_for_) return;
    armed_for_ = at;
    itimerspec spec{};
    spec.it_value.tv_sec = at / 1'000'000'000;
    spec.it_value.tv_nsec = at % 1'000'000'000;
    ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr);
  }

  // Runs until `end`, then waits for the answers still in flight.
  void Run(Nanos gap, Nanos end) {
    std::vector<epoll_event> events(connections_.size() + 1);
    std::vector<char> chunk(kReadChunk);
    const Nanos drained_by = end + kDrainTime;
    for (;;) {
      const Nanos now = Now();
      SendDue(now, gap, end);
      const Nanos next_due = start_ + static_cast<Nanos>(next_) * gap;
      if (next_due < end) {
        ArmTimer(next_due);
      } else if (Outstanding() == 0 || now >= drained_by) {
        break;
      } else {
        ArmTimer(drained_by);
      }
      const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == kTimerKey) {
          std::uint64_t expirations;
          (void)!::read(timer_, &expirations, sizeof expirations);
          armed_for_ = -1;  // fired: the next setting must reach the system
          continue;
        }
        Receive(connections_[events[i].data.u64], chunk);
      }
    }
    for (auto& c : connections_) CountUnanswered(c);
  }

  std::vector<Nanos>& latencies() { return latencies_; }
  long errors() const { return errors_; }

 private:
  static constexpr std::uint64_t kTimerKey = ~std::uint64_t{0};

  std::size_t Outstanding() const {
    std::size_t n = 0;
    for (const auto& c : connections_) n += c.due.size();
    return n;
  }

  // The counted requests still waiting on `c` are errors.
  void CountUnanswered(const Connection& c) {
    for (const Nanos due : c.due)
      if (due >= counted_from_) ++errors_;
  }

  void Fail(Connection& c) {
    CountUnanswered(c);
    c.due.clear();
    ::close(c.fd);
    c.fd = -1;
  }

  void Send(Connection& c) {
    const ssize_t sent = ::send(c.fd, request_.data(), request_.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(request_.size())) return Fail(c);
    c.in_flight = true;
    c.head.clear();
    c.in_body = false;
  }

  void Receive(Connection& c, std::vector<char>& chunk) {
    if (c.fd < 0) return;
    const ssize_t n = ::recv(c.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0 || !c.in_flight) return Fail(c);
    std::string_view got(chunk.data(), static_cast<std::size_t>(n));
    if (!c.in_body) {
      const std::size_t before = c.head.size();
      c.head.append(got);
      const std::size_t end = c.head.find("\r\n\r\n");
      if (end == std::string::npos) return;
      const long length = ContentLength(std::string_view(c.head).substr(0, end + 2));
      if (length < 0) return Fail(c);
      got.remove_prefix(end + 4 - before);
      c.in_body = true;
      c.body_left = static_cast<std::size_t>(length);
    }
    if (got.size() > c.body_left) return Fail(c);  // more than was asked for
    c.body_left -= got.size();
    if (c.body_left > 0) return;
    const Nanos done = Now();
    if (c.due.front() >= counted_from_) latencies_.push_back(done - c.due.front());
    c.due.pop_front();
    c.in_flight = false;
    if (!c.due.empty()) Send(c);
  }

  std::string request_;
  Nanos start_;
  Nanos counted_from_;
  int epoll_ = -1;
  int timer_ = -1;
  Nanos armed_for_ = -1;  // when the timer is set to fire, -1 when it is not set
  std::vector<Connection> connections_;
  std::uint64_t next_ = 0;
  std::vector<Nanos> latencies_;
  long errors_ = 0;
};

double Millis(Nanos n) {
  return static_cast<double>(n) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: paced_load <port> <path> <connections> <requests per second> "
                 "<seconds>\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string path = argv[2];
  const int connections = std::clamp(std::atoi(argv[3]), 1, kMaxConnections);
  const long rate = std::clamp(std::atol(argv[4]), 1L, kMaxRate);
  const long seconds = std::max(1L, std::atol(argv[5]));
  ::prctl(PR_SET_TIMERSLACK, kTimerSlackNanos);

  const Nanos gap = 1'000'000'000 / rate;
  const Nanos start = Now();
  PacedLoad load("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", start, start + kWarmUp);
  if (!load.Open(port, connections)) {
    std::fprintf(stderr, "paced_load: cannot open %d connections to port %d\n", connections, port);
    return 1;
  }
  load.Run(gap, start + kWarmUp + seconds * 1'000'000'000);
  auto& latencies = load.latencies();
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double fraction) {
    if (latencies.empty()) return 0.0;
    const auto i = static_cast<std::size_t>(fraction * static_cast<double>(latencies.size() - 1));
    return Millis(latencies[i]);
  };
  std::printf("requests %zu errors %ld p50 %.3f p90 %.3f p99 %.3f p99.9 %.3f max %.3f\n",
              latencies.size(), load.errors(), at(0.5), at(0.9), at(0.99), at(0.999), at(1.0));
  return load.errors() == 0 ? 0 : 1;
}

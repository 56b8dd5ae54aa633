// Opens <count> keep-alive connections to 127.0.0.1:<port>, each answered once and then left idle,
// then times one new client's GET /sensors and prints the server's resident memory before, with
// them, and once they have closed and the figure has settled (read from /proc/<pid>/status, summed
// over the pids given: nginx runs in several processes). Linux only; every wait is bounded.
//   idle_clients <port> <count> <server pid>[,<pid>...]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "loopback.hpp"

namespace {

// The most connections the tool opens, whatever it is asked for.
constexpr int kMaxConnections = 20000;
// How long any single connect, write or read may take.
constexpr int kWaitMillis = 5000;
// After the close, resident memory counts as settled once it has not moved for this long; the
// server needs a moment to see every close.
constexpr auto kSettledFor = std::chrono::seconds(1);
constexpr auto kSettleDeadline = std::chrono::seconds(15);

long ResidentKiB(const std::string& pids) {
  long total = 0;
  std::size_t start = 0;
  while (start <= pids.size()) {
    const std::size_t comma = std::min(pids.find(',', start), pids.size());
    std::ifstream status("/proc/" + pids.substr(start, comma - start) + "/status");
    long found = -1;
    for (std::string line; found < 0 && std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) found = std::atol(line.c_str() + 6);
    if (found < 0) return -1;
    total += found;
    start = comma + 1;
  }
  return total;
}

// Resident memory once it has stopped moving, or as it is at the deadline.
long SettledResidentKiB(const std::string& pids) {
  const auto deadline = std::chrono::steady_clock::now() + kSettleDeadline;
  long last = ResidentKiB(pids);
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    ::poll(nullptr, 0, 100);
    const long now = ResidentKiB(pids);
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= kSettledFor) {
      break;
    }
  }
  return last;
}

// Sends one GET and reads until the answer's head and a body arrived (or the wait ends).
bool Exchange(int fd, const char* target) {
  const std::string request = std::string("GET ") + target + " HTTP/1.1\r\nHost: l\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return false;
  std::string got;
  char buffer[65536];
  while (got.find("\r\n\r\n") == std::string::npos || got.back() != '}') {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kWaitMillis) != 1) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got.compare(0, 12, "HTTP/1.1 200") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: idle_clients <port> <count> <server pid>[,<pid>...]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int count = std::min(std::atoi(argv[2]), kMaxConnections);
  const std::string pid = argv[3];
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  const long before = ResidentKiB(pid);
  std::vector<int> idle;
  for (int i = 0; i < count; ++i) {
    const int fd = httpload::ConnectLoopback(port);
    if (fd < 0 || !Exchange(fd, "/sensors/T1?limit=1")) {
      std::fprintf(stderr, "connection %d failed\n", i);
      break;
    }
    idle.push_back(fd);
  }
  const long with_idle = ResidentKiB(pid);
  const auto start = std::chrono::steady_clock::now();
  const int fresh = httpload::ConnectLoopback(port);
  const bool answered = fresh >= 0 && Exchange(fresh, "/sensors");
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf("idle keep-alive connections: %zu\n", idle.size());
  std::printf("server resident memory: %ld KiB before, %ld KiB with them (%.2f KiB each)\n", before,
              with_idle,
              idle.empty()
                  ? 0.0
                  : static_cast<double>(with_idle - before) / static_cast<double>(idle.size()));
  std::printf("new client answered: %s in %.3f ms\n", answered ? "yes" : "NO",
              std::chrono::duration<double, std::milli>(took).count());
  for (const int fd : idle) ::close(fd);
  if (fresh >= 0) ::close(fresh);
  std::printf("server resident memory: %ld KiB after they closed\n", SettledResidentKiB(pid));
  return answered ? 0 : 1;
}

// Sends raw request bytes to 127.0.0.1:<port>, one connection per request, from <threads> threads,
// <total> requests in all, taking the case files in turn; reads each answer until the server
// closes (or a bounded wait ends) and prints how often each case got each status (0: no answer).
// Linux only; every wait is bounded.
//   raw_requests <port> <total> <threads> <case file>...
// Output, one line per case and status, then a summary:
//   case <index> <status> <count>
//   requests <total> seconds <s> per-second <rate>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"

namespace {

// The most requests and threads the tool runs, whatever it is asked for.
constexpr long kMaxTotal = 1'000'000;
constexpr int kMaxThreads = 256;
// How long a connect, a write or the wait for the next bytes of an answer may take.
constexpr int kWaitMillis = 5000;
// After a whole answer, how long we wait for the server's close before closing ourselves.
constexpr int kCloseWaitMillis = 1000;
// An answer's head larger than this is not an answer we understand.
constexpr std::size_t kMaxAnswer = 1 << 20;

// The status code of a whole answer in `got`, 0 while it is not whole; -1 when it never will be.
int CompleteStatus(const std::string& got) {
  const std::size_t head_end = got.find("\r\n\r\n");
  if (head_end == std::string::npos) return got.size() > kMaxAnswer ? -1 : 0;
  if (got.compare(0, 5, "HTTP/") != 0 || got.size() < 12) return -1;
  const int status = std::atoi(got.c_str() + 9);
  std::size_t length = 0;
  std::string head = got.substr(0, head_end);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (const std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos)
    length = static_cast<std::size_t>(std::atol(head.c_str() + at + 17));
  return got.size() >= head_end + 4 + length ? status : 0;
}

// One request on a fresh connection; the answer's status, 0 when none came.
int Exchange(int port, const std::string& request) {
  const int fd = httpload::ConnectLoopback(port, kWaitMillis);
  if (fd < 0) return 0;
  // A refused request may be answered before all of it was taken: write what goes, then read.
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string got;
  char buffer[16384];
  int status = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, status > 0 ? kCloseWaitMillis : kWaitMillis) != 1) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;  // the server's close (or reset) ends the answer
    got.append(buffer, static_cast<std::size_t>(n));
    if (status == 0) status = CompleteStatus(got);
    if (status < 0) break;
  }
  ::close(fd);
  return status > 0 ? status : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: raw_requests <port> <total> <threads> <case file>...\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const long total = std::clamp(std::atol(argv[2]), 0L, kMaxTotal);
  const int threads = std::clamp(std::atoi(argv[3]), 1, kMaxThreads);
  std::vector<std::string> cases;
  for (int i = 4; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    cases.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  std::atomic<long> next{0};
  std::mutex mutex;  // guards `counts`
  std::map<std::pair<std::size_t, int>, long> counts;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      std::map<std::pair<std::size_t, int>, long> mine;
      for (long i; (i = next.fetch_add(1)) < total;) {
        const std::size_t c = static_cast<std::size_t>(i) % cases.size();
        ++mine[{c, Exchange(port, cases[c])}];
      }
      std::lock_guard lock(mutex);
      for (const auto& [key, n] : mine) counts[key] += n;
    });
  }
  for (auto& t : pool) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& [key, n] : counts) std::printf("case %zu %d %ld\n", key.first, key.second, n);
  std::printf("requests %ld seconds %.3f per-second %.0f\n", total, seconds,
              seconds > 0 ? static_cast<double>(total) / seconds : 0.0);
  return 0;
}

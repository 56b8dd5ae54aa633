// Stress run of the store lock, the store and the HTTP answer path, made to find a lost wake-up:
// runs of fresh threads (the HTTP clients live for the whole process, see runs.hpp), more of them
// than cores, one after another for the given minutes, with a watchdog that reports a stalled
// thread and keeps the process alive for a debugger.
//
//   store_stress [MINUTES] [--stall-seconds N]
//
// Prints a line of figures every minute and at the end. Exit status: 0 when every run ended and
// every read was whole, 1 on a wrong read or answer, 2 on bad arguments, 3 after a stall.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "logging/log.hpp"
#include "tools/stress/runs.hpp"

namespace {

// Long enough that no honest wait, even under Wine on a busy machine, comes near it; far shorter
// than the five-minute stall that started this tool.
constexpr std::chrono::seconds kDefaultStallAfter{60};
constexpr double kDefaultMinutes = 10;

using Clock = std::chrono::steady_clock;

void Usage() {
  std::fprintf(stderr, "usage: store_stress [MINUTES] [--stall-seconds N]\n");
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = kDefaultMinutes;
  std::chrono::seconds stall_after = kDefaultStallAfter;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    char* end = nullptr;
    if (arg == "--stall-seconds" && i + 1 < argc) {
      const long seconds = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || seconds < 1) {
        Usage();
        return 2;
      }
      stall_after = std::chrono::seconds(seconds);
    } else {
      minutes = std::strtod(argv[i], &end);
      if (*end != '\0' || !(minutes > 0)) {
        Usage();
        return 2;
      }
    }
  }

  // Log entries (a store note, say) would only interleave with the figures.
  logging::SetSinkForTesting([](std::string_view) {});
  stress::Totals totals;
  const auto engine = stress::MakeEngine(totals);
  stress::ClientCrew& clients = stress::MakeClientCrew(totals, *engine);
  stress::Watchdog watchdog(stall_after);

  std::printf("store_stress: %.1f min, stall after %lld s, process %lu\n", minutes,
              static_cast<long long>(stall_after.count()), stress::CurrentProcessId());
  std::printf(
      "  lock runs: 2 writers, 8 readers; store runs: 1 poller, 6 readers (fresh threads each "
      "run), "
      "4 HTTP clients (kept)\n");
  std::fflush(stdout);

  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double, std::ratio<60>>(minutes));
  auto next_line = start + std::chrono::minutes(1);
  std::uint64_t runs = 0;
  const auto figures = [&](const char* what) {
    const double hours =
        std::chrono::duration<double, std::ratio<3600>>(Clock::now() - start).count();
    std::printf(
        "%s: %.3f h, %llu runs (half lock, half store), lock %llu reads %llu writes, store %llu "
        "reads %llu polls, %llu HTTP answers, %llu faults\n",
        what, hours, static_cast<unsigned long long>(runs),
        static_cast<unsigned long long>(totals.lock_reads.load()),
        static_cast<unsigned long long>(totals.lock_writes.load()),
        static_cast<unsigned long long>(totals.store_reads.load()),
        static_cast<unsigned long long>(totals.polls.load()),
        static_cast<unsigned long long>(totals.answers.load()),
        static_cast<unsigned long long>(totals.faults.load()));
    std::fflush(stdout);
  };
  while (Clock::now() < end) {
    if (runs % 2 == 0) {
      stress::LockRun(watchdog, totals, runs);
    } else {
      stress::StoreRun(watchdog, totals, clients, runs);
    }
    ++runs;
    if (Clock::now() >= next_line) {
      figures("so far");
      next_line += std::chrono::minutes(1);
    }
  }
  figures("done, no stall");
  return totals.faults.load() == 0 ? 0 : 1;
}

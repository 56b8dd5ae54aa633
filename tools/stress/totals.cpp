#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/stress/runs.hpp"

namespace stress {
namespace {

// Faults printed in full; later ones are only counted.
constexpr std::uint64_t kFaultsPrinted = 10;

}  // namespace

void Totals::Fault(const std::string& what) {
  const std::uint64_t n = ++faults;
  if (n > kFaultsPrinted) return;
  std::lock_guard guard(print_mutex_);
  std::fprintf(stdout, "FAULT %llu: %s\n", static_cast<unsigned long long>(n), what.c_str());
  std::fflush(stdout);
}

}  // namespace stress

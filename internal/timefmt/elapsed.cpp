#include <cstdint>
#include <string>

#include "timefmt/time_point.hpp"

namespace timefmt {
namespace {

// Writes v / 10^precision's fractional digits into the front of `out` (which is filled from the
// end), dropping trailing zeros and the point when nothing is left; returns v / 10^precision.
std::uint64_t PrependFraction(std::string& out, std::uint64_t v, int precision) {
  bool printing = false;
  for (int i = 0; i < precision; ++i) {
    const auto digit = static_cast<char>('0' + v % 10);
    printing = printing || digit != '0';
    if (printing) out.insert(out.begin(), digit);
    v /= 10;
  }
  if (printing) out.insert(out.begin(), '.');
  return v;
}

void PrependInteger(std::string& out, std::uint64_t v) {
  do {
    out.insert(out.begin(), static_cast<char>('0' + v % 10));
    v /= 10;
  } while (v != 0);
}

}  // namespace

std::string FormatElapsed(std::chrono::nanoseconds d) {
  constexpr std::uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;
  const std::int64_t count = d.count();
  if (count == 0) return "0s";
  const bool negative = count < 0;
  std::uint64_t u =
      negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);

  std::string out;
  if (u < kSecond) {
    int precision = 0;
    if (u < kMicro) {
      out = "ns";
    } else if (u < kMilli) {
      precision = 3;
      out = "\xC2\xB5s";  // micro sign, U+00B5
    } else {
      precision = 6;
      out = "ms";
    }
    u = PrependFraction(out, u, precision);
    PrependInteger(out, u);
  } else {
    out = "s";
    u = PrependFraction(out, u, 9);
    PrependInteger(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(out.begin(), 'm');
      PrependInteger(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(out.begin(), 'h');
        PrependInteger(out, u);
      }
    }
  }
  if (negative) out.insert(out.begin(), '-');
  return out;
}

}  // namespace timefmt

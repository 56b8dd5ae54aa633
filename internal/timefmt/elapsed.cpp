#include <cstdint>
#include <string>

#include "timefmt/time_point.hpp"

namespace timefmt {
namespace {

// Fills an ElapsedText from its end, the way the digits of a number come.
class Filler {
 public:
  explicit Filler(ElapsedText& text) : text_(text) { text_.begin = text_.bytes.size(); }

  void Prepend(char c) { text_.bytes[--text_.begin] = c; }
  void Prepend(std::string_view s) {
    for (auto it = s.rbegin(); it != s.rend(); ++it) Prepend(*it);
  }

  // v / 10^precision's fractional digits, dropping trailing zeros and the point when nothing is
  // left; returns v / 10^precision.
  std::uint64_t PrependFraction(std::uint64_t v, int precision) {
    bool printing = false;
    for (int i = 0; i < precision; ++i) {
      const auto digit = static_cast<char>('0' + v % 10);
      printing = printing || digit != '0';
      if (printing) Prepend(digit);
      v /= 10;
    }
    if (printing) Prepend('.');
    return v;
  }

  void PrependInteger(std::uint64_t v) {
    do {
      Prepend(static_cast<char>('0' + v % 10));
      v /= 10;
    } while (v != 0);
  }

 private:
  ElapsedText& text_;
};

}  // namespace

ElapsedText ElapsedTextOf(std::chrono::nanoseconds d) {
  constexpr std::uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;
  ElapsedText text;
  Filler out(text);
  const std::int64_t count = d.count();
  if (count == 0) {
    out.Prepend("0s");
    return text;
  }
  const bool negative = count < 0;
  std::uint64_t u =
      negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);

  if (u < kSecond) {
    int precision = 0;
    if (u < kMicro) {
      out.Prepend("ns");
    } else if (u < kMilli) {
      precision = 3;
      out.Prepend("\xC2\xB5s");  // micro sign, U+00B5
    } else {
      precision = 6;
      out.Prepend("ms");
    }
    u = out.PrependFraction(u, precision);
    out.PrependInteger(u);
  } else {
    out.Prepend('s');
    u = out.PrependFraction(u, 9);
    out.PrependInteger(u % 60);
    u /= 60;
    if (u > 0) {
      out.Prepend('m');
      out.PrependInteger(u % 60);
      u /= 60;
      if (u > 0) {
        out.Prepend('h');
        out.PrependInteger(u);
      }
    }
  }
  if (negative) out.Prepend('-');
  return text;
}

std::string FormatElapsed(std::chrono::nanoseconds d) {
  return std::string(ElapsedTextOf(d).View());
}

}  // namespace timefmt

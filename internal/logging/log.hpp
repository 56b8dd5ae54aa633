#pragma once
// The process-wide log: standard error, "YYYY/MM/DD HH:MM:SS message\n", one write per entry under
// the logger's own lock, failed writes ignored. Fatal entries end the process with status 1 at
// once.

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "error/error.hpp"

namespace logging {

// One operand of a message, already turned into text or kept as a number for %d.
class Arg {
 public:
  Arg(std::string_view text) : text_(text) {}
  Arg(const std::string& text) : text_(text) {}
  Arg(const char* text) : text_(text) {}
  Arg(const error::Error& e) : text_(e.message) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Arg(I number)
      : is_number_(true), number_(static_cast<long long>(number)) {}
  template <class Rep, class Period>
  Arg(std::chrono::duration<Rep, Period> d)
      : owned_(Elapsed(std::chrono::duration_cast<std::chrono::nanoseconds>(d))), text_(owned_) {}
  Arg(const Arg& other) = delete;

  // The text for %s and %v.
  std::string Text() const;
  // The text for %d, with at least `width` digits padded with zeros.
  std::string Decimal(int width) const;

 private:
  static std::string Elapsed(std::chrono::nanoseconds d);

  std::string owned_;
  std::string_view text_;
  bool is_number_ = false;
  long long number_ = 0;
};

// Fills a format: %s and %v take the operand's text, %d a decimal, %02d two digits at least, %% a
// percent sign.
std::string Sprintf(std::string_view format, std::span<const Arg> args);

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  const std::array<Arg, sizeof...(Args)> operands{Arg(args)...};
  return Sprintf(format, operands);
}

// Plain entry: the message as it is.
void Print(std::string_view message);

// Formatted entry.
template <class... Args>
void Printf(std::string_view format, const Args&... args) {
  Print(Format(format, args...));
}

// Line entry: the operands' texts separated by blanks.
std::string JoinWithBlanks(std::span<const Arg> args);
template <class... Args>
void Println(const Args&... args) {
  const std::array<Arg, sizeof...(Args)> operands{Arg(args)...};
  Print(JoinWithBlanks(operands));
}

// Ends the process with `status` at once, without clean-up.
[[noreturn]] void Exit(int status);

// Writes the entry and ends the process with `status` while still holding the logger's lock, so
// that no entry of another task can follow it.
[[noreturn]] void PrintThenExit(std::string_view message, int status);

// Formatted entry, then exit status 1.
template <class... Args>
[[noreturn]] void Fatalf(std::string_view format, const Args&... args) {
  PrintThenExit(Format(format, args...), 1);
}

// Test seams. The sink receives each whole entry (stamp included) instead of standard error;
// the exit handler replaces the process exit and must not return (a test throws from it).
void SetSinkForTesting(std::function<void(std::string_view)> sink);
void SetExitForTesting(std::function<void(int)> exit);

}  // namespace logging

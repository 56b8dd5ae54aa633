#pragma once
// YAML 1.1 resolution of scalars: which type a scalar's text stands for, and its number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace config::yaml {

// A number's integer part, cut toward zero, with what a target needs to know to refuse it.
struct Number {
  bool negative = false;
  bool finite = true;           // false for .inf and .nan
  bool too_large = false;       // the integer part is 2^64 or more
  bool has_fraction = false;    // nonzero digits were cut off
  std::uint64_t magnitude = 0;  // the integer part's absolute value
};

// Integer forms: decimal with an optional sign, 0x, 0o, 0b, or octal with a leading 0;
// underscores after the first digit are dropped.
std::optional<Number> ReadInteger(std::string_view text);

// Decimal numbers with an optional sign, point and exponent, and .inf/.nan in their YAML forms.
std::optional<Number> ReadDecimal(std::string_view text);

// Dates (2001-12-14) and date-times in the YAML 1.1 timestamp forms.
bool IsTimestamp(std::string_view text);

struct Resolved {
  std::string tag;               // the short tag: "!!str", "!!int"..., or an unknown tag as written
  bool null = false;             // the scalar stands for no value
  std::optional<Number> number;  // set for !!int and !!float scalars that read as numbers
};

// Resolves a scalar. Quoted and block scalars are text; plain ones go by their form; an explicit
// tag overrides both.
Resolved Resolve(std::string_view text, bool plain, std::string_view explicit_tag);

}  // namespace config::yaml

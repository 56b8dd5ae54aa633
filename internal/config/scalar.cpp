/*
 * Works out the type of a YAML scalar and, where it has one, its numeric value. Resolve tries the
 * forms of an untagged plain scalar in a fixed order, or follows an explicit tag, and returns tag,
 * null flag and number together. ReadInteger and ReadDecimal return nullopt for text that is no
 * number, but a Number marked too_large or not finite for one that 64 bits cannot hold, so a
 * caller can tell the two apart. The Take helpers consume what they match from the front of a
 * view.
 */
#include "config/scalar.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace config::yaml {
namespace {

constexpr std::string_view kYamlTagPrefix = "tag:yaml.org,2002:";

// Exponents beyond this only decide between zero and too large, whatever the digits.
constexpr long long kExponentCap = 100000;

constexpr std::array<std::string_view, 5> kNullWords = {"", "~", "null", "Null", "NULL"};
constexpr std::array<std::string_view, 22> kBoolWords = {
    "y",    "Y",    "yes",   "Yes",   "YES",   "n",  "N",  "no", "No",  "NO",  "true",
    "True", "TRUE", "false", "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF"};

bool IsOneOf(std::string_view text, auto words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than any base used here, so the one comparison with the base in ReadInteger also
  // rejects characters that are no digit.
  return 99;
}

// Appends a digit to `n`, noting when the value no longer fits in 64 bits.
void Accumulate(Number& n, unsigned base, unsigned digit) {
  if (n.too_large) return;
  constexpr std::uint64_t kMax = UINT64_MAX;
  // Tested before multiplying, since the product could wrap. In base 10 with magnitude
  // 1844674407370955161, digit 5 still fits and gives UINT64_MAX, while digit 6 lowers the bound
  // to 1844674407370955160 and sets too_large.
  if (n.magnitude > (kMax - digit) / base) {
    n.too_large = true;
    return;
  }
  n.magnitude = n.magnitude * base + digit;
}

// Splits off an optional sign.
std::string_view TakeSign(std::string_view text, bool& negative) {
  negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  return text;
}

// Counts the digits at the front of `text`, at least `min` and at most `max`.
bool TakeDigits(std::string_view& text, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  while (n < text.size() && n < max && IsDigit(text[n])) ++n;
  if (n < min) return false;
  text.remove_prefix(n);
  return true;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text[0] != c) return false;
  text.remove_prefix(1);
  return true;
}

bool TakeBlanks(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && (text[n] == ' ' || text[n] == '\t')) ++n;
  text.remove_prefix(n);
  return n > 0;
}

}  // namespace

std::optional<Number> ReadInteger(std::string_view text) {
  Number n;
  std::string_view body = TakeSign(text, n.negative);
  if (body.empty()) return std::nullopt;

  unsigned base = 10;
  std::string_view digits = body;
  bool prefixed = false;
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    digits = body.substr(2);
    prefixed = true;
  } else if (body[0] == '0' && body.size() > 1) {
    base = 8;  // 010 is 8
    digits = body.substr(1);
  } else if (!IsDigit(body[0])) {
    return std::nullopt;
  }

  bool any_digit = false;
  for (char c : digits) {
    if (c == '_') continue;
    const int value = DigitValue(c);
    if (value >= static_cast<int>(base)) return std::nullopt;
    Accumulate(n, base, static_cast<unsigned>(value));
    any_digit = true;
  }
  // A bare 0x has no digits and so is no number, which makes it text in Resolve.
  if (prefixed && !any_digit) return std::nullopt;
  return n;
}

// Collects the digits without the point, then places the point by the exponent: 1.5E1 gives the
// digits 15 with the point after 1 + 1 = 2 of them, so 15. No floating-point type is involved, so
// long whole parts stay exact.
std::optional<Number> ReadDecimal(std::string_view text) {
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return Number{.finite = false};
  Number n;
  std::string_view rest = TakeSign(text, n.negative);
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
    n.finite = false;
    return n;
  }
  if (rest.empty() || !(IsDigit(rest[0]) || rest[0] == '.')) return std::nullopt;

  std::string mantissa;  // every digit written, without the point
  std::size_t i = 0;
  auto take_digits = [&] {
    for (; i < rest.size() && (IsDigit(rest[i]) || rest[i] == '_'); ++i) {
      if (rest[i] != '_') mantissa.push_back(rest[i]);
    }
  };
  take_digits();
  const auto whole_digits = static_cast<long long>(mantissa.size());
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    take_digits();
  }
  if (mantissa.empty()) return std::nullopt;

  long long exponent = 0;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
      exponent_negative = rest[i] == '-';
      ++i;
    }
    if (i == rest.size() || !IsDigit(rest[i])) return std::nullopt;
    for (; i < rest.size() && IsDigit(rest[i]); ++i) {
      // Capping at each step keeps the product from overflowing and bounds the padding loop below,
      // which a text such as 0e999999999 would otherwise keep running.
      exponent = std::min(exponent * 10 + (rest[i] - '0'), kExponentCap);
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (i != rest.size()) return std::nullopt;

  // The integer part is the digits before the point once the exponent has moved it.
  const long long point = whole_digits + exponent;
  const auto count = static_cast<long long>(mantissa.size());
  // Positions past the written digits count as zeros: 1e3 has one digit and its point at 4, giving
  // 1000.
  for (long long k = 0; k < point && !n.too_large; ++k) {
    Accumulate(n, 10, k < count ? static_cast<unsigned>(mantissa[k] - '0') : 0);
  }
  // The point can be negative, as in 25e-3, so the scan starts at 0 or later. Zeros do not count,
  // so 1.0 has no fraction.
  for (long long k = std::max(point, 0LL); k < count; ++k) {
    if (mantissa[k] != '0') n.has_fraction = true;
  }
  return n;
}

// Checks the shape alone, not whether month, day or time are in range. The time needs its seconds,
// while the fraction and the zone are optional.
bool IsTimestamp(std::string_view text) {
  std::string_view t = text;
  // Year, then month and day in one or two digits; a date alone has exactly two.
  if (!TakeDigits(t, 4, 4) || !TakeChar(t, '-')) return false;
  const std::size_t before_month = t.size();
  if (!TakeDigits(t, 1, 2)) return false;
  const bool two_digit_month = before_month - t.size() == 2;
  if (!TakeChar(t, '-')) return false;
  const std::size_t before_day = t.size();
  if (!TakeDigits(t, 1, 2)) return false;
  const bool two_digit_day = before_day - t.size() == 2;
  if (t.empty()) return two_digit_month && two_digit_day;

  if (!TakeChar(t, 'T') && !TakeChar(t, 't') && !TakeBlanks(t)) return false;
  if (!TakeDigits(t, 1, 2) || !TakeChar(t, ':') || !TakeDigits(t, 2, 2) || !TakeChar(t, ':') ||
      !TakeDigits(t, 2, 2)) {
    return false;
  }
  if (TakeChar(t, '.')) TakeDigits(t, 0, std::string_view::npos);
  if (t.empty()) return true;
  TakeBlanks(t);
  if (TakeChar(t, 'Z')) return t.empty();
  if (!TakeChar(t, '+') && !TakeChar(t, '-')) return false;
  if (!TakeDigits(t, 1, 2)) return false;
  if (TakeChar(t, ':') && !TakeDigits(t, 2, 2)) return false;
  return t.empty();
}

Resolved Resolve(std::string_view text, bool plain, std::string_view explicit_tag) {
  Resolved r;
  if (explicit_tag.empty()) {
    if (!plain) {
      r.tag = "!!str";
    } else if (IsOneOf(text, kNullWords)) {
      r.tag = "!!null";
      r.null = true;
    } else if (IsOneOf(text, kBoolWords)) {
      r.tag = "!!bool";
    } else if ((r.number = ReadInteger(text))) {
      r.tag = "!!int";
    } else if ((r.number = ReadDecimal(text))) {
      r.tag = "!!float";
    } else if (IsTimestamp(text)) {
      r.tag = "!!timestamp";
    } else {
      r.tag = "!!str";
    }
    return r;
  }

  if (explicit_tag == "!") {  // the non-specific tag: text
    r.tag = "!!str";
    return r;
  }
  if (!explicit_tag.starts_with(kYamlTagPrefix)) {
    r.tag = explicit_tag;  // an application's own tag means nothing here
    return r;
  }
  const std::string_view name = explicit_tag.substr(kYamlTagPrefix.size());
  // A standard tag is kept even if the text does not suit it: !!int abc stays !!int but has no
  // number.
  r.tag = "!!" + std::string(name);
  if (name == "null") {
    r.null = true;
  } else if (name == "int") {
    r.number = ReadInteger(text);
  } else if (name == "float") {
    // Integer forms are allowed under !!float and are tried first, so 010 is 8 here as well.
    r.number = ReadInteger(text);
    if (!r.number) r.number = ReadDecimal(text);
  }
  return r;
}

}  // namespace config::yaml

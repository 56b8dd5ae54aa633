/*
 * Provides the yes-or-no text checks of the fuzz targets and the routine that ends a run when one
 * fails. The UTF-8 check decodes each sequence and tests the resulting code point. The JSON check
 * is a recursive-descent reader that moves one shared position forward through the text, builds no
 * values and stops at the first mismatch; it relies on the UTF-8 check for the contents of
 * strings.
 */
#include "checks.hpp"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzcheck {

void Fail(std::string_view what, std::string_view text) {
  // Long inputs are cut: the crash file holds them whole.
  constexpr std::size_t kShown = 300;
  std::string shown;
  for (const char c : text.substr(0, kShown)) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, so a literal "\x0a" in the text can't be mistaken for an
    // escaped line feed.
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      shown.push_back(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    }
  }
  // A string_view need not end in a NUL, so its length is passed as the precision, which printf
  // wants as an int.
  std::fprintf(stderr, "INVARIANT BROKEN: %.*s\n  text: %s%s\n", static_cast<int>(what.size()),
               what.data(), shown.c_str(), text.size() > kShown ? " ..." : "");
  std::abort();
}

// Gathers the payload bits of a sequence, six per continuation byte: e2 82 ac starts as 0x2,
// becomes 0x82, then 0x20ac. Empty text is valid.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    // c0 and c1 are left out because they could only encode values below 0x80, so the two-byte
    // form needs no range check afterwards.
    if (b0 >= 0xc2 && b0 <= 0xdf) {
      length = 2;
      code = b0 & 0x1f;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
      length = 3;
      code = b0 & 0x0f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
      length = 4;
      code = b0 & 0x07;
    } else {
      return false;
    }
    // Must come before the loop below, which reads length - 1 bytes past the lead byte.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xc0) != 0x80) return false;
      code = (code << 6) | (b & 0x3f);
    }
    // Three bytes can still spell a shorter form or a surrogate: e0 80 80 gives 0, and ed a0 80
    // gives 0xd800.
    if (length == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) return false;
    // The lead byte f4 alone doesn't keep the value in range: f4 90 80 80 gives 0x110000.
    if (length == 4 && (code < 0x10000 || code > 0x10ffff)) return false;
    i += length;
  }
  return true;
}

namespace {

// A small recursive-descent reader that only says yes or no.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  bool Document() {
    SkipBlanks();
    if (!Value(0)) return false;
    SkipBlanks();
    // Reaching the end is part of the answer: "1 2" reads a valid value first and is refused here.
    return pos_ == text_.size();
  }

 private:
  // Deeper nesting than our answers ever have; bounds the recursion on hostile text.
  static constexpr int kMaxDepth = 64;

  bool AtEnd() const { return pos_ >= text_.size(); }
  // The NUL given at the end matches no token, so callers can compare without a bounds check of
  // their own. A real NUL byte in the text is refused the same way.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void SkipBlanks() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
      ++pos_;
  }
  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool Value(int depth) {
    // The outermost value has depth 0, so 65 nested arrays pass if the innermost is empty, and a
    // value inside that one is refused.
    if (depth > kMaxDepth) return false;
    switch (Peek()) {
      case '{':
        return Object(depth);
      case '[':
        return Array(depth);
      case '"':
        return String();
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number();
    }
  }

  bool Object(int depth) {
    ++pos_;
    SkipBlanks();
    // The empty object is accepted only here. After a comma the loop insists on another key, so
    // {"a":1,} fails; Array treats [1,] alike.
    if (Peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipBlanks();
      // String steps over its first byte unchecked, so the quote has to be tested before the call.
      if (Peek() != '"' || !String()) return false;
      SkipBlanks();
      if (Peek() != ':') return false;
      ++pos_;
      SkipBlanks();
      if (!Value(depth + 1)) return false;
      SkipBlanks();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() != '}') return false;
      ++pos_;
      return true;
    }
  }

  bool Array(int depth) {
    ++pos_;
    SkipBlanks();
    if (Peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipBlanks();
      if (!Value(depth + 1)) return false;
      SkipBlanks();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() != ']') return false;
      ++pos_;
      return true;
    }
  }

  bool String() {
    ++pos_;  // the opening quote
    const std::size_t start = pos_;
    while (!AtEnd()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return IsValidUtf8(text_.substr(start, pos_ - 1 - start));
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++pos_;
        const char e = Peek();
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k) {
            if (pos_ + k >= text_.size() ||
                !std::isxdigit(static_cast<unsigned char>(text_[pos_ + k])))
              return false;
          }
          pos_ += 5;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos || AtEnd())
          return false;
      }
      // Also passes the character after a backslash, which is why an escaped quote doesn't end the
      // string.
      ++pos_;
    }
    return false;
  }

  bool Number() {
    const std::size_t start = pos_;
    if (Peek() == '-') ++pos_;
    // A leading zero ends the integer part: for "01" this reads the 0 and leaves the 1, which the
    // caller then refuses.
    if (Peek() == '0') {
      ++pos_;
    } else if (Peek() >= '1' && Peek() <= '9') {
      while (std::isdigit(static_cast<unsigned char>(Peek()))) ++pos_;
    } else {
      return false;
    }
    if (Peek() == '.') {
      ++pos_;
      if (!std::isdigit(static_cast<unsigned char>(Peek()))) return false;
      while (std::isdigit(static_cast<unsigned char>(Peek()))) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!std::isdigit(static_cast<unsigned char>(Peek()))) return false;
      while (std::isdigit(static_cast<unsigned char>(Peek()))) ++pos_;
    }
    return pos_ > start;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

bool IsWellFormedJson(std::string_view text) {
  return JsonReader(text).Document();
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace fuzzcheck

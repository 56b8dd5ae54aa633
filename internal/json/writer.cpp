#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cstddef>

namespace json {
namespace {

// What a byte at the start of a character needs.
enum ByteClass : unsigned char {
  kCopy = 0,     // ASCII that is written as it is
  kShortEscape,  // " \ \n \r \t: a backslash and one letter
  kHexEscape,    // other control bytes and < > &: \u00xx
  kMultiByte,    // 0x80 and above: the start (or not) of a multi-byte UTF-8 sequence
};

constexpr std::array<ByteClass, 256> MakeClasses() {
  std::array<ByteClass, 256> classes{};
  for (int b = 0; b < 0x20; ++b) classes[b] = kHexEscape;
  for (int b = 0x80; b < 0x100; ++b) classes[b] = kMultiByte;
  classes['"'] = classes['\\'] = classes['\n'] = classes['\r'] = classes['\t'] = kShortEscape;
  classes['<'] = classes['>'] = classes['&'] = kHexEscape;
  return classes;
}

constexpr std::array<ByteClass, 256> kClasses = MakeClasses();

constexpr char kHexDigits[] = "0123456789abcdef";

char ShortEscapeLetter(unsigned char b) {
  switch (b) {
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return static_cast<char>(b);  // the quotation mark and the backslash stand for themselves
  }
}

void AppendHexEscape(std::string& out, unsigned char b) {
  const char escape[] = {'\\', 'u', '0', '0', kHexDigits[b >> 4], kHexDigits[b & 0xF]};
  out.append(escape, sizeof escape);
}

bool IsContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence that starts at text[i] (a byte >= 0x80), or 0 when
// that byte starts none. The second byte's range excludes overlong forms (E0, F0), surrogates (ED)
// and code points above U+10FFFF (F4); C0, C1 and F5..FF never start a sequence.
std::size_t ValidSequenceLength(std::string_view text, std::size_t i) {
  const auto byte_at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte_at(i);
  std::size_t length = 0;
  unsigned char second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  const unsigned char second = byte_at(i + 1);
  if (second < second_low || second > second_high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!IsContinuation(byte_at(i + k))) return 0;
  }
  return length;
}

// U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR: E2 80 A8 and E2 80 A9.
bool IsJavaScriptLineEnd(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xE2 &&
         static_cast<unsigned char>(text[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8;
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out.push_back('"');
  // Bytes from run_start up to i are written as they are, in one append when the run ends.
  std::size_t run_start = 0;
  std::size_t i = 0;
  const auto flush_run = [&] { out.append(text.data() + run_start, i - run_start); };
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    switch (kClasses[b]) {
      case kCopy:
        ++i;
        continue;
      case kShortEscape: {
        flush_run();
        const char escape[] = {'\\', ShortEscapeLetter(b)};
        out.append(escape, sizeof escape);
        ++i;
        break;
      }
      case kHexEscape:
        flush_run();
        AppendHexEscape(out, b);
        ++i;
        break;
      case kMultiByte: {
        const std::size_t length = ValidSequenceLength(text, i);
        const bool line_end = length == 3 && IsJavaScriptLineEnd(text, i);
        if (length != 0 && !line_end) {
          i += length;
          continue;
        }
        flush_run();
        if (line_end) {
          out.append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
          i += 3;
        } else {
          out.append("\\ufffd");
          ++i;  // the next byte is judged on its own: one replacement per invalid byte
        }
        break;
      }
    }
    run_start = i;
  }
  flush_run();
  out.push_back('"');
}

void AppendUint(std::string& out, std::uint64_t number) {
  char digits[20];  // 18446744073709551615
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

void AppendInt(std::string& out, std::int64_t number) {
  char digits[20];  // -9223372036854775808
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

void AppendBool(std::string& out, bool value) {
  out.append(value ? "true" : "false");
}

void AppendNull(std::string& out) {
  out.append("null");
}

void AppendMemberName(std::string& out, std::string_view name) {
  AppendString(out, name);
  out.push_back(':');
}

}  // namespace json

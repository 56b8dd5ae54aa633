#include "platform/console_text.hpp"

#include "unicode/utf8.hpp"

namespace platform {
namespace {

// The longest UTF-8 sequence: no incomplete end is longer than one byte less.
constexpr std::size_t kMaxUtf8Bytes = 4;

// The sequence length a lead byte announces; 0 for a continuation byte or one that no sequence
// starts with.
std::size_t AnnouncedLength(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
    return;
  }
  c -= 0x10000;
  out += static_cast<char16_t>(0xD800 + (c >> 10));
  out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

}  // namespace

std::size_t CompleteUtf8Length(std::string_view text) {
  const std::size_t back = text.size() < kMaxUtf8Bytes - 1 ? text.size() : kMaxUtf8Bytes - 1;
  for (std::size_t i = 1; i <= back; ++i) {
    const auto b = static_cast<unsigned char>(text[text.size() - i]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    const std::size_t announced = AnnouncedLength(b);
    return announced > i ? text.size() - i : text.size();
  }
  return text.size();
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const unicode::Decoded d = unicode::DecodeUtf8(text);
    if (d.length == 0) {
      out += u'\uFFFD';
      text.remove_prefix(1);
      continue;
    }
    AppendUtf16(out, d.c);
    text.remove_prefix(d.length);
  }
  return out;
}

std::u16string ConsoleText::Convert(std::string_view bytes) {
  std::string_view text = bytes;
  if (!held_.empty()) {
    held_ += bytes;
    text = held_;
  }
  const std::size_t complete = CompleteUtf8Length(text);
  std::u16string out = Utf8ToUtf16(text.substr(0, complete));
  held_ = std::string(text.substr(complete));
  return out;
}

}  // namespace platform

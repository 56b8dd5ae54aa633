#include "web/quote.hpp"

#include <cstdio>

#include "unicode/printable.hpp"
#include "unicode/utf8.hpp"

namespace web {
namespace {

void AppendHex(std::string& out, const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

}  // namespace

bool IsPrintable(char32_t c) {
  return unicode::IsPrintable(c);
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(out, text);
  return out;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    // A run of plain printable ASCII, the whole of most paths, goes in as it is.
    std::size_t plain = 0;
    while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F && text[plain] != '"' &&
           text[plain] != '\\')
      ++plain;
    if (plain > 0) {
      out.append(text.substr(0, plain));
      text.remove_prefix(plain);
      continue;
    }
    const unicode::Decoded d = unicode::DecodeUtf8(text);
    if (d.length == 0) {
      AppendHex(out, "\\x%02x", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = d.c;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20) {
          AppendHex(out, "\\x%02x", static_cast<unsigned>(c));
        } else if (IsPrintable(c)) {
          out.append(text.substr(0, d.length));
        } else if (c < 0x10000) {
          AppendHex(out, "\\u%04x", static_cast<unsigned>(c));
        } else {
          AppendHex(out, "\\U%08x", static_cast<unsigned>(c));
        }
    }
    text.remove_prefix(d.length);
  }
  out += '"';
}

}  // namespace web

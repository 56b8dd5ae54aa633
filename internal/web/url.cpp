#include "web/url.hpp"

#include <vector>

#include "web/message.hpp"

namespace web {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendEscaped(std::string& out, unsigned char byte) {
  out += '%';
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string_view OriginForm(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() &&
        EqualsIgnoringCase(target.substr(0, scheme.size()), scheme)) {
      // The authority ends where the path or the query begins.
      target.remove_prefix(scheme.size());
      const auto path_start = target.find_first_of("/?");
      return path_start == std::string_view::npos ? std::string_view("/")
                                                  : target.substr(path_start);
    }
  }
  return target;
}

std::optional<Target> ParseTarget(std::string_view target) {
  target = OriginForm(target);
  if (!StartsWith(target, "/")) return std::nullopt;
  const auto question = target.find('?');
  // Made in place: each request's target is parsed.
  std::optional<Target> parsed(std::in_place);
  if (!AppendPercentDecoded(parsed->path, target.substr(0, question), /*plus_is_blank=*/false))
    return std::nullopt;
  if (question != std::string_view::npos) parsed->raw_query = target.substr(question + 1);
  return parsed;
}

std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_blank) {
  std::string out;
  if (!AppendPercentDecoded(out, text, plus_is_blank)) return std::nullopt;
  return out;
}

bool AppendPercentDecoded(std::string& out, std::string_view text, bool plus_is_blank) {
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // What needs no decoding is copied a run at a time: most paths and values are all of it. A run
    // ends at a '%', or at a '+' that stands for a blank.
    std::size_t run_end = i;
    while (run_end < text.size() && text[run_end] != '%' &&
           !(plus_is_blank && text[run_end] == '+'))
      ++run_end;
    out.append(text.substr(i, run_end - i));
    i = run_end;
    if (i == text.size()) break;
    if (text[i] == '+') {
      out += ' ';
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(pos, slash - pos);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    pos = slash + 1;
  }
  std::string out;
  for (const auto segment : segments) {
    out += '/';
    out += segment;
  }
  return out.empty() ? std::string("/") : out;
}

std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    const bool allowed_in_path = std::string_view("/$&+,:;=@").find(c) != std::string_view::npos;
    if (unreserved || allowed_in_path) {
      out += c;
    } else {
      AppendEscaped(out, byte);
    }
  }
  return out;
}

std::string HexEscapeNonAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      AppendEscaped(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace web

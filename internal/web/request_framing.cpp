#include "web/request_framing.hpp"

#include <array>
#include <optional>
#include <vector>

#include "web/message.hpp"

namespace web {
namespace {

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

constexpr bool IsSubDelimiter(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool IsTokenChar(char c) {
  return IsAlpha(c) || IsDigit(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

struct Coding {
  std::string_view name;
  bool has_parameters = false;
};

// Every coding of the list; nothing when an element is not a token with optional parameters.
// Empty elements are allowed and skipped, as in every list field.
std::optional<std::vector<Coding>> SplitCodings(std::string_view list) {
  std::vector<Coding> codings;
  while (true) {
    const auto comma = list.find(',');
    const std::string_view element = TrimBlanks(list.substr(0, comma));
    if (!element.empty()) {
      const auto semicolon = element.find(';');
      Coding coding{TrimBlanks(element.substr(0, semicolon)), semicolon != std::string_view::npos};
      if (coding.name.empty()) return std::nullopt;
      for (const char c : coding.name)
        if (!IsTokenChar(c)) return std::nullopt;
      codings.push_back(coding);
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return codings;
}

bool IsChunked(const Coding& coding) {
  return EqualsIgnoringCase(coding.name, "chunked");
}

// An IP literal without its brackets: an IPv6 address (hex digits, colons, and dots of an IPv4
// tail) or "v" and a future format.
bool IsIpLiteral(std::string_view literal) {
  if (literal.empty()) return false;
  if (literal.front() == 'v' || literal.front() == 'V') {
    const auto dot = literal.find('.');
    if (dot == std::string_view::npos || dot == 1 || dot + 1 == literal.size()) return false;
    for (const char c : literal.substr(1, dot - 1))
      if (!IsHexDigit(c)) return false;
    for (const char c : literal.substr(dot + 1))
      if (!IsUnreserved(c) && !IsSubDelimiter(c) && c != ':') return false;
    return true;
  }
  for (const char c : literal)
    if (!IsHexDigit(c) && c != ':' && c != '.') return false;
  return literal.find(':') != std::string_view::npos;
}

// The characters a registered name holds as they are, by value: every request's host is checked.
constexpr auto kNameCharacters = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = IsUnreserved(static_cast<char>(c)) || IsSubDelimiter(static_cast<char>(c));
  return table;
}();

bool IsRegisteredName(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '%') {
      if (i + 2 >= name.size() || !IsHexDigit(name[i + 1]) || !IsHexDigit(name[i + 2]))
        return false;
      i += 2;
    } else if (!kNameCharacters[static_cast<unsigned char>(c)]) {
      return false;
    }
  }
  return true;
}

bool IsPort(std::string_view port) {
  for (const char c : port)
    if (!IsDigit(c)) return false;
  return true;
}

}  // namespace

int TransferCodingsRefusal(std::string_view codings) {
  const auto list = SplitCodings(codings);
  if (!list || list->empty()) return 400;
  if (!IsChunked(list->back()) || list->back().has_parameters) return 400;
  int status = 0;
  for (std::size_t i = 0; i + 1 < list->size(); ++i) {
    if (IsChunked((*list)[i])) return 400;
    status = 501;
  }
  return status;
}

bool IsValidHost(std::string_view value) {
  std::string_view rest;
  if (value.starts_with('[')) {
    const auto close = value.find(']');
    if (close == std::string_view::npos || !IsIpLiteral(value.substr(1, close - 1))) return false;
    rest = value.substr(close + 1);
  } else {
    const auto colon = value.find(':');
    if (!IsRegisteredName(value.substr(0, colon))) return false;
    rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon);
  }
  if (rest.empty()) return true;
  return rest.front() == ':' && IsPort(rest.substr(1));
}

}  // namespace web

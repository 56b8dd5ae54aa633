#include "cors/origin.hpp"

#include <cctype>
#include <string>

namespace cors {
namespace {

// Ports are 16-bit: five digits at most.
constexpr std::size_t kMaxPortDigits = 5;
constexpr unsigned long kMaxPort = 65535;

bool IsAlpha(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool IsScheme(std::string_view s) {
  if (s.empty() || !IsAlpha(s.front())) return false;
  for (const char c : s)
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// A name of letters, digits, '-' and '.', or an IPv6 literal in brackets.
bool IsHost(std::string_view h) {
  if (h.empty()) return false;
  if (h.front() == '[') {
    if (h.size() < 3 || h.back() != ']') return false;
    for (const char c : h.substr(1, h.size() - 2))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return true;
  }
  for (const char c : h)
    if (!IsAlpha(c) && !IsDigit(c) && c != '-' && c != '.') return false;
  return true;
}

bool IsPort(std::string_view p) {
  if (p.empty() || p.size() > kMaxPortDigits) return false;
  unsigned long value = 0;
  for (const char c : p) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value <= kMaxPort;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

error::Status CheckOrigin(std::string_view origin) {
  if (origin == kAnyOrigin) return {};
  const std::size_t sep = origin.find("://");
  if (sep == std::string_view::npos || !IsScheme(origin.substr(0, sep)))
    return error::Error{"it does not start with a scheme and \"://\""};
  std::string_view rest = origin.substr(sep + 3);
  if (rest.find_first_of("/?#") != std::string_view::npos)
    return error::Error{"it has a path, a query or a fragment"};
  if (rest.find('@') != std::string_view::npos) return error::Error{"it names a user"};
  std::string_view port;
  const std::size_t bracket = rest.rfind(']');
  const std::size_t colon = rest.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    port = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
    if (!IsPort(port)) return error::Error{"its port is not a number from 0 to 65535"};
  }
  if (!IsHost(rest)) return error::Error{"its host is empty or holds characters a host cannot"};
  return {};
}

bool IsAllowed(const std::vector<std::string>& allowed, std::string_view origin) {
  if (origin.empty()) return false;
  for (const std::string& entry : allowed)
    if (entry == kAnyOrigin || SameIgnoringAsciiCase(entry, origin)) return true;
  return false;
}

}  // namespace cors

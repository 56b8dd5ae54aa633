#include "web/listen_address.hpp"

#include <charconv>

namespace web {
namespace {
error::Error Malformed(std::string_view address, std::string_view why) {
  return error::Error{"address " + std::string(address) + ": " + std::string(why)};
}
}  // namespace

error::Result<HostPort> SplitListenAddress(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return Malformed(address, "missing port in address");
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return Malformed(address, "missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of(":[]") != std::string_view::npos) {
    return Malformed(address, "too many colons in address");
  }
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
    return Malformed(port, "invalid port");
  return HostPort{std::string(host), static_cast<std::uint16_t>(value)};
}

}  // namespace web

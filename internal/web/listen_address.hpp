#pragma once
// "host:port" listen addresses: "127.0.0.1:8080", ":8080" (every interface), "[::1]:8080".

#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace web {

struct HostPort {
  std::string host;  // without brackets; empty for every interface
  std::uint16_t port = 0;
};

// Splits at the last colon; an IPv6 host must be in brackets. The port is decimal, 0 to 65535.
error::Result<HostPort> SplitListenAddress(std::string_view address);

}  // namespace web

#pragma once
// Web origins as the CORS configuration lists them and as browsers send them in Origin.

#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace cors {

// The entry that allows every origin.
inline constexpr std::string_view kAnyOrigin = "*";

// Nothing when `origin` is "*" or a scheme, "://", a host and an optional ":port" with nothing
// after it; else why not, for the configuration's error.
error::Status CheckOrigin(std::string_view origin);

// Whether a request's Origin is in the allowed list: "*" allows any, else one entry must match,
// the scheme and host without regard to ASCII case. An empty Origin is never allowed.
bool IsAllowed(const std::vector<std::string>& allowed, std::string_view origin);

}  // namespace cors

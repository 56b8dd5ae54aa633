#pragma once
// CORS for pages on other origins: the allowed origins' GET answers of the listed paths carry
// Access-Control-Allow-Origin, and their preflights get 204 with what a browser needs to send the
// GET. Requests from other origins, and other paths, are answered as they would be without it.

#include <string>
#include <string_view>
#include <vector>

#include "web/context.hpp"

namespace cors {

// How long a browser may keep a preflight's answer.
inline constexpr std::string_view kMaxAgeSeconds = "600";
// The request fields an event stream's client sends beyond the simple ones.
inline constexpr std::string_view kAllowedHeaders = "Last-Event-ID, Cache-Control";

struct Policy {
  std::vector<std::string> allow_origins;  // "*" or origins, as the configuration lists them
  std::vector<std::string> paths;          // exact paths; a path ending in "/:" takes one segment
};

// Whether `path` is one the policy covers.
bool Covers(const Policy& policy, std::string_view path);

// The stage; installed after the failure guard, so its answers are logged and guarded like any.
web::Middleware Stage(Policy policy);

}  // namespace cors

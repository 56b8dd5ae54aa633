#pragma once
// The trailing-slash redirect: a path that misses a route only by its final slash is sent to the
// route's path with a 301.

#include <string>
#include <string_view>

#include "web/message.hpp"

namespace web {

// The Location for `path` with its final slash removed, or one added: behind the cleaned
// X-Forwarded-Prefix when the request has one, cleaned (a final slash kept), URL-escaped, and
// followed by the raw query when there is one.
std::string TrailingSlashLocation(const Request& request, std::string_view path,
                                  std::string_view raw_query);

// Fills `response` with the 301 answer to `location`.
void WriteRedirect(std::string_view location, Response& response);

}  // namespace web

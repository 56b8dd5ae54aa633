#include "web/redirect.hpp"

#include "web/url.hpp"

namespace web {

std::string TrailingSlashLocation(const Request& request, std::string_view path,
                                  std::string_view raw_query) {
  std::string target(path);
  if (!target.empty() && target.back() == '/') {
    target.pop_back();
  } else {
    target += '/';
  }
  const std::string_view prefix = request.headers.Get("X-Forwarded-Prefix");
  if (!prefix.empty()) target = CleanPath(prefix) + "/" + target;

  const bool final_slash = !target.empty() && target.back() == '/';
  std::string cleaned = CleanPath(target);
  if (final_slash && cleaned.back() != '/') cleaned += '/';

  std::string location = EscapePath(cleaned);
  if (!raw_query.empty()) {
    location += '?';
    location += HexEscapeNonAscii(raw_query);
  }
  return location;
}

void WriteRedirect(std::string_view location, Response& response) {
  response.status = 301;
  response.headers.Set("Location", location);
  response.headers.Set("Content-Type", "text/html; charset=utf-8");
  response.ClearBody();
  response.AppendBody("<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n");
}

}  // namespace web

/*
 * Matches a request path against a route pattern in one pass from left to right, without
 * backtracking, and joins group and route paths. Bindings are appended as they are found and taken
 * back if the match fails later.
 */
#include "web/route.hpp"

namespace web {

bool MatchPattern(std::string_view pattern, std::string_view path, Params& params) {
  const std::size_t params_before = params.size();
  std::size_t p = 0;  // position in pattern
  std::size_t q = 0;  // position in path
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == ':' || c == '*') {
      auto name_end = pattern.find('/', p);
      if (name_end == std::string_view::npos) name_end = pattern.size();
      std::string name(pattern.substr(p + 1, name_end - p - 1));
      if (c == '*') {
        // The catch-all takes the slash in front of it too: "/swagger/*any" gives any = "/...".
        if (q == 0 || path[q - 1] != '/') break;
        params.emplace_back(std::move(name), std::string(path.substr(q - 1)));
        // Returns at once, so pattern text after a catch-all is not looked at.
        return true;
      }
      auto value_end = path.find('/', q);
      if (value_end == std::string_view::npos) value_end = path.size();
      if (value_end == q) break;  // empty segment
      params.emplace_back(std::move(name), std::string(path.substr(q, value_end - q)));
      p = name_end;
      q = value_end;
      continue;
    }
    if (q >= path.size() || path[q] != c) break;
    ++p;
    ++q;
  }
  if (p == pattern.size() && q == path.size()) return true;
  // For "/a/:x/b" and "/a/1/c", x = 1 is already bound when the last segment differs.
  params.resize(params_before);
  return false;
}

std::string JoinPaths(std::string_view base, std::string_view relative) {
  if (relative.empty()) return std::string(base);
  // "/api/" + "users" and "/api" + "/users" both give "/api/users".
  std::string joined(base);
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  if (relative.front() != '/') joined += '/';
  joined.append(relative);
  return joined;
}

}  // namespace web

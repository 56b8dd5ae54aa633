#pragma once
// Route patterns: literal text, ":name" for one non-empty segment, "*name" for the rest of the
// path from the slash before it on (at least that slash).

#include <string>
#include <string_view>

#include "web/context.hpp"

namespace web {

// True when `path` fits `pattern`; the parameters it binds are appended to `params`.
bool MatchPattern(std::string_view pattern, std::string_view path, Params& params);

// A group's base path joined with a route's relative path ("/sensors" + "" = "/sensors",
// "/sensors" + "/:name" = "/sensors/:name").
std::string JoinPaths(std::string_view base, std::string_view relative);

}  // namespace web

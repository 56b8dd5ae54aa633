#pragma once
// The URL pieces the engine needs: splitting the request target, percent-decoding, path cleaning
// and escaping for the Location of a redirect.

#include <optional>
#include <string>
#include <string_view>

namespace web {

struct Target {
  std::string path;       // percent-decoded; "+" stays a plus sign in a path
  std::string raw_query;  // as sent, without the "?"
};

// The path and query of an absolute-form target ("http://host/a?b" gives "/a?b", "http://host"
// gives "/"; the scheme, http or https, compared without regard to case); any other target as it
// is.
std::string_view OriginForm(std::string_view target);

// Splits an origin-form ("/a?b") or absolute-form ("http://host/a?b") request target. Nothing when
// the target is neither or the path holds a malformed percent escape.
std::optional<Target> ParseTarget(std::string_view target);

// Percent-decodes `text`; with `plus_is_blank` (query form) a "+" becomes a blank. Nothing when an
// escape is malformed ("%", "%4", "%zz").
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_blank);
// The same, appended to `out`; false when an escape is malformed (then `out` holds part of it).
bool AppendPercentDecoded(std::string& out, std::string_view text, bool plus_is_blank);

// Resolves dot segments and collapses repeated slashes of a rooted path; the result begins with "/"
// and ends with one only when it is "/" itself. An empty text cleans to "/".
std::string CleanPath(std::string_view path);

// Escapes a decoded path for use in a URL: every byte but the unreserved characters and
// "/$&+,:;=@" becomes %XX, so the URL leads back to exactly this path.
std::string EscapePath(std::string_view path);

// Every byte of 0x80 and above as %XX; everything else unchanged.
std::string HexEscapeNonAscii(std::string_view text);

// The five HTML special characters as entities (& < > " ').
std::string HtmlEscape(std::string_view text);

}  // namespace web

// The trailing-slash redirect: the Location made from the matched path, the X-Forwarded-Prefix
// field and the raw query, and the 301 answer around it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/checks.hpp"
#include "web/redirect.hpp"
#include "web/url.hpp"

namespace {

using fuzzcheck::Require;

// What Beast lets through in a request target: visible ASCII and bytes from 0x80 up.
std::string TargetBytes(std::string text) {
  std::erase_if(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
  return text;
}

// What Beast lets through in a field value: no CR, LF or NUL, no blanks at either end.
std::string FieldBytes(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool with_prefix = input.ConsumeBool();
  const std::string prefix = FieldBytes(input.ConsumeRandomLengthString(300));
  const std::string raw_query = TargetBytes(input.ConsumeRandomLengthString(300));
  // The router matches decoded paths; whatever the bytes decode to reaches the redirect.
  const std::string raw_path = "/" + TargetBytes(input.ConsumeRemainingBytesAsString());
  const auto path = web::PercentDecode(raw_path, false);
  if (!path) return 0;  // the engine answers 400 before any routing

  web::Request request;
  request.method = "GET";
  request.target = raw_path + (raw_query.empty() ? "" : "?" + raw_query);
  if (with_prefix) request.headers.Add("X-Forwarded-Prefix", prefix);

  const std::string location = web::TrailingSlashLocation(request, *path, raw_query);
  Require(location.starts_with("/"), "a Location that does not start with /", location);
  // "//host" or "/\host" would send browsers to another site.
  Require(location.size() == 1 || (location[1] != '/' && location[1] != '\\'),
          "a Location that leaves the site", location);
  for (const char c : location) {
    const auto byte = static_cast<unsigned char>(c);
    Require(byte > 0x20 && byte < 0x7f, "a Location byte outside visible ASCII", location);
  }
  // The path part leads back to a clean path: cleaning it again changes nothing.
  const std::string_view location_path = std::string_view(location).substr(0, location.find('?'));
  const auto decoded = web::PercentDecode(location_path, false);
  Require(decoded.has_value(), "a Location path that does not decode", location);
  std::string recleaned = web::CleanPath(*decoded);
  if (decoded->size() > 1 && decoded->back() == '/') recleaned += '/';
  Require(recleaned == *decoded, "a Location path that is not clean", location);

  web::Response response;
  web::WriteRedirect(location, response);
  Require(response.status == 301, "the redirect is not a 301");
  Require(response.headers.Get("Location") == location, "the Location field differs");
  const std::string_view body = response.Body();
  Require(body.find('<', 1) == body.find("</a>"), "markup from the Location in the body", body);
  return 0;
}

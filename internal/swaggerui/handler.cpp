#include "swaggerui/handler.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "swaggerui/dist_files.hpp"
#include "swaggerui/page.hpp"
#include "swaggerui/registry.hpp"
#include "web/url.hpp"

namespace swaggerui {
namespace {

namespace http = web::http;

// In this order: at one position a base name comes before its map file's name, so a map file is
// answered with its base file's type.
constexpr std::array<std::string_view, 13> kRecognisedNames{
    "index.html",
    "doc.json",
    "favicon-16x16.png",
    "favicon-32x32.png",
    "/oauth2-redirect.html",
    "swagger-ui.css",
    "swagger-ui.css.map",
    "swagger-ui.js",
    "swagger-ui.js.map",
    "swagger-ui-bundle.js",
    "swagger-ui-bundle.js.map",
    "swagger-ui-standalone-preset.js",
    "swagger-ui-standalone-preset.js.map",
};

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

struct Recognised {
  std::string_view name;
  std::size_t position = 0;
};

// The recognised name that begins latest in the target; at one position the first in the list.
std::optional<Recognised> Recognise(std::string_view target) {
  std::optional<Recognised> found;
  for (const auto name : kRecognisedNames) {
    const auto at = target.rfind(name);
    if (at != std::string_view::npos && (!found || at > found->position)) {
      found = Recognised{name, at};
    }
  }
  return found;
}

std::string_view TypeByRecognisedName(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "application/javascript";
  if (name.ends_with(".json")) return "application/json";
  return {};
}

web::Answer TextAnswer(http::status status, std::string_view body) {
  web::Answer answer;
  answer.status = status;
  answer.headers.set(http::field::content_type, kPlainText);
  answer.headers.set(http::field::content_length, std::to_string(body.size()));
  answer.body = body;
  return answer;
}

web::Answer MadeAnswer(std::string_view content_type, std::string body) {
  web::Answer answer;
  answer.headers.set(http::field::content_type, content_type);
  answer.headers.set(http::field::content_length, std::to_string(body.size()));
  answer.body = std::move(body);
  return answer;
}

// An absolute path with "." and ".." segments resolved and repeated slashes collapsed.
std::string CleanAbsolutePath(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto segment = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string clean;
  for (const auto segment : segments) clean.append("/").append(segment);
  return clean.empty() ? "/" : clean;
}

web::Answer ServeFile(const web::http::request_header<>& request, std::string_view decoded_path,
                      std::string_view prefix, std::string_view content_type,
                      const Sources& sources) {
  if (!decoded_path.starts_with(prefix)) return TextAnswer(http::status::not_found, "Not Found");
  const auto name = CleanAbsolutePath(decoded_path.substr(prefix.size()));
  // The set is flat: its root is its only directory.
  if (name == "/") {
    return TextAnswer(http::status::method_not_allowed, "Method Not Allowed");
  }
  const auto* file = sources.find_file(std::string_view(name).substr(1));
  if (file == nullptr) return TextAnswer(http::status::not_found, "Not Found");
  return web::ServeContent(request, *file, {FileEntityTag(*file), std::string(content_type)});
}

}  // namespace

Sources DefaultSources() {
  return Sources{ReadDoc, FindDistFile};
}

std::string FileEntityTag(const web::StaticFile& file) {
  constexpr std::string_view kHex = "0123456789abcdef";
  const auto hex = [&](std::uint64_t value) {
    std::string digits;
    do {
      digits.insert(digits.begin(), kHex[value & 0xf]);
      value >>= 4;
    } while (value != 0);
    return digits;
  };
  const auto nanoseconds = static_cast<std::uint64_t>(file.modified.time_since_epoch().count());
  // Appended piece by piece: `"literal" + std::string&&` trips a false -Wrestrict in mingw's
  // g++ 12.
  std::string tag = "\"";
  tag += hex(nanoseconds);
  tag += hex(file.bytes.size());
  tag += '"';
  return tag;
}

web::Answer ServeBrowser(const HandlerConfig& config, const web::http::request_header<>& request,
                         std::string_view decoded_path, const Sources& sources) {
  // Of an absolute-form target, the path and query: the names are looked for there alone.
  const std::string_view target =
      web::OriginForm(std::string_view(request.target().data(), request.target().size()));
  const auto recognised = Recognise(target);
  if (!recognised) return TextAnswer(http::status::not_found, "404 page not found");

  const auto content_type = TypeByRecognisedName(recognised->name);
  if (recognised->name == "doc.json") {
    auto doc = sources.read_doc();
    if (!doc.ok()) {
      auto answer = MadeAnswer(content_type, {});
      answer.status = http::status::internal_server_error;
      return answer;
    }
    return MadeAnswer(content_type, std::move(doc).value());
  }
  if (recognised->name == "index.html") {
    return MadeAnswer(content_type, RenderPage(config.doc_url, config.deep_linking));
  }
  return ServeFile(request, decoded_path, target.substr(0, recognised->position), content_type,
                   sources);
}

}  // namespace swaggerui

#pragma once
// The API browser handler behind GET "/swagger/*any": the API document, the page, and the Swagger
// UI files, picked by the name the request target ends in.

#include <functional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>

#include "error/error.hpp"
#include "web/static_content.hpp"

namespace swaggerui {

struct HandlerConfig {
  std::string doc_url = "doc.json";  // where the page tells the application to load the document
  bool deep_linking = true;
};

// Where the handler's answers come from; the defaults are the registry and the compiled-in files.
struct Sources {
  std::function<error::Result<std::string>()> read_doc;
  std::function<const web::StaticFile*(std::string_view name)> find_file;
};
Sources DefaultSources();

// Answers one request. `request` gives the raw target (query included; of an absolute-form
// target only the path and query count) and the header fields;
// `decoded_path` is the target's path with percent escapes resolved, as the router matched it.
web::Answer ServeBrowser(const HandlerConfig& config, const web::http::request_header<>& request,
                         std::string_view decoded_path, const Sources& sources = DefaultSources());

// The entity-tag of a served file: its modification time in nanoseconds since 1970 and its size,
// both in lower-case hexadecimal, in quotes.
std::string FileEntityTag(const web::StaticFile& file);

}  // namespace swaggerui

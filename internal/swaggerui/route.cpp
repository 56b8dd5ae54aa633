#include "swaggerui/route.hpp"

#include <utility>

#include "swaggerui/handler.hpp"

namespace swaggerui {
namespace {

web::http::request_header<> BeastHeader(const web::Request& request) {
  web::http::request_header<> header;
  header.method_string(request.method);
  header.target(request.target);
  header.version(request.version);
  for (const auto& [name, value] : request.headers.Fields()) header.insert(name, value);
  return header;
}

}  // namespace

web::Handler ApiBrowserHandler(std::string doc_url) {
  HandlerConfig config;
  config.doc_url = std::move(doc_url);
  return [config = std::move(config), sources = DefaultSources()](web::Context& c) {
    const web::Answer answer = ServeBrowser(config, BeastHeader(c.Req()), c.Path(), sources);
    c.Status(static_cast<int>(answer.status));
    for (const auto& field : answer.headers) {
      c.SetHeader(std::string_view(field.name_string()), std::string_view(field.value()));
    }
    // Files fixed at start are served from where they lie; made answers are copied once.
    if (const auto* fixed = std::get_if<std::string_view>(&answer.body)) {
      c.WriteStatic(*fixed);
    } else {
      c.Write(std::get<std::string>(answer.body));
    }
  };
}

}  // namespace swaggerui

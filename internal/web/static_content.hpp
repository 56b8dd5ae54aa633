#pragma once
// Serving a fixed piece of content the way HTTP/1.1 wants static files served: validators
// (ETag, Last-Modified), conditional requests, byte ranges, and a Content-Type from the name's
// extension or from the content itself. Pure: request header and file in, complete answer out.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>

namespace web {

namespace http = boost::beast::http;

using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// One file to serve. `bytes` must outlive every answer made from it (embedded files live forever).
struct StaticFile {
  std::string_view name;  // the base name; its extension picks the Content-Type
  std::string_view bytes;
  FileTime modified;
};

// A complete answer: status, the header fields to send, and the body. The body is either a view
// into bytes that outlive the answer (a file's own bytes, a literal) or bytes made for this answer.
// Content-Length is set whenever a body is meant, also for HEAD, whose body is left empty.
struct Answer {
  http::status status = http::status::ok;
  http::fields headers;
  std::variant<std::string_view, std::string> body;

  std::string_view Body() const {
    return std::visit([](const auto& b) { return std::string_view(b); }, body);
  }
};

// How a caller wants the content labelled and validated.
struct ServeOptions {
  std::string etag;          // a complete entity-tag with its quotes, or empty for none
  std::string content_type;  // empty: from the extension of the name, else sniffed
};

// Answers `request` (its method, target and header fields) with `file`: 200, 206, 304, 412 or 416.
Answer ServeContent(const http::request_header<>& request, const StaticFile& file,
                    const ServeOptions& options);

// The Content-Type registered for the extension of `name` (case-insensitive), or empty.
std::string_view TypeByExtension(std::string_view name);

}  // namespace web

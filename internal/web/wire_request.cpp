#include "web/wire_request.hpp"

#include <boost/beast/http/error.hpp>
#include <cstdint>

#include "web/server.hpp"

namespace web {

namespace http = boost::beast::http;

void LimitRequestParser(RequestParser& parser) {
  parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
  parser.body_limit(kBodyLimit);
}

void FillRequest(Request& request, http::request<http::string_body>&& message) {
  request.method.assign(message.method_string());
  request.target.assign(message.target());
  request.version = message.version();
  request.keep_alive = message.keep_alive();
  request.headers.Clear();
  for (const auto& field : message) request.headers.Add(field.name_string(), field.value());
  request.body = std::move(message.body());
}

int RefusalStatus(const boost::system::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  if (ec.category() == boost::system::error_code(http::error::end_of_stream).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message)
    return 400;
  return 0;  // a network failure or the client's close: nothing to answer
}

}  // namespace web

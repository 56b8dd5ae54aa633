#include "web/wire_request.hpp"

#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <iterator>
#include <string>

#include "web/request_framing.hpp"
#include "web/server.hpp"

namespace web {

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// Beast calls this for every whole chunk-size line; the line's extensions alone may not pass its
// bound either.
void CheckChunkLine(std::uint64_t, boost::beast::string_view extensions, error_code& ec) {
  if (extensions.size() > kChunkLineLimit) ec = http::error::bad_chunk_extension;
}

// Holds no state: one object serves every parser, which keeps a reference to it.
auto chunk_line_check = CheckChunkLine;

// In a chunked body the parser leaves unparsed only a chunk-size line it has not seen the end of
// (after the line end of the chunk before it), or the last chunk's line with a trailer section it
// has not seen the end of. Refuses either once it is beyond its bound.
error_code CheckUnparsedChunkMetadata(std::string_view rest) {
  if (rest.starts_with("\r\n")) rest.remove_prefix(2);
  const auto eol = rest.substr(0, kChunkLineLimit).find('\n');
  if (eol == std::string_view::npos)
    return rest.size() >= kChunkLineLimit ? error_code(http::error::bad_chunk_extension)
                                          : error_code();
  if (rest.size() - (eol + 1) > kTrailerLimit) return http::error::header_limit;
  return {};
}

}  // namespace

void LimitRequestParser(RequestParser& parser) {
  parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
  parser.body_limit(kBodyLimit);
  parser.on_chunk_header(chunk_line_check);
}

std::size_t ParseBuffered(RequestParser& parser, std::string_view bytes, error_code& ec) {
  const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec == http::error::need_more && parser.is_header_done() && parser.chunked()) {
    if (const error_code bound = CheckUnparsedChunkMetadata(bytes.substr(used))) ec = bound;
  }
  return used;
}

int HeadRefusal(const RequestParser& parser) {
  const auto& head = parser.get();
  if (head.version() != 10 && head.version() != 11) return 505;
  std::size_t fields = 0;
  std::size_t hosts = 0;
  std::string codings;
  bool has_codings = false;
  for (const auto& field : head) {
    if (++fields > kFieldLimit) return 431;
    if (field.name() == http::field::host) {
      if (++hosts > 1 || !IsValidHost(field.value())) return 400;
    } else if (field.name() == http::field::transfer_encoding) {
      if (has_codings) codings += ',';
      codings.append(field.value());
      has_codings = true;
    }
  }
  if (hosts == 0 && head.version() == 11) return 400;
  return has_codings ? TransferCodingsRefusal(codings) : 0;
}

bool WantsContinue(const RequestParser& parser) {
  // HTTP/1.0 clients know no interim answers; a request without a body has nothing to wait for.
  if (parser.get().version() != 11 || parser.is_done()) return false;
  for (const auto& field : parser.get())
    if (field.name() == http::field::expect && EqualsIgnoringCase(field.value(), "100-continue"))
      return true;
  return false;
}

std::size_t HeadFieldCount(const RequestParser& parser) {
  const auto& fields = parser.get();
  return static_cast<std::size_t>(std::distance(fields.begin(), fields.end()));
}

int BodyRefusal(const RequestParser& parser, std::size_t head_fields) {
  std::size_t trailer = 0;
  std::size_t index = 0;
  for (const auto& field : parser.get()) {
    if (index++ < head_fields) continue;
    trailer += field.name_string().size() + 2 + field.value().size() + 2;
  }
  return trailer > kTrailerLimit || index - head_fields > kFieldLimit ? 431 : 0;
}

void FillRequest(Request& request, ParsedRequest&& message, std::size_t head_fields) {
  request.method.assign(message.method_string());
  request.target.assign(message.target());
  request.version = message.version();
  request.keep_alive =
      message.keep_alive() &&
      !(message.version() == 10 && message.find(http::field::transfer_encoding) != message.end());
  request.headers.Clear();
  std::size_t index = 0;
  for (const auto& field : message) {
    if (index++ == head_fields) break;
    request.headers.Add(field.name_string(), field.value());
  }
  request.body = std::move(message.body());
}

int RefusalStatus(const error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  if (ec.category() == error_code(http::error::end_of_stream).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message)
    return 400;
  return 0;  // a network failure or the client's close: nothing to answer
}

}  // namespace web

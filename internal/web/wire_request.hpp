#pragma once
// The bridge between Beast's request parser and our Request: the parser's limits, parsing what a
// connection has buffered, the conversion, and the answer to a request the parser refused. Kept
// apart from the socket code so the same steps can be fed bytes in memory.

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/message.hpp"

namespace web {

// A request body kept in a string, like Beast's string_body, but grown only as its bytes arrive:
// a Content-Length reserves nothing, so a client that announces a body and stalls holds no more
// than it sent (twice that at most, as the string grows).
struct RequestBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      std::size_t taken = 0;
      for (const auto b : boost::beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(b.data()), b.size());
        taken += b.size();
      }
      ec = {};
      return taken;
    }

    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using RequestParser = boost::beast::http::request_parser<RequestBody>;
using ParsedRequest = boost::beast::http::request<RequestBody>;

// The header, body and chunk-size line limits every connection's parser gets.
void LimitRequestParser(RequestParser& parser);

// Parses what `bytes` holds, as a read from the socket hands it over; gives the number of bytes
// taken. `ec` is need_more when the parser waits for more. In a chunked body, a chunk-size line or
// a trailer section still incomplete beyond its bound is refused there (as a bad chunk extension,
// 400, or as a header over the limit, 431), so a connection never holds more of either.
std::size_t ParseBuffered(RequestParser& parser, std::string_view bytes,
                          boost::system::error_code& ec);

// The number of header fields once the head is parsed; the fields the parser adds after them come
// from the trailer section.
std::size_t HeadFieldCount(const RequestParser& parser);

// For a parsed head: the status that refuses the request before its body is read (431 for more
// than kFieldLimit fields; 505 for a version other than 1.0 and 1.1; 400 or 501 for its transfer
// codings; 400 for a missing, repeated or invalid Host field), or 0. A refused request's connection
// closes: where it ends is in doubt.
int HeadRefusal(const RequestParser& parser);

// For a parsed head: whether the client waits for "100 Continue" before it sends the body.
bool WantsContinue(const RequestParser& parser);

// For a whole request: the status that refuses its body (431 for a trailer section beyond its
// bounds), or 0.
int BodyRefusal(const RequestParser& parser, std::size_t head_fields);

// Fills `request` from a parsed one, its body moved out; the room its strings and field list
// already have is reused, so a connection's request value serves all its requests. Trailer fields
// (those after the first `head_fields`) are dropped: they never count as header fields. An
// HTTP/1.0 request with a Transfer-Encoding is framed faultily, so its connection closes after
// the answer.
void FillRequest(Request& request, ParsedRequest&& message, std::size_t head_fields);

// The status answered to a request the parser refused with `ec` (431, 413 or 400), or 0 when
// the failure is the network's or the client's close and nothing is answered.
int RefusalStatus(const boost::system::error_code& ec);

}  // namespace web

#pragma once
// The bridge between Beast's request parser and our Request: the parser's limits, the conversion,
// and the answer to a request the parser refused. Kept apart from the socket code so the same
// steps can be fed bytes in memory.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include "web/message.hpp"

namespace web {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The header and body limits every connection's parser gets.
void LimitRequestParser(RequestParser& parser);

// Fills `request` from a parsed one, its body moved out; the room its strings and field list
// already have is reused, so a connection's request value serves all its requests.
void FillRequest(Request& request,
                 boost::beast::http::request<boost::beast::http::string_body>&& message);

// The status answered to a request the parser refused with `ec` (431, 413 or 400), or 0 when
// the failure is the network's or the client's close and nothing is answered.
int RefusalStatus(const boost::system::error_code& ec);

}  // namespace web

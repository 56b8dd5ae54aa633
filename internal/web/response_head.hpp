#pragma once
// The wire form of an answer's head: status line, header fields, framing fields.

#include <string>

#include "web/message.hpp"

namespace web {

struct AnswerShape {
  bool send_body = true;       // false for HEAD and for statuses that carry no body
  bool content_length = true;  // false for 1xx, 204 and 304
};

AnswerShape ShapeOf(const Request& request, const Response& response);

// Status line and fields. The framing fields (Content-Length, Connection) are ours and replace any
// the handler set; Date is added; a missing Content-Type of a non-empty body is sniffed.
std::string WriteHead(const Request& request, const Response& response, AnswerShape shape,
                      bool close);
// The same, appended to `out`.
void AppendHead(std::string& out, const Request& request, const Response& response,
                AnswerShape shape, bool close);

}  // namespace web

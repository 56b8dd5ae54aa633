#pragma once
// The rules a request's head must pass before its body is read: the transfer codings that frame
// the body, and the Host field. A request that fails them is refused and its connection closed,
// since where it ends (and the next one begins) is in doubt.

#include <string_view>

namespace web {

// The status that refuses a Transfer-Encoding (every field's value, joined as one list): 400 when
// the list is empty or malformed, when its last coding is not "chunked" (the body's length cannot
// be known) or "chunked" comes twice; 501 when another coding, which we do not implement, comes
// before it; 0 for "chunked" alone. Coding names compare without regard to case.
int TransferCodingsRefusal(std::string_view codings);

// Whether a Host field value is a host, optionally with ":" and a port: an IP literal in square
// brackets, or a registered name or IPv4 address (unreserved characters, sub-delimiters and
// percent escapes); the port is digits. An empty value is valid (an authority without a host).
bool IsValidHost(std::string_view value);

}  // namespace web

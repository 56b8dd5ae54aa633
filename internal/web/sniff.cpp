/*
 * Guesses a Content-Type from the leading bytes of the content by tests in a fixed order, where
 * the first hit wins: the PNG signature, an HTML opening after white space, then a scan for binary
 * bytes. Content that passes all of them is called plain text. Each result views a string literal,
 * so it stays valid after the content is gone.
 */
#include "web/sniff.hpp"

#include <algorithm>
#include <array>

#include "web/message.hpp"

namespace web {
namespace {
// The sniffer looks at no more than this many leading bytes.
constexpr std::size_t kSniffLength = 512;
}  // namespace

std::string_view SniffContentType(std::string_view content) {
  const auto data = content.substr(0, kSniffLength);

  // Must be tested before the binary scan: the signature's 0x1a byte would otherwise give
  // "application/octet-stream".
  constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
  if (data.starts_with(kPng)) return "image/png";

  // Markup may follow leading white space; each tag must end in a blank or ">".
  const auto is_space = [](char c) {
    return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
  };
  std::size_t start = 0;
  while (start < data.size() && is_space(data[start])) ++start;
  const auto markup = data.substr(start);
  static constexpr std::array<std::string_view, 17> kHtmlOpenings{"<!DOCTYPE HTML",
                                                                  "<HTML",
                                                                  "<HEAD",
                                                                  "<SCRIPT",
                                                                  "<IFRAME",
                                                                  "<H1",
                                                                  "<DIV",
                                                                  "<FONT",
                                                                  "<TABLE",
                                                                  "<A",
                                                                  "<STYLE",
                                                                  "<TITLE",
                                                                  "<B",
                                                                  "<BODY",
                                                                  "<BR",
                                                                  "<P",
                                                                  "<!--"};
  for (const auto opening : kHtmlOpenings) {
    // Strictly longer, so that the terminator read next exists; a bare "<HTML" with nothing after
    // it is not taken as HTML. For "<br>", the entry "<B" fails on the terminator 'r', and "<BR"
    // then matches with '>'.
    if (markup.size() <= opening.size()) continue;
    const auto terminator = markup[opening.size()];
    if ((terminator == ' ' || terminator == '>') &&
        EqualsIgnoringCase(markup.substr(0, opening.size()), opening)) {
      return "text/html; charset=utf-8";
    }
  }

  const auto is_binary = [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as binary without
    // this cast.
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x08 || b == 0x0b || (b >= 0x0e && b <= 0x1a) || (b >= 0x1c && b <= 0x1f);
  };
  // Empty content has no binary byte and so ends up as plain text.
  if (std::any_of(data.begin(), data.end(), is_binary)) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace web

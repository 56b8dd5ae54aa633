// The static files' answers: Range, If-Range and the conditional header fields, with the method
// and the content drawn from the input.

#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/checks.hpp"
#include "web/static_content.hpp"

namespace {

using fuzzcheck::Require;
namespace http = web::http;

// Sun, 06 Nov 1994 08:49:37 GMT and a fraction, as a file time.
const web::FileTime kModified =
    web::FileTime(std::chrono::seconds(784111777)) + std::chrono::milliseconds(250);
// The quotes are part of the entity tag itself, as HTTP writes it.
const std::string kTag = "\"5e-14\"";

std::uint64_t Number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both halves are needed: ec catches empty text and overflow, while the end pointer catches
  // leftovers, as in "12x", where from_chars itself succeeds.
  Require(ec == std::errc() && end == text.data() + text.size(), "not a number", text);
  return value;
}

// "bytes a-b/size" with a <= b < size; gives a and b.
std::pair<std::uint64_t, std::uint64_t> CheckContentRange(std::string_view value,
                                                          std::uint64_t size) {
  Require(value.starts_with("bytes "), "Content-Range without its unit", value);
  // Positions below count from after the unit: "bytes 2-5/10" becomes "2-5/10", with the dash at 1
  // and the slash at 3, giving 2 and 5.
  value.remove_prefix(6);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  Require(dash != std::string_view::npos && slash != std::string_view::npos && dash < slash,
          "Content-Range malformed", value);
  const auto first = Number(value.substr(0, dash));
  const auto last = Number(value.substr(dash + 1, slash - dash - 1));
  Require(Number(value.substr(slash + 1)) == size, "Content-Range names another size", value);
  // Callers rely on this before they cut the content: with last < size, substr can't throw or come
  // up short. Empty content can satisfy no range.
  Require(first <= last && last < size, "Content-Range outside the content", value);
  return {first, last};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);

  http::request_header<> request;
  const int method = input.ConsumeIntegralInRange<int>(0, 2);
  request.method(method == 0 ? http::verb::get : method == 1 ? http::verb::head : http::verb::post);
  request.target("/swagger/file");
  constexpr http::field kFields[] = {
      http::field::range,         http::field::if_range,          http::field::if_match,
      http::field::if_none_match, http::field::if_modified_since, http::field::if_unmodified_since};
  const int count = input.ConsumeIntegralInRange<int>(0, 8);
  for (int i = 0; i < count; ++i) {
    const auto field =
        kFields[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kFields) - 1)];
    // insert adds a field and doesn't replace one of the same name, so a request can carry, say,
    // two Range fields.
    request.insert(field, input.ConsumeRandomLengthString(200));
  }
  const bool tagged = input.ConsumeBool();
  const std::string name = input.ConsumeBool() ? "app.css" : "blob";
  // Has to be the last draw, since it leaves nothing for the provider to give.
  const std::string content = input.ConsumeRemainingBytesAsString();

  const web::StaticFile file{name, content, kModified};
  const web::Answer answer = web::ServeContent(request, file, {tagged ? kTag : "", ""});
  const auto status = static_cast<int>(answer.status);
  Require(status == 200 || status == 206 || status == 304 || status == 412 || status == 416,
          "an unexpected status", std::to_string(status));
  for (const auto& field : answer.headers) {
    // A line break in a value would end the field early and let the rest be read as another one.
    Require(!fuzzcheck::HasLineBreak(field.value()), "a header value with a line break",
            field.value());
  }

  const bool head = request.method() == http::verb::head;
  const auto length = answer.headers.find(http::field::content_length);
  // Leaves before the Content-Length check, which therefore applies to 200, 206, 412 and 416 but
  // not to 304.
  if (status == 304) {
    Require(answer.Body().empty(), "a 304 with a body");
    return 0;
  }
  Require(length != answer.headers.end(), "no Content-Length");
  // For HEAD the length isn't compared with the body, because it describes the body a GET would
  // have received.
  if (head) {
    Require(answer.Body().empty(), "a HEAD answer with a body");
  } else {
    Require(Number(length->value()) == answer.Body().size(), "Content-Length is not the body's");
  }

  if (status == 200) {
    Require(head || answer.Body() == content, "a 200 without the whole content");
  } else if (status == 416) {
    Require(
        answer.headers[http::field::content_range] == "bytes */" + std::to_string(content.size()),
        "a 416 without the size");
  } else if (status == 206) {
    Require(request.method() == http::verb::get, "a 206 for a method other than GET");
    const auto type = answer.headers[http::field::content_type];
    if (type.starts_with("multipart/byteranges; boundary=")) {
      // Every part's bytes are the content's bytes at the part's range.
      const std::string boundary = "--" + std::string(type.substr(31));
      std::string_view body = answer.Body();
      std::size_t parts = 0;
      for (std::size_t at = body.find(boundary); at != std::string_view::npos;
           at = body.find(boundary, at + 1)) {
        const auto range_at = body.find("Content-Range: ", at);
        // The closing delimiter has no Content-Range after it, so the walk ends here without
        // counting it as a part.
        if (range_at == std::string_view::npos) break;
        const auto range_end = body.find("\r\n", range_at);
        // 15 is the length of "Content-Range: ", so only the field's value up to its line break is
        // passed on.
        const auto [first, last] = CheckContentRange(
            body.substr(range_at + 15, range_end - range_at - 15), content.size());
        // Skips the CRLF of this field and the CRLF of the blank line, which holds only if
        // Content-Range is the last field of the part's head.
        const auto bytes_at = range_end + 4;
        Require(body.substr(bytes_at, last - first + 1) ==
                    std::string_view(content).substr(first, last - first + 1),
                "a part's bytes are not the content's");
        // Moves to the last byte of the part, so content that happens to contain the boundary
        // isn't taken for a delimiter. For range 2-5 that is bytes_at + 3, and the next search
        // starts at bytes_at + 4.
        at = bytes_at + (last - first);
        ++parts;
      }
      Require(parts >= 2, "a multipart answer with fewer than two parts");
    } else {
      const auto [first, last] =
          CheckContentRange(answer.headers[http::field::content_range], content.size());
      // Both ends are inclusive, hence the + 1: 2-5 covers four bytes.
      Require(answer.Body() == std::string_view(content).substr(first, last - first + 1),
              "a 206 body that is not its range");
    }
  }
  return 0;
}

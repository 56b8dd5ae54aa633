#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "controllers/answer_cache.hpp"
#include "controllers/controllers.hpp"
#include "json/writer.hpp"
#include "unicode/utf8.hpp"

namespace controllers {
namespace {

// A code point that Unicode counts as white space.
bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// True when the text is empty after trimming white space at both ends, i.e. nothing but white
// space. What is not valid UTF-8 (an overlong blank included) is not white space.
bool IsBlank(std::string_view text) {
  while (!text.empty()) {
    const unicode::Decoded d = unicode::DecodeUtf8(text);
    if (d.length == 0 || !IsUnicodeSpace(d.c)) return false;
    text.remove_prefix(d.length);
  }
  return true;
}

// A JSON answer: the status first, the JSON content type unless one is set, then the body in one
// write. An encoding failure goes to the failure guard.
void AnswerJson(web::Context& c, int status, const error::Result<Body>& body) {
  c.Status(status);
  if (!c.Resp().headers.Has("Content-Type"))
    c.SetHeader("Content-Type", "application/json; charset=utf-8");
  if (!body) throw std::runtime_error(body.error().message);
  c.WriteShared(*body);
}

// The fixed bodies; made once, shared by every answer.
const Body& EmptyNameBody() {
  static const Body body = [] {
    auto text = std::make_shared<std::string>();
    json::AppendString(*text, "The name param is empty");
    return text;
  }();
  return body;
}

const Body& NullBody() {
  static const Body body = [] {
    auto text = std::make_shared<std::string>();
    json::AppendNull(*text);
    return text;
  }();
  return body;
}

}  // namespace

void Router(web::Engine& engine) {
  auto sensors = engine.Group("/sensors");
  sensors.GET("", GetControllers);
  sensors.GET("/:name", GetController);
}

void GetControllers(web::Context& c) {
  AnswerJson(c, 200, SensorsBody(getLimit(c)));
}

void GetController(web::Context& c) {
  const std::string_view name = c.Param("name");
  if (IsBlank(name)) {
    AnswerJson(c, 400, EmptyNameBody());
    return;
  }
  const auto body = SensorBody(name, getLimit(c));
  if (body && *body == nullptr) {
    AnswerJson(c, 404, NullBody());
    return;
  }
  AnswerJson(c, 200, body);
}

}  // namespace controllers

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "controllers/answer_cache.hpp"
#include "controllers/controllers.hpp"
#include "json/writer.hpp"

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
// space. A byte that is not part of valid UTF-8 is not white space.
bool IsBlank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    char32_t c = b0;
    std::size_t length = 1;
    if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < text.size()) {
      c = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF && i + 2 < text.size()) {
      c = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      length = 3;
    } else if (b0 >= 0x80) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    if (!IsUnicodeSpace(c)) return false;
    i += length;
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

#pragma once
// The API browser page: an HTML5 page that loads the Swagger UI application and points it at the
// API document.

#include <string>
#include <string_view>

namespace swaggerui {

std::string RenderPage(std::string_view doc_url, bool deep_linking);

// `text` as a double-quoted JavaScript string literal that is safe inside an HTML script element:
// nothing in it can end the script, open a comment or a tag, or end the string.
std::string JsStringLiteral(std::string_view text);

}  // namespace swaggerui

#include "swaggerui/page.hpp"

namespace swaggerui {
namespace {

constexpr std::string_view kHead = R"page(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <title>Swagger UI</title>
  <link rel="stylesheet" href="https://fonts.googleapis.com/css?family=Open+Sans:400,700|Source+Code+Pro:300,600|Titillium+Web:400,600,700">
  <link rel="stylesheet" href="./swagger-ui.css">
  <link rel="icon" type="image/png" href="./favicon-32x32.png" sizes="32x32">
  <link rel="icon" type="image/png" href="./favicon-16x16.png" sizes="16x16">
  <style>
    html { box-sizing: border-box; overflow-y: scroll; }
    *, *::before, *::after { box-sizing: inherit; }
    body { margin: 0; background-color: #fafafa; }
  </style>
</head>
<body>
  <!-- Icons the application refers to by id. -->
  <svg xmlns="http://www.w3.org/2000/svg" width="0" height="0" style="position: absolute" aria-hidden="true">
    <defs>
      <symbol id="unlocked" viewBox="0 0 20 20">
        <path d="M3 9h14v10H3z M6 9V6a4 4 0 0 1 7.75-1.4l-1.9.65A2 2 0 0 0 8 6v3z"/>
      </symbol>
      <symbol id="locked" viewBox="0 0 20 20">
        <path d="M3 9h14v10H3z M6 9V6a4 4 0 0 1 8 0v3h-2V6a2 2 0 0 0-4 0v3z"/>
      </symbol>
      <symbol id="close" viewBox="0 0 20 20">
        <path d="M4.3 2.9 10 8.6l5.7-5.7 1.4 1.4L11.4 10l5.7 5.7-1.4 1.4L10 11.4l-5.7 5.7-1.4-1.4L8.6 10 2.9 4.3z"/>
      </symbol>
      <symbol id="large-arrow" viewBox="0 0 20 20">
        <path d="M7 3l8 7-8 7-1.4-1.5L12.1 10 5.6 4.5z"/>
      </symbol>
      <symbol id="large-arrow-down" viewBox="0 0 20 20">
        <path d="M3 7l7 8 7-8-1.5-1.4L10 12.1 4.5 5.6z"/>
      </symbol>
      <symbol id="jump-to" viewBox="0 0 20 20">
        <path d="M4 4h5v2H6v8h8v-3h2v5H4z M11 3h6v6h-2V6.4l-5.3 5.3-1.4-1.4L13.6 5H11z"/>
      </symbol>
      <symbol id="expand" viewBox="0 0 20 20">
        <path d="M10 2l5 5-1.4 1.4L10 4.8 6.4 8.4 5 7z M10 18l-5-5 1.4-1.4 3.6 3.6 3.6-3.6L15 13z"/>
      </symbol>
    </defs>
  </svg>

  <div id="swagger-ui"></div>

  <script src="./swagger-ui-bundle.js" charset="utf-8"></script>
  <script src="./swagger-ui-standalone-preset.js" charset="utf-8"></script>
  <script>
    window.addEventListener("load", function () {
      window.ui = SwaggerUIBundle({
        url: )page";

constexpr std::string_view kMiddle = R"page(,
        dom_id: "#swagger-ui",
        validatorUrl: null,
        presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
        plugins: [SwaggerUIBundle.plugins.DownloadUrl],
        layout: "StandaloneLayout",
        deepLinking: )page";

constexpr std::string_view kTail = R"page(
      });
    });
  </script>
</body>
</html>
)page";

}  // namespace

std::string JsStringLiteral(std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  const auto unicode_escape = [&](std::string& out, unsigned code) {
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 0xf]);
  };
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Line and paragraph separators (E2 80 A8/A9) end a line in older script engines.
    if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      unicode_escape(out, static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      i += 2;
      continue;
    }
    switch (b) {
      case '<':
      case '>':
      case '&':
      case '"':
      case '\'':
      case '\\':
        unicode_escape(out, b);
        break;
      default:
        if (b < 0x20 || b == 0x7f) {
          unicode_escape(out, b);
        } else {
          out.push_back(text[i]);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string RenderPage(std::string_view doc_url, bool deep_linking) {
  std::string page;
  page.reserve(kHead.size() + kMiddle.size() + kTail.size() + doc_url.size() * 2 + 8);
  page.append(kHead).append(JsStringLiteral(doc_url));
  page.append(kMiddle).append(deep_linking ? "true" : "false").append(kTail);
  return page;
}

}  // namespace swaggerui

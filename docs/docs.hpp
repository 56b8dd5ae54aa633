#pragma once
// The API document: its Swagger 2.0 template, the variable part filled into it, and the provider
// that renders it. The provider registers itself in the document registry before main runs.

#include <string>
#include <string_view>
#include <vector>

#include "docs/template.hpp"
#include "swaggerui/registry.hpp"

namespace docs {

// The variable part of the document.
struct SwaggerInfo {
  std::string Version;
  std::string Host;
  std::string BasePath;
  std::vector<std::string> Schemes;
  std::string Title;
  std::string Description;
};

// The program's one info value, fixed at build time.
extern const SwaggerInfo swaggerInfo;

// The document template with its six actions.
extern const std::string_view docTemplate;

// The document provider.
struct s final : swaggerui::DocProvider {
  std::string ReadDoc() const override;
};

// The document rendered from `text` with `info`; `text` itself when it does not parse or run.
std::string RenderDoc(const SwaggerInfo& info, std::string_view text);

// The two template functions: compact JSON of a value, and a text made safe inside a JSON string
// that the template already quotes.
TemplateValue Marshal(const TemplateValue& value);
std::string Escape(std::string_view text);

}  // namespace docs

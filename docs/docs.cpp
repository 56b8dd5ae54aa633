#include "docs/docs.hpp"

#include <variant>

namespace docs {
namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start).append(to);
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

void AppendJsonString(std::string& out, std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (b < 0x20) {
          out.append("\\u00").push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xf]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

const s provider;

// The registry is filled during static initialisation, before the entry runs.
[[maybe_unused]] const bool registered = (swaggerui::Register("swagger", &provider), true);

}  // namespace

const SwaggerInfo swaggerInfo{};

// Layout: four blanks per level, "\n" between lines, no line feed at the end.
const std::string_view docTemplate = R"doc({
    "schemes": {{ marshal .Schemes }},
    "swagger": "2.0",
    "info": {
        "description": "{{escape .Description}}",
        "title": "{{.Title}}",
        "contact": {},
        "version": "{{.Version}}"
    },
    "host": "{{.Host}}",
    "basePath": "{{.BasePath}}",
    "paths": {
        "/sensors": {
            "get": {
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "summary": "Get all sensors",
                "responses": {
                    "200": {
                        "description": "OK",
                        "schema": {
                            "type": "object",
                            "additionalProperties": {
                                "$ref": "#/definitions/models.Sensor"
                            }
                        }
                    }
                }
            }
        },
        "/sensors/{name}": {
            "get": {
                "consumes": [
                    "application/json"
                ],
                "produces": [
                    "application/json"
                ],
                "summary": "Get a sensor by name",
                "parameters": [
                    {
                        "type": "string",
                        "description": "Name",
                        "name": "name",
                        "in": "path",
                        "required": true
                    }
                ],
                "responses": {
                    "200": {
                        "description": "OK",
                        "schema": {
                            "$ref": "#/definitions/models.Sensor"
                        }
                    },
                    "400": {
                        "description": "Bad Request",
                        "schema": {
                            "type": "string"
                        }
                    }
                }
            }
        }
    },
    "definitions": {
        "base.DeletedAt": {
            "type": "object",
            "properties": {
                "time": {
                    "type": "string"
                },
                "valid": {
                    "description": "Valid is true if Time is not NULL",
                    "type": "boolean"
                }
            }
        },
        "models.Record": {
            "type": "object",
            "properties": {
                "createdAt": {
                    "type": "string"
                },
                "deletedAt": {
                    "$ref": "#/definitions/base.DeletedAt"
                },
                "id": {
                    "type": "integer"
                },
                "updatedAt": {
                    "type": "string"
                },
                "value": {
                    "type": "string"
                }
            }
        },
        "models.Sensor": {
            "type": "object",
            "properties": {
                "name": {
                    "type": "string"
                },
                "records": {
                    "type": "array",
                    "items": {
                        "$ref": "#/definitions/models.Record"
                    }
                }
            }
        }
    }
})doc";

TemplateValue Marshal(const TemplateValue& value) {
  struct Encoder {
    std::string operator()(const std::string& text) const {
      std::string out;
      AppendJsonString(out, text);
      return out;
    }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const std::vector<std::string>& list) const {
      std::string out = "[";
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out.push_back(',');
        AppendJsonString(out, list[i]);
      }
      return out + "]";
    }
  };
  return std::visit(Encoder{}, value);
}

std::string Escape(std::string_view text) {
  std::string out(text);
  ReplaceAll(out, "\t", "\\t");
  ReplaceAll(out, "\"", "\\\"");
  ReplaceAll(out, "\\\\\"", "\\\\\\\"");
  return out;
}

std::string RenderDoc(const SwaggerInfo& info, std::string_view text) {
  auto description = info.Description;
  ReplaceAll(description, "\n", "\\n");

  TemplateFunctions functions{
      {"marshal",
       [](const TemplateValue& v) -> error::Result<TemplateValue> { return Marshal(v); }},
      {"escape", [](const TemplateValue& v) -> error::Result<TemplateValue> {
         const auto* s = std::get_if<std::string>(&v);
         if (s == nullptr) return error::Error{"escape takes a text"};
         return TemplateValue(Escape(*s));
       }}};
  const auto parsed = Template::Parse("swagger_info", text, std::move(functions));
  if (!parsed.ok()) return std::string(text);

  const TemplateData data{{"Version", info.Version},   {"Host", info.Host},
                          {"BasePath", info.BasePath}, {"Schemes", info.Schemes},
                          {"Title", info.Title},       {"Description", description}};
  auto rendered = parsed->Execute(data);
  if (!rendered.ok()) return std::string(text);
  return std::move(rendered).value();
}

std::string s::ReadDoc() const {
  return RenderDoc(swaggerInfo, docTemplate);
}

}  // namespace docs

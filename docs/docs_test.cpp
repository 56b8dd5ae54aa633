#include "docs/docs.hpp"

#include <gtest/gtest.h>

#include <boost/json/src.hpp>
#include <string>

#include "swaggerui/registry.hpp"

namespace docs {
namespace {

namespace json = boost::json;

// Writes a JSON value in the document's layout: four blanks per level, one member or element per
// line, ": " after names, {} and [] for empty ones. `compact` members go on one line.
void Pretty(std::string& out, const json::value& v, int depth, std::string_view compact_member) {
  const std::string indent(4 * (depth + 1), ' ');
  const std::string closing(4 * depth, ' ');
  if (v.is_object()) {
    const auto& object = v.get_object();
    if (object.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& member : object) {
      if (!first) out += ",\n";
      first = false;
      out += indent + json::serialize(json::string(member.key())) + ": ";
      if (member.key() == compact_member) {
        out += json::serialize(member.value());
      } else {
        Pretty(out, member.value(), depth + 1, compact_member);
      }
    }
    out += "\n" + closing + "}";
  } else if (v.is_array()) {
    const auto& array = v.get_array();
    if (array.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < array.size(); ++i) {
      if (i) out += ",\n";
      out += indent;
      Pretty(out, array[i], depth + 1, compact_member);
    }
    out += "\n" + closing + "]";
  } else {
    out += json::serialize(v);
  }
}

std::vector<std::string> Keys(const json::object& object) {
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  return keys;
}

using Keyset = std::vector<std::string>;

TEST(ReadDoc, IsTheFixedDocumentByteForByte) {
  EXPECT_EQ(docTemplate.size(), 3411u);
  const auto doc = s{}.ReadDoc();
  EXPECT_EQ(doc.size(), 3324u);
  EXPECT_TRUE(doc.starts_with("{\n    \"schemes\": [],\n    \"swagger\": \"2.0\",\n")) << doc;
  EXPECT_NE(doc.find("\n    \"host\": \"\",\n    \"basePath\": \"\",\n"), std::string::npos);
  EXPECT_EQ(doc.find('\r'), std::string::npos);
  EXPECT_TRUE(doc.ends_with("\n}"));

  // The layout is exactly the canonical pretty form of the parsed content.
  const auto parsed = json::parse(doc);
  std::string canonical;
  Pretty(canonical, parsed, 0, "schemes");
  EXPECT_EQ(doc, canonical);
}

TEST(ReadDoc, HoldsTheMembersInTheirOrder) {
  const auto doc = json::parse(s{}.ReadDoc()).as_object();
  EXPECT_EQ(Keys(doc),
            (Keyset{"schemes", "swagger", "info", "host", "basePath", "paths", "definitions"}));
  EXPECT_EQ(Keys(doc.at("info").as_object()),
            (Keyset{"description", "title", "contact", "version"}));
  EXPECT_TRUE(doc.at("info").at("contact").as_object().empty());

  const auto& paths = doc.at("paths").as_object();
  EXPECT_EQ(Keys(paths), (Keyset{"/sensors", "/sensors/{name}"}));
  const auto& all = paths.at("/sensors").at("get").as_object();
  EXPECT_EQ(Keys(all), (Keyset{"consumes", "produces", "summary", "responses"}));
  EXPECT_EQ(all.at("summary"), "Get all sensors");
  EXPECT_EQ(all.at("responses").at("200").at("schema"),
            json::parse(R"({"type":"object","additionalProperties":)"
                        R"({"$ref":"#/definitions/models.Sensor"}})"));
  const auto& one = paths.at("/sensors/{name}").at("get").as_object();
  EXPECT_EQ(Keys(one), (Keyset{"consumes", "produces", "summary", "parameters", "responses"}));
  EXPECT_EQ(one.at("parameters"),
            json::parse(R"([{"type":"string","description":"Name","name":"name","in":"path",)"
                        R"("required":true}])"));
  EXPECT_EQ(Keys(one.at("responses").as_object()), (Keyset{"200", "400"}));
  EXPECT_EQ(one.at("responses").at("400"),
            json::parse(R"({"description":"Bad Request","schema":{"type":"string"}})"));

  const auto& definitions = doc.at("definitions").as_object();
  EXPECT_EQ(Keys(definitions), (Keyset{"base.DeletedAt", "models.Record", "models.Sensor"}));
  EXPECT_EQ(Keys(definitions.at("models.Record").at("properties").as_object()),
            (Keyset{"createdAt", "deletedAt", "id", "updatedAt", "value"}));
  EXPECT_EQ(definitions.at("models.Record").at("properties").at("deletedAt"),
            json::parse(R"({"$ref":"#/definitions/base.DeletedAt"})"));
  EXPECT_EQ(definitions.at("base.DeletedAt").at("properties").at("valid"),
            json::parse(R"({"description":"Valid is true if Time is not NULL","type":"boolean"})"));
  EXPECT_EQ(definitions.at("models.Sensor").at("properties").at("records"),
            json::parse(R"({"type":"array","items":{"$ref":"#/definitions/models.Record"}})"));
}

TEST(ReadDoc, IsWhatTheRegistryGives) {
  const auto registered = swaggerui::ReadDoc();
  ASSERT_TRUE(registered.ok()) << registered.error().message;
  EXPECT_EQ(*registered, s{}.ReadDoc());
}

TEST(RenderDoc, EscapesTheDescriptionAndFillsTheTexts) {
  SwaggerInfo info;
  info.Description = "line one\nline\ttwo \"quoted\"";
  info.Title = "T";
  info.Version = "1.0";
  info.Host = "example.org:8080";
  info.BasePath = "/api";
  info.Schemes = {"http", "https"};
  const auto doc = RenderDoc(info, docTemplate);
  EXPECT_NE(doc.find(R"("description": "line one\nline\ttwo \"quoted\"",)"), std::string::npos)
      << doc;
  EXPECT_NE(doc.find(R"("schemes": ["http","https"],)"), std::string::npos);
  const auto parsed = json::parse(doc);
  EXPECT_EQ(parsed.at("info").at("description"), "line one\nline\ttwo \"quoted\"");
  EXPECT_EQ(parsed.at("info").at("title"), "T");
  EXPECT_EQ(parsed.at("info").at("version"), "1.0");
  EXPECT_EQ(parsed.at("host"), "example.org:8080");
  EXPECT_EQ(parsed.at("basePath"), "/api");
}

TEST(RenderDoc, GivesTheTemplateTextItselfWhenItCannotRender) {
  for (const std::string_view broken :
       {std::string_view("{ \"x\": \"{{.Title\" }"), std::string_view("{{ nosuch .Title }}"),
        std::string_view("{ {{.Missing}} }"), std::string_view("{{escape .Schemes}}")}) {
    EXPECT_EQ(RenderDoc(SwaggerInfo{}, broken), broken);
  }
}

struct EscapeCase {
  std::string in;
  std::string out;
};

class Escapes : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escapes, InThreePasses) {
  EXPECT_EQ(Escape(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, Escapes,
    testing::Values(EscapeCase{"", ""}, EscapeCase{"plain", "plain"}, EscapeCase{"a\tb", R"(a\tb)"},
                    EscapeCase{R"(say "hi")", R"(say \"hi\")"},
                    // A backslash already before a quote gets a second one, so it stays escaped.
                    EscapeCase{R"(a\"b)", R"(a\\\"b)"}, EscapeCase{R"(a\\"b)", R"(a\\\\"b)"},
                    EscapeCase{"\\n stays", "\\n stays"}));

TEST(Marshal, GivesCompactJson) {
  EXPECT_EQ(std::get<std::string>(Marshal(std::vector<std::string>{})), "[]");
  EXPECT_EQ(std::get<std::string>(Marshal(std::vector<std::string>{"a\"b", "c\\d\n\x01"})),
            R"(["a\"b","c\\d\n\u0001"])");
  EXPECT_EQ(std::get<std::string>(Marshal(std::string("x"))), R"("x")");
  EXPECT_EQ(std::get<std::string>(Marshal(true)), "true");
}

}  // namespace
}  // namespace docs

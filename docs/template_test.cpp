/*
 * Runs short template texts through the parser and the renderer and compares either the rendered
 * text or the exact error message. The function table goes to Parse and the data record to
 * Execute, which splits the failures: an unknown function shows up while parsing, a missing field
 * or a wrong value type only while executing. Two parameterized suites hold the tables of cases,
 * and two plain tests cover failures during execution and repeated use of one parsed template.
 */
#include "docs/template.hpp"

#include <gtest/gtest.h>

#include <string>

namespace docs {
namespace {

TemplateFunctions Functions() {
  // Takes only the text alternative of the value. For a list such as .Tags, get_if gives null and
  // the function's own error comes back, which the renderer is expected to prefix with the line
  // and "calling upper: ".
  return {{"upper",
           [](const TemplateValue& v) -> error::Result<TemplateValue> {
             const auto* s = std::get_if<std::string>(&v);
             if (s == nullptr) return error::Error{"upper takes a text"};
             std::string out = *s;
             // The inner cast matters: toupper is undefined for a negative value other than EOF,
             // which a plain char can hold for bytes from 0x80 up.
             for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return TemplateValue(out);
           }},
          {"fail", [](const TemplateValue&) -> error::Result<TemplateValue> {
             // Fails whatever it is given, so {{fail .Name}} parses well and breaks only when
             // executed.
             return error::Error{"always"};
           }}};
}

const TemplateData kData{
    {"Name", std::string("ada")}, {"Tags", std::vector<std::string>{"x", "y"}}, {"On", true}};

struct RenderCase {
  std::string text;
  std::string expected;
};

class Renders : public testing::TestWithParam<RenderCase> {};

TEST_P(Renders, Output) {
  const auto parsed = Template::Parse("t", GetParam().text, Functions());
  // ASSERT rather than EXPECT: it leaves the test here, before a failed result would be
  // dereferenced below.
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  const auto out = parsed->Execute(kData);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(*out, GetParam().expected);
}

// A single brace and a "}}" without an opener stay plain text. A line break inside an action only
// separates words, while one after it is kept, hence "ADA\nada".
INSTANTIATE_TEST_SUITE_P(Actions, Renders,
                         testing::Values(RenderCase{"", ""},
                                         RenderCase{"plain { text }", "plain { text }"},
                                         RenderCase{"hi {{.Name}}!", "hi ada!"},
                                         RenderCase{"{{ .Name }}{{.Name}}", "adaada"},
                                         RenderCase{"{{ upper .Name }}", "ADA"},
                                         RenderCase{"{{upper\n.Name}}\n{{.Name}}", "ADA\nada"},
                                         RenderCase{"{{.Tags}} {{.On}}", "[x y] true"},
                                         RenderCase{"a}}b", "a}}b"}));

struct FailCase {
  std::string text;
  std::string message;
};

class ParseFails : public testing::TestWithParam<FailCase> {};

TEST_P(ParseFails, WithItsLine) {
  const auto parsed = Template::Parse("t", GetParam().text, Functions());
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message, GetParam().message);
}

// The line in a message is where the action opens, counted from 1: "\n\n{{ nope" has two line
// breaks before it, so 3. A bad action is quoted as written, inner blanks included.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ParseFails,
    testing::Values(FailCase{"a\nb {{.Name", "template t:2: unclosed action"},
                    FailCase{"{{}}", "template t:1: bad action {{}}"},
                    FailCase{"{{Name}}", "template t:1: bad action {{Name}}"},
                    FailCase{"{{.}}", "template t:1: bad action {{.}}"},
                    FailCase{"{{.9}}", "template t:1: bad action {{.9}}"},
                    FailCase{"\n\n{{ nope .Name }}", "template t:3: function \"nope\" not defined"},
                    FailCase{"{{ upper .Name .Name }}",
                             "template t:1: bad action {{ upper .Name .Name }}"},
                    FailCase{"{{ upper }}", "template t:1: bad action {{ upper }}"}));

TEST(Template, ExecutionFailuresNameTheActionAndGiveNoPartialOutput) {
  const auto missing = Template::Parse("t", "ok {{.Name}}\n{{.Missing}}", Functions());
  ASSERT_TRUE(missing.ok());
  const auto out = missing->Execute(kData);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message, "template t:2: no field Missing");

  const auto wrong_type = Template::Parse("t", "{{upper .Tags}}", Functions());
  ASSERT_TRUE(wrong_type.ok());
  const auto typed = wrong_type->Execute(kData);
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().message, "template t:1: calling upper: upper takes a text");

  const auto failing = Template::Parse("t", "{{fail .Name}}", Functions());
  ASSERT_TRUE(failing.ok());
  EXPECT_FALSE(failing->Execute(kData).ok());
}

TEST(Template, ExecutesAgainAndAgainWithDifferentData) {
  const auto parsed = Template::Parse("t", "<{{.Name}}>", Functions());
  ASSERT_TRUE(parsed.ok());
  // Both runs use the same parsed object, so the second result must show no trace of the first
  // record.
  EXPECT_EQ(*parsed->Execute(kData), "<ada>");
  EXPECT_EQ(*parsed->Execute({{"Name", std::string("bob")}}), "<bob>");
}

}  // namespace
}  // namespace docs

#include "swaggerui/page.hpp"

#include <gtest/gtest.h>

#include <string>

namespace swaggerui {
namespace {

TEST(RenderPage, PointsTheApplicationAtTheDocument) {
  const auto page = RenderPage("http://127.0.0.1:8080/swagger/doc.json", true);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
  EXPECT_NE(page.find("<title>Swagger UI</title>"), std::string::npos);
  EXPECT_NE(page.find("url: \"http://127.0.0.1:8080/swagger/doc.json\","), std::string::npos);
  EXPECT_NE(page.find("deepLinking: true\n"), std::string::npos);
  EXPECT_NE(page.find("validatorUrl: null"), std::string::npos);
  EXPECT_NE(page.find("layout: \"StandaloneLayout\""), std::string::npos);
  EXPECT_NE(page.find("window.ui = SwaggerUIBundle({"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"swagger-ui\"></div>"), std::string::npos);
  EXPECT_EQ(RenderPage("doc.json", false).find("deepLinking: true"), std::string::npos);
  EXPECT_NE(RenderPage("doc.json", false).find("deepLinking: false\n"), std::string::npos);
}

TEST(RenderPage, RefersToItsFilesRelatively) {
  const auto page = RenderPage("doc.json", true);
  for (const auto* reference :
       {"href=\"./swagger-ui.css\"", "href=\"./favicon-32x32.png\" sizes=\"32x32\"",
        "href=\"./favicon-16x16.png\" sizes=\"16x16\"", "src=\"./swagger-ui-bundle.js\"",
        "src=\"./swagger-ui-standalone-preset.js\""}) {
    EXPECT_NE(page.find(reference), std::string::npos) << reference;
  }
}

TEST(RenderPage, HoldsTheIconSprite) {
  const auto page = RenderPage("doc.json", true);
  for (const auto* id :
       {"unlocked", "locked", "close", "large-arrow", "large-arrow-down", "jump-to", "expand"}) {
    EXPECT_NE(page.find("<symbol id=\"" + std::string(id) + "\" viewBox=\"0 0 20 20\">"),
              std::string::npos)
        << id;
  }
}

struct LiteralCase {
  std::string in;
  std::string out;
};

class JsLiteral : public testing::TestWithParam<LiteralCase> {};

TEST_P(JsLiteral, IsSafeInAScriptElement) {
  EXPECT_EQ(JsStringLiteral(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, JsLiteral,
    testing::Values(
        LiteralCase{"", R"("")"},
        LiteralCase{"http://:8080/swagger/doc.json", R"("http://:8080/swagger/doc.json")"},
        LiteralCase{"</script><script>alert(1)</script>",
                    R"("\u003C/script\u003E\u003Cscript\u003Ealert(1)\u003C/script\u003E")"},
        LiteralCase{"<!--", R"("\u003C!--")"},
        LiteralCase{R"(a"b'c\d&e)", R"("a\u0022b\u0027c\u005Cd\u0026e")"},
        LiteralCase{"l1\nl2\rl3\x01", R"("l1\u000Al2\u000Dl3\u0001")"},
        LiteralCase{"x\xe2\x80\xa8y\xe2\x80\xa9z", R"("x\u2028y\u2029z")"},
        LiteralCase{"gr\xc3\xbc\xc3\x9f\xe2\x80\xa0", "\"gr\xc3\xbc\xc3\x9f\xe2\x80\xa0\""}));

TEST(RenderPage, AHostileUrlCannotLeaveTheScript) {
  const auto page = RenderPage("\"</script><img src=x onerror=alert(1)>", true);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("</script><"), std::string::npos);
}

}  // namespace
}  // namespace swaggerui

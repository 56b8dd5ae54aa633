#include "swaggerui/handler.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "docs/docs.hpp"
#include "swaggerui/dist_files.hpp"
#include "web/url.hpp"

namespace swaggerui {
namespace {

namespace http = web::http;

const HandlerConfig kConfig{"http://127.0.0.1:8080/swagger/doc.json", true};

// The path of a target with its percent escapes resolved, as the router hands it on.
std::string DecodedPath(std::string_view target) {
  target = web::OriginForm(target);
  const auto path = target.substr(0, target.find('?'));
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(path.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(path[i]);
    }
  }
  return out;
}

web::Answer Get(std::string_view target,
                std::vector<std::pair<http::field, std::string>> fields = {},
                const HandlerConfig& config = kConfig, const Sources& sources = DefaultSources()) {
  http::request_header<> request;
  request.method(http::verb::get);
  request.target(target);
  for (const auto& [name, value] : fields) request.insert(name, value);
  return ServeBrowser(config, request, DecodedPath(target), sources);
}

std::string Header(const web::Answer& a, http::field f) {
  return std::string(a.headers[f]);
}

std::string_view Dist(std::string_view name) {
  const auto* file = FindDistFile(name);
  EXPECT_NE(file, nullptr) << name;
  return file ? file->bytes : std::string_view();
}

TEST(ServeBrowser, AnswersTheDocument) {
  const auto a = Get("/swagger/doc.json");
  EXPECT_EQ(a.status, http::status::ok);
  EXPECT_EQ(Header(a, http::field::content_type), "application/json");
  EXPECT_EQ(a.Body().size(), 3324u);
  EXPECT_EQ(a.Body(), docs::s{}.ReadDoc());
  EXPECT_TRUE(a.Body().starts_with("{\n    \"schemes\": [],\n"));
}

TEST(ServeBrowser, WithoutAProviderTheDocumentIsAnEmpty500) {
  auto sources = DefaultSources();
  sources.read_doc = []() -> error::Result<std::string> { return error::Error{"none"}; };
  const auto a = Get("/swagger/doc.json", {}, kConfig, sources);
  EXPECT_EQ(a.status, http::status::internal_server_error);
  EXPECT_EQ(Header(a, http::field::content_type), "application/json");
  EXPECT_EQ(a.Body(), "");
}

TEST(ServeBrowser, AnswersThePageWithTheDocumentUrl) {
  const auto a = Get("/swagger/index.html");
  EXPECT_EQ(a.status, http::status::ok);
  EXPECT_EQ(Header(a, http::field::content_type), "text/html; charset=utf-8");
  EXPECT_NE(a.Body().find("url: \"http://127.0.0.1:8080/swagger/doc.json\","), std::string::npos);
  EXPECT_NE(a.Body().find("deepLinking: true"), std::string::npos);

  const auto no_host = Get("/swagger/index.html", {}, {"http://:8080/swagger/doc.json", true});
  EXPECT_NE(no_host.Body().find("url: \"http://:8080/swagger/doc.json\","), std::string::npos);

  const auto defaults = Get("/swagger/index.html", {}, HandlerConfig{});
  EXPECT_NE(defaults.Body().find("url: \"doc.json\","), std::string::npos);
}

struct NameCase {
  std::string target;
  http::status status;
  std::string content_type;
  std::string body_of;  // "doc", "page", a distribution file's name, or the literal body
};

class Names : public testing::TestWithParam<NameCase> {};

TEST_P(Names, PickTheAnswer) {
  const auto& c = GetParam();
  const auto a = Get(c.target);
  EXPECT_EQ(a.status, c.status);
  EXPECT_EQ(Header(a, http::field::content_type), c.content_type);
  if (c.body_of == "doc") {
    EXPECT_EQ(a.Body(), docs::s{}.ReadDoc());
  } else if (c.body_of == "page") {
    EXPECT_TRUE(a.Body().starts_with("<!DOCTYPE html>"));
  } else if (FindDistFile(c.body_of) != nullptr) {
    EXPECT_TRUE(a.Body() == Dist(c.body_of)) << "not the bytes of " << c.body_of;
  } else {
    EXPECT_EQ(a.Body(), c.body_of);
  }
}

const std::string kCss = "text/css; charset=utf-8";
const std::string kJs = "application/javascript";
const std::string kHtml = "text/html; charset=utf-8";
const std::string kText = "text/plain; charset=utf-8";
constexpr auto kOk = http::status::ok;
constexpr auto kNotFound = http::status::not_found;

INSTANTIATE_TEST_SUITE_P(
    Table, Names,
    testing::Values(
        NameCase{"/swagger/", kNotFound, kText, "404 page not found"},
        NameCase{"/swagger/swagger-ui-es-bundle.js", kNotFound, kText, "404 page not found"},
        NameCase{"/swagger/index.htm", kNotFound, kText, "404 page not found"},
        NameCase{"/swagger/any/thing/doc.json", kOk, "application/json", "doc"},
        // The name that begins latest wins, query included.
        NameCase{"/swagger/swagger-ui.css?v=doc.json", kOk, "application/json", "doc"},
        NameCase{"/swagger/doc.json?x=index.html", kOk, kHtml, "page"},
        NameCase{"/swagger/swagger-ui.css", kOk, kCss, "swagger-ui.css"},
        NameCase{"/swagger/swagger-ui.css.map", kOk, kCss, "swagger-ui.css.map"},
        NameCase{"/swagger/swagger-ui.js", kOk, kJs, "swagger-ui.js"},
        NameCase{"/swagger/swagger-ui.js.map", kOk, kJs, "swagger-ui.js.map"},
        NameCase{"/swagger/swagger-ui-bundle.js", kOk, kJs, "swagger-ui-bundle.js"},
        NameCase{"/swagger/swagger-ui-bundle.js.map", kOk, kJs, "swagger-ui-bundle.js.map"},
        NameCase{"/swagger/swagger-ui-standalone-preset.js", kOk, kJs,
                 "swagger-ui-standalone-preset.js"},
        NameCase{"/swagger/swagger-ui-standalone-preset.js.map", kOk, kJs,
                 "swagger-ui-standalone-preset.js.map"},
        NameCase{"/swagger/favicon-16x16.png", kOk, "image/png", "favicon-16x16.png"},
        NameCase{"/swagger/favicon-32x32.png", kOk, "image/png", "favicon-32x32.png"},
        NameCase{"/swagger/oauth2-redirect.html", kOk, kHtml, "oauth2-redirect.html"},
        // The prefix is whatever comes before the name; the rest names the file.
        NameCase{"/swagger/sub/dir/swagger-ui.css", kOk, kCss, "swagger-ui.css"},
        NameCase{"/swagger/swagger-ui.css?cache=1", kOk, kCss, "swagger-ui.css"},
        NameCase{"/swagger/a/../swagger-ui.css", kOk, kCss, "swagger-ui.css"},
        // Dot segments reach every file of the set; the type is the recognised name's.
        NameCase{"/swagger/swagger-ui.css/../swagger-ui-es-bundle.js", kOk, kCss,
                 "swagger-ui-es-bundle.js"},
        NameCase{"/swagger/swagger-ui.css/../swagger-ui-es-bundle.js.map", kOk, kCss,
                 "swagger-ui-es-bundle.js.map"},
        NameCase{"/swagger/swagger-ui.js/../swagger-ui-es-bundle-core.js", kOk, kJs,
                 "swagger-ui-es-bundle-core.js"},
        NameCase{"/swagger/swagger-ui.css/./../swagger-ui-es-bundle-core.js.map", kOk, kCss,
                 "swagger-ui-es-bundle-core.js.map"},
        NameCase{"/swagger/swagger-ui.css/../ind%65x.html", kOk, kCss, "index.html"},
        NameCase{"/swagger/swagger-ui.css/../package.json", kNotFound, kText, "Not Found"},
        NameCase{"/swagger/x?swagger-ui.css", kNotFound, kText, "Not Found"},
        NameCase{"/swagger/%2e%2e/swagger-ui.css", kNotFound, kText, "Not Found"},
        NameCase{"/swagger/swagger-ui.css/extra", kNotFound, kText, "Not Found"},
        NameCase{"/swagger/swagger-ui.cssx", kNotFound, kText, "Not Found"},
        NameCase{"/swagger/swagger-ui.css%2F..", http::status::method_not_allowed, kText,
                 "Method Not Allowed"},
        // An absolute-form target counts from its path on: the scheme and host pick nothing.
        NameCase{"http://h/swagger/favicon-16x16.png", kOk, "image/png", "favicon-16x16.png"},
        NameCase{"HTTPS://h:8080/swagger/swagger-ui.css?v=1", kOk, kCss, "swagger-ui.css"},
        NameCase{"http://h/swagger/oauth2-redirect.html", kOk, kHtml, "oauth2-redirect.html"},
        NameCase{"http://doc.json/swagger/", kNotFound, kText, "404 page not found"},
        NameCase{"http://h/swagger/index.html", kOk, kHtml, "page"}),
    [](const auto& param_info) {
      std::string label;
      for (const char c : param_info.param.target)
        label.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
      return label + "_" + std::to_string(param_info.index);
    });

TEST(ServeBrowser, FilesCarryValidatorsAndRevalidate) {
  const auto a = Get("/swagger/swagger-ui.css");
  const auto etag = Header(a, http::field::etag);
  const auto* file = FindDistFile("swagger-ui.css");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(etag, FileEntityTag(*file));
  EXPECT_TRUE(std::regex_match(etag, std::regex("\"[0-9a-f]+23135\""))) << etag;  // 143669 bytes
  EXPECT_FALSE(Header(a, http::field::last_modified).empty());
  EXPECT_EQ(Header(a, http::field::accept_ranges), "bytes");
  EXPECT_EQ(Header(a, http::field::content_length), std::to_string(file->bytes.size()));

  const auto again = Get("/swagger/swagger-ui.css", {{http::field::if_none_match, etag}});
  EXPECT_EQ(again.status, http::status::not_modified);
  EXPECT_EQ(again.Body(), "");
  const auto by_date =
      Get("/swagger/swagger-ui.css",
          {{http::field::if_modified_since, Header(a, http::field::last_modified)}});
  EXPECT_EQ(by_date.status, http::status::not_modified);
  const auto changed = Get("/swagger/swagger-ui.css", {{http::field::if_match, "\"other\""}});
  EXPECT_EQ(changed.status, http::status::precondition_failed);
}

TEST(FileEntityTag, IsTimeThenSizeInHex) {
  const web::StaticFile file{"x", std::string_view("0123456789abcdefg"),
                             web::FileTime{std::chrono::nanoseconds{0x16a8f2c3b4d5e6f7}}};
  EXPECT_EQ(FileEntityTag(file), "\"16a8f2c3b4d5e6f711\"");
}

TEST(ServeBrowser, ServesOneRange) {
  const auto a = Get("/swagger/swagger-ui.css", {{http::field::range, "bytes=0-99"}});
  EXPECT_EQ(a.status, http::status::partial_content);
  EXPECT_EQ(Header(a, http::field::content_range), "bytes 0-99/143669");
  EXPECT_EQ(Header(a, http::field::content_type), kCss);
  EXPECT_EQ(a.Body(), Dist("swagger-ui.css").substr(0, 100));
}

TEST(ServeBrowser, ServesTwoRangesAsMultipart) {
  const auto a = Get("/swagger/favicon-16x16.png", {{http::field::range, "bytes=0-7,-4"}});
  EXPECT_EQ(a.status, http::status::partial_content);
  const auto type = Header(a, http::field::content_type);
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  const auto boundary = type.substr(type.find('=') + 1);
  const auto png = Dist("favicon-16x16.png");
  const auto size = std::to_string(png.size());
  const auto last = std::to_string(png.size() - 4) + "-" + std::to_string(png.size() - 1);
  EXPECT_EQ(a.Body(), "--" + boundary + "\r\nContent-Type: image/png\r\nContent-Range: bytes 0-7/" +
                          size + "\r\n\r\n" + std::string(png.substr(0, 8)) + "\r\n--" + boundary +
                          "\r\nContent-Type: image/png\r\nContent-Range: bytes " + last + "/" +
                          size + "\r\n\r\n" + std::string(png.substr(png.size() - 4)) + "\r\n--" +
                          boundary + "--\r\n");
}

TEST(ServeBrowser, RefusesAnUnsatisfiableRange) {
  const auto a = Get("/swagger/swagger-ui.js", {{http::field::range, "bytes=99999999-"}});
  EXPECT_EQ(a.status, http::status::range_not_satisfiable);
  EXPECT_EQ(Header(a, http::field::content_range),
            "bytes */" + std::to_string(Dist("swagger-ui.js").size()));
}

}  // namespace
}  // namespace swaggerui

#include "swaggerui/dist_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace swaggerui {
namespace {

std::string ReadDistributionFile(const std::string& name) {
  std::ifstream in(std::string(TAVRIX_SWAGGER_UI_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DistFiles, AreTheDistributionsBytes) {
  const std::set<std::string> expected{"favicon-16x16.png",
                                       "favicon-32x32.png",
                                       "oauth2-redirect.html",
                                       "swagger-ui.css",
                                       "swagger-ui.css.map",
                                       "swagger-ui.js",
                                       "swagger-ui.js.map",
                                       "swagger-ui-bundle.js",
                                       "swagger-ui-bundle.js.map",
                                       "swagger-ui-standalone-preset.js",
                                       "swagger-ui-standalone-preset.js.map",
                                       "index.html",
                                       "swagger-ui-es-bundle.js",
                                       "swagger-ui-es-bundle.js.map",
                                       "swagger-ui-es-bundle-core.js",
                                       "swagger-ui-es-bundle-core.js.map"};
  std::set<std::string> names;
  for (const auto& file : DistFiles()) {
    names.emplace(file.name);
    const auto original = ReadDistributionFile(std::string(file.name));
    EXPECT_FALSE(original.empty()) << file.name;
    EXPECT_TRUE(file.bytes == original)
        << file.name << ": " << file.bytes.size() << " bytes, not " << original.size();
  }
  EXPECT_EQ(names, expected);
}

TEST(DistFiles, WereAllStoredAtStart) {
  const auto files = DistFiles();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) EXPECT_EQ(file.modified, files.front().modified) << file.name;
  EXPECT_LE(files.front().modified, std::chrono::system_clock::now());
}

TEST(DistFiles, FindsByExactName) {
  ASSERT_NE(FindDistFile("swagger-ui.css"), nullptr);
  EXPECT_EQ(FindDistFile("swagger-ui.css")->name, "swagger-ui.css");
  ASSERT_NE(FindDistFile("swagger-ui-es-bundle.js"), nullptr);
  EXPECT_EQ(FindDistFile("swagger-ui-es-bundle.js")->name, "swagger-ui-es-bundle.js");
  EXPECT_EQ(FindDistFile("package.json"), nullptr);
  EXPECT_EQ(FindDistFile("/swagger-ui.css"), nullptr);
  EXPECT_EQ(FindDistFile(""), nullptr);
}

}  // namespace
}  // namespace swaggerui

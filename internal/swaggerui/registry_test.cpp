#include "swaggerui/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log.hpp"

namespace swaggerui {
namespace {

struct ExitCalled {
  int status;
};

class FixedDoc : public DocProvider {
 public:
  explicit FixedDoc(std::string text) : text_(std::move(text)) {}
  std::string ReadDoc() const override { return text_; }

 private:
  std::string text_;
};

// The slot is process-wide and fills once, so the whole life of the registry is one test.
TEST(Registry, FillsOnceAndStopsTheProgramOnMisuse) {
  std::vector<std::string> entries;
  logging::SetSinkForTesting([&](std::string_view entry) { entries.emplace_back(entry); });
  logging::SetExitForTesting([](int status) { throw ExitCalled{status}; });

  const auto empty = ReadDoc();
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "no document provider is registered");

  try {
    Register("swagger", nullptr);
    ADD_FAILURE() << "registering no provider went on";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_FALSE(ReadDoc().ok());

  static const FixedDoc first("{\"first\":1}");
  Register("swagger", &first);
  ASSERT_TRUE(ReadDoc().ok());
  EXPECT_EQ(*ReadDoc(), "{\"first\":1}");

  static const FixedDoc second("{\"second\":2}");
  try {
    Register("other", &second);
    ADD_FAILURE() << "a second registration went on";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(*ReadDoc(), "{\"first\":1}");

  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].find("no document provider"), std::string::npos) << entries[0];
  EXPECT_NE(entries[1].find("already registered as swagger"), std::string::npos) << entries[1];

  logging::SetSinkForTesting(nullptr);
  logging::SetExitForTesting(nullptr);
}

}  // namespace
}  // namespace swaggerui

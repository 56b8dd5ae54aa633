// Names nothing of the docs package: the provider must still be registered before main runs, as it
// is in the program, which only links the package.
#include <gtest/gtest.h>

#include "swaggerui/registry.hpp"

namespace {

TEST(Registration, HappensBeforeMainWithoutAnyReference) {
  const auto doc = swaggerui::ReadDoc();
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  EXPECT_EQ(doc->size(), 3324u);
}

}  // namespace

#include "error/error.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

error::Result<int> Half(int n) {
  if (n % 2 != 0) return error::Error{"odd"};
  return n / 2;
}

TEST(Result, HoldsValueOrErrorNeverBoth) {
  auto even = Half(8);
  ASSERT_TRUE(even.ok());
  EXPECT_EQ(*even, 4);

  auto odd = Half(3);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().message, "odd");
}

TEST(Result, MovesOutMoveOnlyValues) {
  error::Result<std::unique_ptr<int>> r(std::make_unique<int>(7));
  std::unique_ptr<int> taken = std::move(r).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);
}

TEST(Status, DefaultIsSuccess) {
  error::Status fine;
  EXPECT_TRUE(fine.ok());
  error::Status failed(error::Error{"Serial port busy"});
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "Serial port busy");
}

}  // namespace

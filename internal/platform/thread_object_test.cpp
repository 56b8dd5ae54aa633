#include "platform/thread_object.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

std::atomic<int> g_destroyed{0};

struct Counted {
  std::string text = "made";
  ~Counted() { ++g_destroyed; }
};
struct OtherUse {};

TEST(ThreadObject, OnePerThreadAndTagDestroyedWhenItsThreadEnds) {
  g_destroyed = 0;
  Counted* mine = &platform::ThreadObject<Counted>();
  EXPECT_EQ(&platform::ThreadObject<Counted>(), mine);
  Counted* other_use = &platform::ThreadObject<Counted, OtherUse>();
  EXPECT_NE(other_use, mine);

  Counted* theirs = nullptr;
  std::thread([&] {
    theirs = &platform::ThreadObject<Counted>();
    theirs->text += " and used";
    platform::ThreadObject<Counted, OtherUse>();
  }).join();
  EXPECT_NE(theirs, mine);
  // Both of the ended thread's objects are gone, this thread's are still here.
  EXPECT_EQ(g_destroyed.load(), 2);
  EXPECT_EQ(mine->text, "made");
}

}  // namespace

#include "tasks/start.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tasks {
namespace {

TEST(Start, RunsTheBodyOnAThreadOfItsOwn) {
  std::mutex mutex;
  std::condition_variable done;
  std::thread::id ran_on;  // guarded by mutex
  auto started = Start([&](std::stop_token) {
    std::lock_guard lock(mutex);
    ran_on = std::this_thread::get_id();
    done.notify_all();
  });
  ASSERT_TRUE(started) << started.error().message;
  std::unique_lock lock(mutex);
  ASSERT_TRUE(
      done.wait_for(lock, std::chrono::seconds(10), [&] { return ran_on != std::thread::id(); }));
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(ran_on, started->get_id());
}

}  // namespace
}  // namespace tasks

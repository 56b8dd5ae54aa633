#include <condition_variable>
#include <mutex>

#include "db/rw_lock_monitor.hpp"

namespace db {

struct LockMonitor::Native {
  std::mutex mutex;
  std::condition_variable readers;
  std::condition_variable writers;
};

LockMonitor::LockMonitor() : native_(std::make_unique<Native>()) {}
LockMonitor::~LockMonitor() = default;

void LockMonitor::Enter() {
  native_->mutex.lock();
}

void LockMonitor::Leave() {
  native_->mutex.unlock();
}

namespace {
// Waits on `cv` with `mutex` already held by the caller, and leaves it held.
void WaitHeld(std::condition_variable& cv, std::mutex& mutex) {
  std::unique_lock guard(mutex, std::adopt_lock);
  cv.wait(guard);
  guard.release();
}
}  // namespace

void LockMonitor::WaitAsReader() {
  WaitHeld(native_->readers, native_->mutex);
}

void LockMonitor::WaitAsWriter() {
  WaitHeld(native_->writers, native_->mutex);
}

void LockMonitor::WakeOneWriter() {
  native_->writers.notify_one();
}

void LockMonitor::WakeAllReaders() {
  native_->readers.notify_all();
}

}  // namespace db

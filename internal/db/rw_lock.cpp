#include "db/rw_lock.hpp"

namespace db {

void WriterPreferringLock::lock() {
  std::unique_lock guard(mutex_);
  ++waiting_writers_;
  writer_may_enter_.wait(guard, [this] { return !writer_active_ && active_readers_ == 0; });
  --waiting_writers_;
  writer_active_ = true;
}

void WriterPreferringLock::unlock() {
  std::lock_guard guard(mutex_);
  writer_active_ = false;
  // Another waiting writer goes first; readers are woken only when no writer waits, so they do not
  // all wake just to find the lock promised to a writer.
  if (waiting_writers_ > 0) {
    writer_may_enter_.notify_one();
  } else {
    readers_may_enter_.notify_all();
  }
}

void WriterPreferringLock::lock_shared() {
  std::unique_lock guard(mutex_);
  ++waiting_readers_;
  readers_may_enter_.wait(guard, [this] { return !writer_active_ && waiting_writers_ == 0; });
  --waiting_readers_;
  ++active_readers_;
}

void WriterPreferringLock::unlock_shared() {
  std::lock_guard guard(mutex_);
  --active_readers_;
  if (active_readers_ == 0 && waiting_writers_ > 0) writer_may_enter_.notify_one();
}

std::size_t WriterPreferringLock::WaitingWriters() const {
  std::lock_guard guard(mutex_);
  return waiting_writers_;
}

std::size_t WriterPreferringLock::WaitingReaders() const {
  std::lock_guard guard(mutex_);
  return waiting_readers_;
}

}  // namespace db

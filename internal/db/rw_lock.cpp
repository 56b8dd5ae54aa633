#include "db/rw_lock.hpp"

namespace db {
namespace {

// Inside the monitor for one scope.
class Inside {
 public:
  explicit Inside(LockMonitor& monitor) : monitor_(monitor) { monitor_.Enter(); }
  ~Inside() { monitor_.Leave(); }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;

 private:
  LockMonitor& monitor_;
};

}  // namespace

void WriterPreferringLock::lock() {
  Inside inside(monitor_);
  ++waiting_writers_;
  while (writer_active_ || active_readers_ != 0) monitor_.WaitAsWriter();
  --waiting_writers_;
  writer_active_ = true;
}

void WriterPreferringLock::unlock() {
  Inside inside(monitor_);
  writer_active_ = false;
  // Another waiting writer goes first; readers are woken only when no writer waits, so they do not
  // all wake just to find the lock promised to a writer.
  if (waiting_writers_ > 0) {
    monitor_.WakeOneWriter();
  } else {
    monitor_.WakeAllReaders();
  }
}

void WriterPreferringLock::lock_shared() {
  Inside inside(monitor_);
  ++waiting_readers_;
  while (writer_active_ || waiting_writers_ != 0) monitor_.WaitAsReader();
  --waiting_readers_;
  ++active_readers_;
}

void WriterPreferringLock::unlock_shared() {
  Inside inside(monitor_);
  --active_readers_;
  if (active_readers_ == 0 && waiting_writers_ > 0) monitor_.WakeOneWriter();
}

std::size_t WriterPreferringLock::WaitingWriters() const {
  Inside inside(monitor_);
  return waiting_writers_;
}

std::size_t WriterPreferringLock::WaitingReaders() const {
  Inside inside(monitor_);
  return waiting_readers_;
}

}  // namespace db

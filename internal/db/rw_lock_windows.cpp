#include <windows.h>

#include "db/rw_lock_monitor.hpp"

namespace db {

// Win32's own slim lock and condition variables (kernel32, Windows Vista and later). The lock is
// only ever taken exclusively: the reader/writer rules live in WriterPreferringLock.
struct LockMonitor::Native {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE readers = CONDITION_VARIABLE_INIT;
  CONDITION_VARIABLE writers = CONDITION_VARIABLE_INIT;
};

LockMonitor::LockMonitor() : native_(std::make_unique<Native>()) {}
LockMonitor::~LockMonitor() = default;

void LockMonitor::Enter() {
  AcquireSRWLockExclusive(&native_->lock);
}

void LockMonitor::Leave() {
  ReleaseSRWLockExclusive(&native_->lock);
}

// Without a time-out the wait cannot fail; it returns holding the lock again, and the caller checks
// its condition anyway.
void LockMonitor::WaitAsReader() {
  SleepConditionVariableSRW(&native_->readers, &native_->lock, INFINITE, 0);
}

void LockMonitor::WaitAsWriter() {
  SleepConditionVariableSRW(&native_->writers, &native_->lock, INFINITE, 0);
}

void LockMonitor::WakeOneWriter() {
  WakeConditionVariable(&native_->writers);
}

void LockMonitor::WakeAllReaders() {
  WakeAllConditionVariable(&native_->readers);
}

}  // namespace db

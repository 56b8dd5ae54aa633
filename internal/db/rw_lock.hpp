#pragma once
// A reader/writer lock that lets no later reader overtake a waiting writer, so a steady stream of
// readers cannot keep the one writer out. std::shared_mutex gives no such promise (glibc prefers
// readers; Windows SRW locks promise no order), hence this small lock of our own, built on the
// platform's mutex and condition variables (rw_lock_monitor.hpp).

#include <cstddef>

#include "db/rw_lock_monitor.hpp"

namespace db {

class WriterPreferringLock {
 public:
  WriterPreferringLock() = default;
  WriterPreferringLock(const WriterPreferringLock&) = delete;
  WriterPreferringLock& operator=(const WriterPreferringLock&) = delete;

  // Write hold: waits until no reader and no writer holds the lock.
  void lock();
  void unlock();

  // Read hold: waits while a writer holds the lock or waits for it. A thread that holds a read hold
  // must not ask for another: with a writer waiting in between it would wait for itself.
  void lock_shared();
  void unlock_shared();

  // How many threads wait for a hold right now, for tests that must know a thread is blocked.
  std::size_t WaitingWriters() const;
  std::size_t WaitingReaders() const;

 private:
  mutable LockMonitor monitor_;  // guards every member below
  std::size_t active_readers_ = 0;
  std::size_t waiting_readers_ = 0;
  std::size_t waiting_writers_ = 0;
  bool writer_active_ = false;
};

}  // namespace db

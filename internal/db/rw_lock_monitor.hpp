#pragma once
// The mutex and the two condition variables that WriterPreferringLock is built on, made from the
// platform's own primitives: std::mutex and std::condition_variable on Linux; SRWLOCK and
// CONDITION_VARIABLE on Windows (there since Vista), not the condition variables of the thread
// library that std::condition_variable becomes under mingw-w64.

#include <memory>

namespace db {

class LockMonitor {
 public:
  LockMonitor();
  ~LockMonitor();
  LockMonitor(const LockMonitor&) = delete;
  LockMonitor& operator=(const LockMonitor&) = delete;

  void Enter();
  void Leave();
  // Inside only: leaves, sleeps until woken (or for no reason, as condition variables may), and
  // enters again. Callers check their condition in a loop.
  void WaitAsReader();
  void WaitAsWriter();
  // Inside only.
  void WakeOneWriter();
  void WakeAllReaders();

 private:
  struct Native;
  std::unique_ptr<Native> native_;  // made once, never replaced
};

}  // namespace db

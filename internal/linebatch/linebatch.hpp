#pragma once
// Standard-output lines held per thread and written together. A serving thread answers several
// requests between two waits for the network; writing their request-log lines with one call when
// it pauses spares a system call per request. Lines keep their order, and every held line is
// written before the process ends (see FlushAll).

#include <functional>
#include <string_view>

namespace linebatch {

// Writes `text` to standard output: at once, or, on a thread inside a Batching scope, with that
// thread's next flush.
void WriteOutput(std::string_view text);

// Writes what the calling thread holds, if anything. Called before the thread writes to standard
// error, so that a terminal showing both streams shows the thread's lines in the order they came.
void FlushThisThread();

// Writes what every thread holds: the process is about to end. From then on, what any thread
// writes goes out at once, so that the lines of answers given meanwhile are not held back either.
void FlushAll();

// While it lives, the standard-output lines of the thread that made it are held until Flush, or
// until they pass kMaxHeld bytes; its end flushes. One per thread at a time.
class Batching {
 public:
  Batching();
  Batching(const Batching&) = delete;
  Batching& operator=(const Batching&) = delete;
  ~Batching();

  // True when lines wait to be written.
  bool Holding() const;
  void Flush();
};

// Test seam: receives each write (a line, or a batch of them) instead of standard output, and
// holding starts again after a FlushAll. Set before any thread writes, reset after.
void SetWriterForTesting(std::function<void(std::string_view)> writer);

}  // namespace linebatch

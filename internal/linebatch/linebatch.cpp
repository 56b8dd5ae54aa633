#include "linebatch/linebatch.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/std_stream.hpp"

namespace linebatch {
namespace {

// The most a thread holds before it writes anyway, about a hundred lines: still one write per
// hundred requests for a server kept busy without a pause, while its lines appear within a
// millisecond or two, and a stop that ends the process at once (SIGTERM) loses few.
constexpr std::size_t kMaxHeld = 16 * 1024;
// A thread's buffer is kept up to this size between flushes; a larger one (long lines) is given
// back.
constexpr std::size_t kKeep = 2 * kMaxHeld;

struct Held {
  std::mutex mutex;  // guards `text`: its thread appends and flushes, FlushAll flushes from another
  std::string text;
};

struct Registry {
  std::mutex mutex;  // guards `held`
  std::vector<Held*> held;
  // Set by FlushAll: the process is ending, and what a thread writes after it goes out at once.
  // Seen by each thread under its own mutex, which FlushAll took after setting it.
  std::atomic<bool> ending{false};
  std::function<void(std::string_view)> writer;  // tests only: set while no thread writes
};

// Never destroyed: a thread may still flush while the process ends.
Registry& TheRegistry() {
  static Registry* const registry = new Registry;
  return *registry;
}

// The calling thread's held lines, while a Batching scope of it lives.
thread_local Held* t_held = nullptr;

void Emit(std::string_view text) {
  const Registry& registry = TheRegistry();
  if (registry.writer) {
    registry.writer(text);
  } else {
    platform::WriteStd(platform::StdStream::Output, text);
  }
}

// With held.mutex taken.
void WriteHeld(Held& held) {
  if (held.text.empty()) return;
  Emit(held.text);
  held.text.clear();
  if (held.text.capacity() > kKeep) std::string().swap(held.text);
}

}  // namespace

void WriteOutput(std::string_view text) {
  Held* const held = t_held;
  if (held == nullptr) {
    Emit(text);
    return;
  }
  const std::lock_guard lock(held->mutex);
  held->text.append(text);
  if (held->text.size() >= kMaxHeld || TheRegistry().ending.load(std::memory_order_relaxed))
    WriteHeld(*held);
}

void FlushThisThread() {
  if (Held* const held = t_held) {
    const std::lock_guard lock(held->mutex);
    WriteHeld(*held);
  }
}

void FlushAll() {
  Registry& registry = TheRegistry();
  registry.ending.store(true);
  const std::lock_guard lock(registry.mutex);
  for (Held* held : registry.held) {
    const std::lock_guard held_lock(held->mutex);
    WriteHeld(*held);
  }
}

Batching::Batching() {
  auto held = std::make_unique<Held>();
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  registry.held.push_back(held.get());
  t_held = held.release();
}

Batching::~Batching() {
  Held* const held = t_held;
  Flush();
  {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    std::erase(registry.held, held);
  }
  t_held = nullptr;
  delete held;
}

bool Batching::Holding() const {
  Held* const held = t_held;
  const std::lock_guard lock(held->mutex);
  return !held->text.empty();
}

void Batching::Flush() {
  FlushThisThread();
}

void SetWriterForTesting(std::function<void(std::string_view)> writer) {
  TheRegistry().ending.store(false);
  TheRegistry().writer = std::move(writer);
}

}  // namespace linebatch

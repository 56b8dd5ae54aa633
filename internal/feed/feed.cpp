#include "feed/feed.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace feed {
namespace {

struct Feed {
  std::atomic<bool> enabled{false};
  std::mutex mutex;           // guards everything below
  std::uint64_t answers = 0;  // stored answers so far: the next one's id is this plus 1
  std::uint64_t newest_seq = 0;
  DeviceState state = DeviceState::kStarting;
  std::deque<Event> held;  // the newest kHeldEvents events, oldest first
  std::uint64_t next_key = 0;
  std::map<std::uint64_t, std::function<void()>> wakes;  // by subscription
};

// Made on first use and never destroyed: the engine's thread may publish while the process ends.
Feed& Instance() {
  static Feed* const feed = new Feed();
  return *feed;
}

// Under the lock: holds the event and wakes every consumer.
void PushLocked(Feed& f, Event event) {
  event.seq = ++f.newest_seq;
  f.held.push_back(std::move(event));
  if (f.held.size() > kHeldEvents) f.held.pop_front();
  for (const auto& [key, wake] : f.wakes) wake();
}

// The readings the store's rings show as newest after the answer: by name, the later value of a
// name given twice.
std::vector<Reading> NewestReadings(const std::vector<std::string>& names,
                                    const std::vector<std::string>& values,
                                    const timefmt::TimePoint& t) {
  std::vector<Reading> readings;
  readings.reserve(names.size());
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    Reading r;
    r.name = names[i];
    r.record.CreatedAt = t;
    r.record.Value = values[i];
    readings.push_back(std::move(r));
  }
  // Stable: of equal names the later stays last, and is the one kept.
  std::stable_sort(readings.begin(), readings.end(),
                   [](const Reading& a, const Reading& b) { return a.name < b.name; });
  std::vector<Reading> unique;
  unique.reserve(readings.size());
  for (Reading& r : readings) {
    if (!unique.empty() && unique.back().name == r.name) {
      unique.back() = std::move(r);
    } else {
      unique.push_back(std::move(r));
    }
  }
  return unique;
}

}  // namespace

void Enable() {
  Instance().enabled.store(true, std::memory_order_release);
}

bool Enabled() {
  return Instance().enabled.load(std::memory_order_acquire);
}

void AnswerStored(const std::vector<std::string>& names, const std::vector<std::string>& values,
                  const timefmt::TimePoint& t) {
  Feed& f = Instance();
  if (!f.enabled.load(std::memory_order_acquire)) {
    std::lock_guard lock(f.mutex);
    ++f.answers;
    return;
  }
  // Copied before the lock is taken: the lock covers only the push and the wakes.
  auto answer = std::make_shared<StoredAnswer>();
  answer->readings = NewestReadings(names, values, t);
  std::lock_guard lock(f.mutex);
  answer->id = ++f.answers;
  Event event;
  event.answer = std::move(answer);
  event.state = f.state;
  PushLocked(f, std::move(event));
}

void DeviceStateIs(DeviceState state) {
  Feed& f = Instance();
  std::lock_guard lock(f.mutex);
  if (state == f.state) return;
  f.state = state;
  if (!f.enabled.load(std::memory_order_acquire)) return;
  Event event;
  event.state = state;
  PushLocked(f, std::move(event));
}

Subscription::Subscription(std::function<void()> wake) {
  Feed& f = Instance();
  std::lock_guard lock(f.mutex);
  key_ = f.next_key++;
  f.wakes.emplace(key_, std::move(wake));
}

Subscription::~Subscription() {
  Feed& f = Instance();
  std::lock_guard lock(f.mutex);
  f.wakes.erase(key_);
}

std::uint64_t Read(std::uint64_t after, std::vector<Event>& out) {
  Feed& f = Instance();
  std::lock_guard lock(f.mutex);
  if (after >= f.newest_seq) return 0;
  const std::uint64_t oldest_held = f.held.empty() ? f.newest_seq + 1 : f.held.front().seq;
  const std::uint64_t lost = oldest_held > after + 1 ? oldest_held - after - 1 : 0;
  for (const Event& e : f.held)
    if (e.seq > after) out.push_back(e);
  return lost;
}

DeviceState CurrentState() {
  Feed& f = Instance();
  std::lock_guard lock(f.mutex);
  return f.state;
}

std::uint64_t NewestSeq() {
  Feed& f = Instance();
  std::lock_guard lock(f.mutex);
  return f.newest_seq;
}

void ResetForTesting() {
  Feed& f = Instance();
  std::lock_guard lock(f.mutex);
  f.answers = 0;
  f.newest_seq = 0;
  f.state = DeviceState::kStarting;
  f.held.clear();
}

}  // namespace feed

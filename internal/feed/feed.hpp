#pragma once
// The feed of stored answers: what the request engine stored, told to consumers (the live view's
// event stream, a publisher to a message broker) in the order it happened, without the engine, the
// device code or the store knowing who listens.
//
// Threads and locks:
// - The producer is the request engine's thread, the store's only writer. It calls AnswerStored
//   after an answer's readings are in the store (its write hold released) and DeviceStateIs after
//   every exchange. Each call takes the feed's own lock for a push onto a bounded list and the
//   consumers' wake calls; it never encodes, never does I/O, and never waits for a consumer.
// - A consumer makes a Subscription with a wake function. Wake runs on the producer's thread under
//   the feed's lock, so it must return at once (post to the consumer's own thread, notify a
//   condition variable) and never call into the feed. The consumer then calls Read on its own
//   thread, as late as it likes: the feed holds the newest kHeldEvents events, and one that falls
//   further behind learns how many it lost.
// - The feed's lock guards the held events, the subscriptions and the current state. No lock of
//   the store is taken here.
// - With no consumer configured (Enable never called), AnswerStored only counts the answer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "models/record.hpp"
#include "monitoring/counters.hpp"
#include "timefmt/time_point.hpp"

namespace feed {

// The device's state, with the same meaning as the health answer's.
using DeviceState = monitoring::DeviceState;

// Events the feed holds for consumers that read late: a minute of polls at one a second, more
// than a consumer that keeps up ever sees at once.
inline constexpr std::size_t kHeldEvents = 64;

// One sensor's newest reading as a stored answer left it.
struct Reading {
  std::string name;
  models::Record record;
};

// One stored value answer.
struct StoredAnswer {
  std::uint64_t id = 0;           // counts stored answers from 1 since the process started
  std::vector<Reading> readings;  // one per sensor the answer named, by the names' bytes
};

// One thing the feed tells: a stored answer, or a change of the device's state.
struct Event {
  std::uint64_t seq = 0;                       // the event's place in the feed: 1, 2, ...
  std::shared_ptr<const StoredAnswer> answer;  // set for a stored answer, shared by all readers
  DeviceState state = DeviceState::kStarting;  // the state at this event (new for a change)
};

// ---- Producer side: the request engine's thread. ----

// Turns the feed on: called once at start, before the engine runs, when some consumer is
// configured. Before it, answers are counted but not kept.
void Enable();
bool Enabled();

// An answer's values were stored as the newest readings of `names`, all stamped `t`. A name given
// twice keeps its later value, as the store does.
void AnswerStored(const std::vector<std::string>& names, const std::vector<std::string>& values,
                  const timefmt::TimePoint& t);

// The state after an exchange; an event only when it differs from the last one told.
void DeviceStateIs(DeviceState state);

// ---- Consumer side: any thread. ----

class Subscription {
 public:
  // `wake` is called after every event from now on, as the header's notes say.
  explicit Subscription(std::function<void()> wake);
  // Once it returns, wake is not called again.
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 private:
  std::uint64_t key_;
};

// The held events after `after` (a seq; 0 for every held one), oldest first, appended to `out`.
// Gives how many events after `after` are no longer held: 0 unless the reader fell behind.
std::uint64_t Read(std::uint64_t after, std::vector<Event>& out);

// The device's state as last told, and the seq of the newest event (0 before any).
DeviceState CurrentState();
std::uint64_t NewestSeq();

// Forgets the events, the subscriptions' wakes stay; the answer count and the state start again.
// For tests.
void ResetForTesting();

}  // namespace feed

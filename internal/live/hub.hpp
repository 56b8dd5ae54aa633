#pragma once
// The event stream's hub: one thread that reads the feed, encodes each event once and hands the
// bytes to every subscriber's serving thread; the subscribers, kept by the thread that serves
// their connection.
//
// Threads and locks:
// - The hub's thread waits for the feed's wake (or the keep-alive's time), reads the feed, encodes,
//   and posts one delivery per serving thread that has subscribers. `mutex_` guards the held
//   events, the state, the event count and the list of groups; it is held only while they change
//   or a subscriber joins, never during I/O.
// - A group (one per serving thread), its batch of sends and its subscribers are touched only by
//   that thread's handlers, so they take no lock. A delivery queues every member's send in the
//   batch and makes them together: one system call for many sockets where the platform has it. A
//   subscriber lives as long as an operation on its socket is pending; closing the socket ends it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "feed/feed.hpp"
#include "live/events.hpp"
#include "web/stream.hpp"

namespace live {

// A subscriber with this much written to it and not yet taken by its connection is closed: one
// that stopped reading must not hold memory without bound. It reconnects with its Last-Event-ID.
inline constexpr std::size_t kMaxUnsent = 256 * 1024;
// A subscriber's socket send buffer. Left alone, the kernel grows it to megabytes for a client that
// stops reading: kernel memory held for it, and kMaxUnsent reached only after all that is full.
// This is several events; a reader on a far link still gets this much per round trip.
inline constexpr int kSendBuffer = 64 * 1024;
// A quiet stream gets a comment this often, so that proxies do not close it.
inline constexpr std::chrono::seconds kKeepAliveEvery{15};

class Group;

class Hub {
 public:
  // The process's hub, its thread started at first use; never destroyed.
  static Hub& Instance();

  // On the connection's serving thread, once the stream's head is out: the subscriber gets the
  // retry time, the state, the held readings events after `last_id` (or the newest) and then every
  // event as it comes.
  void Join(std::unique_ptr<web::StreamedConnection> connection,
            std::optional<std::uint64_t> last_id);

  // Subscribers now connected, on every thread.
  std::size_t Subscribers() const;

  // On a group's thread, after its last subscriber left: the group gets no more deliveries, so a
  // serving thread may end without any queued for it.
  void Forget(const Group& group);

 private:
  Hub();
  void Loop();
  void Drain();
  void Broadcast(const Bytes& bytes, std::uint64_t seq);

  mutable std::mutex mutex_;     // guards everything from here to `groups_`
  std::vector<HeldEvent> held_;  // the readings events the rings hold, oldest first
  feed::DeviceState state_ = feed::DeviceState::kStarting;
  std::uint64_t seq_ = 0;                       // events broadcast so far
  std::uint64_t feed_seq_ = 0;                  // the feed's events read so far
  std::vector<std::shared_ptr<Group>> groups_;  // one per serving thread with subscribers
  bool woken_ = false;
  std::condition_variable wake_;
  std::unique_ptr<feed::Subscription> subscription_;
  std::thread thread_;
};

}  // namespace live

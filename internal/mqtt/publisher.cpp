#include "mqtt/publisher.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "feed/feed.hpp"
#include "logging/log.hpp"
#include "mqtt/client_library.hpp"
#include "mqtt/outbox.hpp"
#include "mqtt/retry.hpp"
#include "tasks/start.hpp"

namespace mqtt {
namespace {

// Seconds between the client's pings when nothing else is sent: the broker publishes the last
// will within one and a half of these after tavrix vanished without closing its connection.
constexpr int kKeepAliveSeconds = 30;

std::string Reason(const ClientLibrary& lib, int rc, int saved_errno) {
  // errno after a failed connect: Linux's error numbers, or on Windows the Winsock error, which
  // is a system error code there.
  if (rc == MOSQ_ERR_ERRNO) return std::system_category().message(saved_errno);
  return lib.strerror(rc);
}

}  // namespace

struct Publisher::State {
  State(const ClientLibrary& l, Settings s, std::string v)
      : lib(l), settings(std::move(s)), version(std::move(v)) {}

  const ClientLibrary& lib;
  const Settings settings;
  const std::string version;
  mosquitto* mosq = nullptr;  // used by the control thread; its callbacks run on the library's

  // Guards the fields below. Taken by the feed's wake (under the feed's lock) and by the library's
  // callbacks; the control thread never reads the feed while holding it.
  std::mutex mutex;
  std::condition_variable changed;
  bool woken = false;     // the feed has events not read yet
  bool stopping = false;  // Stop was called
  bool running = false;   // the control thread was started
  bool stopped = false;   // the control thread has finished
  std::optional<int> connack;
  bool lost = false;
  int lost_rc = MOSQ_ERR_SUCCESS;
  unsigned in_flight = 0;  // handed to the library, not yet written (QoS 0) or acknowledged (QoS 1)

  // Control thread only.
  std::optional<feed::Subscription> subscription;
  Outbox outbox{settings, version};
  std::uint64_t read_seq = 0;
  bool outage = false;  // "cannot be reached" logged, "again" not yet
  bool ever_connected = false;
  std::chrono::seconds retry = kFirstRetry;  // the wait after the next failure

  void Run();
  std::string Connect();  // empty when a connection was made and has ended at stop
  std::string Serve();
  void EndConnection();
  void Drain();
  void Publish(const std::vector<Message>& messages);
  bool WaitOrStop(std::chrono::seconds wait);  // true when stopping
  bool Stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }
};

Publisher& Publisher::Make(const ClientLibrary& lib, Settings settings, std::string version) {
  lib.lib_init();
  // Held here for the rest of the process: the threads and the library's callbacks refer to it.
  static Publisher* const made =
      new Publisher(new State(lib, std::move(settings), std::move(version)));
  return *made;
}

error::Status Publisher::Start() {
  State& s = *state_;
  s.mosq = s.lib.make(s.settings.client_id.c_str(), true, &s);
  // The C library's errno (ENOMEM, EINVAL), on Windows too.
  if (!s.mosq) return error::Error{std::generic_category().message(errno)};
  int set = s.lib.int_option(s.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  if (set == MOSQ_ERR_SUCCESS && !s.settings.username.empty()) {
    set =
        s.lib.username_pw_set(s.mosq, s.settings.username.c_str(),
                              s.settings.password.empty() ? nullptr : s.settings.password.c_str());
  }
  const Message will = s.outbox.Offline();
  if (set == MOSQ_ERR_SUCCESS) {
    set = s.lib.will_set(s.mosq, will.topic.c_str(), static_cast<int>(will.payload.size()),
                         will.payload.data(), will.qos, will.retain);
  }
  if (set != MOSQ_ERR_SUCCESS) return error::Error{s.lib.strerror(set)};
  s.lib.connect_callback_set(s.mosq, [](mosquitto*, void* obj, int rc) {
    auto& st = *static_cast<State*>(obj);
    std::lock_guard lock(st.mutex);
    st.connack = rc;
    st.changed.notify_all();
  });
  s.lib.disconnect_callback_set(s.mosq, [](mosquitto* mosq, void* obj, int rc) {
    auto& st = *static_cast<State*>(obj);
    // Ends the library's own reconnects: the control thread reconnects with its back-off.
    if (rc != MOSQ_ERR_SUCCESS) st.lib.disconnect(mosq);
    std::lock_guard lock(st.mutex);
    st.lost = true;
    st.lost_rc = rc;
    st.changed.notify_all();
  });
  s.lib.publish_callback_set(s.mosq, [](mosquitto*, void* obj, int) {
    auto& st = *static_cast<State*>(obj);
    std::lock_guard lock(st.mutex);
    if (st.in_flight > 0) --st.in_flight;
    st.changed.notify_all();
  });
  s.subscription.emplace([&s] {
    std::lock_guard lock(s.mutex);
    s.woken = true;
    s.changed.notify_all();
  });
  {
    std::lock_guard lock(s.mutex);
    s.running = true;
  }
  auto thread = tasks::Start([&s](std::stop_token) { s.Run(); });
  if (!thread) {
    std::lock_guard lock(s.mutex);
    s.running = false;
    return thread.error();
  }
  thread->detach();
  return {};
}

void Publisher::Stop(std::chrono::milliseconds limit) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.stopping = true;
  s.changed.notify_all();
  // Before Start, or when its thread was refused, nothing will say goodbye: no wait.
  s.changed.wait_for(lock, limit, [&s] { return s.stopped || !s.running; });
}

void Publisher::State::Run() {
  for (;;) {
    const std::string failure = Connect();
    if (failure.empty()) break;
    if (!outage) {
      outage = true;
      logging::Printf("The MQTT broker %s cannot be reached: %s", settings.broker_text, failure);
    }
    if (WaitOrStop(retry)) break;
    retry = NextRetry(retry);
  }
  std::lock_guard lock(mutex);
  stopped = true;
  changed.notify_all();
}

std::string Publisher::State::Connect() {
  if (Stopping()) return {};
  {
    std::lock_guard lock(mutex);
    connack.reset();
    lost = false;
    in_flight = 0;
  }
  errno = 0;
  const int rc =
      lib.connect(mosq, settings.broker.host.c_str(), settings.broker.port, kKeepAliveSeconds);
  const int saved_errno = errno;
  if (rc != MOSQ_ERR_SUCCESS) return Reason(lib, rc, saved_errno);
  if (const int started = lib.loop_start(mosq); started != MOSQ_ERR_SUCCESS) {
    lib.disconnect(mosq);
    return Reason(lib, started, errno);
  }
  std::string failure = Serve();
  EndConnection();
  if (failure.empty() && !Stopping()) failure = "the connection ended";
  return failure;
}

std::string Publisher::State::Serve() {
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return connack || lost || stopping; });
    if (stopping && !connack) return {};
    if (!connack) return lib.strerror(lost_rc);
    if (*connack != 0) return lib.connack_string(*connack);
  }
  if (outage) {
    logging::Printf("The MQTT broker %s can be reached again", settings.broker_text);
  } else if (!ever_connected) {
    logging::Printf("Publishing to the MQTT broker %s as %s", settings.broker_text,
                    settings.client_id);
  }
  outage = false;
  ever_connected = true;
  retry = kFirstRetry;
  Drain();
  Publish(outbox.AfterConnect());
  for (;;) {
    std::unique_lock lock(mutex);
    // A new batch only once the last is written: a slow broker makes readings wait here, where
    // each sensor's newest replaces the one before, not in the library's queue.
    changed.wait(lock, [this] { return stopping || lost || (woken && in_flight == 0); });
    if (stopping) break;
    if (lost) return lib.strerror(lost_rc);
    woken = false;
    lock.unlock();
    Drain();
    Publish(outbox.Pending());
  }
  // Stop: "offline" acknowledged by the broker (with whatever was still being written), then a
  // clean disconnect. Stop's own limit bounds the wait when the broker does not answer.
  Publish({outbox.Offline()});
  std::unique_lock lock(mutex);
  changed.wait(lock, [this] { return in_flight == 0 || lost; });
  return {};
}

void Publisher::State::EndConnection() {
  lib.disconnect(mosq);
  lib.loop_stop(mosq, false);
}

void Publisher::State::Drain() {
  std::vector<feed::Event> events;
  // Events no longer held are passed over: the held ones are newer, and a sensor's newest value is
  // all it publishes. (A sensor named only in a lost answer waits for its next one.)
  (void)feed::Read(read_seq, events);
  for (const feed::Event& e : events) {
    outbox.Take(e);
    read_seq = e.seq;
  }
}

void Publisher::State::Publish(const std::vector<Message>& messages) {
  for (const Message& m : messages) {
    {
      std::lock_guard lock(mutex);
      ++in_flight;
    }
    const int rc = lib.publish(mosq, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()),
                               m.payload.data(), m.qos, m.retain);
    if (rc != MOSQ_ERR_SUCCESS) {
      std::lock_guard lock(mutex);
      if (in_flight > 0) --in_flight;
    }
  }
}

bool Publisher::State::WaitOrStop(std::chrono::seconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  std::unique_lock lock(mutex);
  for (;;) {
    // Feed events read while away keep every sensor's newest reading for the reconnect.
    if (changed.wait_until(lock, until, [this] { return stopping || woken; })) {
      if (stopping) return true;
      woken = false;
      lock.unlock();
      Drain();
      lock.lock();
      continue;
    }
    return false;
  }
}

}  // namespace mqtt

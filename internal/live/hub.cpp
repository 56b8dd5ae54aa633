#include "live/hub.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "db/sensor_ring.hpp"
#include "live/send_batch.hpp"
#include "logging/log.hpp"
#include "tasks/start.hpp"

namespace live {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// What one look at a subscriber's socket reads and drops: a client sends nothing after its request,
// so this only finds the end of the connection.
constexpr std::size_t kDropChunk = 512;

std::atomic<std::size_t> subscriber_count{0};  // every thread's subscribers, for the figures

struct Subscriber;

}  // namespace

// The subscribers one serving thread keeps; touched only by that thread's handlers.
class Group {
 public:
  explicit Group(asio::any_io_executor e) : executor(std::move(e)) {}
  const asio::any_io_executor executor;
  std::vector<Subscriber*> members;
  std::size_t first = 0;  // where the last delivery started in `members`
  // The delivery's sends, made together; null where they cannot be (each is then made alone).
  std::unique_ptr<SendBatch> batch;
  bool batch_tried = false;
  std::vector<Subscriber*> batched;  // whose sends `batch` holds, in order
};

namespace {

struct Subscriber : std::enable_shared_from_this<Subscriber> {
  ~Subscriber() {
    if (!group) return;
    Subscriber* last = group->members.back();
    group->members[index] = last;
    last->index = index;
    group->members.pop_back();
    subscriber_count.fetch_sub(1, std::memory_order_relaxed);
    if (group->members.empty()) Hub::Instance().Forget(*group);
  }

  asio::ip::tcp::socket& Socket() { return connection->Socket(); }

  std::unique_ptr<web::StreamedConnection> connection;
  std::shared_ptr<Group> group;
  std::size_t index = 0;       // in group->members
  std::uint64_t cursor = 0;    // the hub's events up to this one are already queued or sent
  std::vector<Bytes> waiting;  // queued behind the write in flight
  std::vector<Bytes> sending;  // the write in flight
  std::size_t unsent = 0;      // bytes of both, not yet taken by the connection
  bool closed = false;
};

void Close(Subscriber& s) {
  if (s.closed) return;
  s.closed = true;
  error_code ignored;
  // The pending operations end with an error and let the subscriber go.
  s.Socket().close(ignored);
}

void StartWrite(Subscriber& s);

// After a send of `sending` took `sent` bytes: done, or the rest written once there is room.
void Sent(Subscriber& s, std::size_t sent, const error_code& now) {
  if (now && now != asio::error::would_block && now != asio::error::try_again) {
    Close(s);
    return;
  }
  s.unsent -= sent;
  std::size_t skip = sent;
  std::vector<asio::const_buffer> rest;
  for (const Bytes& b : s.sending) {
    if (skip >= b->size()) {
      skip -= b->size();
      continue;
    }
    rest.push_back(asio::buffer(*b) + skip);
    skip = 0;
  }
  if (rest.empty()) {
    s.sending.clear();
    return;
  }
  asio::async_write(s.Socket(), rest,
                    [s = s.shared_from_this()](const error_code& ec, std::size_t written) {
                      if (ec) {
                        Close(*s);
                        return;
                      }
                      s->unsent -= written;
                      s->sending.clear();
                      if (!s->waiting.empty() && !s->closed) StartWrite(*s);
                    });
}

void StartWrite(Subscriber& s) {
  s.sending.swap(s.waiting);
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(s.sending.size());
  for (const Bytes& b : s.sending) buffers.push_back(asio::buffer(*b));
  // Most events fit the socket's send buffer: written at once, with no operation to complete
  // later. The socket is non-blocking (the server makes it so), so this never holds the thread.
  error_code now;
  const std::size_t sent = s.Socket().write_some(buffers, now);
  Sent(s, sent, now);
}

// Queues the bytes; `bounded`: past kMaxUnsent the subscriber is closed instead.
// True when the bytes are queued and nothing is being written: the caller starts the write.
bool Queue(Subscriber& s, const Bytes& bytes, bool bounded) {
  if (s.closed) return false;
  if (bounded && s.unsent + bytes->size() > kMaxUnsent) {
    Close(s);
    return false;
  }
  s.waiting.push_back(bytes);
  s.unsent += bytes->size();
  return s.sending.empty();
}

void Offer(Subscriber& s, const Bytes& bytes, bool bounded) {
  if (Queue(s, bytes, bounded)) StartWrite(s);
}

// Waits for the client to close (or to send bytes, which are dropped).
void Watch(const std::shared_ptr<Subscriber>& s) {
  s->Socket().async_wait(asio::socket_base::wait_read, [s](const error_code& ec) {
    if (ec || s->closed) return;
    std::array<char, kDropChunk> sink;
    error_code read_error;
    const std::size_t n = s->Socket().read_some(asio::buffer(sink), read_error);
    if (read_error == asio::error::would_block || read_error == asio::error::try_again ||
        (!read_error && n > 0)) {
      Watch(s);
      return;
    }
    Close(*s);
  });
}

// The batch's sends made, and each member told what its send did.
void Flush(Group& group) {
  if (group.batched.empty()) return;
  const std::vector<SendResult>& results = group.batch->Flush();
  for (std::size_t i = 0; i < group.batched.size(); ++i)
    Sent(*group.batched[i], results[i].sent, results[i].error);
  group.batched.clear();
}

// On the group's thread: the bytes to every member that has not had them. Writing to thousands
// takes a while, so each delivery starts at another member (about 5/8 of the group further on,
// which spreads the places a member gets over the events): none is always served last.
void Deliver(const std::shared_ptr<Group>& group, const Bytes& bytes, std::uint64_t seq) {
  const std::size_t n = group->members.size();
  if (n == 0) return;
  if (!group->batch_tried) {
    group->batch_tried = true;
    group->batch = SendBatch::Make();
  }
  group->first = (group->first + n * 5 / 8 + 1) % n;
  for (std::size_t k = 0; k < n; ++k) {
    Subscriber& member = *group->members[(group->first + k) % n];
    if (seq != 0) {
      if (member.cursor >= seq) continue;
      member.cursor = seq;
    }
    if (!Queue(member, bytes, true)) continue;
    if (!group->batch) {
      StartWrite(member);
      continue;
    }
    // Nothing was being written, so these bytes are all there is to send.
    member.sending.swap(member.waiting);
    group->batch->Add(member.Socket().native_handle(), bytes->data(), bytes->size());
    group->batched.push_back(&member);
    if (group->batched.size() == SendBatch::kCapacity) Flush(*group);
  }
  // No handler runs before this: every member batched is still there.
  Flush(*group);
}

}  // namespace

Hub& Hub::Instance() {
  static Hub* const hub = new Hub();
  return *hub;
}

Hub::Hub() {
  woken_ = true;  // the feed may hold events from before the hub
  subscription_ = std::make_unique<feed::Subscription>([this] {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    wake_.notify_one();
  });
  auto started = tasks::Start([this](std::stop_token) { Loop(); });
  if (!started) logging::Fatalf("Failed to start the live view: %s", started.error());
  started->detach();
}

std::size_t Hub::Subscribers() const {
  return subscriber_count.load(std::memory_order_relaxed);
}

void Hub::Loop() {
  const Bytes keep_alive = std::make_shared<const std::string>(kKeepAlive);
  std::unique_lock lock(mutex_);
  auto next_keep_alive = std::chrono::steady_clock::now() + kKeepAliveEvery;
  for (;;) {
    if (!wake_.wait_until(lock, next_keep_alive, [this] { return woken_; })) {
      Broadcast(keep_alive, 0);
      next_keep_alive = std::chrono::steady_clock::now() + kKeepAliveEvery;
      continue;
    }
    woken_ = false;
    lock.unlock();
    Drain();
    lock.lock();
    next_keep_alive = std::chrono::steady_clock::now() + kKeepAliveEvery;
  }
}

// On the hub's thread, without the lock: the feed's lock is taken first when it wakes us.
void Hub::Drain() {
  std::vector<feed::Event> events;
  feed::Read(feed_seq_, events);
  for (const feed::Event& e : events) {
    feed_seq_ = e.seq;
    const Bytes bytes = e.answer ? EncodeReadings(*e.answer) : EncodeState(e.state);
    if (!bytes) continue;
    std::lock_guard lock(mutex_);
    if (e.answer) {
      held_.push_back(HeldEvent{e.answer->id, bytes});
      if (held_.size() > db::kRingSize) held_.erase(held_.begin());
    } else {
      state_ = e.state;
    }
    Broadcast(bytes, ++seq_);
  }
}

// Under the lock: one delivery per serving thread. A seq of 0 (a keep-alive) goes to everyone.
void Hub::Broadcast(const Bytes& bytes, std::uint64_t seq) {
  for (const auto& group : groups_)
    asio::post(group->executor, [group, bytes, seq] { Deliver(group, bytes, seq); });
}

void Hub::Forget(const Group& group) {
  std::lock_guard lock(mutex_);
  if (!group.members.empty()) return;  // a subscriber joined again meanwhile
  std::erase_if(groups_, [&](const auto& g) { return g.get() == &group; });
}

void Hub::Join(std::unique_ptr<web::StreamedConnection> connection,
               std::optional<std::uint64_t> last_id) {
  auto s = std::make_shared<Subscriber>();
  s->connection = std::move(connection);
  error_code ignored;  // without it the subscriber is only bounded later
  s->Socket().set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
  const asio::any_io_executor executor = s->Socket().get_executor();
  std::string prelude(kRetry);
  std::vector<Bytes> replay;
  {
    std::lock_guard lock(mutex_);
    prelude += *EncodeState(state_);
    replay = Replay(held_, last_id);
    s->cursor = seq_;
    auto found = std::find_if(groups_.begin(), groups_.end(),
                              [&](const auto& g) { return g->executor == executor; });
    if (found == groups_.end())
      found = groups_.insert(groups_.end(), std::make_shared<Group>(executor));
    s->group = *found;
    s->index = s->group->members.size();
    s->group->members.push_back(s.get());
    subscriber_count.fetch_add(1, std::memory_order_relaxed);
  }
  Offer(*s, std::make_shared<const std::string>(std::move(prelude)), false);
  for (const Bytes& b : replay) Offer(*s, b, false);
  Watch(s);
}

}  // namespace live

#include "web/server.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "linebatch/linebatch.hpp"
#include "logging/log.hpp"
#include "platform/cores.hpp"
#include "platform/free_memory.hpp"
#include "tasks/start.hpp"
#include "web/connection_tally.hpp"
#include "web/handoff_memory.hpp"
#include "web/http_date.hpp"
#include "web/idle_order.hpp"
#include "web/idle_watch.hpp"
#include "web/listen_address.hpp"
#include "web/ready_watch.hpp"
#include "web/wire_request.hpp"

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kUseAwaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::milliseconds kFirstAcceptDelay{5};
constexpr std::chrono::milliseconds kMaxAcceptDelay{1000};
// A pooled request room keeps a read buffer (and body) up to this size; a larger one, from a rare
// large request, is given back.
constexpr std::size_t kIdleBufferKeep = 4 * 1024;
// An idle connection waits for its next request by reading up to this many bytes into a buffer
// of its own: the whole of a request from most tools, so the wait costs no extra system call,
// while thousands of idle connections stay cheap.
constexpr std::size_t kFirstBytes = 128;
// Rooms kept per thread for the next requests: about the requests a thread has in progress at once.
// Few, since most answers go out without waiting; and every kept room pins the pages it lies on
// once a burst's other rooms have been given back.
constexpr std::size_t kPooledRooms = 8;
// Idle connections a worker leaves waiting in Asio's reactor; beyond them, idle connections are
// parked outside it (see IdleWatch), which costs a few system calls each time they wake. Far above
// the connections that clients keep busy at once.
constexpr std::size_t kIdleInReactor = 1024;
// Busy keep-alive connections a worker keeps serving with the same coroutine while they wait for
// their next request: a new coroutine per request costs more than the request's own work. Each
// keeps its coroutine's frames (about 1.6 KiB), so only as many as clients keep busy at once.
constexpr std::size_t kResting = 128;
// What the linger after a refusal (kLingerTime) reads and drops at most.
constexpr std::size_t kLingerBytes = 256 * 1024;
// The interim answer to a client that waits for it before sending a body.
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// The most one read of a request takes from the socket: as Beast's own reads, few calls per body.
constexpr std::size_t kReadChunk = 64 * 1024;

// The system's text of an error, starting in lower case like the other parts of our messages.
std::string SystemText(const error_code& ec) {
  std::string text = ec.message();
  while (!text.empty() &&
         (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == '.'))
    text.pop_back();
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string EndpointText(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  const std::string port = std::to_string(endpoint.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

// The peer has gone: the write met a closed or reset connection.
bool IsBrokenConnection(const error_code& ec) {
  return ec == asio::error::broken_pipe || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted || ec == asio::error::shut_down;
}

// The process, or the system, has no descriptor left for the accepted connection.
bool IsOutOfDescriptors(const error_code& ec) {
  return ec == asio::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

// Accept failures that pass: descriptors, buffers or memory running short, or a client that gave
// up before we took its connection.
bool IsTemporaryAcceptError(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset || ec == asio::error::try_again ||
         ec == asio::error::would_block || ec == asio::error::interrupted ||
         ec == asio::error::network_down || ec == asio::error::network_unreachable ||
         ec == asio::error::host_unreachable || ec == asio::error::timed_out ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == boost::system::errc::protocol_error ||
         ec == boost::system::errc::operation_not_permitted;
}

// What an idle connection holds: its socket and the two addresses its log lines and failure
// reports name. The room a request needs is taken from the thread's pool only while one is read
// and answered, so an idle keep-alive client costs little more than its socket. While it waits for
// a request with no byte of it received, it is in its worker's idle order.
struct Worker;

struct Connection : IdleOrder::Entry {
  Connection(tcp::socket s, Worker& w);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  tcp::socket socket;
  Worker& worker;
  tcp protocol = tcp::v4();  // the socket's, to take it back from a parking
  std::string local;         // "ip:port"
  std::string remote;        // "ip:port"
  // Its ticket while parked outside the reactor (see IdleWatch).
  std::optional<IdleWatch::Ticket> parked;
  bool watched = false;  // its bytes are reported by the worker's ReadyWatch
  // Bytes may be waiting unread: false once a read took all there was, true again when the
  // ReadyWatch reports more. A watched connection that has none waits for the report, not a read.
  bool unread = true;
  std::uint32_t reports = 0;  // the ReadyWatch's reports so far (they may wrap)
  // The first bytes of the next request land here while the connection is idle.
  std::array<char, kFirstBytes> first;
};

using ConnectionPtr = std::unique_ptr<Connection>;

class SocketTransport : public Transport {
 public:
  // Answers on this connection until bound to another.
  void Bind(Connection& connection) { connection_ = &connection; }

  std::optional<NetworkError> SendNow(std::string_view& head, std::string_view& body) override {
    tcp::socket& socket = connection_->socket;
    // An answer that fits the socket's send buffer, as most do, goes out at once: the request then
    // ends without waiting its turn among the thread's other handlers, and without holding its
    // room meanwhile. Only a socket in non-blocking mode can be tried so: a blocking one would
    // hold the thread while a slow client reads.
    if (!socket.non_blocking()) return std::nullopt;
    error_code ec;
    const std::size_t sent =
        socket.write_some(std::array{asio::buffer(head), asio::buffer(body)}, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return std::nullopt;
    if (ec) return Failure(ec);
    const std::size_t from_body = sent > head.size() ? sent - head.size() : 0;
    head.remove_prefix(std::min(sent, head.size()));
    body.remove_prefix(from_body);
    return std::nullopt;
  }

  asio::awaitable<std::optional<NetworkError>> Send(std::string_view head,
                                                    std::string_view body) override {
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
    auto [ec, written] = co_await asio::async_write(connection_->socket, buffers, kUseAwaitable);
    (void)written;
    if (!ec) co_return std::nullopt;
    co_return Failure(ec);
  }

 private:
  NetworkError Failure(const error_code& ec) const {
    NetworkError failure;
    failure.broken_connection = IsBrokenConnection(ec);
    // The two texts by which a broken connection is told, the same on every platform.
    std::string text = ec == asio::error::broken_pipe ? std::string("broken pipe")
                       : failure.broken_connection    ? std::string("connection reset by peer")
                                                      : SystemText(ec);
    failure.message =
        "write tcp " + connection_->local + "->" + connection_->remote + ": write: " + text;
    return failure;
  }

  Connection* connection_ = nullptr;
};

// The room one request takes while it is read and answered: the read buffer, the request value and
// the transport with its head buffer.
struct RequestRoom {
  beast::flat_buffer buffer{kReadBufferLimit};
  Request request;  // reused, so its strings and field list keep their room
  SocketTransport transport;
};

// Rooms of finished requests, kept for the next ones on the same thread. Only the thread that runs
// its worker's context touches it, so it takes no lock.
class RoomPool {
 public:
  std::unique_ptr<RequestRoom> Take() {
    if (free_.empty()) return std::make_unique<RequestRoom>();
    auto room = std::move(free_.back());
    free_.pop_back();
    return room;
  }

  // Lets every kept room go: after a burst, they would pin the pages they lie on.
  void Clear() { free_.clear(); }

  void Give(std::unique_ptr<RequestRoom> room) {
    if (free_.size() >= kPooledRooms) return;
    room->buffer.consume(room->buffer.size());
    if (room->buffer.capacity() > kIdleBufferKeep) room->buffer.shrink_to_fit();
    if (room->request.body.capacity() > kIdleBufferKeep) std::string().swap(room->request.body);
    free_.push_back(std::move(room));
  }

 private:
  std::vector<std::unique_ptr<RequestRoom>> free_;
};

// A room taken from the pool for as long as the lease lives.
class RoomLease {
 public:
  explicit RoomLease(RoomPool& pool) : pool_(pool), room_(pool.Take()) {}
  RoomLease(const RoomLease&) = delete;
  RoomLease& operator=(const RoomLease&) = delete;
  ~RoomLease() { Return(); }

  RequestRoom* operator->() const { return room_.get(); }
  void Return() {
    if (room_) pool_.Give(std::move(room_));
  }

 private:
  RoomPool& pool_;
  std::unique_ptr<RequestRoom> room_;
};

// Reads and drops what the client still sends, up to kLingerBytes, until it closes or fails.
asio::awaitable<void> Drain(tcp::socket& socket) {
  std::array<char, 4096> sink;
  std::size_t drained = 0;
  while (drained < kLingerBytes) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), kUseAwaitable);
    if (ec) co_return;
    drained += n;
  }
}

// Drains within bounds, then closes. The drain and the linger's timer are raced as one operation
// that ends only once both have completed: the loser is cancelled and waited for, so no handler of
// either outlives the connection, even when both complete in the same turn.
asio::awaitable<void> CloseAfterRefusal(tcp::socket& socket) {
  using namespace asio::experimental::awaitable_operators;
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  asio::steady_timer timer(socket.get_executor(), kLingerTime);
  co_await (Drain(socket) || timer.async_wait(kUseAwaitable));
  socket.close(ignored);
}

// A request the parser refused: a fixed answer, then the connection closes.
asio::awaitable<void> Refuse(tcp::socket& socket, int status) {
  const std::string reason(StatusText(status));
  const std::string body = std::to_string(status) + " " + reason;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string answer = "HTTP/1.1 " + body +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nDate: " + FormatHttpDate(now) +
                             "\r\nConnection: close\r\n\r\n" + body;
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(answer), kUseAwaitable);
  (void)n;
  if (!ec) co_await CloseAfterRefusal(socket);
}

enum class ReadUntil { kHead, kWhole };

// After a read started when the connection had `reports_before` reports: it leaves nothing unread
// when it took less than it had room for, unless a report came meanwhile (its bytes may have
// arrived after the read looked).
void NoteRead(Connection& connection, std::uint32_t reports_before, bool short_read) {
  connection.unread = !short_read || connection.reports != reports_before;
}

// Parses what `buffer` holds until the request's head, or all of it, is parsed: gives nothing
// then, need_more when more must be read first, or the parser's error. What the parser leaves waits
// in `buffer` for the next read or request.
error_code ParseFromBuffer(beast::flat_buffer& buffer, RequestParser& parser, ReadUntil until) {
  parser.eager(until == ReadUntil::kWhole);
  for (;;) {
    if (until == ReadUntil::kHead ? parser.is_header_done() : parser.is_done()) return {};
    if (buffer.size() == 0) return http::error::need_more;
    error_code ec;
    const auto data = buffer.data();
    const std::size_t used = ParseBuffered(
        parser, std::string_view(static_cast<const char*>(data.data()), data.size()), ec);
    buffer.consume(used);
    if (ec) return ec;
    if (used == 0) return http::error::need_more;
  }
}

// Reads and parses until the request's head, or all of it, is parsed. The parser sees the buffered
// bytes before more are read.
asio::awaitable<error_code> ReadRequest(Connection& connection, beast::flat_buffer& buffer,
                                        RequestParser& parser, ReadUntil until) {
  tcp::socket& socket = connection.socket;
  for (;;) {
    error_code ec = ParseFromBuffer(buffer, parser, until);
    if (ec != http::error::need_more) co_return ec;
    const std::size_t room = std::min(std::max<std::size_t>(512, buffer.capacity() - buffer.size()),
                                      std::min(kReadChunk, buffer.max_size() - buffer.size()));
    if (room == 0) co_return http::error::buffer_overflow;
    const std::uint32_t reports = connection.reports;
    auto [read_error, n] = co_await socket.async_read_some(buffer.prepare(room), kUseAwaitable);
    buffer.commit(n);
    NoteRead(connection, reports, n < room);
    if (read_error == asio::error::eof) {
      if (!parser.got_some()) co_return http::error::end_of_stream;
      ec.clear();
      parser.put_eof(ec);
      co_return ec;
    }
    if (read_error) co_return read_error;
  }
}

// The outcomes of reading one request, besides 0 (a whole request to serve) and the status that
// refuses it: the connection ends with nothing to answer, or more must be read first.
constexpr int kEnd = -1;
constexpr int kMore = -2;

int FailedReadOutcome(const error_code& ec) {
  const int status = RefusalStatus(ec);
  return status != 0 ? status : kEnd;
}

// Reads one request from what is buffered, as the whole of most requests is, without the
// coroutines that wait for more: the outcome of ReadOneRequest, or kMore when more must be read or
// the client waits for "100 Continue". Then ReadOneRequest carries on from where this stopped.
int ReadBufferedRequest(beast::flat_buffer& buffer, RequestParser& parser,
                        std::size_t& head_fields) {
  error_code ec = ParseFromBuffer(buffer, parser, ReadUntil::kHead);
  if (ec == http::error::need_more) return kMore;
  if (ec) return FailedReadOutcome(ec);
  if (const int status = HeadRefusal(parser); status != 0) return status;
  head_fields = HeadFieldCount(parser);
  if (WantsContinue(parser)) return kMore;
  ec = ParseFromBuffer(buffer, parser, ReadUntil::kWhole);
  if (ec == http::error::need_more) return kMore;
  if (ec) return FailedReadOutcome(ec);
  return BodyRefusal(parser, head_fields);
}

// Reads one request: its head, checked before anything else is read, "100 Continue" when the
// client waits for it, then its body. Gives 0 when `parser` holds a whole request to serve, kEnd,
// or the status that refuses the request. Notes the number of header fields in `head_fields`.
asio::awaitable<int> ReadOneRequest(Connection& connection, beast::flat_buffer& buffer,
                                    RequestParser& parser, std::size_t& head_fields) {
  tcp::socket& socket = connection.socket;
  error_code ec = co_await ReadRequest(connection, buffer, parser, ReadUntil::kHead);
  if (ec) co_return FailedReadOutcome(ec);
  if (const int status = HeadRefusal(parser); status != 0) co_return status;
  head_fields = HeadFieldCount(parser);
  if (WantsContinue(parser)) {
    auto [write_error, n] =
        co_await asio::async_write(socket, asio::buffer(kContinue), kUseAwaitable);
    (void)n;
    if (write_error) co_return kEnd;
  }
  ec = co_await ReadRequest(connection, buffer, parser, ReadUntil::kWhole);
  if (ec) co_return FailedReadOutcome(ec);
  co_return BodyRefusal(parser, head_fields);
}

// One thread's share of the connections: its I/O context and the rooms of its requests. Only that
// thread touches either.
struct Worker {
  // The context's socket machinery (its epoll or completion port) comes with its first socket;
  // made now, at start, so an accept for this worker never fails for want of a descriptor to make
  // it.
  explicit Worker(ConnectionTally& t) : tally(t) { tcp::socket made_with_the_machinery(io); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Parked sockets are closed here: their connections no longer hold them.
  ~Worker() {
    for (const auto& entry : parked) idle.Close(entry.first);
  }

  ConnectionTally& tally;  // the server's, shared by every worker
  RoomPool rooms;  // before the context, so it outlives it: unfinished requests give rooms back
  // Every idle connection, parked or not; before the context too, which may still own some.
  IdleOrder idle_order;
  asio::io_context io{1};
  std::size_t idle_in_reactor = 0;  // connections waiting for their next bytes in the reactor
  IdleWatch idle{io};               // after the context, which its wait belongs to
  ReadyWatch ready{io};             // the same
  // The connections parked with `idle`, by ticket; last, so they go before the rest.
  std::unordered_map<IdleWatch::Ticket, std::unique_ptr<Connection>> parked;
  // The watched connections with nothing unread, waiting for the ReadyWatch's report; counted in
  // idle_in_reactor, where their sockets stay.
  std::unordered_map<Connection*, std::unique_ptr<Connection>> waiting;
  // The busy connections whose serving coroutine waits for the ReadyWatch's report in place (see
  // ServeRequests), with what resumes it: true on the report, false when closed to make room. The
  // coroutine owns the connection. Counted in idle_in_reactor too. Destroyed before the context,
  // which then destroys the coroutines.
  std::unordered_map<Connection*, asio::any_completion_handler<void(bool)>> resting;
};

Connection::Connection(tcp::socket s, Worker& w) : socket(std::move(s)), worker(w) {
  worker.tally.Opened();
}

Connection::~Connection() {
  worker.idle_order.Remove(*this);
  error_code ignored;
  socket.close(ignored);
  if (worker.tally.Closed()) {
    worker.rooms.Clear();
    platform::ReleaseFreeMemory();
  }
}

// How a request found waiting starts: now, when nothing else runs on the thread's stack, else
// from the context's queue.
enum class Start { kNow, kQueued };
void AwaitRequest(Worker& worker, const Engine& engine, ConnectionPtr connection,
                  Start start = Start::kQueued);
void HandOverToStream(ConnectionPtr connection, StreamStart start);
void GoIdle(Worker& worker, const Engine& engine, ConnectionPtr connection);

// Reads a watched connection's next bytes here and now, not in the reactor: a read left waiting
// there completes after the report of the same bytes has come, which then cannot tell whether more
// came after it. Gives how many came, 0 when none has yet, or nothing when the client closed or the
// connection failed.
std::optional<std::size_t> ReadReportedBytes(Connection& connection) {
  error_code ec;
  const std::size_t n = connection.socket.read_some(asio::buffer(connection.first), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    connection.unread = false;
    return 0;
  }
  if (ec) return std::nullopt;
  connection.unread = n == connection.first.size();
  return n;
}

// Suspends a resting connection's coroutine until Reported or CloseLongestIdle resumes it.
auto NextReport(Worker& worker, Connection& connection) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
      [&worker, &connection](auto resume) {
        worker.resting.emplace(&connection, std::move(resume));
      },
      asio::use_awaitable);
}

// Resumes a resting connection's coroutine: `reported` true for its report, false to end it. Out of
// the set first, since the coroutine may rest again before this returns.
void Resume(Worker& worker, decltype(Worker::resting)::iterator resting, bool reported) {
  auto resume = std::move(resting->second);
  worker.resting.erase(resting);
  std::move(resume)(reported);
}

// Reads and answers requests while the connection has them. Between them, the room goes back to the
// pool; a busy connection keeps its coroutine while it waits for the next request, any other waits
// idle without one.
asio::awaitable<void> ServeRequests(Worker& worker, const Engine& engine, ConnectionPtr connection,
                                    std::size_t first_bytes) {
  tcp::socket& socket = connection->socket;
  for (;;) {
    RoomLease room(worker.rooms);
    room->transport.Bind(*connection);
    room->buffer.commit(asio::buffer_copy(room->buffer.prepare(first_bytes),
                                          asio::buffer(connection->first, first_bytes)));
    do {
      RequestParser parser;
      LimitRequestParser(parser);
      std::size_t head_fields = 0;
      int outcome = ReadBufferedRequest(room->buffer, parser, head_fields);
      if (outcome == kMore)
        outcome = co_await ReadOneRequest(*connection, room->buffer, parser, head_fields);
      if (outcome != 0) {
        if (outcome != kEnd) co_await Refuse(socket, outcome);
        co_return;
      }
      FillRequest(room->request, parser.release(), head_fields);
      const bool close = co_await engine.Serve(room->request, connection->remote, room->transport);
      if (StreamStart stream = room->transport.TakeStream()) {
        room.Return();
        // Its new owner reads it, or not, as it pleases.
        if (connection->watched) worker.ready.Forget(socket);
        HandOverToStream(std::move(connection), std::move(stream));
        co_return;
      }
      if (close) {
        error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
    } while (room->buffer.size() > 0);  // a pipelined request is already here
    room.Return();
    worker.idle_order.Add(*connection, IdleOrder::Clock::now());
    if (!connection->watched || connection->unread || worker.resting.size() >= kResting) break;
    // It rests, idle, until its next request comes.
    first_bytes = 0;
    while (first_bytes == 0) {
      ++worker.idle_in_reactor;
      const bool reported = co_await NextReport(worker, *connection);
      --worker.idle_in_reactor;
      if (!reported) co_return;  // closed to make room
      const auto n = ReadReportedBytes(*connection);
      if (!n) co_return;
      first_bytes = *n;
    }
    worker.idle_order.Remove(*connection);
  }
  GoIdle(worker, engine, std::move(connection));
}

// A connection that carries a long-lived answer: its stream's owner keeps it from now on.
class StreamedSocket : public StreamedConnection {
 public:
  explicit StreamedSocket(ConnectionPtr connection) : connection_(std::move(connection)) {}
  tcp::socket& Socket() override { return connection_->socket; }

 private:
  ConnectionPtr connection_;
};

void HandOverToStream(ConnectionPtr connection, StreamStart start) {
  start(std::make_unique<StreamedSocket>(std::move(connection)));
}

// A watched connection with nothing unread: its next bytes are read once they are reported.
void WaitForReport(Worker& worker, ConnectionPtr connection) {
  ++worker.idle_in_reactor;
  Connection* const key = connection.get();
  worker.waiting.emplace(key, std::move(connection));
}

// An idle connection: no coroutine and no room, only a read of the next request's first bytes.
void AwaitRequest(Worker& worker, const Engine& engine, ConnectionPtr connection, Start start) {
  tcp::socket& socket = connection->socket;
  if (connection->watched && socket.non_blocking()) {
    const auto n = ReadReportedBytes(*connection);
    if (n == std::size_t{0}) {
      WaitForReport(worker, std::move(connection));
      return;
    }
    // The client closed, or the connection failed, between requests: dropping it closes it.
    if (!n) return;
    worker.idle_order.Remove(*connection);
    if (start == Start::kNow) {
      asio::co_spawn(worker.io, ServeRequests(worker, engine, std::move(connection), *n),
                     asio::detached);
      return;
    }
    // Started from the queue, not here, where it could nest in the request before.
    asio::post(worker.io, [&worker, &engine, n = *n, connection = std::move(connection)]() mutable {
      asio::co_spawn(worker.io, ServeRequests(worker, engine, std::move(connection), n),
                     asio::detached);
    });
    return;
  }
  // Made before the handler takes the connection: the order of a call's arguments is not fixed.
  const auto first = asio::buffer(connection->first);
  const std::uint32_t reports = connection->reports;
  ++worker.idle_in_reactor;
  socket.async_read_some(first, [&worker, &engine, reports, connection = std::move(connection)](
                                    const error_code& ec, std::size_t n) mutable {
    --worker.idle_in_reactor;
    NoteRead(*connection, reports, n < connection->first.size());
    // The client closed, or the connection failed, between requests, or it
    // was closed to make room (its read may have completed just before):
    // dropping it closes it.
    if (ec || !connection->socket.is_open()) return;
    worker.idle_order.Remove(*connection);
    asio::co_spawn(worker.io, ServeRequests(worker, engine, std::move(connection), n),
                   asio::detached);
  });
}

// Waits for the connection's next request in the reactor, or parked outside it when the worker has
// many idle connections there already.
void GoIdle(Worker& worker, const Engine& engine, ConnectionPtr connection) {
  if (worker.idle_in_reactor >= kIdleInReactor) {
    if (const auto ticket = worker.idle.Park(connection->socket)) {
      connection->parked = ticket;
      worker.parked.emplace(*ticket, std::move(connection));
      return;
    }
  }
  if (connection->watched && !connection->unread) {
    WaitForReport(worker, std::move(connection));
    return;
  }
  AwaitRequest(worker, engine, std::move(connection));
}

// Bytes, or the close, arrived on a watched connection: read them now if it waits for them, else
// once it has answered.
void Reported(Worker& worker, const Engine& engine, Connection* key) {
  if (const auto resting = worker.resting.find(key); resting != worker.resting.end()) {
    Resume(worker, resting, true);
    return;
  }
  const auto found = worker.waiting.find(key);
  if (found == worker.waiting.end()) {
    // Alive: a watched socket is open, and closing it ends the reports.
    key->unread = true;
    ++key->reports;
    return;
  }
  ConnectionPtr connection = std::move(found->second);
  worker.waiting.erase(found);
  --worker.idle_in_reactor;
  AwaitRequest(worker, engine, std::move(connection), Start::kNow);
}

// A parked connection has bytes, or was closed: back to the reactor, whose read finds either.
void Unpark(Worker& worker, const Engine& engine, IdleWatch::Ticket ticket) {
  const auto found = worker.parked.find(ticket);
  if (found == worker.parked.end()) return;
  ConnectionPtr connection = std::move(found->second);
  worker.parked.erase(found);
  connection->parked.reset();
  // On failure the socket is gone, and so goes the connection.
  if (worker.idle.Unpark(ticket, connection->protocol, connection->socket)) return;
  error_code ignored;
  connection->socket.non_blocking(true, ignored);  // a new socket object: see StartConnection
  AwaitRequest(worker, engine, std::move(connection));
}

// Closes the connection idle longest to make room for a new one; false when none is idle.
bool CloseLongestIdle(Worker& worker) {
  auto* const oldest = static_cast<Connection*>(worker.idle_order.Oldest());
  if (oldest == nullptr) return false;
  worker.idle_order.Remove(*oldest);
  if (const auto ticket = oldest->parked) {
    worker.idle.Close(*ticket);
    worker.parked.erase(*ticket);
  } else if (const auto resting = worker.resting.find(oldest); resting != worker.resting.end()) {
    Resume(worker, resting, false);  // its coroutine ends, and with it the connection
  } else if (const auto waiting = worker.waiting.find(oldest); waiting != worker.waiting.end()) {
    --worker.idle_in_reactor;
    worker.waiting.erase(waiting);  // and with it the connection
  } else {
    // Its pending read completes with the close and drops it.
    error_code ignored;
    oldest->socket.close(ignored);
  }
  return true;
}

// A connection accepted at `accepted`: idle, waiting for its first request, since then.
void StartConnection(Worker& worker, const Engine& engine, tcp::socket socket,
                     IdleOrder::Clock::time_point accepted) {
  auto connection = std::make_unique<Connection>(std::move(socket), worker);
  error_code ec;
  connection->remote = EndpointText(connection->socket.remote_endpoint(ec));
  const auto local = connection->socket.local_endpoint(ec);
  connection->protocol = local.protocol();
  connection->local = EndpointText(local);
  connection->socket.set_option(tcp::no_delay(true), ec);
  // Lets an answer be written at once without ever blocking the thread (see SocketTransport).
  connection->socket.non_blocking(true, ec);
  // Lets the system find peers that vanished without a word, so their idle connections end.
  connection->socket.set_option(asio::socket_base::keep_alive(true), ec);
  connection->watched = worker.ready.Add(connection->socket, connection.get());
  worker.idle_order.Add(*connection, accepted);
  AwaitRequest(worker, engine, std::move(connection));
}

// Runs the context until it stops. The request-log lines the thread writes meanwhile are held and
// written together once it has no handler ready: one write for all the answers of a busy turn, and
// at once on a quiet server, where every turn ends in a pause.
void RunWritingLinesAtPauses(asio::io_context& io) {
  linebatch::Batching batching;
  for (;;) {
    if (!batching.Holding()) {
      if (io.run_one() == 0) return;
    } else if (io.poll_one() == 0) {
      batching.Flush();
      if (io.stopped()) return;
    }
  }
}

}  // namespace

struct Server::Impl {
  const Engine& engine;
  // Counts the connections of every worker; declared before them, so it outlives their
  // connections.
  ConnectionTally tally;
  // Hand-overs still queued at a worker give their memory back here when it ends.
  HandoffMemory handoff;
  // The threads that serve connections, one worker each. A connection lives on one worker, run by
  // one thread, so its handlers never run in parallel without a strand, and the threads share no
  // run queue. Made by Listen, before any thread runs, and not changed afterwards. Declared before
  // the listener's context, so that an accept still pending there ends before its target does.
  std::vector<std::unique_ptr<Worker>> workers;
  // The listener's context, run by the thread that calls Serve. It only accepts, so the memory of
  // the sockets' system records is all made there, apart from the connections' own: after a burst
  // of connections has gone, the workers' heaps hold nothing of it and can be given back whole.
  asio::io_context listener{1};
  tcp::acceptor acceptor{listener};
  std::string local_text;
  std::mutex mutex;  // guards `result`
  error::Status result;
  // The listener's wait while a worker closes its connection idle longest (see MakeRoom), and that
  // worker's answer; the listener's thread alone touches both.
  asio::steady_timer room_wait{listener};
  bool room_made = false;

  explicit Impl(const Engine& e) : engine(e) {}

  // A context stopped before it runs does not run: Stop may come before Serve.
  void StopAll() {
    listener.stop();
    for (auto& w : workers) w->io.stop();
  }

  asio::awaitable<void> AcceptLoop() {
    std::chrono::milliseconds delay{0};
    std::size_t next = 0;  // the worker the next connection goes to, in turn
    for (;;) {
      Worker& target = *workers[next];
      auto [ec, socket] = co_await acceptor.async_accept(target.io, kUseAwaitable);
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors with idle connections open: one goes, the new client is taken. The
        // system takes the descriptor before it looks for a client, so the accept after the one
        // that took the last descriptor fails too: the room made then waits for the next client.
        if (IsOutOfDescriptors(ec) && co_await MakeRoom()) continue;
        const std::string message = "accept tcp " + local_text + ": accept: " + SystemText(ec);
        if (!IsTemporaryAcceptError(ec)) {
          {
            std::lock_guard lock(mutex);
            result = error::Error{message};
          }
          StopAll();
          co_return;
        }
        delay = NextAcceptDelay(delay);
        logging::Printf("http: Accept error: %v; retrying in %v", message, delay);
        asio::steady_timer timer(listener, delay);
        co_await timer.async_wait(kUseAwaitable);
        continue;
      }
      delay = std::chrono::milliseconds{0};
      next = (next + 1) % workers.size();
      // Started on its own thread, so that thread makes the connection's state and later frees it:
      // it is then recycled there instead of crossing between threads' allocators.
      asio::post(target.io, asio::bind_allocator(HandoffAllocator<void>(handoff),
                                                 [this, &target, socket = std::move(socket),
                                                  accepted = IdleOrder::Clock::now()]() mutable {
                                                   StartConnection(target, engine,
                                                                   std::move(socket), accepted);
                                                 }));
    }
  }

  // Has the worker whose idle connection has waited longest close it, and waits until it has.
  // False when no connection is idle.
  asio::awaitable<bool> MakeRoom() {
    Worker* holder = nullptr;
    std::optional<IdleOrder::Clock::time_point> longest;
    for (auto& w : workers) {
      const auto since = w->idle_order.OldestSince();
      if (since && (!longest || *since < *longest)) {
        longest = since;
        holder = w.get();
      }
    }
    if (holder == nullptr) co_return false;
    room_made = false;
    room_wait.expires_at(asio::steady_timer::time_point::max());
    asio::post(holder->io, [this, holder] {
      const bool closed = CloseLongestIdle(*holder);
      asio::post(listener, [this, closed] {
        room_made = closed;
        room_wait.cancel();
      });
    });
    co_await room_wait.async_wait(kUseAwaitable);
    co_return room_made;
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

error::Result<std::unique_ptr<Server>> Server::Listen(const Engine& engine,
                                                      std::string_view address, unsigned threads) {
  auto split = SplitListenAddress(address);
  if (!split) return error::Error{"listen tcp: " + split.error().message};
  auto impl = std::make_unique<Impl>(engine);
  const auto fail = [&](std::string_view op, const error_code& ec) {
    return error::Error{"listen tcp " + std::string(address) + ": " + std::string(op) + ": " +
                        SystemText(ec)};
  };

  tcp::endpoint endpoint;
  error_code ec;
  if (split->host.empty()) {
    // Every interface: IPv6 and IPv4 on one socket where the system has IPv6, else IPv4 alone.
    endpoint = tcp::endpoint(tcp::v6(), split->port);
    impl->acceptor.open(tcp::v6(), ec);
    if (!ec) impl->acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
      impl->acceptor.close(ec);
      endpoint = tcp::endpoint(tcp::v4(), split->port);
      ec.clear();
    }
  } else {
    const auto literal = asio::ip::make_address(split->host, ec);
    if (!ec) {
      endpoint = tcp::endpoint(literal, split->port);
    } else {
      tcp::resolver resolver(impl->listener);
      const auto results =
          resolver.resolve(split->host, std::to_string(split->port), tcp::resolver::passive, ec);
      if (ec || results.empty())
        return error::Error{"listen tcp: lookup " + split->host + ": " +
                            (ec ? SystemText(ec) : std::string("no such host"))};
      // Like a client would, prefer the host's IPv4 address.
      endpoint = results.begin()->endpoint();
      for (const auto& entry : results)
        if (entry.endpoint().address().is_v4()) {
          endpoint = entry.endpoint();
          break;
        }
    }
  }
  if (!impl->acceptor.is_open()) {
    impl->acceptor.open(endpoint.protocol(), ec);
    if (ec) return fail("socket", ec);
  }
#if !defined(_WIN32)
  // Restarting must not wait for the old connections' TIME_WAIT; on Windows the same option
  // would let another program take the port from us.
  impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  impl->acceptor.bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  impl->local_text = EndpointText(impl->acceptor.local_endpoint(ec));
  if (threads == 0) threads = DefaultServingThreads(platform::UsableCores());
  try {
    for (unsigned i = 0; i < threads; ++i) {
      auto& worker = *impl->workers.emplace_back(std::make_unique<Worker>(impl->tally));
      worker.idle.OnReady(
          [&worker, &engine](IdleWatch::Ticket ticket) { Unpark(worker, engine, ticket); });
      // The request-log lines of a busy stretch go out once its reports run out.
      worker.ready.OnReady(
          [&worker, &engine](void* key) {
            Reported(worker, engine, static_cast<Connection*>(key));
          },
          linebatch::FlushThisThread);
    }
  } catch (const boost::system::system_error& e) {
    // Asio throws when the system refuses a context's epoll or completion port.
    return fail("socket", e.code());
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::Port() const {
  error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

error::Status Server::Serve() {
  std::vector<std::jthread> pool;
  for (auto& worker : impl_->workers) {
    // Kept running while it has no connection yet.
    auto thread = tasks::Start([&context = worker->io](std::stop_token) {
      auto guard = asio::make_work_guard(context);
      RunWritingLinesAtPauses(context);
    });
    if (!thread) {
      // The threads made so far end with their contexts.
      impl_->StopAll();
      return error::Error{"start a serving thread: " + thread.error().message};
    }
    pool.push_back(std::move(thread).value());
  }
  asio::co_spawn(impl_->listener, impl_->AcceptLoop(), asio::detached);
  impl_->listener.run();
  for (auto& t : pool) t.join();
  std::lock_guard lock(impl_->mutex);
  return impl_->result;
}

void Server::Stop() {
  impl_->StopAll();
}

error::Status ListenAndServe(const Engine& engine, std::string_view address) {
  auto server = Server::Listen(engine, address);
  if (!server) return server.error();
  return (*server)->Serve();
}

unsigned DefaultServingThreads(unsigned cores) {
  return cores > 1 ? cores - 1 : 1;
}

std::chrono::milliseconds NextAcceptDelay(std::chrono::milliseconds previous) {
  if (previous.count() == 0) return kFirstAcceptDelay;
  return std::min(previous * 2, kMaxAcceptDelay);
}

}  // namespace web

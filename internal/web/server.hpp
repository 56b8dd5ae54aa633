#pragma once
// The HTTP server: a listener, and for each connection a coroutine while a request is read and
// answered, a plain read of its next bytes while it is idle. The listener deals the connections
// out in turn to the serving threads, each running an I/O context of its own. Idle connections
// cost memory only, a few hundred bytes each; there are no time-outs.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "web/engine.hpp"

namespace web {

// The largest request header block (request line and fields) we read. Far above what browsers
// and tools send, small enough that a hostile client cannot make a connection hold much memory.
inline constexpr std::size_t kHeaderLimit = 16 * 1024;
// The most header fields a request head (or a trailer section) may have. Each field is kept on
// its own, at some tens of bytes besides its text, so thousands of tiny ones would cost many times
// the bytes sent; browsers and tools send about a dozen.
inline constexpr std::size_t kFieldLimit = 100;
// The largest request body we read. Every route is GET; a body is read only to find the next
// request on the connection.
inline constexpr std::size_t kBodyLimit = 64 * 1024;
// The longest chunk-size line (size, extensions and line end) we read: clients send a few hex
// digits; the extensions are never used.
inline constexpr std::size_t kChunkLineLimit = 4 * 1024;
// The largest trailer section we read: trailer fields are header fields, so the header's bound.
inline constexpr std::size_t kTrailerLimit = kHeaderLimit;
// The most a connection's read buffer holds. Above every bound on bytes that wait there to be
// parsed (a head, a chunk-size line, the last chunk's line with its trailer section), so only those
// bounds refuse; body bytes pass through it.
inline constexpr std::size_t kReadBufferLimit = 32 * 1024;
// Before closing a connection whose request we refused, we read and drop what the client still
// sends for this long at most, so that the closing does not destroy our answer in flight.
inline constexpr std::chrono::milliseconds kLingerTime{500};

class Server {
 public:
  // Resolves "host:port" ("" host: every interface), binds and listens, and makes the contexts of
  // `threads` serving threads (0: DefaultServingThreads of the cores the process may run on).
  // Fails at once when the address is malformed or taken. The engine must outlive the server.
  static error::Result<std::unique_ptr<Server>> Listen(const Engine& engine,
                                                       std::string_view address,
                                                       unsigned threads = 0);
  ~Server();

  // The port listened on (useful with port 0).
  std::uint16_t Port() const;

  // Serves until accepting fails for a reason that is not temporary (the error is returned) or
  // Stop is called (success). The caller's thread accepts the connections; the serving threads
  // run meanwhile.
  error::Status Serve();

  // Ends Serve from any thread.
  void Stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Listen, then Serve.
error::Status ListenAndServe(const Engine& engine, std::string_view address);

// One serving thread per core but one, at least one. A thread per core would leave a connection
// waiting a whole time slice whenever another program (the clients beside us, the device's
// poller) takes one of the cores: the slowest answers would wait milliseconds for it.
unsigned DefaultServingThreads(unsigned cores);

// The pause before the next accept after a temporary failure: 5 ms first, then doubling, at most 1
// s.
std::chrono::milliseconds NextAcceptDelay(std::chrono::milliseconds previous);

}  // namespace web

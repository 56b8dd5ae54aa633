#pragma once
// The HTTP server: a listener and one coroutine per accepted connection; one thread per core, each
// running an I/O context of its own, and the connections dealt out to them in turn. Idle
// connections cost memory only; there are no time-outs.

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

class Server {
 public:
  // Resolves "host:port" ("" host: every interface), binds and listens. Fails at once when the
  // address is malformed or taken. The engine must outlive the server.
  static error::Result<std::unique_ptr<Server>> Listen(const Engine& engine,
                                                       std::string_view address);
  ~Server();

  // The port listened on (useful with port 0).
  std::uint16_t Port() const;

  // Serves until accepting fails for a reason that is not temporary (the error is returned) or
  // Stop is called (success). `threads` 0 means one per core; the caller's thread is one of them.
  error::Status Serve(unsigned threads = 0);

  // Ends Serve from any thread.
  void Stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Listen, then Serve.
error::Status ListenAndServe(const Engine& engine, std::string_view address);

// The pause before the next accept after a temporary failure: 5 ms first, then doubling, at most 1
// s.
std::chrono::milliseconds NextAcceptDelay(std::chrono::milliseconds previous);

}  // namespace web

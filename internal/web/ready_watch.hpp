#pragma once
// Keep-alive sockets whose next bytes are reported, not read for. Asio's reactor tries a read at
// once whenever one starts, and after an answer that read mostly finds nothing yet: a system call
// per request for nothing. A socket added here once is reported each time bytes (or its close)
// arrive, so a connection that has read all it was sent waits for the report instead, and reads
// only then, once. Linux; elsewhere nothing is added and connections read as before.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>

namespace web {

class ReadyWatch {
 public:
  using tcp = boost::asio::ip::tcp;

  explicit ReadyWatch(boost::asio::io_context& io);
  ReadyWatch(const ReadyWatch&) = delete;
  ReadyWatch& operator=(const ReadyWatch&) = delete;
  ~ReadyWatch();

  // Reports `key` from now on, whenever bytes arrive on `socket` or it is closed by the peer, until
  // the socket is closed or forgotten. False when it cannot be watched.
  bool Add(tcp::socket& socket, void* key);
  // Stops the reports of a socket that stays open.
  void Forget(tcp::socket& socket);
  // Calls `ready` on the context's thread with the key of each socket reported, and `quiet`, if
  // given, each time the reports run out, before the thread may wait for more: a busy thread takes
  // them in turns of its own, outside its other handlers, and `ready` may serve at once.
  void OnReady(std::function<void(void* key)> ready, std::function<void()> quiet = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web

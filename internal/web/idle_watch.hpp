#pragma once
// Idle sockets watched outside Asio's reactor. The reactor keeps a record (about 170 bytes) for as
// many sockets as were ever registered with it at once, for reuse, and never gives that memory
// back: thousands of idle keep-alive connections would leave it behind for good. A socket parked
// here costs the reactor nothing until its next bytes, or its close, arrive. Linux; elsewhere
// nothing is parked.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace web {

class IdleWatch {
 public:
  // Names a socket while it is parked.
  using Ticket = std::int64_t;
  using tcp = boost::asio::ip::tcp;

  explicit IdleWatch(boost::asio::io_context& io);
  IdleWatch(const IdleWatch&) = delete;
  IdleWatch& operator=(const IdleWatch&) = delete;
  ~IdleWatch();

  // Takes `socket` out of the reactor and watches it, leaving `socket` closed; gives the socket's
  // ticket. Nothing when it cannot park the socket: then `socket` is as it was.
  std::optional<Ticket> Park(tcp::socket& socket);
  // Puts a socket reported ready back into the reactor as `socket`, opened with `protocol` (the
  // one it had). On failure the parked socket is closed.
  boost::system::error_code Unpark(Ticket ticket, tcp protocol, tcp::socket& socket);
  // Closes a parked socket that will not be taken back.
  void Close(Ticket ticket);
  // From now on, calls `ready` on the context's thread with the ticket of each parked socket that
  // has bytes to read or was closed; it is no longer watched by then, only waits to be unparked.
  void OnReady(std::function<void(Ticket)> ready);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web

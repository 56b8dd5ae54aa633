#pragma once
// Idle sockets watched outside Asio's reactor. The reactor keeps a record (about 170 bytes) for as
// many sockets as were ever registered with it at once, for reuse, and never gives that memory
// back: thousands of idle keep-alive connections would leave it behind for good. A socket parked
// here costs the reactor nothing until its next bytes, or its close, arrive. Linux; elsewhere
// nothing is parked.

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>

namespace web {

class IdleWatch {
 public:
  using Descriptor = int;  // a POSIX descriptor: only Linux parks

  explicit IdleWatch(boost::asio::io_context& io);
  IdleWatch(const IdleWatch&) = delete;
  IdleWatch& operator=(const IdleWatch&) = delete;
  ~IdleWatch();

  // Whether sockets can be parked here at all.
  bool Supported() const;
  // Watches a descriptor that Asio no longer holds; false when it cannot (nothing is watched).
  bool Watch(Descriptor descriptor);
  // From now on, calls `ready` on the context's thread with each watched descriptor that has bytes
  // to read or was closed; the descriptor is no longer watched by then.
  void OnReady(std::function<void(Descriptor)> ready);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web

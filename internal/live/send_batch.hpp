#pragma once
// Sends to many sockets handed to the kernel together: one system call for a batch instead of one
// per socket. An event goes to thousands of subscribers, and where a system call's entry and exit
// cost about as much as a loopback send's own work, those calls are most of a fan-out. Linux
// (io_uring); elsewhere, or where the kernel refuses it, there is no batch and each send is made on
// its own, as before.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <vector>

namespace live {

// What one send of a batch did: the bytes the socket took (maybe fewer than asked, maybe none),
// and the error, if any; `would_block` when there was no room, as for a non-blocking send.
struct SendResult {
  std::size_t sent = 0;
  boost::system::error_code error;
};

// Owned and used by one thread.
class SendBatch {
 public:
  using Handle = boost::asio::ip::tcp::socket::native_handle_type;
  // The most sends one batch holds: the kernel's ring of requests is this long.
  static constexpr std::size_t kCapacity = 1024;

  // A batch for the calling thread, or null where sends cannot be batched here.
  static std::unique_ptr<SendBatch> Make();
  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;
  ~SendBatch();

  // Queues a send of the bytes (which must stay as they are until Flush returns) that never waits
  // for room in the socket. At most kCapacity before a Flush.
  void Add(Handle socket, const void* data, std::size_t size);
  std::size_t Size() const;
  // Makes the queued sends and waits for them all: their results, in the order they were added.
  // The batch is empty afterwards.
  const std::vector<SendResult>& Flush();

  struct Impl;

 private:
  explicit SendBatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace live

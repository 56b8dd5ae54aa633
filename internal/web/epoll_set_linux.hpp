#pragma once
// An epoll set of our own beside Asio's reactor: sockets added to it are reported here, not to the
// reactor's operations. The set's own descriptor sits in the reactor, so a thread blocked there
// wakes for the set's reports too. Linux.

#include <sys/epoll.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>

namespace web {

class EpollSet {
 public:
  // Reports taken per look; the rest wait for the next look.
  static constexpr int kReportsPerLook = 64;

  explicit EpollSet(boost::asio::io_context& io);

  // False when the system refused the set: nothing can be added then.
  bool IsOpen() const { return descriptor_.is_open(); }
  // Adds, changes or removes a descriptor (epoll_ctl's `op`); true when done.
  bool Control(int op, int descriptor, epoll_event* event);

  // Takes the reports there are now, up to kReportsPerLook, without waiting, and calls `each` with
  // every one; gives how many there were.
  template <typename Each>
  int Look(Each&& each) {
    std::array<epoll_event, kReportsPerLook> events;
    const int n = epoll_wait(descriptor_.native_handle(), events.data(), kReportsPerLook, 0);
    for (int i = 0; i < n; ++i) each(events[i]);
    return n < 0 ? 0 : n;
  }

  // Calls `ready` once on the context's thread when the set has reports: at once when it has them
  // already. The reactor's re-arming of the wait costs a system call (epoll_ctl) each time.
  template <typename Ready>
  void AwaitReports(Ready&& ready) {
    descriptor_.async_wait(
        boost::asio::posix::stream_descriptor::wait_read,
        [ready = std::forward<Ready>(ready)](const boost::system::error_code& ec) mutable {
          if (!ec) ready();
        });
  }

 private:
  boost::asio::posix::stream_descriptor descriptor_;  // the set, waited on through the reactor
};

}  // namespace web

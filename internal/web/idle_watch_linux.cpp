#include <unistd.h>

#include "web/epoll_set_linux.hpp"
#include "web/idle_watch.hpp"

namespace web {

struct IdleWatch::Impl {
  explicit Impl(boost::asio::io_context& io) : set(io) {}

  void Wait() {
    set.AwaitReports([this] {
      set.Look([this](const epoll_event& event) {
        set.Control(EPOLL_CTL_DEL, event.data.fd, nullptr);
        ready(event.data.fd);
      });
      Wait();
    });
  }

  EpollSet set;  // the parked sockets
  std::function<void(Ticket)> ready;
};

IdleWatch::IdleWatch(boost::asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}
IdleWatch::~IdleWatch() = default;

std::optional<IdleWatch::Ticket> IdleWatch::Park(tcp::socket& socket) {
  if (!impl_->set.IsOpen() || !socket.is_open()) return std::nullopt;
  const int descriptor = socket.native_handle();
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = descriptor;
  // Watched first, so that a socket that cannot be watched stays in the reactor untouched.
  if (!impl_->set.Control(EPOLL_CTL_ADD, descriptor, &event)) return std::nullopt;
  boost::system::error_code ec;
  socket.release(ec);
  if (ec) {
    impl_->set.Control(EPOLL_CTL_DEL, descriptor, nullptr);
    return std::nullopt;
  }
  return descriptor;
}

boost::system::error_code IdleWatch::Unpark(Ticket ticket, tcp protocol, tcp::socket& socket) {
  const int descriptor = static_cast<int>(ticket);
  boost::system::error_code ec;
  socket.assign(protocol, descriptor, ec);
  if (ec) ::close(descriptor);
  return ec;
}

void IdleWatch::Close(Ticket ticket) {
  // Closing also takes it out of the epoll set.
  ::close(static_cast<int>(ticket));
}

void IdleWatch::OnReady(std::function<void(Ticket)> ready) {
  impl_->ready = std::move(ready);
  if (impl_->set.IsOpen()) impl_->Wait();
}

}  // namespace web

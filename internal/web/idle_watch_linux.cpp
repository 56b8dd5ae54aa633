#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "web/idle_watch.hpp"

namespace web {

namespace {
// Ready descriptors taken per look; more wait for the next one.
constexpr int kReadyPerLook = 64;
}  // namespace

struct IdleWatch::Impl {
  explicit Impl(boost::asio::io_context& io) : epoll(io) {
    const int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return;
    boost::system::error_code ec;
    epoll.assign(fd, ec);
    if (ec) ::close(fd);
  }

  void Wait() {
    epoll.async_wait(
        boost::asio::posix::stream_descriptor::wait_read,
        [this](const boost::system::error_code& ec) {
          if (ec) return;
          std::array<epoll_event, kReadyPerLook> events;
          const int n = epoll_wait(epoll.native_handle(), events.data(), kReadyPerLook, 0);
          for (int i = 0; i < n; ++i) {
            epoll_ctl(epoll.native_handle(), EPOLL_CTL_DEL, events[i].data.fd, nullptr);
            ready(events[i].data.fd);
          }
          Wait();
        });
  }

  boost::asio::posix::stream_descriptor epoll;  // our epoll set, waited on through Asio's
  std::function<void(Ticket)> ready;
};

IdleWatch::IdleWatch(boost::asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}
IdleWatch::~IdleWatch() = default;

std::optional<IdleWatch::Ticket> IdleWatch::Park(tcp::socket& socket) {
  if (!impl_->epoll.is_open() || !socket.is_open()) return std::nullopt;
  const int epoll = impl_->epoll.native_handle();
  const int descriptor = socket.native_handle();
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = descriptor;
  // Watched first, so that a socket that cannot be watched stays in the reactor untouched.
  if (epoll_ctl(epoll, EPOLL_CTL_ADD, descriptor, &event) != 0) return std::nullopt;
  boost::system::error_code ec;
  socket.release(ec);
  if (ec) {
    epoll_ctl(epoll, EPOLL_CTL_DEL, descriptor, nullptr);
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
  if (impl_->epoll.is_open()) impl_->Wait();
}

}  // namespace web

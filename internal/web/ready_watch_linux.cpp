#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "web/ready_watch.hpp"

namespace web {

namespace {
// Reports taken per look; the rest wait for the next (the wait's re-arming finds them at once).
constexpr int kReportsPerLook = 64;
}  // namespace

struct ReadyWatch::Impl {
  explicit Impl(boost::asio::io_context& io) : epoll(io) {
    const int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return;
    boost::system::error_code ec;
    epoll.assign(fd, ec);
    if (ec) ::close(fd);
  }

  void Wait() {
    epoll.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                     [this](const boost::system::error_code& ec) {
                       if (ec) return;
                       std::array<epoll_event, kReportsPerLook> events;
                       const int n =
                           epoll_wait(epoll.native_handle(), events.data(), kReportsPerLook, 0);
                       for (int i = 0; i < n; ++i) ready(events[i].data.ptr);
                       Wait();
                     });
  }

  boost::asio::posix::stream_descriptor epoll;  // our epoll set, waited on through Asio's
  std::function<void(void*)> ready;
};

ReadyWatch::ReadyWatch(boost::asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}
ReadyWatch::~ReadyWatch() = default;

bool ReadyWatch::Add(tcp::socket& socket, void* key) {
  if (!impl_->epoll.is_open() || !socket.is_open()) return false;
  epoll_event event{};
  // Edge-triggered: one report per arrival, none again for bytes already reported.
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  event.data.ptr = key;
  return epoll_ctl(impl_->epoll.native_handle(), EPOLL_CTL_ADD, socket.native_handle(), &event) ==
         0;
}

void ReadyWatch::Forget(tcp::socket& socket) {
  if (!impl_->epoll.is_open() || !socket.is_open()) return;
  epoll_ctl(impl_->epoll.native_handle(), EPOLL_CTL_DEL, socket.native_handle(), nullptr);
}

void ReadyWatch::OnReady(std::function<void(void*)> ready) {
  impl_->ready = std::move(ready);
  if (impl_->epoll.is_open()) impl_->Wait();
}

}  // namespace web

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
  std::function<void(Descriptor)> ready;
};

IdleWatch::IdleWatch(boost::asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}
IdleWatch::~IdleWatch() = default;

bool IdleWatch::Supported() const {
  return impl_->epoll.is_open();
}

bool IdleWatch::Watch(Descriptor descriptor) {
  if (!impl_->epoll.is_open()) return false;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = descriptor;
  return epoll_ctl(impl_->epoll.native_handle(), EPOLL_CTL_ADD, descriptor, &event) == 0;
}

void IdleWatch::OnReady(std::function<void(Descriptor)> ready) {
  impl_->ready = std::move(ready);
  if (impl_->epoll.is_open()) impl_->Wait();
}

}  // namespace web

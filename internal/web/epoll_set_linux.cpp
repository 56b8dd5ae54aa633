#include "web/epoll_set_linux.hpp"

#include <unistd.h>

namespace web {

EpollSet::EpollSet(boost::asio::io_context& io) : descriptor_(io) {
  const int fd = epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return;
  boost::system::error_code ec;
  descriptor_.assign(fd, ec);
  if (ec) ::close(fd);
}

bool EpollSet::Control(int op, int descriptor, epoll_event* event) {
  return IsOpen() && epoll_ctl(descriptor_.native_handle(), op, descriptor, event) == 0;
}

}  // namespace web

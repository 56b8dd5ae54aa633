#pragma once
// A blocking TCP connection to 127.0.0.1, for the load tools.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace httpload {

// A connected socket, or -1. With `send_wait_millis` above 0, sends (and the connect) give up
// after that long instead of blocking for ever.
inline int ConnectLoopback(int port, int send_wait_millis = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (send_wait_millis > 0) {
    timeval wait{send_wait_millis / 1000, (send_wait_millis % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace httpload

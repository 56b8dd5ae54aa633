// Serial ports on Linux: termios on the tty device, poll() for the read cycles.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/port_io.hpp"

namespace device {
namespace {

error::Error systemError(int number) {
  return error::Error{std::strerror(number)};
}

// A name with a "/" is a path already (a link made by a udev rule, a pty); others live in /dev.
std::string devicePath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return "/dev/" + name;
}

// Raw bytes at 9600 baud, 8 data bits, no parity, one stop bit, no flow control of any kind.
void applyLineSettings(termios& tio) {
  cfmakeraw(&tio);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
  // Reads are non-blocking and waited for with poll(), so VMIN/VTIME play no part.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
}

class LinuxPort final : public PortIo {
 public:
  explicit LinuxPort(int fd) : fd_(fd) {}
  ~LinuxPort() override { Close(); }

  error::Status SetCycleLength(std::chrono::milliseconds length) override {
    cycle_ = length;
    return {};
  }

  error::Result<std::size_t> ReadCycle(std::span<char> buffer) override {
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(cycle_.count()));
    if (ready < 0) {
      // A signal cut the cycle short: it counts as an empty one.
      if (errno == EINTR) return std::size_t{0};
      return systemError(errno);
    }
    if (ready == 0) return std::size_t{0};
    const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got > 0) return static_cast<std::size_t>(got);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return std::size_t{0};
    // A hung-up line reads as end of file: the device is gone.
    return systemError(got < 0 ? errno : EIO);
  }

  error::Status Reapply() override {
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0 || ::tcsetattr(fd_, TCSANOW, &tio) != 0) {
      return systemError(errno);
    }
    return {};
  }

  error::Result<std::size_t> Write(std::span<const char> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (put > 0) {
        done += static_cast<std::size_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno != EAGAIN) return systemError(errno);
      // The output queue is full: a write has no time-out, so wait until it drains.
      pollfd room{fd_, POLLOUT, 0};
      if (::poll(&room, 1, -1) < 0 && errno != EINTR) return systemError(errno);
      if (room.revents & (POLLERR | POLLHUP | POLLNVAL)) return systemError(EIO);
    }
    return done;
  }

  error::Status FlushInput() override {
    if (::tcflush(fd_, TCIFLUSH) != 0) return systemError(errno);
    return {};
  }

  void Close() override {
    if (fd_ < 0) return;
    ::close(fd_);  // also releases the flock
    fd_ = -1;
  }

 private:
  int fd_;  // -1 once closed
  std::chrono::milliseconds cycle_{1000};
};

}  // namespace

error::Result<std::unique_ptr<PortIo>> OpenPortIo(const std::string& name) {
  const std::string path = devicePath(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return error::Error{kPortNotFound};
    // TIOCEXCL set by another opener refuses the open itself.
    if (errno == EBUSY) return error::Error{kPortBusy};
    return systemError(errno);
  }
  auto port = std::make_unique<LinuxPort>(fd);
  // Exclusive use: the advisory lock that other serial programs honour, and TIOCEXCL, which makes
  // the kernel refuse further opens of the tty by anyone without CAP_SYS_ADMIN.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return error::Error{kPortBusy};
    return systemError(errno);
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return error::Error{kPortInvalid};
  (void)::ioctl(fd, TIOCEXCL);
  applyLineSettings(tio);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return error::Error{kPortInvalid};
  // A pseudo-terminal has no modem lines; a real port asserts DTR and RTS.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd, TIOCMBIS, &lines);
  return std::unique_ptr<PortIo>(std::move(port));
}

}  // namespace device

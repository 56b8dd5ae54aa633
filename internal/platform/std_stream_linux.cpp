#include <errno.h>
#include <unistd.h>

#include "platform/std_stream.hpp"

namespace platform {
namespace {
int Descriptor(StdStream stream) {
  return stream == StdStream::Output ? STDOUT_FILENO : STDERR_FILENO;
}
}  // namespace

void WriteStd(StdStream stream, std::string_view text) {
  const int fd = Descriptor(stream);
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool IsColourTerminal(StdStream stream) {
  return ::isatty(Descriptor(stream)) == 1;
}

}  // namespace platform

#include <sys/resource.h>

#include "platform/descriptors.hpp"

namespace platform {

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // A refusal (EPERM from a system call filter) leaves the soft limit, which still works.
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace platform

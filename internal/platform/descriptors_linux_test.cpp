#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/descriptors.hpp"

namespace platform {
namespace {

// Runs `body` in a child process; gives its exit status, or -1 when it did not exit.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The soft limit lowered below the hard one, as a shell or a service manager may leave it.
bool LowerSoftLimit(rlim_t soft) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max <= soft) return false;
  limit.rlim_cur = soft;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// The soft limit as the kernel shows it: under the filter below, getrlimit is refused too (glibc
// reads limits with the same call that sets them).
long SoftLimit() {
  std::ifstream limits("/proc/self/limits");
  std::string line;
  while (std::getline(limits, line))
    if (line.starts_with("Max open files")) return std::stol(line.substr(26));
  return -1;
}

rlimit Limit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit;
}

TEST(RaiseDescriptorLimitTest, SoftLimitRisesToTheHardOne) {
  const int status = InChild([] {
    if (!LowerSoftLimit(64)) return 2;
    RaiseDescriptorLimit();
    return Limit().rlim_cur == Limit().rlim_max ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// Filters that refuse a resource limit's change with EPERM. The service unit's refuses every call
// on limits, reading too (glibc reads them with the call that sets them); the other lets reading
// through, so that the refused change itself is met. Either way the soft limit stays as it was,
// and nothing else happens.
TEST(RaiseDescriptorLimitTest, RefusedRaiseLeavesTheSoftLimit) {
  constexpr unsigned kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
  constexpr auto kNewLimitLow = offsetof(seccomp_data, args[2]);  // little-endian: the low half
  constexpr auto kNewLimitHigh = kNewLimitLow + 4;
  const std::vector<sock_filter> every_call = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_setrlimit, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prlimit64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
  };
  const std::vector<sock_filter> changes_only = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_setrlimit, 6, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prlimit64, 0, 4),
      // prlimit64 with a new limit (its third argument, a pointer, not null) is a change.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNewLimitLow),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNewLimitHigh),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
  };
  const struct {
    const char* name;
    const std::vector<sock_filter>* filter;
    bool reads;  // getrlimit goes through
  } cases[] = {{"every call refused", &every_call, false},
               {"changes refused", &changes_only, true}};
  for (const auto& c : cases) {
    const int status = InChild([&c] {
      if (!LowerSoftLimit(64)) return 2;
      std::vector<sock_filter> code = *c.filter;
      sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
          prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return 3;
      // The filter as meant: reading goes through, and a change is refused.
      if (c.reads) {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || setrlimit(RLIMIT_NOFILE, &limit) == 0 ||
            errno != EPERM)
          return 4;
      }
      RaiseDescriptorLimit();
      return SoftLimit() == 64 ? 0 : 1;
    });
    // qemu's user mode, which runs the arm64 build's tests, refuses to install filters.
    if (status == 3) GTEST_SKIP() << "no system call filter here";
    EXPECT_EQ(status, 0) << c.name;
  }
}

}  // namespace
}  // namespace platform

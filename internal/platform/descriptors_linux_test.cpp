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

// A system call filter that refuses every change of a resource limit with EPERM, as the service
// unit's does: the soft limit stays as it was, and nothing else happens.
TEST(RaiseDescriptorLimitTest, RefusedRaiseLeavesTheSoftLimit) {
  const int status = InChild([] {
    if (!LowerSoftLimit(64)) return 2;
    sock_filter refuse[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_setrlimit, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prlimit64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(refuse)), refuse};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      return 3;
    RaiseDescriptorLimit();
    return SoftLimit() == 64 ? 0 : 1;
  });
  // qemu's user mode, which runs the arm64 build's tests, refuses to install filters.
  if (status == 3) GTEST_SKIP() << "no system call filter here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace platform

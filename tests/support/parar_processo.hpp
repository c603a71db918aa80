#pragma once
// Stopping a program a test or a benchmark started, for the attack tests and the benchmarks that
// measure the whole program.
#include <poll.h>
#include <cerrno>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarnet::testing {

// SIGTERM to `pid`, then up to 10 s for it to end (a stop that finishes its requests), waited on
// as the process's own end (its pidfd becomes readable); SIGKILL and a wait when it has not.
inline void parar_processo(pid_t pid) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ::kill(pid, SIGTERM);
  int st = 0;
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    while (::poll(&p, 1, 10'000) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
  }
  if (::waitpid(pid, &st, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
  }
}

}  // namespace quarnet::testing

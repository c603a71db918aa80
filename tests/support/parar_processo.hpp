#pragma once
// Stopping a program a test or a benchmark started, for the attack tests and the benchmarks that
// measure the whole program, and its end as an event to wait on.
#include <poll.h>
#include <cerrno>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarnet::testing {

// The end of process `pid` (a child of the caller), seen through its pidfd, which becomes readable
// once the process has ended.
class FimDoProcesso {
 public:
  explicit FimDoProcesso(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~FimDoProcesso() {
    if (fd_ >= 0) ::close(fd_);
  }
  FimDoProcesso(const FimDoProcesso&) = delete;
  FimDoProcesso& operator=(const FimDoProcesso&) = delete;

  // Waits up to `ms` for the process to end; true when it has (or cannot be watched).
  bool em(int ms) const {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return r != 0;
  }

 private:
  int fd_;
};

// SIGTERM to `pid`, then up to 10 s for it to end (a stop that finishes its requests), waited on
// as the process's own end; SIGKILL and a wait when it has not.
inline void parar_processo(pid_t pid) {
  {
    const FimDoProcesso fim(pid);
    ::kill(pid, SIGTERM);
    (void)fim.em(10'000);
  }
  int st = 0;
  if (::waitpid(pid, &st, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
  }
}

}  // namespace quarnet::testing

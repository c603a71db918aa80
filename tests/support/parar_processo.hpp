#pragma once
// Stopping a program a test or a benchmark started, for the attack tests and the benchmarks that
// measure the whole program.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace quarnet::testing {

// SIGTERM to `pid`, then up to 10 s for it to end (a stop that finishes its requests); SIGKILL and
// a wait when it has not.
inline void parar_processo(pid_t pid) {
  ::kill(pid, SIGTERM);
  int st = 0;
  for (int i = 0; i < 200 && ::waitpid(pid, &st, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (::waitpid(pid, &st, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
  }
}

}  // namespace quarnet::testing

#pragma once
// Work run in a child process whose memory is capped just above what it holds at the fork: the
// program short of memory, the test's own process untouched.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace quarnet::app::server::teste {

// What `fazer` answers in a child process whose memory is capped just above what it holds at the
// fork ("threw" when it throws): the program short of memory, the test's own process untouched.
inline std::string no_filho_com_memoria_curta(const std::function<std::string()>& fazer,
                                             std::size_t folga = std::size_t{48} << 20) {
  int tubo[2];
  if (::pipe(tubo) != 0) return "no pipe";
  const pid_t filho = ::fork();
  if (filho < 0) return "no fork";
  if (filho == 0) {
    ::close(tubo[0]);
    long paginas = 0;
    if (std::FILE* st = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(st, "%ld", &paginas) != 1) paginas = 0;
      std::fclose(st);
    }
    const rlim_t teto = static_cast<rlim_t>(paginas) * static_cast<rlim_t>(::getpagesize()) + folga;
    const struct rlimit r {teto, teto};
    ::setrlimit(RLIMIT_AS, &r);
    std::string dito;
    try {
      dito = fazer();
    } catch (...) {
      dito = "threw";
    }
    (void)!::write(tubo[1], dito.data(), dito.size());
    ::_exit(0);
  }
  ::close(tubo[1]);
  std::string dito;
  char buf[4096];
  for (ssize_t n; (n = ::read(tubo[0], buf, sizeof buf)) > 0;) dito.append(buf, static_cast<std::size_t>(n));
  ::close(tubo[0]);
  int st = 0;
  ::waitpid(filho, &st, 0);
  // A child that said nothing ended before it could: say how, so that a failure names it.
  if (dito.empty())
    dito = WIFSIGNALED(st) ? "the child ended by signal " + std::to_string(WTERMSIG(st))
                           : "the child said nothing and ended with " + std::to_string(WEXITSTATUS(st));
  return dito;
}

}  // namespace quarnet::app::server::teste

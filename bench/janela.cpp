// The head-less start path of the program as a user runs it: exec of `vorlith --servidor --porta N`
// to its first 200, and SIGINT to the end of the process with no job running.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/system.hpp"
#include "quarnet/app/perguntar.hpp"

namespace {

using Relogio = std::chrono::steady_clock;

int porta_qualquer() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

void BM_SemJanela(benchmark::State& state) {
  const std::string exe = (quarnet::platform::executable_dir() / "vorlith").string();
  char modelo[] = "/tmp/qn-bench-janela-XXXXXX";
  const std::string pasta = ::mkdtemp(modelo);
  ::setenv("QUARNET_SETTINGS", (pasta + "/settings.json").c_str(), 1);
  ::setenv("XDG_STATE_HOME", pasta.c_str(), 1);
  double descida_total = 0;
  for (auto _ : state) {
    // A fresh port each time: nothing of an earlier run is reused.
    const std::string porta = std::to_string(porta_qualquer());
    const std::string base = "http://127.0.0.1:" + porta;
    const auto t0 = Relogio::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(exe.c_str(), exe.c_str(), "--servidor", "--porta", porta.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (;;) {
      try {
        if (quarnet::app::perguntar(base, "/api/versao", 1.0).first == 200) break;
      } catch (const std::exception&) {
        ::usleep(200);
      }
    }
    const auto t1 = Relogio::now();
    ::kill(pid, SIGINT);
    int st = 0;
    ::waitpid(pid, &st, 0);
    const auto t2 = Relogio::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    descida_total += std::chrono::duration<double>(t2 - t1).count();
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) state.SkipWithError("the server did not end with 0");
  }
  state.counters["sigint_ate_sair_ms"] = benchmark::Counter(descida_total * 1000 / state.iterations());
  std::filesystem::remove_all(pasta);
}
BENCHMARK(BM_SemJanela)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

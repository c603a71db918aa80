// Children tied to the program and the release scope, with real processes: the test re-runs its own
// binary as "the program", which starts children of every kind, and then kills it.
#include "platform/filhos.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/process_pool.hpp"
#include "platform/system.hpp"
#include "support/testing.hpp"

namespace quarnet::platform {
namespace {

// Alive: the process exists and is not a zombie waiting for its new parent.
bool vivo(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string linha;
  if (!std::getline(f, linha)) return false;
  const auto fecha = linha.rfind(')');
  return fecha != std::string::npos && fecha + 2 < linha.size() && linha[fecha + 2] != 'Z';
}

bool ate(const std::function<bool()>& c, double s) {
  const auto fim = std::chrono::steady_clock::now() + std::chrono::duration<double>(s);
  while (!c()) {
    if (std::chrono::steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(Filhos, ProgramaQueNaoIniciaDizPorque) {
  testing::TempDir dir;
  const std::string sem_execucao = (dir / "x").string();
  testing::write_text(sem_execucao, "#!/bin/sh\n");
  const struct {
    std::vector<std::string> argv;
    int erro;
  } casos[] = {
      {{"qn-programa-que-nao-existe"}, ENOENT},
      {{"/nao/existe/programa"}, ENOENT},
      {{sem_execucao}, EACCES},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.argv[0]);
    try {
      spawn_child(c.argv);
      ADD_FAILURE() << "started";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.erro) << e.what();
    }
  }
  // A process that never tied its children has nothing to let out: the scope changes nothing.
  ASSERT_FALSE(filhos_amarrados());
  {
    auto escopo = filhos_fora_do_job();
    const pid_t solto = spawn_child({"sleep", "30"});
    EXPECT_EQ(::getsid(solto), ::getsid(0));
    ::kill(solto, SIGKILL);
    ::waitpid(solto, nullptr, 0);
  }
  // Found in PATH, arguments passed as they are (no shell).
  const pid_t pid = spawn_child({"sh", "-c", "exit 7", "$HOME"});
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 7);
}

// "The program": starts its children, writes "<kind> <pid>" lines, then waits to be killed.
TEST(Filhos, DISABLED_Programa) {
  const char* saida = std::getenv("QN_FILHOS_SAIDA");
  if (!saida) GTEST_SKIP() << "started by Filhos.MorremComOProgramaMenosOInstalador only";
  std::map<std::string, pid_t> pids;
  // A descriptor the program left inheritable (a port, a bank): no child gets it.
  ASSERT_GE(::open("/dev/null", O_RDONLY), 3);
  auto dormir = [] { return spawn_child({"sleep", "600"}); };
  pids["antes"] = dormir();  // not tied yet
  ASSERT_TRUE(amarrar_filhos_ao_processo());
  pids["amarrado"] = dormir();
  // Started by a thread that ends at once: still tied to the process, not killed with the thread.
  std::thread([&] { pids["de_thread_curta"] = dormir(); }).join();
  {
    // One thread lets its installer out; a child that another thread starts meanwhile stays tied.
    std::mutex m;
    std::condition_variable cv;
    int passo = 0;
    std::thread instalador([&] {
      auto escopo = filhos_fora_do_job();
      {
        std::unique_lock<std::mutex> g(m);
        passo = 1;
        cv.notify_all();
        cv.wait(g, [&] { return passo == 2; });
      }
      pids["instalador"] = dormir();
    });
    {
      std::unique_lock<std::mutex> g(m);
      cv.wait(g, [&] { return passo == 1; });
      pids["outra_thread_durante"] = dormir();
      passo = 2;
      cv.notify_all();
    }
    instalador.join();
  }
  try {
    auto escopo = filhos_fora_do_job();
    throw std::runtime_error("the installer failed");
  } catch (const std::runtime_error&) {
  }
  pids["depois"] = dormir();  // the scope is left, also through a failure
  ProcessPool pool({.workers = 1});
  pids["trabalhador"] = pool.live_workers().at(0);
  std::ofstream f(std::string(saida) + ".tmp");
  for (const auto& [k, v] : pids) f << k << " " << v << " " << ::getsid(v) << "\n";
  f.close();
  std::rename((std::string(saida) + ".tmp").c_str(), saida);
  ::pause();
}

TEST(Filhos, MorremComOProgramaMenosOInstalador) {
  testing::TempDir dir;
  const std::string saida = (dir / "pids.txt").string();
  const std::string exe = (executable_dir() / "quarnet_platform_tests").string();
  const pid_t programa = ::fork();
  if (programa == 0) {
    ::setenv("QN_FILHOS_SAIDA", saida.c_str(), 1);
    const int nada = ::open("/dev/null", O_WRONLY);
    ::dup2(nada, 1);
    ::execl(exe.c_str(), exe.c_str(), "--gtest_also_run_disabled_tests", "--gtest_filter=Filhos.DISABLED_Programa",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(ate([&] { return std::filesystem::exists(saida); }, 20));
  std::map<std::string, std::pair<pid_t, pid_t>> filhos;  // kind -> (pid, session)
  std::istringstream in(testing::read_text(saida));
  std::string k;
  pid_t pid, sessao;
  while (in >> k >> pid >> sessao) filhos[k] = {pid, sessao};
  ASSERT_EQ(filhos.size(), 7u);
  for (const auto& [kind, p] : filhos) {
    SCOPED_TRACE(kind);
    EXPECT_TRUE(vivo(p.first));
    // Only the installer starts a session of its own.
    EXPECT_EQ(p.second == p.first, kind == "instalador");
    if (kind != "trabalhador") {
      // A child just started may still be loading its program, which opens its libraries for a
      // moment: counted again until it is done.
      std::size_t abertos = 0;
      ate([&] {
        abertos = 0;
        for ([[maybe_unused]] const auto& e :
             std::filesystem::directory_iterator("/proc/" + std::to_string(p.first) + "/fd"))
          ++abertos;
        return abertos == 3;
      }, 60);
      EXPECT_EQ(abertos, 3u);  // the standard streams only
    }
  }

  ::kill(programa, SIGKILL);
  ::waitpid(programa, nullptr, 0);
  const std::map<std::string, bool> sobrevive = {
      {"antes", true},  {"amarrado", false}, {"de_thread_curta", false}, {"instalador", true},
      {"outra_thread_durante", false}, {"depois", false}, {"trabalhador", false},
  };
  for (const auto& [kind, fica] : sobrevive) {
    SCOPED_TRACE(kind);
    const pid_t p = filhos.at(kind).first;
    if (!fica) {
      EXPECT_TRUE(ate([&] { return !vivo(p); }, 60));
    }
  }
  // The survivors are still running after the others were gone.
  for (const auto& [kind, fica] : sobrevive) {
    if (!fica) continue;
    SCOPED_TRACE(kind);
    EXPECT_TRUE(vivo(filhos.at(kind).first));
    ::kill(filhos.at(kind).first, SIGKILL);
  }
}

}  // namespace
}  // namespace quarnet::platform

// The remote-access gate, run for every request that arrives over the network: one decision with a
// live session among 200 stored (remoto.json and sessoes.json unchanged since their last reading),
// from 1 and 16 threads, beside the former call that read both files under the store's lock every
// time, and a local /api/health answered in the same process; one password check; and 64 logins from
// 64 addresses at once (at most two derivations run together) with the memory they add.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quarnet/app/server/app.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/remoto/cofre.hpp"
#include "quarnet/remoto/porta.hpp"
#include "quarnet/remoto/porteiro.hpp"
#include "quarnet/remoto/rede.hpp"
#include "quarnet/remoto/segredos.hpp"

namespace {

namespace fs = std::filesystem;
namespace cofre = quarnet::remoto::cofre;
namespace porteiro = quarnet::remoto::porteiro;
using Relogio = std::chrono::steady_clock;

std::size_t memoria_residente() {
  std::ifstream f("/proc/self/status");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.starts_with("VmHWM:")) return std::stoull(linha.substr(6)) * 1024;
  return 0;
}

// One data folder for the whole run: remote access on at 8770, 200 sessions, a published listener.
struct Cenario {
  fs::path pasta;
  std::vector<std::string> tokens;
  std::string senha;
  std::unique_ptr<quarnet::app::server::Aplicacao> app;
  Cenario() {
    pasta = fs::temp_directory_path() / ("vorlith-bench-remoto-" + std::to_string(::getpid()));
    fs::create_directories(pasta);
    ::setenv("QUARNET_SETTINGS", (pasta / "settings.json").c_str(), 1);
    ::setenv("QUARNET_DB", (pasta / "databank.sqlite").c_str(), 1);
    senha = *cofre::ligar(8770, quarnet::platform::system_clock());
    for (int i = 0; i < 200; ++i)
      tokens.push_back(cofre::criar_sessao("android", "192.168.1.40", quarnet::platform::system_clock()));
    quarnet::remoto::porta::_publicar({{"192.168.1.20", 8770}});
    quarnet::app::server::Opcoes o;
    o.da_mesma_conta = [](const quarnet::app::server::Pedido&) { return true; };
    app = quarnet::app::server::create_app(std::move(o));
    // From here on the store does not change, as between a user's changes: its files are let age
    // past the tick of their last write, after which a reading of them is kept.
    for (const char* nome : {"remoto.json", "sessoes.json"}) {
      const auto arq = pasta / "remoto" / nome;
      while (true) {
        struct stat st {};
        struct timespec agora {};
        ::clock_gettime(CLOCK_REALTIME, &agora);
        if (::stat(arq.c_str(), &st) != 0 ||
            agora.tv_sec * 1'000'000'000LL + agora.tv_nsec - st.st_ctim.tv_sec * 1'000'000'000LL - st.st_ctim.tv_nsec >
                cofre::FIRME_NS + 100'000'000)
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  ~Cenario() { fs::remove_all(pasta); }
};

Cenario& cenario() {
  static Cenario c;
  return c;
}

porteiro::Pedido pedido(const std::string& token) {
  porteiro::Pedido q;
  q.servidor = std::pair{std::string("192.168.1.20"), 8770};
  q.cliente_ip = "192.168.1.40";
  q.hosts = {"192.168.1.20:8770"};
  q.cookies[std::string(porteiro::COOKIE)] = token;
  q.metodo = "GET";
  q.caminho = "/api/health";
  return q;
}

std::mutex tempos_lock;
std::vector<double> tempos;
std::atomic<int> depositos{0};

// Times each call of `f` and reports the percentiles of every thread's calls together.
template <class F>
void medir(benchmark::State& st, F&& f) {
  std::vector<double> meus;
  for (auto _ : st) {
    const auto t0 = Relogio::now();
    const bool ok = f();
    meus.push_back(std::chrono::duration<double, std::micro>(Relogio::now() - t0).count());
    if (!ok) st.SkipWithError("unexpected answer");
  }
  std::lock_guard g(tempos_lock);
  tempos.insert(tempos.end(), meus.begin(), meus.end());
  ++depositos;
}

void percentis(benchmark::State& st) {
  if (st.thread_index() != 0) return;
  while (depositos < st.threads()) std::this_thread::yield();  // every thread's times are in
  depositos = 0;
  std::lock_guard g(tempos_lock);
  if (tempos.empty()) return;
  std::sort(tempos.begin(), tempos.end());
  st.counters["p50_us"] = tempos[tempos.size() / 2];
  st.counters["p99_us"] = tempos[tempos.size() * 99 / 100];
  tempos.clear();
}

void BM_DecidirComSessao(benchmark::State& st) {
  Cenario& c = cenario();
  std::mt19937 rng(static_cast<unsigned>(st.thread_index() + 1));
  medir(st, [&] {
    return porteiro::decidir(pedido(c.tokens[rng() % c.tokens.size()]), quarnet::platform::system_clock())
        .passa;
  });
  percentis(st);
}
BENCHMARK(BM_DecidirComSessao)->UseRealTime();
BENCHMARK(BM_DecidirComSessao)->Threads(16)->UseRealTime();

std::string bytes_de(const fs::path& arq) {
  std::string out;
  const int fd = ::open(arq.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Reference: the least of what the former call did, each file opened and read under the store's
// lock: remoto.json read and parsed, sessoes.json read, checked as UTF-8 and searched for the
// token's digest.
void BM_DecidirLendoSempre(benchmark::State& st) {
  Cenario& c = cenario();
  std::mt19937 rng(static_cast<unsigned>(st.thread_index() + 1));
  medir(st, [&] {
    {
      std::lock_guard g(cofre::_trava());
      if (quarnet::py::loads(bytes_de(c.pasta / "remoto" / "remoto.json"))["ligado"] != true) return false;
    }
    const std::string chave = quarnet::remoto::segredos::resumo(c.tokens[rng() % c.tokens.size()]);
    std::lock_guard g(cofre::_trava());
    const std::string sessoes = bytes_de(c.pasta / "remoto" / "sessoes.json");
    return quarnet::py::valid_utf8(sessoes) && sessoes.find(chave) != std::string::npos;
  });
  percentis(st);
}
BENCHMARK(BM_DecidirLendoSempre)->UseRealTime();
BENCHMARK(BM_DecidirLendoSempre)->Threads(16)->UseRealTime();

// Reference: the local health route through the whole application chain.
void BM_SaudeLocal(benchmark::State& st) {
  Cenario& c = cenario();
  quarnet::app::server::Pedido p;
  p.metodo = "GET";
  p.caminho = "/api/health";
  p.cabecalhos = {{"Host", "127.0.0.1:8770"}};
  p.cliente_ip = "127.0.0.1";
  p.servidor_ip = "127.0.0.1";
  p.servidor_porta = 8770;
  medir(st, [&] { return c.app->atender(p).status == 200; });
  percentis(st);
}
BENCHMARK(BM_SaudeLocal)->UseRealTime();
BENCHMARK(BM_SaudeLocal)->Threads(16)->UseRealTime();

void BM_ConfereSenha(benchmark::State& st) {
  Cenario& c = cenario();
  for (auto _ : st)
    benchmark::DoNotOptimize(cofre::confere_senha(c.senha, quarnet::platform::system_clock()));
}
BENCHMARK(BM_ConfereSenha)->Unit(benchmark::kMillisecond);

// 64 password checks at once, as 64 logins from 64 addresses make them (the throttle admits at most
// 20 attempts in course; the checks themselves are what costs).
void BM_64Logins(benchmark::State& st) {
  Cenario& c = cenario();
  const std::size_t antes = memoria_residente();
  for (auto _ : st) {
    std::vector<std::thread> ts;
    std::atomic<int> certos{0};
    for (int i = 0; i < 64; ++i)
      ts.emplace_back([&] {
        if (cofre::confere_senha(c.senha, quarnet::platform::system_clock())) ++certos;
      });
    for (auto& t : ts) t.join();
    if (certos != 64) st.SkipWithError("a login failed");
  }
  st.counters["pico_extra_MB"] = static_cast<double>(memoria_residente() - antes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_64Logins)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

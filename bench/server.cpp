// The local server seen by a real client over loopback: start-up of `vorlith --servidor` to the
// first answer, latency of small routes on a kept-alive and on a new connection each, 16 clients
// at once, the bank's factory list with 1 and 16 clients, a bank of 2,000 items read beside
// /api/health, and the resident memory of an idle server.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cliente_http.hpp"
#include "platform/sockets.hpp"
#include "platform/system.hpp"
#include "quarnet/app/server/app.hpp"
#include "quarnet/factory/bank/hub/copias.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "servidor_no_fundo.hpp"

namespace {

using namespace quarnet::app::server;
using Relogio = std::chrono::steady_clock;
using bench_http::conectar;
using bench_http::get;
using bench_http::pedir;

int porta_livre() { return quarnet::platform::free_loopback_port(); }

void percentis(benchmark::State& st, std::vector<double>& us) { bench_http::percentis(st, us, "us"); }

// A private data folder and bank for the servers of this program.
bench_http::PastaPrivada& pasta() {
  static bench_http::PastaPrivada p("qn-bench-servidor");
  return p;
}

// One in-process server for the latency figures.
struct EmProcesso {
  EmProcesso() {
    pasta();
    servidor = std::make_unique<Servidor>(create_app());
    servidor->vincular(0);
    porta = servidor->porta();
    t = std::thread([this] { servidor->servir(); });
    while (!servidor->iniciado()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~EmProcesso() {
    servidor->parar();
    t.join();
  }
  std::unique_ptr<Servidor> servidor;
  std::thread t;
  int porta = 0;
};
EmProcesso& em_processo() {
  static EmProcesso e;
  return e;
}

const char* const kRotas[] = {"/api/health", "/api/versao", "/api/trabalhos"};

void BM_ConexaoMantida(benchmark::State& st) {
  const int porta = em_processo().porta;
  const std::string texto = get(kRotas[st.range(0)], porta);
  const int fd = conectar(porta);
  std::vector<double> us;
  for (auto _ : st) {
    const auto t0 = Relogio::now();
    if (pedir(fd, texto) != 200) st.SkipWithError("status");
    us.push_back(std::chrono::duration<double, std::micro>(Relogio::now() - t0).count());
  }
  ::close(fd);
  st.SetLabel(kRotas[st.range(0)]);
  percentis(st, us);
}
BENCHMARK(BM_ConexaoMantida)->DenseRange(0, 2)->Iterations(5000)->UseRealTime();

void BM_ConexaoNovaACadaPedido(benchmark::State& st) {
  const int porta = em_processo().porta;
  const std::string texto = get(kRotas[st.range(0)], porta);
  std::vector<double> us;
  for (auto _ : st) {
    const auto t0 = Relogio::now();
    const int fd = conectar(porta);
    if (pedir(fd, texto) != 200) st.SkipWithError("status");
    ::close(fd);
    us.push_back(std::chrono::duration<double, std::micro>(Relogio::now() - t0).count());
  }
  st.SetLabel(kRotas[st.range(0)]);
  percentis(st, us);
}
BENCHMARK(BM_ConexaoNovaACadaPedido)->DenseRange(0, 2)->Iterations(2000)->UseRealTime();

// 16 clients, each on its own kept-alive connection, 500 requests each; the slowest request tells
// whether anyone stalled. Arg 0: the three small routes by turns; 1: /api/health only.
void BM_DezesseisClientes(benchmark::State& st) {
  const int porta = em_processo().porta;
  const bool so_saude = st.range(0) == 1;
  std::vector<double> todos;
  for (auto _ : st) {
    std::vector<std::vector<double>> por(16);
    std::vector<std::thread> ts;
    std::atomic<int> falhas{0};
    for (int c = 0; c < 16; ++c)
      ts.emplace_back([&, c] {
        const int fd = conectar(porta);
        const std::string texto = get(kRotas[so_saude ? 0 : c % 3], porta);
        for (int i = 0; i < 500; ++i) {
          const auto t0 = Relogio::now();
          if (pedir(fd, texto) != 200) ++falhas;
          por[c].push_back(std::chrono::duration<double, std::micro>(Relogio::now() - t0).count());
        }
        ::close(fd);
      });
    for (auto& t : ts) t.join();
    if (falhas) st.SkipWithError("failed requests");
    for (auto& v : por) todos.insert(todos.end(), v.begin(), v.end());
  }
  st.counters["pedidos"] = static_cast<double>(todos.size());
  st.SetLabel(so_saude ? "/api/health" : "three routes");
  percentis(st, todos);
}
BENCHMARK(BM_DezesseisClientes)->Arg(0)->Arg(1)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// GET /api/runs over a bank of 30 factories: requests per second with 1 and with 16 clients, each
// on its own kept-alive connection (the one-client run is the reference of the 16-client one).
void BM_FabricasPorClientes(benchmark::State& st) {
  const int porta = em_processo().porta;
  static const bool semeado = [] {
    quarnet::factory::bank::Databank b(std::getenv("QUARNET_DB"));
    for (int i = 0; i < 30; ++i) b.create_run("fabrica " + std::to_string(i), "EURUSD", "H1");
    return true;
  }();
  (void)semeado;
  const int clientes = static_cast<int>(st.range(0));
  constexpr int kPorCliente = 400;
  std::vector<double> todos;
  double segundos = 0;
  for (auto _ : st) {
    std::vector<std::vector<double>> por(clientes);
    std::vector<std::thread> ts;
    std::atomic<int> falhas{0};
    const auto t0 = Relogio::now();
    for (int c = 0; c < clientes; ++c)
      ts.emplace_back([&, c] {
        const int fd = conectar(porta);
        const std::string texto = get("/api/runs", porta);
        for (int i = 0; i < kPorCliente; ++i) {
          const auto t1 = Relogio::now();
          if (pedir(fd, texto) != 200) ++falhas;
          por[c].push_back(std::chrono::duration<double, std::micro>(Relogio::now() - t1).count());
        }
        ::close(fd);
      });
    for (auto& t : ts) t.join();
    segundos += std::chrono::duration<double>(Relogio::now() - t0).count();
    if (falhas) st.SkipWithError("failed requests");
    for (auto& v : por) todos.insert(todos.end(), v.begin(), v.end());
  }
  st.counters["pedidos_por_s"] = static_cast<double>(todos.size()) / segundos;
  percentis(st, todos);
}
BENCHMARK(BM_FabricasPorClientes)->Arg(1)->Arg(16)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Two banks of 2,000 items each (1,950 strategies of three factories with their metrics and a
// shared context, 50 two-member portfolios), read by turns so that no read finds the previous one's
// pages in the statement caches; /api/health on the same connection is the reference.
std::vector<int64_t> bancos_de_2000() {
  namespace gn = quarnet::factory::genome;
  using quarnet::py::Json;
  quarnet::factory::bank::Databank b(std::getenv("QUARNET_DB"));
  std::vector<int64_t> runs;
  for (int f = 0; f < 3; ++f) runs.push_back(b.create_run("banco " + std::to_string(f), "EURUSD", "H1"));
  const Json contexto{{"symbol", "EURUSD"}, {"timeframe", "H1"}, {"csv_path", "/nao/existe.csv"},
                      {"date_from", "2020-01-01"}, {"date_to", "2023-01-01"}};
  std::vector<int64_t> cids;
  int n = 0;
  for (int banco = 0; banco < 2; ++banco) {
    Json sids = Json::array(), pids = Json::array();
    for (int i = 0; i < 1950; ++i, ++n) {
      auto g = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {2 + n % 97}), "LT", gn::make_num(10 + n / 97)),
                               n % 2 ? "short" : "long", 1.5, 2.0, 20);
      Json m{{"pf", 1.2 + n % 7 * 0.1}, {"net", 100.0 + n}, {"dd", 20.0}, {"retdd", 5.0}, {"win", 0.5},
             {"trades", 120}, {"pf_em_dolar", true}, {"motor_versao", 2}, {"sharpe", 1.1}, {"net_money", 900.5}};
      quarnet::factory::bank::AddStrategyOptions opt;
      opt.context = contexto;
      sids.push_back(b.add_strategy(runs[n % 3], "b" + std::to_string(n), gn::to_dict(*g), "APROVADO", m, opt));
    }
    for (int i = 0; i < 50; ++i)
      pids.push_back(b.create_portfolio(std::nullopt, "P" + std::to_string(i),
                                        {sids[2 * i].get<int64_t>(), sids[2 * i + 1].get<int64_t>()}));
    const int64_t cid = b.create_collection(Json("banco de 2000 " + std::to_string(banco)), runs[0]);
    b.add_to_collection(cid, sids, pids);
    cids.push_back(cid);
  }
  return cids;
}

void BM_BancoDe2000Itens(benchmark::State& st) {
  const int porta = em_processo().porta;
  static const std::vector<int64_t> cids = bancos_de_2000();
  const bool banco = st.range(0) == 1;
  const int fd = conectar(porta);
  std::vector<double> ms;
  int i = 0;
  for (auto _ : st) {
    const std::string texto = get(banco ? "/api/collections/" + std::to_string(cids[i++ % 2]) : "/api/health", porta);
    const auto t0 = Relogio::now();
    if (pedir(fd, texto) != 200) st.SkipWithError("status");
    ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
  }
  ::close(fd);
  st.SetLabel(banco ? "GET /api/collections/{cid}, 2000 items" : "GET /api/health (reference)");
  bench_http::percentis(st, ms, "ms");
}
BENCHMARK(BM_BancoDe2000Itens)->Arg(0)->Arg(1)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

long rss_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string l;
  while (std::getline(f, l))
    if (l.rfind("VmRSS:", 0) == 0) return std::atol(l.c_str() + 6);
  return -1;
}

// exec of `vorlith --servidor --porta N` to the first 200 of /api/health; then the resident
// memory of the idle server (after a few requests).
void BM_ArranqueAtePrimeiroHealth(benchmark::State& st) {
  pasta();
  const std::string exe = (quarnet::platform::executable_dir() / "vorlith").string();
  std::vector<double> ms;
  long rss = 0;
  for (auto _ : st) {
    const int porta = porta_livre();
    const std::string p = std::to_string(porta);
    const auto t0 = Relogio::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(exe.c_str(), exe.c_str(), "--servidor", "--porta", p.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = -1;
    while (status != 200 && Relogio::now() - t0 < std::chrono::seconds(10)) {
      const int fd = conectar(porta);
      if (fd >= 0) {
        status = pedir(fd, get("/api/health", porta));
        ::close(fd);
      }
      if (status != 200) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
    if (status != 200) st.SkipWithError("no answer");
    for (int i = 0; i < 20; ++i) {
      const int fd = conectar(porta);
      pedir(fd, get(kRotas[i % 3], porta));
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rss = std::max(rss, rss_kb(pid));
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
  }
  std::sort(ms.begin(), ms.end());
  st.counters["p50_ms"] = ms[ms.size() / 2];
  st.counters["max_ms"] = ms.back();
  st.counters["rss_ocioso_mb"] = static_cast<double>(rss) / 1024.0;
}
BENCHMARK(BM_ArranqueAtePrimeiroHealth)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

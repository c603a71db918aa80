// The local server seen by a real client over loopback: start-up of `vorlith --servidor` to the
// first answer, latency of small routes on a kept-alive and on a new connection each, 16 clients
// at once, the bank's factory list with 1 and 16 clients, a bank of 2,000 items read beside
// /api/health, the resident memory of an idle server, and a 10-member portfolio's report (cached
// and not) and money-management study.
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
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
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
#include "quarnet/factory/data/series.hpp"
#include "quarnet/factory/medidas/janelas.hpp"
#include "quarnet/factory/report/report.hpp"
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
  // Built on the first call and shared by every later caller. A static that calls pasta() inside
  // its own constructor finishes construction after this one, so it is destroyed before it at
  // exit.
  static bench_http::PastaPrivada p("qn-bench-servidor");
  return p;
}

// One in-process server for the latency figures.
struct EmProcesso {
  // Brings the server fully up before returning: folder, app, port, serving thread, then a wait.
  // Callers can read porta and connect at once.
  EmProcesso() {
    // Called for its side effect and ahead of create_app(), so the private folder is in place
    // before the app is built. It also fixes the exit order: the server stops before the folder
    // object is destroyed.
    pasta();
    servidor = std::make_unique<Servidor>(create_app());
    // Port 0 lets the system pick a free port, so the real number can be read from porta() only
    // after this bind.
    servidor->vincular(0);
    porta = servidor->porta();
    // servir() keeps its thread busy until parar(), hence a thread of its own. The wait that
    // follows polls iniciado() every millisecond, which keeps start-up out of the first measured
    // request.
    t = std::thread([this] { servidor->servir(); });
    while (!servidor->iniciado()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~EmProcesso() {
    // Must come before the join, which waits for servir() to return.
    servidor->parar();
    t.join();
  }
  std::unique_ptr<Servidor> servidor;
  std::thread t;
  int porta = 0;
};
EmProcesso& em_processo() {
  // The server starts at the first benchmark that asks for it and then serves all the later ones,
  // so state left in its bank by one benchmark is there for the next.
  static EmProcesso e;
  return e;
}

// Benchmark arguments index this table, so its length must match DenseRange(0, 2) and the "% 3"
// used below. /api/health must stay first: BM_DezesseisClientes takes entry 0 for its health-only
// case.
const char* const kRotas[] = {"/api/health", "/api/versao", "/api/trabalhos"};

// The connection and the request text are made before the loop, so a sample holds one request and
// its answer and nothing else. Set against BM_ConexaoNovaACadaPedido, it shows what connecting
// each time costs.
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
// UseRealTime matters because the work is done in the server's threads: the CPU time of the
// benchmark's own thread would leave out the time spent waiting for the answer.
BENCHMARK(BM_ConexaoMantida)->DenseRange(0, 2)->Iterations(5000)->UseRealTime();

// Here the clock starts before conectar() and the sample is taken after the close, so each figure
// covers the whole life of a connection.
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
    // One vector per client lets the threads record without a lock. The outer vector is sized here
    // and never grows while they run, so por[c] stays put.
    std::vector<std::vector<double>> por(16);
    std::vector<std::thread> ts;
    // Shared by all the clients, so it is atomic. The threads only count failures; the benchmark
    // state is touched by the main thread after the joins.
    std::atomic<int> falhas{0};
    for (int c = 0; c < 16; ++c)
      ts.emplace_back([&, c] {
        const int fd = conectar(porta);
        // By turns, clients 0, 3, 6, 9, 12 and 15 get the first route and five clients get each of
        // the other two. A client keeps its route for all of its 500 requests.
        const std::string texto = get(kRotas[so_saude ? 0 : c % 3], porta);
        for (int i = 0; i < 500; ++i) {
          const auto t0 = Relogio::now();
          if (pedir(fd, texto) != 200) ++falhas;
          por[c].push_back(std::chrono::duration<double, std::micro>(Relogio::now() - t0).count());
        }
        ::close(fd);
      });
    // The joins must precede any reading of por, which the clients fill until they end.
    for (auto& t : ts) t.join();
    if (falhas) st.SkipWithError("failed requests");
    // Samples of all the iterations are pooled before the percentiles: 5 iterations of 16 clients
    // with 500 requests give 40,000 samples, so one stalled request still shows in the maximum but
    // hardly moves the median.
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
  // Starts the server, and with it pasta(), before the seeding below reads QUARNET_DB.
  const int porta = em_processo().porta;
  // The static initialiser seeds once per process. The function runs again for the 16-client case,
  // and seeding again would make its list 30 factories longer than that of the one-client
  // reference.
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
    // Taken before the threads are created and read after the last join, so the throughput also
    // pays for thread start and connections. The per-request clock t1 leaves both out.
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
  // Total requests over the summed wall time of the iterations: 1,200 requests with one client and
  // 19,200 with sixteen, each over its own three rounds.
  st.counters["pedidos_por_s"] = static_cast<double>(todos.size()) / segundos;
  percentis(st, todos);
}
BENCHMARK(BM_FabricasPorClientes)->Arg(1)->Arg(16)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Two banks of 2,000 items each (1,950 strategies of three factories with their metrics and a
// shared context, 50 two-member portfolios), read by turns so that no read finds the previous one's
// pages in the statement caches; /api/health on the same connection is the reference. The first
// bank's items are also pasted into the Master's inbox (Central copies, whose rows also name their
// origin factory), read as the browser reads it (gzip accepted).
std::vector<int64_t> bancos_de_2000() {
  namespace gn = quarnet::factory::genome;
  using quarnet::py::Json;
  quarnet::factory::bank::Databank b(std::getenv("QUARNET_DB"));
  std::vector<int64_t> runs;
  for (int f = 0; f < 3; ++f) runs.push_back(b.create_run("banco " + std::to_string(f), "EURUSD", "H1"));
  const Json contexto{{"symbol", "EURUSD"}, {"timeframe", "H1"}, {"csv_path", "/nao/existe.csv"},
                      {"date_from", "2020-01-01"}, {"date_to", "2023-01-01"}};
  std::vector<int64_t> cids;
  // Runs on across both banks, from 0 to 3,899, so the "b" + n hashes never repeat between them.
  int n = 0;
  for (int banco = 0; banco < 2; ++banco) {
    Json sids = Json::array(), pids = Json::array();
    for (int i = 0; i < 1950; ++i, ++n) {
      // The remainder and the quotient by 97 together identify n, so no two strategies share both
      // numbers. For n = 200 the period is 2 + 6 = 8 and the level 10 + 2 = 12. Over the whole run
      // the period stays within 2 to 98 and the level within 10 to 50.
      auto g = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {2 + n % 97}), "LT", gn::make_num(10 + n / 97)),
                               n % 2 ? "short" : "long", 1.5, 2.0, 20);
      Json m{{"pf", 1.2 + n % 7 * 0.1}, {"net", 100.0 + n}, {"dd", 20.0}, {"retdd", 5.0}, {"win", 0.5},
             {"trades", 120}, {"pf_em_dolar", true}, {"motor_versao", 2}, {"sharpe", 1.1}, {"net_money", 900.5}};
      quarnet::factory::bank::AddStrategyOptions opt;
      opt.context = contexto;
      // Factories are dealt by turns, which gives each bank 650 strategies from each of the three.
      sids.push_back(b.add_strategy(runs[n % 3], "b" + std::to_string(n), gn::to_dict(*g), "APROVADO", m, opt));
    }
    // Portfolio i takes strategies 2i and 2i + 1 of this bank, so the 50 portfolios use its first
    // 100 strategies, each once. With the 1,950 strategies they make up the 2,000 items.
    for (int i = 0; i < 50; ++i)
      pids.push_back(b.create_portfolio(std::nullopt, "P" + std::to_string(i),
                                        {sids[2 * i].get<int64_t>(), sids[2 * i + 1].get<int64_t>()}));
    const int64_t cid = b.create_collection(Json("banco de 2000 " + std::to_string(banco)), runs[0]);
    b.add_to_collection(cid, sids, pids);
    cids.push_back(cid);
    if (banco == 0) quarnet::factory::bank::hub::colar_no_banco(b, b.master_collection_id(), sids, pids);
  }
  return cids;
}

void BM_BancoDe2000Itens(benchmark::State& st) {
  const int porta = em_processo().porta;
  // Seeded on the first run whatever its argument, and after em_processo(). The health reference,
  // which is registered first, is therefore measured with the same full bank behind the server.
  static const std::vector<int64_t> cids = bancos_de_2000();
  const bool banco = st.range(0) == 1;
  const bool caixa = st.range(0) == 2;
  const int fd = conectar(porta);
  std::vector<double> ms;
  int i = 0;
  for (auto _ : st) {
    // The counter advances only in the bank case, so its 40 iterations alternate between the two
    // ids, 20 reads each. The text is built before the clock starts.
    std::string texto = get(banco ? "/api/collections/" + std::to_string(cids[i++ % 2])
                                  : caixa ? "/api/master/bank" : "/api/health",
                            porta);
    // The header goes in ahead of the last two characters, the CRLF of the empty line that closes
    // the request. Appended at the end, it would fall outside the headers.
    if (caixa) texto.insert(texto.size() - 2, "Accept-Encoding: gzip\r\n");
    const auto t0 = Relogio::now();
    if (pedir(fd, texto) != 200) st.SkipWithError("status");
    ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
  }
  ::close(fd);
  st.SetLabel(banco   ? "GET /api/collections/{cid}, 2000 items"
              : caixa ? "GET /api/master/bank, 2000 Central copies, gzip"
                      : "GET /api/health (reference)");
  bench_http::percentis(st, ms, "ms");
}
BENCHMARK(BM_BancoDe2000Itens)->Arg(0)->Arg(1)->Arg(2)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reads the resident size from the Linux process status, in kB. A line such as "VmRSS:   5120 kB"
// gives 5120, since atol skips the blanks after the six-character label and stops at the unit. The
// result is -1 when the file or the line is not there, for example once the process has ended.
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
  // Run before the fork, so the folder exists and the child inherits the environment as it stands
  // after this call.
  pasta();
  const std::string exe = (quarnet::platform::executable_dir() / "vorlith").string();
  std::vector<double> ms;
  long rss = 0;
  for (auto _ : st) {
    // Each start gets a port asked for anew, so it does not depend on the previous server's port
    // being free again.
    const int porta = porta_livre();
    const std::string p = std::to_string(porta);
    const auto t0 = Relogio::now();
    // The child replaces itself at once. If the exec fails, it leaves through _exit, which skips
    // static destructors and exit handlers: those belong to the parent, whose server and folder
    // must not be torn down by a copy. The parent then sees no answer and runs into the time
    // limit.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(exe.c_str(), exe.c_str(), "--servidor", "--porta", p.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = -1;
    // Polls with a new connection each time, because conectar() fails until the server listens.
    // The 200 microsecond pause bounds how finely the start can be timed, and the 10 second limit
    // stops the wait for a server that never answers.
    while (status != 200 && Relogio::now() - t0 < std::chrono::seconds(10)) {
      const int fd = conectar(porta);
      if (fd >= 0) {
        status = pedir(fd, get("/api/health", porta));
        ::close(fd);
      }
      if (status != 200) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
    // There is no early exit here: the lines below must still run to stop the child and reap it,
    // or it would outlive the benchmark.
    if (status != 200) st.SkipWithError("no answer");
    // A few requests on the small routes come first, then a pause, so the memory is read after the
    // server has worked and gone quiet.
    for (int i = 0; i < 20; ++i) {
      const int fd = conectar(porta);
      pedir(fd, get(kRotas[i % 3], porta));
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Keeps the largest figure of the ten starts. As rss begins at 0, a failed reading of -1 never
    // replaces it.
    rss = std::max(rss, rss_kb(pid));
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
  }
  std::sort(ms.begin(), ms.end());
  // With ten sorted samples this is index 5, the sixth smallest.
  st.counters["p50_ms"] = ms[ms.size() / 2];
  st.counters["max_ms"] = ms.back();
  st.counters["rss_ocioso_mb"] = static_cast<double>(rss) / 1024.0;
}
BENCHMARK(BM_ArranqueAtePrimeiroHealth)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- portfolio reports ------------------------------------------------------------------------------

// A 10-member portfolio of about 4,000 trades in all: each member a cross of the price over its own
// short average, on the same hourly prices (about 500 days of a wave with a fast ripple).
struct Portfolio10 {
  static constexpr int kMembros = 10;
  Portfolio10() {
    namespace gn = quarnet::factory::genome;
    const auto raiz = pasta().raiz;
    csv = (raiz / "portfolio_h1.csv").string();
    banco = (raiz / "portfolio.sqlite").string();
    std::string texto = "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\t<SPREAD>\n";
    const auto t0 = std::chrono::sys_days(std::chrono::year(2020) / 1 / 1);
    // Each bar opens at the previous bar's close, so the series has no gaps between bars.
    double antes = 1.1;
    // 170 days of 24 bars make 4,080 hourly prices, from 2020-01-01 to 2020-06-18. The date ranges
    // given to the members and to the reference run end on that same last day, so changing the
    // count here means changing them too.
    for (int k = 0; k < 170 * 24; ++k) {
      const std::chrono::year_month_day d(t0 + std::chrono::days(k / 24));
      // Three sines and no random numbers, so the prices are the same on every run. The main wave
      // lasts about 38 bars, and the quick one, under 4 bars long, makes the price cross its short
      // averages often.
      const double c = 1.1 + 0.01 * std::sin(k / 6.0) + 0.003 * std::sin(k * 1.7) + 0.002 * std::sin(k * 0.37);
      char linha[160];
      // High and low are set 0.001 beyond the open and the close, which keeps every bar
      // consistent.
      std::snprintf(linha, sizeof(linha), "%04d.%02u.%02u\t%02d:00:00\t%.5f\t%.5f\t%.5f\t%.5f\t5\t0\t2\n",
                    static_cast<int>(d.year()), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                    k % 24, antes, std::max(antes, c) + 0.001, std::min(antes, c) - 0.001, c);
      texto += linha;
      antes = c;
    }
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before anyone loads it.
    std::ofstream(csv) << texto;
    quarnet::factory::bank::Databank b(banco);
    const int64_t f = b.create_run("Carteira");
    std::vector<int64_t> ids;
    for (int i = 0; i < kMembros; ++i) {
      quarnet::factory::bank::AddStrategyOptions o;
      o.context = quarnet::py::Json{{"csv_path", csv}, {"symbol", "EURUSD"}, {"timeframe", "H1"},
                                    {"date_from", "2020-01-01"}, {"date_to", "2020-06-18"}};
      // Members differ in the average's period, 4 to 13, and alternate long and short, five of
      // each.
      const auto g = gn::make_genome(
          gn::make_compare(gn::make_indicator("PRICE"), "CROSS_UP", gn::make_indicator("SMA", {4 + i})),
          i % 2 ? "short" : "long", 1.0, 1.5, 12);
      ids.push_back(b.add_strategy(f, "m" + std::to_string(i), gn::to_dict(*g), "APROVADO", quarnet::py::Json::object(), o));
      // Rebuilt from the same dictionary form that the bank was given, so the in-process reference
      // works on the same genomes as the portfolio report.
      membros.push_back(std::shared_ptr<const gn::Genome>(gn::genome_from_dict(gn::to_dict(*g))));
    }
    pid = b.create_portfolio(f, "Dez", ids);
  }
  // Clears the cached reports of every portfolio in this file through a connection of its own. The
  // commit is what makes the deletion visible to the server's connections; without it the next
  // request could still find the report.
  void esquecer_cache() const {
    quarnet::factory::bank::Databank b(banco);
    b.con().execute("DELETE FROM portfolio_reports");
    b.con().commit();
  }
  std::string csv, banco;
  int64_t pid = 0;
  std::vector<std::shared_ptr<const quarnet::factory::genome::Genome>> membros;
};
Portfolio10& portfolio10() {
  static Portfolio10 p;
  return p;
}

// Sorts v in place and needs at least one sample. The index is 95% of the count, rounded down: 60
// samples give index 57, while 8 give index 7, so for the uncached report the p95 is simply the
// slowest request.
void p95(benchmark::State& st, std::vector<double>& v, const char* unidade) {
  std::sort(v.begin(), v.end());
  st.counters[std::string("p95_") + unidade] = v[std::min(v.size() - 1, v.size() * 95 / 100)];
  bench_http::percentis(st, v, unidade);
}

// Arg 0: /api/health on the same connection (the reference); 1: the cached report; 2: the
// management study (its report cached).
void BM_PortfolioEmCache(benchmark::State& st) {
  auto& p = portfolio10();
  bench_http::ServidorNoFundo s(Opcoes{.database = p.banco});
  const std::string base = "/api/portfolios/" + std::to_string(p.pid);
  const char* alvos[] = {"/api/health", "/report", "/gestao"};
  // The first entry is a full path and the other two are suffixes of the portfolio's path, hence
  // the separate case for 0.
  const std::string alvo = st.range(0) == 0 ? alvos[0] : base + alvos[st.range(0)];
  const int fd = conectar(s.porta());
  // An untimed request that has the report computed and cached. Without it the first sample of
  // cases 1 and 2 would include building the report.
  if (pedir(fd, get(base + "/report", s.porta())) != 200) st.SkipWithError("report");
  std::vector<double> us;
  for (auto _ : st) {
    const auto t0 = Relogio::now();
    if (pedir(fd, get(alvo, s.porta())) != 200) st.SkipWithError("status");
    us.push_back(std::chrono::duration<double, std::micro>(Relogio::now() - t0).count());
  }
  ::close(fd);
  st.SetLabel(st.range(0) == 0 ? "health" : alvos[st.range(0)]);
  p95(st, us, "us");
}
BENCHMARK(BM_PortfolioEmCache)->DenseRange(0, 2)->Iterations(60)->UseRealTime();

// Arg 0: the ten member reports alone, in this process (load, cut, report), the reference; 1: the
// report over loopback with its cache dropped before each request; 2: the same asked as a browser
// asks, taking gzip.
void BM_PortfolioSemCache(benchmark::State& st) {
  auto& p = portfolio10();
  std::vector<double> ms;
  if (st.range(0) == 0) {
    for (auto _ : st) {
      const auto t0 = Relogio::now();
      for (const auto& g : p.membros) {
        const auto serie = quarnet::factory::medidas::slice_ohlcv(quarnet::factory::data::load_series(p.csv),
                                                                  "2020-01-01", "2020-06-18");
        // Keeps the compiler from dropping a report whose result nobody reads.
        benchmark::DoNotOptimize(quarnet::factory::report::build_report(*g, *serie, std::nullopt));
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
    }
  } else {
    bench_http::ServidorNoFundo s(Opcoes{.database = p.banco});
    const std::string alvo = "/api/portfolios/" + std::to_string(p.pid) + "/report";
    std::string pedido = get(alvo, s.porta());
    if (st.range(0) == 2) pedido.insert(pedido.size() - 2, "Accept-Encoding: gzip, deflate\r\n");
    const int fd = conectar(s.porta());
    for (auto _ : st) {
      // Dropping the cache is kept out of both clocks: the pause takes it out of the library's
      // time, and t0 is read after it for the samples.
      st.PauseTiming();
      p.esquecer_cache();
      st.ResumeTiming();
      const auto t0 = Relogio::now();
      if (pedir(fd, pedido) != 200) st.SkipWithError("status");
      ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
    }
    ::close(fd);
  }
  const char* rotulos[] = {"member reports alone", "uncached report", "uncached report, gzip"};
  st.SetLabel(rotulos[st.range(0)]);
  p95(st, ms, "ms");
}
BENCHMARK(BM_PortfolioSemCache)
    ->DenseRange(0, 2)
    ->Iterations(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A bank of 2,000 portfolios of two members each (their metrics stored), and 200 strategies with
// 2,500 days of daily results.
struct BancoGrande {
  BancoGrande() {
    banco = (pasta().raiz / "grande.sqlite").string();
    quarnet::factory::bank::Databank b(banco);
    const int64_t f = b.create_run("Grande");
    // A fixed seed gives the same daily results on each run with the same standard library, so
    // timings can be compared.
    std::mt19937_64 rng(42);
    std::normal_distribution<double> pnl(0.0, 10.0);
    const auto t0 = std::chrono::sys_days(std::chrono::year(2014) / 1 / 1);
    for (int i = 0; i < 200; ++i) {
      quarnet::factory::bank::AddStrategyOptions o;
      o.daily = quarnet::py::Json::object();
      // Consecutive calendar days, from 2014-01-01 to 2020-11-04, the same for all 200 strategies.
      // Any two of them therefore share all 2,500 dates.
      for (int d = 0; d < 2500; ++d) {
        const std::chrono::year_month_day dia(t0 + std::chrono::days(d));
        char iso[16];
        std::snprintf(iso, sizeof(iso), "%04d-%02u-%02u", static_cast<int>(dia.year()), static_cast<unsigned>(dia.month()),
                      static_cast<unsigned>(dia.day()));
        o.daily[iso] = pnl(rng);
      }
      ids.push_back(b.add_strategy(f, "g" + std::to_string(i), quarnet::py::Json::object(), "APROVADO",
                                   quarnet::py::Json::object(), o));
    }
    // Outside an open transaction SQLite commits each statement on its own, which is slow over
    // thousands of writes. The commit after the loop closes this one.
    b.con().execute("BEGIN");
    for (int i = 0; i < 2000; ++i) {
      // The two members are never the same strategy: i and 7i + 1 differ by 6i + 1, which is odd
      // and so never a multiple of 200. For i = 33 the positions are 33 and 32. The pairs repeat
      // every 200 portfolios, so each occurs ten times.
      const int64_t pid = b.create_portfolio(f, "P" + std::to_string(i), {ids[i % 200], ids[(i * 7 + 1) % 200]});
      b.set_portfolio_metrics(pid, quarnet::py::Json{{"pf_em_dolar", true}, {"net_money", 1.0}},
                              quarnet::py::Json{{"symbol", "EURUSD"}, {"timeframe", "H1"}},
                              quarnet::py::Json{{"n_trades", 10}, {"pf", 1.2}, {"win", 0.5}});
    }
    b.con().commit();
  }
  std::string banco;
  std::vector<int64_t> ids;
};
BancoGrande& banco_grande() {
  static BancoGrande g;
  return g;
}

// Arg 0: /api/health (the reference); 1: every portfolio (2,000); 2: the correlation of 200 ids.
void BM_PortfoliosECorrelacao(benchmark::State& st) {
  auto& g = banco_grande();
  bench_http::ServidorNoFundo s(Opcoes{.database = g.banco});
  std::string ids;
  for (int64_t id : g.ids) ids += (ids.empty() ? "" : ",") + std::to_string(id);
  // The factory id in the correlation path is written out as 1, while ids come from the bank. It
  // relies on the constructor making a single factory, in a new file.
  const std::string alvos[] = {"/api/health", "/api/portfolios", "/api/runs/1/correlation?ids=" + ids};
  const std::string& alvo = alvos[st.range(0)];
  const int fd = conectar(s.porta());
  // One untimed request first, so a wrong path shows up before the loop and first-use costs stay
  // out of the samples.
  if (pedir(fd, get(alvo, s.porta())) != 200) st.SkipWithError("status");
  std::vector<double> ms;
  for (auto _ : st) {
    const auto t0 = Relogio::now();
    if (pedir(fd, get(alvo, s.porta())) != 200) st.SkipWithError("status");
    ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
  }
  ::close(fd);
  const char* rotulos[] = {"health", "2,000 portfolios", "correlation of 200 x 2,500 days"};
  st.SetLabel(rotulos[st.range(0)]);
  p95(st, ms, "ms");
}
BENCHMARK(BM_PortfoliosECorrelacao)->DenseRange(0, 2)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The strategy results routes over loopback on a bank of 100,000 strategies (50 factories of 2,000
// with metrics, genome and context of realistic size): a tab list, the whole factory list, the
// archive list, the not-in-use preview of one factory and of the whole bank, the deletion impact
// of 50 ids and of a whole factory, and one tick of the mining poll both ways. Each iteration asks
// another factory; the p95 of the iterations is reported.
// QUARNET_BENCH_ESTRATEGIAS changes the bank's size (factories of 2,000).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quarnet/app/server/app.hpp"
#include "cliente_http.hpp"
#include "servidor_no_fundo.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/py/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarnet::app::server;
using quarnet::py::Json;
using Relogio = std::chrono::steady_clock;

constexpr int64_t kPorFabrica = 2000;

// One kept-alive loopback connection.
class Cliente {
 public:
  explicit Cliente(int porta) : porta_(porta) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int um = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &um, sizeof(um));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  ~Cliente() { ::close(fd_); }
  // Sends one request and reads the whole answer; returns the status.
  int pedir(const std::string& metodo, const std::string& alvo, const std::string& corpo = "") {
    std::string t = metodo + " " + alvo + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta_) + "\r\n";
    if (metodo == "POST") t += "Content-Type: application/json\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\n";
    t += "\r\n" + corpo;
    if (::send(fd_, t.data(), t.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(t.size())) return -1;
    std::string buf;
    char b[65536];
    std::size_t fim;
    while ((fim = buf.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd_, b, sizeof(b), 0);
      if (n <= 0) return -1;
      buf.append(b, static_cast<std::size_t>(n));
    }
    if (!bench_http::ler_corpo(fd_, buf, fim)) return -1;
    return std::atoi(buf.c_str() + 9);
  }

 private:
  int fd_ = -1;
  int porta_;
};

std::string genoma(std::mt19937& rng) {
  std::uniform_int_distribution<int> p(5, 60);
  return R"({"type": "Genome", "entry": {"type": "Logic", "op": "AND", "operands": [{"type": "Compare", "left": {"type": "Indicator", "name": "RSI", "params": [)" +
         std::to_string(p(rng)) +
         R"(], "source": "close", "shift": 0, "output": "value", "timeframe": ""}, "op": "LT", "right": {"type": "Num", "value": 30}}, {"type": "Compare", "left": {"type": "Indicator", "name": "PRICE", "params": [], "source": "close", "shift": 0, "output": "value", "timeframe": ""}, "op": "CROSS_UP", "right": {"type": "Indicator", "name": "SMA", "params": [)" +
         std::to_string(p(rng)) +
         R"(], "source": "close", "shift": 0, "output": "value", "timeframe": ""}}]}, "direction": "long", "sl_atr": 1.5, "rr": 2.0, "max_bars": 20, "use_time_exit": true})";
}

Json metricas(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 3.0);
  Json m = Json::object();
  m["motor_versao"] = 2;
  m["pf_em_dolar"] = true;
  for (const char* k : {"pf", "net", "dd", "retdd", "win", "sharpe", "sortino", "pf_is", "pf_oos", "pf_oos2", "net_money",
                        "max_dd_money", "retdd_money", "trades_per_day", "trades_per_month", "avg_r", "exp_r", "mae_r",
                        "mfe_r", "is_oos.pf_is", "is_oos.pf_oos", "oos2.pf_oos2", "stability.min_pf", "stability.med_pf",
                        "mc_shuffle.p95_dd", "mc_shuffle.p05_net", "walk_forward.eff", "walk_forward.n_ok",
                        "cross_market.n_ok", "multi_tf.n_ok", "plato", "plato_razao_mediana", "ulcer", "cagr",
                        "calmar", "kelly", "n_long", "n_short", "win_long", "win_short"})
    m[k] = u(rng);
  m["n_trades"] = 120;
  return m;
}

struct Banco {
  fs::path dir;
  std::string db;
  std::vector<int64_t> fabricas;
  int64_t primeiro = 0, ultimo = 0;
  std::unique_ptr<bench_http::ServidorNoFundo> servidor;
  int porta = 0;

  Banco() {
    const char* env = std::getenv("QUARNET_BENCH_ESTRATEGIAS");
    const int64_t n = env ? std::atoll(env) : 100000;
    dir = fs::temp_directory_path() / ("qn-bench-resultados-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    db = (dir / "databank.sqlite").string();
    ::setenv("QUARNET_SETTINGS", (dir / "settings.json").c_str(), 1);
    std::mt19937 rng(7);
    {
      quarnet::factory::bank::Databank b(db);
      // Each factory with its mining round, as the mining job leaves it.
      std::vector<int64_t> sessoes;
      for (int64_t f = 0; f < std::max<int64_t>(1, n / kPorFabrica); ++f) {
        fabricas.push_back(b.create_run("f" + std::to_string(f), "EURUSD", "H1"));
        sessoes.push_back(b.abrir_sessao(fabricas.back()));
      }
      auto& con = b.con();
      con.execute("BEGIN");
      const std::string ctx = quarnet::py::dumps(Json{
          {"csv_path", "/dados/EURUSD__Broker/H1.csv"}, {"symbol", "EURUSD"}, {"broker", "Broker"},
          {"timeframe", "H1"}, {"date_from", "2019-01-01"}, {"date_to", "2024-06-30"},
          {"exec", Json{{"spread_points", 12}, {"commission_per_lot", 7}, {"capital", 10000}, {"sl_mode", "atr"}}},
          {"saved", Json{{"preset", "tendencia"}, {"is_pct", 60}}}});
      const char* status[] = {"APROVADO", "APROVADO", "RESULTADO", "PULADO"};
      int64_t k = 0;
      for (std::size_t fi = 0; fi < fabricas.size(); ++fi) {
        const int64_t f = fabricas[fi];
        for (int64_t i = 0; i < kPorFabrica; ++i, ++k) {
          const Json m = metricas(rng);
          const auto c = con.execute(
              "INSERT INTO strategies(run_id, hash, genome_json, status, skipped, rule, direction, n_trades, pf, net, "
              "dd, retdd, win, metrics_json, daily_pnl, context_json, context_presumido, session_id, dados_sig, dados_at, "
              "created_at, arquivada) VALUES(?,?,?,?,'','COMPRA quando ...','long',?,?,?,?,?,?,?,'{}',?,0,?,'','',"
              "'2024-01-01T00:00:00',?)",
              {f, "h" + std::to_string(k), genoma(rng), status[i % 4], m["n_trades"], i % 17 == 0 ? Json(nullptr) : m["pf"],
               m["net"], m["dd"], m["retdd"], m["win"], quarnet::py::dumps(m), ctx, sessoes[fi], i % 10 == 9 ? 1 : 0});
          if (k == 0) primeiro = c.lastrowid;
          ultimo = c.lastrowid;
        }
      }
      // One strategy in twenty is held by a bank, one in forty by a portfolio.
      con.execute("INSERT INTO collections(id, name, run_id, created_at) VALUES (1, 'banco', ?, 't')", {fabricas[0]});
      con.execute("INSERT INTO portfolios(id, run_id, name, created_at) VALUES (1, ?, 'p', 't')", {fabricas[0]});
      con.execute("INSERT INTO collection_items SELECT 1, 'strategy', id, 't' FROM strategies WHERE id % 20 = 0");
      con.execute("INSERT INTO portfolio_members SELECT 1, id, id FROM strategies WHERE id % 40 = 0");
      con.commit();
      // A bank grown over many mining rounds has had its log folded back into the file.
      con.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    Opcoes o;
    o.database = db;
    servidor = std::make_unique<bench_http::ServidorNoFundo>(std::move(o));
    porta = servidor->porta();
  }
  ~Banco() {
    servidor.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Banco& banco() {
  static Banco b;
  return b;
}

// CPU time of the whole process (server threads and client) in ms.
double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

// Runs `um` per iteration (its argument: the iteration's number) and reports the p95 in ms of the
// wall clock and of the process's CPU time (the work of one request, whatever else the machine runs).
template <class F>
void medir(benchmark::State& state, F&& um) {
  std::vector<double> ms, cpu;
  int64_t i = 0;
  for (auto _ : state) {
    const auto t0 = Relogio::now();
    const double c0 = cpu_ms();
    const int status = um(i++);
    cpu.push_back(cpu_ms() - c0);
    ms.push_back(std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
    if (status != 200) state.SkipWithError("status not 200");
  }
  state.counters["p95_ms"] = p95(ms);
  state.counters["cpu_p95_ms"] = p95(cpu);
}

// One GET per iteration on another factory each time: the path is prefix + factory id + suffix.
void por_fabrica(benchmark::State& state, const std::string& prefixo, const std::string& sufixo) {
  auto& b = banco();
  Cliente c(b.porta);
  medir(state, [&](int64_t i) {
    const int64_t f = b.fabricas[static_cast<std::size_t>(i) % b.fabricas.size()];
    return c.pedir("GET", prefixo + std::to_string(f) + sufixo);
  });
}

void BM_ListaAba(benchmark::State& state) { por_fabrica(state, "/api/runs/", "/strategies?status=APROVADO&order_by=pf"); }
BENCHMARK(BM_ListaAba)->Unit(benchmark::kMillisecond)->Iterations(40);
void BM_ListaDaFabrica(benchmark::State& state) { por_fabrica(state, "/api/runs/", "/strategies"); }
BENCHMARK(BM_ListaDaFabrica)->Unit(benchmark::kMillisecond)->Iterations(40);
void BM_Arquivadas(benchmark::State& state) { por_fabrica(state, "/api/runs/", "/arquivadas"); }
BENCHMARK(BM_Arquivadas)->Unit(benchmark::kMillisecond)->Iterations(40);
void BM_NaoUsadasDaFabrica(benchmark::State& state) { por_fabrica(state, "/api/strategies/nao-usadas?run_id=", ""); }
BENCHMARK(BM_NaoUsadasDaFabrica)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_NaoUsadasDoBanco(benchmark::State& state) {
  auto& b = banco();
  Cliente c(b.porta);
  medir(state, [&](int64_t) { return c.pedir("GET", "/api/strategies/nao-usadas"); });
}
BENCHMARK(BM_NaoUsadasDoBanco)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ImpactoDe50(benchmark::State& state) {
  auto& b = banco();
  Cliente c(b.porta);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int64_t> id(b.primeiro, b.ultimo);
  medir(state, [&](int64_t) {
    Json ids = Json::array();
    for (int k = 0; k < 50; ++k) ids.push_back(id(rng));
    return c.pedir("POST", "/api/strategies/impacto", Json{{"ids", ids}}.dump());
  });
}
BENCHMARK(BM_ImpactoDe50)->Unit(benchmark::kMillisecond)->Iterations(40);

// The impact of deleting a whole factory (2,000 strategies), as the factory's delete dialog asks.
void BM_ImpactoDaFabrica(benchmark::State& state) {
  auto& b = banco();
  Cliente c(b.porta);
  medir(state, [&](int64_t i) {
    const int64_t f = b.fabricas[static_cast<std::size_t>(i) % b.fabricas.size()];
    return c.pedir("POST", "/api/strategies/impacto", Json{{"run_id", f}, {"all", true}}.dump());
  });
}
BENCHMARK(BM_ImpactoDaFabrica)->Unit(benchmark::kMillisecond)->Iterations(40);

// One tick of the results screen's mining poll on a factory of 2,000 strategies, beside the job's
// own request (the same in both ways): the factory's record and its seven lists, as the poll asked
// each tick before, and the one summary it asks while the lists' counts stay the same.
void BM_PollRegistroESeteListas(benchmark::State& state) {
  auto& b = banco();
  Cliente c(b.porta);
  medir(state, [&](int64_t i) {
    const int64_t f = b.fabricas[static_cast<std::size_t>(i) % b.fabricas.size()];
    const std::string base = "/api/runs/" + std::to_string(f);
    bool ok = c.pedir("GET", base) == 200;
    for (const char* st : {"RESULTADO", "ROBUSTEZ", "APROVADO", "PULADO"})
      ok = c.pedir("GET", base + "/strategies?status=" + st) == 200 && ok;
    ok = c.pedir("GET", base + "/arquivadas") == 200 && ok;
    c.pedir("GET", base + "/portfolios");  // not built yet: answers 501, as the screen gets it
    c.pedir("GET", "/api/collections?run_id=" + std::to_string(f));
    return ok ? 200 : 500;
  });
}
BENCHMARK(BM_PollRegistroESeteListas)->Unit(benchmark::kMillisecond)->Iterations(40);
void BM_PollResumo(benchmark::State& state) { por_fabrica(state, "/api/runs/", "/resumo"); }
BENCHMARK(BM_PollResumo)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

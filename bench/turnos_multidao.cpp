// Turns between connections in the whole program (`vorlith --servidor`), this build beside a
// reference program in the same run: the wait of the owner's kept-alive screen and of a new
// connection, both asking for the version (a fast route), while a crowd of clients asks for the
// strategies list of a factory of 5,000 strategies (a slow route), over and over.
// Arg 0: the program (0: the `vorlith` beside this benchmark; 1: the program QUARNET_BENCH_REFERENCIA
// names, skipped when unset); arg 1: the crowd (0: 256 kept-alive clients; 1: 128 clients that open a
// new connection for every request). QUARNET_BENCH_ESTRATEGIAS changes the factory's size.
//
// Figures on a shared 16-core machine (other builds and tests running beside it), see the report
// of the change that brought this file; the reference was the build before one rotation took every
// request.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cliente_http.hpp"
#include "platform/sockets.hpp"
#include "platform/system.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/py/json.hpp"
#include "servidor_no_fundo.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace bench_http;
using quarnet::py::Json;
using Relogio = std::chrono::steady_clock;

double ms_desde(Relogio::time_point t) {
  return std::chrono::duration<double, std::milli>(Relogio::now() - t).count();
}

void prazo_de_leitura(int fd, int s) {
  timeval tv{s, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A data folder with a bank of one factory of many strategies (rows of about 1.5 KB), written once
// for every program measured.
struct Dados {
  PastaPrivada pasta{"qn-bench-multidao"};
  int64_t fabrica = 0;
  Dados() {
    const char* env = std::getenv("QUARNET_BENCH_ESTRATEGIAS");
    const int64_t n = env ? std::atoll(env) : 5000;
    fs::create_directories(pasta.raiz / "dados");
    quarnet::factory::bank::Databank b((pasta.raiz / "databank.sqlite").string());
    fabrica = b.create_run("f", "EURUSD", "H1");
    const int64_t sessao = b.abrir_sessao(fabrica);
    auto& con = b.con();
    con.execute("BEGIN");
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 3.0);
    const auto v = [&] { return std::round(u(rng) * 1e4) / 1e4; };
    const std::string genoma =
        R"({"type": "Genome", "entry": {"type": "Compare", "left": {"type": "Indicator", "name": "RSI", "params": [14], )"
        R"("source": "close", "shift": 0, "output": "value", "timeframe": ""}, "op": "LT", "right": {"type": "Num", )"
        R"("value": 30}}, "direction": "long", "sl_atr": 1.5, "rr": 2.0, "max_bars": 20, "use_time_exit": true})";
    const std::string ctx = quarnet::py::dumps(Json{{"symbol", "EURUSD"}, {"timeframe", "H1"}});
    for (int64_t i = 0; i < n; ++i) {
      Json m = Json::object();
      for (const char* k : {"pf", "net", "dd", "retdd", "win", "sharpe", "pf_is", "pf_oos", "avg_r"})
        m[k] = v();
      con.execute(
          "INSERT INTO strategies(run_id, hash, genome_json, status, skipped, rule, direction, n_trades, "
          "pf, net, dd, retdd, win, metrics_json, daily_pnl, context_json, context_presumido, session_id, "
          "dados_sig, dados_at, created_at, arquivada) VALUES(?,?,?,'APROVADO','',"
          "'COMPRA quando o RSI(14) cai abaixo de 30','long',120,?,?,?,?,?,?,'{}',?,0,?,'','',"
          "'2024-01-01T00:00:00',0)",
          {fabrica, "h" + std::to_string(i), genoma, v(), v(), v(), v(), v(), quarnet::py::dumps(m), ctx,
           sessao});
    }
    con.commit();
    con.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
};

Dados& dados() {
  static Dados d;
  return d;
}

// One program serving the data folder on a free port, stopped (SIGTERM) at the end.
class Programa {
 public:
  explicit Programa(const std::string& exe) {
    porta_ = quarnet::platform::free_loopback_port();
    const fs::path raiz = dados().pasta.raiz;
    std::vector<std::string> amb;
    for (char** e = environ; *e; ++e) {
      const std::string s = *e;
      if (!s.starts_with("QUARNET_") && !s.starts_with("HOME=")) amb.push_back(s);
    }
    for (const auto& [k, v] : {std::pair<std::string, fs::path>{"HOME", raiz},
                               {"XDG_STATE_HOME", raiz},
                               {"QUARNET_SETTINGS", raiz / "settings.json"},
                               {"QUARNET_DB", raiz / "databank.sqlite"},
                               {"QUARNET_DATA", raiz / "dados"}})
      amb.push_back(k + "=" + v.string());
    amb.push_back("QUARNET_WEB_EMBUTIDO=1");
    std::vector<char*> envp;
    for (auto& l : amb) envp.push_back(l.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{exe, "--servidor", "--porta", std::to_string(porta_)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string saida = (raiz / "saida.txt").string();
    posix_spawn_file_actions_addopen(&fa, 1, saida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    const auto fim = Relogio::now() + std::chrono::seconds(30);
    while (pid_ > 0 && !pronto_ && Relogio::now() < fim) {
      const int fd = conectar(porta_);
      if (fd >= 0) {
        prazo_de_leitura(fd, 5);
        pronto_ = pedir(fd, get("/api/health", porta_)) == 200;
        ::close(fd);
      }
      if (!pronto_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Programa() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    for (int i = 0; i < 200 && ::waitpid(pid_, &st, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::waitpid(pid_, &st, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
    }
  }
  bool pronto() const { return pronto_; }
  int porta() const { return porta_; }

 private:
  pid_t pid_ = 0;
  int porta_ = 0;
  bool pronto_ = false;
};

void BM_TelaENovaEntreAMultidao(benchmark::State& st) {
  std::string exe = (quarnet::platform::executable_dir() / "vorlith").string();
  if (st.range(0) == 1) {
    const char* ref = std::getenv("QUARNET_BENCH_REFERENCIA");
    if (!ref) return st.SkipWithError("QUARNET_BENCH_REFERENCIA names no reference program");
    exe = ref;
  }
  const bool mantidos = st.range(1) == 0;
  const int n = mantidos ? 256 : 128;
  const int64_t fabrica = dados().fabrica;
  std::vector<double> da_tela, novas;
  double respostas_por_s = 0;
  for (auto _ : st) {
    Programa prog(exe);
    if (!prog.pronto()) return st.SkipWithError("the program did not start");
    const int porta = prog.porta();
    const std::string lista = "GET /api/runs/" + std::to_string(fabrica) +
                              "/strategies HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) +
                              (mantidos ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
    const std::string versao = get("/api/versao", porta);
    const int tela = conectar(porta);
    prazo_de_leitura(tela, 15);
    if (pedir(tela, versao) != 200) return st.SkipWithError("the screen's first request failed");
    std::atomic<bool> parar{false};
    std::atomic<int> respostas{0}, comecaram{0};
    std::vector<std::thread> multidao;
    const auto inicio = Relogio::now();
    for (int i = 0; i < n; ++i)
      multidao.emplace_back([&] {
        int fd = -1;
        bool primeiro = true;
        while (!parar && ms_desde(inicio) < 120000) {  // a guard only
          if (fd < 0) {
            fd = conectar(porta);
            if (fd < 0) break;
            prazo_de_leitura(fd, 60);
          }
          const bool ok = pedir(fd, lista) == 200;
          if (std::exchange(primeiro, false)) ++comecaram;
          if (!ok) break;
          ++respostas;
          if (!mantidos) {
            ::close(fd);
            fd = -1;
          }
        }
        if (primeiro) ++comecaram;
        if (fd >= 0) ::close(fd);
      });
    // The probes start once every client of the crowd has had its first answer.
    while (comecaram < n && ms_desde(inicio) < 60000)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int antes = respostas;
    const auto t_sondas = Relogio::now();
    // 100 rounds, 20 ms apart, or 40 s of them: the screen's poll, then a new connection's.
    for (int i = 0; i < 100 && ms_desde(t_sondas) < 40000; ++i) {
      auto t = Relogio::now();
      const bool ok = pedir(tela, versao) == 200;
      da_tela.push_back(ms_desde(t));
      t = Relogio::now();
      const int fd = conectar(porta);
      if (fd >= 0) prazo_de_leitura(fd, 15);
      const bool nova_ok = fd >= 0 && pedir(fd, versao) == 200;
      novas.push_back(ms_desde(t));
      if (fd >= 0) ::close(fd);
      if (!ok || !nova_ok) {
        st.SkipWithError("a probe went unanswered within 15 s");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    respostas_por_s = (respostas - antes) / (ms_desde(t_sondas) / 1000.0);
    parar = true;
    for (auto& t : multidao) t.join();
    ::close(tela);
  }
  st.SetLabel(std::string(st.range(0) == 1 ? "reference, " : "this build, ") +
              (mantidos ? "256 kept-alive clients" : "128 reconnecting clients") + " on the strategies list");
  st.counters["listas_por_s"] = respostas_por_s;
  percentis(st, da_tela, "tela_ms");
  percentis(st, novas, "nova_ms");
}
BENCHMARK(BM_TelaENovaEntreAMultidao)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

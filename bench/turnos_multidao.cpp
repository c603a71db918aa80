// Turns between connections in the whole program (`vorlith --servidor`), this build beside a
// reference program in the same run: the wait of the owner's kept-alive screen and of a new
// connection, both asking for the version (a fast route), while a crowd of clients asks for the
// strategies list of a factory of 5,000 strategies (a slow route), over and over.
// Arg 0: the program (0: the `vorlith` beside this benchmark; 1: the program QUARNET_BENCH_REFERENCIA
// names, skipped when unset); arg 1: the crowd (0: 256 kept-alive clients; 1: 128 clients that open a
// new connection for every request; 2: 256 kept-alive connections of one device over TLS, and another
// device in the place of the screen and the new connection, every client offering the machine's own
// key exchange groups; 3: the same with clients that offer X25519 first, as a phone's browser does).
// The devices' cases need programs whose remote access runs on loopback addresses (the tests'
// `vorlith_de_fonte`): QUARNET_BENCH_DE_FONTE names this build's, QUARNET_BENCH_REFERENCIA_DE_FONTE
// the reference's; skipped when unset. QUARNET_BENCH_ESTRATEGIAS changes the factory's size.
// Besides the waits: `conexao_ms`, the new connection's own connect (over TLS its handshake);
// `nucleos_ocupados`, the share of the processors this run may use (its affinity) kept busy while the
// probes ran; `carga`, the machine's load then. A client of the crowd stops at its first ask not
// answered 200, so a program that refuses thins its own crowd: `recusadas` counts the crowd's asks
// answered otherwise (`status_recusado` the last such status), `sem_resposta` those whose connection
// failed, both to the end of the probes; `ativos_no_inicio` and `ativos_no_fim` the clients still
// asking when the probes start and end. With QUARNET_BENCH_INSISTIR set, a client not answered asks
// again at once on a new connection instead, so that the crowd keeps its size in both programs;
// QUARNET_BENCH_MULTIDAO changes the crowd's size (to compare at the size a refusing program kept).
//
// p50 / p99 in ms, 200 rounds each, run as `taskset -c 8-15` (the program and the crowd on 8 cores,
// 99% busy in every case) on a 16-core machine shared with other builds and tests, 5,000
// strategies, this build beside the build before the TLS key exchange was held to X25519 and P-256
// (this machine lists P-384 first), three runs at load 39-49, 21-30 and 22-32 (X25519 in the last two):
//   256 kept-alive clients:   screen 3.5-4.7 / 29-91 (reference 3.1-4.3 / 25-58),
//                             new connection 1.7-3.6 / 37-92 (reference 1.7 / 24-43);
//   128 reconnecting clients: screen 2.8-8.8 / 30-105 (reference 3.3-5.1 / 21-62),
//                             new connection 1.9-5.0 / 20-75 (reference 1.7-3.5 / 28-50);
//   devices, the machine's groups: kept-alive poll 6.6-15 / 47-114 (reference 4.6-17 / 33-149), new
//                             TLS connection 21-68 / 60-196 (reference 26-94 / 90-250), of which the
//                             handshake 14-39 / 48-132 (reference 16-58 / 66-229);
//   devices offering X25519:  kept-alive poll 4.9-5.8 / 36-63 (reference 4.6-8.6 / 31-52), new TLS
//                             connection 12 / 48-62 (reference 13-18 / 32-87).
// The loopback cases run the same code in both builds (their spread is the machine's). On the busy
// cores the server's own part of a handshake is 0.4 ms (4 ms when it took P-384); the rest of a
// device's wait is the client's and the readers' turn for a processor on each round trip.
// Beside 048f944a (whose flat count of held answers made about 8 lists at once and refused the rest),
// six pairs of the loopback cases at load 8-39 (the crowd itself takes it to 25-40): the reference
// refused 246 of its 256 kept-alive clients and 118 of its 128 reconnecting ones, each stopping at its
// 503, so that its screen's 3.0 / 31 and 3.6 / 28 were over the 10 left; this build, serving them all,
// 7.0 / 48 and 8.2 / 47. At one size in both: 10 clients, 1.9 / 20 in each; 256 that ask again
// (QUARNET_BENCH_INSISTIR), 7.5 / 50 beside the reference's 4.5 / 56 (36 lists a second beside 13).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cliente_http.hpp"
#include "programa_de_fora.hpp"
#include "platform/sockets.hpp"
#include "platform/system.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/py/json.hpp"
#include "servidor_no_fundo.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace bench_http;
using bench_programa::kIpDaRede;
using bench_programa::kIpDoAparelho;
using bench_programa::Programa;
using quarnet::py::Json;
using bench_programa::ms_desde;
using bench_programa::Relogio;

// The busy and total ticks of the processors this benchmark may run on (its affinity, which the
// program and the crowd share), from /proc/stat: the share of them kept busy while the probes run.
std::pair<double, double> ticks_dos_nucleos() {
  cpu_set_t meus;
  CPU_ZERO(&meus);
  ::sched_getaffinity(0, sizeof meus, &meus);
  std::ifstream f("/proc/stat");
  std::string linha;
  double ocupados = 0, todos = 0;
  while (std::getline(f, linha)) {
    int n = -1;
    if (std::sscanf(linha.c_str(), "cpu%d", &n) != 1 || n < 0 || !CPU_ISSET(n, &meus)) continue;
    std::istringstream campos(linha.substr(linha.find(' ')));
    double v[8] = {};
    for (double& x : v) campos >> x;
    double soma = 0;
    for (double x : v) soma += x;
    todos += soma;
    ocupados += soma - v[3] - v[4];  // all but idle and iowait
  }
  return {ocupados, todos};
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

// What a case's clients need: where they connect and what they send.
struct Lado {
  std::function<std::unique_ptr<Cliente>(bool multidao)> conectar;
  std::string lista, versao;  // the slow route's request and the fast one's
};

void BM_TelaENovaEntreAMultidao(benchmark::State& st) {
  ::signal(SIGPIPE, SIG_IGN);  // a connection the program closed fails its write instead
  const int crowd = static_cast<int>(st.range(1));
  const bool rede = crowd >= 2, mantidos = crowd != 1;
  const char* var = st.range(0) == 1
                        ? (rede ? "QUARNET_BENCH_REFERENCIA_DE_FONTE" : "QUARNET_BENCH_REFERENCIA")
                        : (rede ? "QUARNET_BENCH_DE_FONTE" : nullptr);
  std::string exe = (quarnet::platform::executable_dir() / "vorlith").string();
  if (var) {
    const char* e = std::getenv(var);
    if (!e) return st.SkipWithError((std::string(var) + " names no program").c_str());
    exe = e;
  }
  const char* tamanho = std::getenv("QUARNET_BENCH_MULTIDAO");
  const int n = tamanho ? std::max(1, std::atoi(tamanho)) : mantidos ? 256 : 128;
  const bool insistir = std::getenv("QUARNET_BENCH_INSISTIR") != nullptr;
  const int64_t fabrica = dados().fabrica;
  std::vector<double> da_tela, novas, apertos;
  double respostas_por_s = 0, nucleos_ocupados = 0, carga = 0;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  // The devices offer the key exchange groups a phone's browser does, X25519 first (in case 2 the
  // machine's defaults, which may put P-384 first).
  if (crowd == 3) SSL_CTX_set1_groups_list(ctx, "X25519:P-256");
  for (auto _ : st) {
    Programa prog(exe, dados().pasta.raiz, {.rede = rede, .banco_da_raiz = true});
    if (!prog.pronto()) return st.SkipWithError("the program did not start");
    const int porta = prog.porta();
    Lado lado;
    const std::string host = rede ? prog.host_da_rede() : "127.0.0.1:" + std::to_string(porta);
    std::string cookie_multidao, cookie_outro;
    if (rede) {
      cookie_multidao = prog.sessao_do_aparelho(ctx, kIpDoAparelho);
      cookie_outro = prog.sessao_do_aparelho(ctx, "127.0.0.4");
      if (cookie_multidao.empty() || cookie_outro.empty()) return st.SkipWithError("no device session");
      lado.conectar = [&](bool multidao) -> std::unique_ptr<Cliente> {
        return std::make_unique<Tls>(ctx, kIpDaRede, porta, multidao ? kIpDoAparelho : "127.0.0.4");
      };
    } else {
      lado.conectar = [&](bool) -> std::unique_ptr<Cliente> { return std::make_unique<Plano>(porta); };
    }
    const auto cab = [&](const std::string& cookie) {
      return cookie.empty() ? std::string() : "Cookie: qn_sessao=" + cookie + "\r\n";
    };
    lado.lista = "GET /api/runs/" + std::to_string(fabrica) + "/strategies HTTP/1.1\r\nHost: " + host +
                 "\r\n" + cab(cookie_multidao) + (mantidos ? "\r\n" : "Connection: close\r\n\r\n");
    lado.versao = "GET /api/versao HTTP/1.1\r\nHost: " + host + "\r\n" + cab(cookie_outro) + "\r\n";
    const auto tela = lado.conectar(false);
    if (tela->pedir(lado.versao) != 200) return st.SkipWithError("the screen's first request failed");
    std::atomic<bool> parar{false};
    std::atomic<int> respostas{0}, comecaram{0}, recusadas{0}, sem_resposta{0}, status_recusado{0};
    std::atomic<int> parados{0};
    std::vector<std::thread> multidao;
    const auto inicio = Relogio::now();
    for (int i = 0; i < n; ++i)
      multidao.emplace_back([&] {
        std::unique_ptr<Cliente> c;
        bool primeiro = true;
        while (!parar && ms_desde(inicio) < 120000) {  // a guard only
          if (!c) c = lado.conectar(true);
          const int status = c->pedir(lado.lista);
          if (std::exchange(primeiro, false)) ++comecaram;
          if (status != 200) {
            if (status < 0) {
              ++sem_resposta;
            } else {
              status_recusado = status;
              ++recusadas;
            }
            if (!insistir) break;
            c.reset();
            continue;
          }
          ++respostas;
          if (!mantidos) c.reset();
        }
        if (primeiro) ++comecaram;
        ++parados;
      });
    // The probes start once every client of the crowd has had its first answer.
    while (comecaram < n && ms_desde(inicio) < 60000)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int antes = respostas, ativos_no_inicio = n - parados;
    const auto t_sondas = Relogio::now();
    const auto [ocupados0, todos0] = ticks_dos_nucleos();
    // 200 rounds, 20 ms apart, or 40 s of them: the screen's poll, then a new connection's (and of
    // that, the wait for the connection itself: over TLS its handshake).
    for (int i = 0; i < 200 && ms_desde(t_sondas) < 40000; ++i) {
      auto t = Relogio::now();
      const bool ok = tela->pedir(lado.versao) == 200;
      da_tela.push_back(ms_desde(t));
      t = Relogio::now();
      const auto nova = lado.conectar(false);
      apertos.push_back(ms_desde(t));
      const bool nova_ok = nova->ok() && nova->pedir(lado.versao) == 200;
      novas.push_back(ms_desde(t));
      if (!ok || !nova_ok) {
        st.SkipWithError("a probe went unanswered");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    respostas_por_s = (respostas - antes) / (ms_desde(t_sondas) / 1000.0);
    const auto [ocupados1, todos1] = ticks_dos_nucleos();
    nucleos_ocupados = todos1 > todos0 ? (ocupados1 - ocupados0) / (todos1 - todos0) : 0;
    ::getloadavg(&carga, 1);
    st.counters["recusadas"] = recusadas.load();
    st.counters["status_recusado"] = status_recusado.load();
    st.counters["sem_resposta"] = sem_resposta.load();
    st.counters["ativos_no_inicio"] = ativos_no_inicio;
    st.counters["ativos_no_fim"] = n - parados;
    parar = true;
    for (auto& t : multidao) t.join();
  }
  SSL_CTX_free(ctx);
  const char* multidao =
      crowd == 0   ? " kept-alive clients"
      : crowd == 1 ? " reconnecting clients"
      : crowd == 2 ? " kept-alive connections of a device (another device probing)"
                   : " kept-alive connections of a device offering X25519 first (another device probing)";
  st.SetLabel(std::string(st.range(0) == 1 ? "reference, " : "this build, ") + std::to_string(n) + multidao +
              " on the strategies list" + (insistir ? ", asking again when refused" : ""));
  st.counters["listas_por_s"] = respostas_por_s;
  st.counters["nucleos_ocupados"] = nucleos_ocupados;  // the share of this run's processors kept busy
  st.counters["carga"] = carga;                        // the machine's load over the last minute
  percentis(st, da_tela, "tela_ms");
  percentis(st, novas, "nova_ms");
  percentis(st, apertos, "conexao_ms");
}
BENCHMARK(BM_TelaENovaEntreAMultidao)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

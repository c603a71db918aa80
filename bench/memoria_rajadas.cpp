// The server's resident memory around four bursts, each beside the same burst with the memory
// release of the build before (the reference, `Antes`): 20,000 mixed GETs from 16 clients; 4,096
// idle TLS connections from 64 addresses (TLS 1.3, then TLS 1.2, which the server keeps sessions
// of), then closed; 50 simultaneous 7 MiB bodies. A fifth burst, without a reference: a logged-in
// device's 20,000 mixed GETs on 16 kept-alive TLS connections, which stay open (idle) while the
// memory is measured. Figures: the
// size at rest before the burst, the peak during it, the size 10 s after its end, and the growth
// (10 s after less at rest); beside them the size of the server just started, before a first
// request and the warming burst that precedes the measures.
//
// The device's burst on the build that added it (16 cores shared, load 17 and 57): peak 272-283
// MB, 10 s after +8.8 and +12.4 MB over the rest (58 MB), the loopback burst beside it +10.2 and
// +11.3 MB.
//
// The server (the loopback listener and network listeners on 127.0.0.2 and 127.0.0.3) runs in this
// process; the clients run in a helper process forked before any thread starts, so that their own
// buffers are not counted. Every address is a loopback one.
#include <arpa/inet.h>
#include <malloc.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cliente_http.hpp"
#include "memoria.hpp"
#include "platform/memory.hpp"
#include "platform/sockets.hpp"
#include "quarnet/app/server/memoria.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/remoto/certificado.hpp"
#include "quarnet/remoto/cofre.hpp"
#include "quarnet/remoto/porta.hpp"
#include "quarnet/remoto/rede.hpp"
#include "readings.hpp"
#include "servidor_no_fundo.hpp"

namespace {

using Relogio = std::chrono::steady_clock;

constexpr int kGets = 20000;
constexpr int kClientes = 16;
constexpr int kTls = 4096;
constexpr int kEnderecos = 64;  // 127.0.0.10 .. 127.0.0.73
constexpr int kCorpos = 50;
constexpr std::size_t kCorpo = std::size_t{7} << 20;
constexpr auto kDepois = std::chrono::seconds(10);

using bench::rss_mb;

// What the resident size is made of: the heaps' blocks in use and free (all arenas), and the
// pages of mapped files (the bank, read through its mapping).
struct Partes {
  double em_uso_mb = 0, livre_mb = 0, arquivo_mb = 0;
};
Partes partes() {
  Partes p;
  const struct mallinfo2 m = ::mallinfo2();
  p.em_uso_mb = static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20);
  p.livre_mb = static_cast<double>(m.fordblks) / (1 << 20);
  std::ifstream f("/proc/self/status");
  std::string l;
  while (std::getline(f, l))
    if (l.rfind("RssFile:", 0) == 0) p.arquivo_mb = std::atof(l.c_str() + 8) / 1024.0;
  return p;
}

std::string carga() {
  std::ifstream f("/proc/loadavg");
  std::string a;
  f >> a;
  return a;
}

void mais_descritores() {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

// ---- the clients' process -------------------------------------------------------------------

// 20,000 GETs of `alvos` in turn (gzip accepted), from 16 kept-alive connections (each made anew
// every 100 requests); the number answered 200.
int rajada_de_gets(int porta, const std::vector<std::string>& alvos) {
  std::atomic<int> ok{0};
  std::vector<std::thread> ts;
  for (int c = 0; c < kClientes; ++c)
    ts.emplace_back([&, c] {
      int fd = -1;
      for (int i = c; i < kGets; i += kClientes) {
        if (fd < 0 || i % 100 < kClientes) {
          if (fd >= 0) ::close(fd);
          fd = bench_http::conectar(porta);
        }
        std::string texto = bench_http::get(alvos[static_cast<std::size_t>(i) % alvos.size()], porta);
        texto.insert(texto.size() - 2, "Accept-Encoding: gzip\r\n");  // as a browser asks
        const int st = bench_http::pedir(fd, texto);
        if (st == 200) ++ok;
        if (st < 0) {
          ::close(fd);
          fd = -1;
        }
      }
      if (fd >= 0) ::close(fd);
    });
  for (auto& t : ts) t.join();
  return ok;
}

// 4,096 TLS connections, handshake done, from 64 addresses; held until `fechar`.
class Ociosas {
 public:
  Ociosas() {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_OFF);
  }
  ~Ociosas() {
    fechar();
    SSL_CTX_free(ctx_);
  }
  int abrir(const std::string& ip, int porta, bool tls12) {
    SSL_CTX_set_max_proto_version(ctx_, tls12 ? TLS1_2_VERSION : 0);
    std::vector<std::thread> ts;
    std::vector<std::vector<std::unique_ptr<bench_http::Tls>>> partes(kClientes);
    for (int c = 0; c < kClientes; ++c)
      ts.emplace_back([&, c] {
        for (int i = c; i < kTls; i += kClientes) {
          auto t = std::make_unique<bench_http::Tls>(ctx_, ip, porta,
                                                     "127.0.0." + std::to_string(10 + i % kEnderecos));
          if (t->ok()) partes[c].push_back(std::move(t));
        }
      });
    for (auto& t : ts) t.join();
    for (auto& p : partes) std::move(p.begin(), p.end(), std::back_inserter(abertas_));
    return static_cast<int>(abertas_.size());
  }
  void fechar() { abertas_.clear(); }

 private:
  SSL_CTX* ctx_;
  std::vector<std::unique_ptr<bench_http::Tls>> abertas_;
};

// 20,000 GETs of `alvos` in turn (gzip accepted) from a logged-in device, on 16 kept-alive TLS
// connections to ip:porta, which stay open (idle) afterwards until `fechar`; the number answered 200.
class GetsDoAparelho {
 public:
  GetsDoAparelho() {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_OFF);
  }
  ~GetsDoAparelho() {
    fechar();
    SSL_CTX_free(ctx_);
  }
  int rajada(const std::string& ip, int porta, const std::string& token,
             const std::vector<std::string>& alvos) {
    std::atomic<int> ok{0};
    std::vector<std::thread> ts;
    std::vector<std::unique_ptr<bench_http::Tls>> cons(kClientes);
    for (int c = 0; c < kClientes; ++c)
      ts.emplace_back([&, c] {
        auto& t = cons[static_cast<std::size_t>(c)];
        t = std::make_unique<bench_http::Tls>(ctx_, ip, porta, "127.0.0.1");
        if (!t->ok()) return;
        for (int i = c; i < kGets; i += kClientes) {
          const std::string texto = "GET " + alvos[static_cast<std::size_t>(i) % alvos.size()] +
                                    " HTTP/1.1\r\nHost: " + ip + ":" + std::to_string(porta) +
                                    "\r\nAccept-Encoding: gzip\r\nCookie: qn_sessao=" + token + "\r\n\r\n";
          const int st = t->pedir(texto);
          if (st < 0) return;
          if (st == 200) ++ok;
        }
      });
    for (auto& t : ts) t.join();
    std::move(cons.begin(), cons.end(), std::back_inserter(abertas_));
    return ok;
  }
  void fechar() { abertas_.clear(); }

 private:
  SSL_CTX* ctx_;
  std::vector<std::unique_ptr<bench_http::Tls>> abertas_;
};

// 50 bodies of 7 MiB sent at once (a settings save, refused for its size once read); the number
// of answers.
int rajada_de_corpos(int porta) {
  std::atomic<int> respostas{0};
  std::vector<std::thread> ts;
  for (int c = 0; c < kCorpos; ++c)
    ts.emplace_back([&] {
      const int fd = bench_http::conectar(porta);
      if (fd < 0) return;
      std::string corpo = "{\"zz_grande\": \"" + std::string(kCorpo - 20, 'x') + "\"}";
      const std::string texto = "PUT /api/settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
      if (bench_http::pedir(fd, texto) > 0) ++respostas;
      ::close(fd);
    });
  for (auto& t : ts) t.join();
  return respostas;
}

// Reads commands from `fd` ("gets P PATH...", "tls P IP 12|13", "tlsgets P IP TOKEN PATH...",
// "fechar", "corpos P", "fim") and answers each with a number.
int clientes(int fd) {
  Ociosas ociosas;
  GetsDoAparelho do_aparelho;
  std::string linha;
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c != '\n') {
      linha += c;
      continue;
    }
    std::istringstream in(linha);
    linha.clear();
    std::string cmd;
    int porta = 0;
    in >> cmd >> porta;
    std::vector<std::string> resto;
    for (std::string w; in >> w;) resto.push_back(w);
    int r = 0;
    if (cmd == "gets") r = rajada_de_gets(porta, resto);
    else if (cmd == "tls" && resto.size() == 2) r = ociosas.abrir(resto[0], porta, resto[1] == "12");
    else if (cmd == "tlsgets" && resto.size() > 2)
      r = do_aparelho.rajada(resto[0], porta, resto[1], {resto.begin() + 2, resto.end()});
    else if (cmd == "fechar") {
      ociosas.fechar();
      do_aparelho.fechar();
    }
    else if (cmd == "corpos") r = rajada_de_corpos(porta);
    else break;
    const std::string resp = std::to_string(r) + "\n";
    if (::write(fd, resp.data(), resp.size()) < 0) break;
  }
  return 0;
}

int g_clientes = -1;  // the command socket to the clients' process

int mandar(const std::string& cmd) {
  const std::string l = cmd + "\n";
  if (::write(g_clientes, l.data(), l.size()) < 0) return -1;
  std::string r;
  char c;
  while (::read(g_clientes, &c, 1) == 1 && c != '\n') r += c;
  return std::atoi(r.c_str());
}

// ---- the server -----------------------------------------------------------------------------

// A bank the screens read: three factories of 600 strategies, a bank (collection) of the first
// 600 and 20 portfolios. The GET mix reads its lists, a strategy, the bank and the routes of every
// screen's start.
std::vector<std::string> alvos_com_banco() {
  namespace gn = quarnet::factory::genome;
  using quarnet::py::Json;
  quarnet::factory::bank::Databank b(std::getenv("QUARNET_DB"));
  std::vector<int64_t> runs;
  for (int f = 0; f < 3; ++f) runs.push_back(b.create_run("fabrica " + std::to_string(f), "EURUSD", "H1"));
  const Json contexto{{"symbol", "EURUSD"}, {"timeframe", "H1"}, {"csv_path", "/nao/existe.csv"},
                      {"date_from", "2020-01-01"}, {"date_to", "2023-01-01"}};
  Json sids = Json::array(), pids = Json::array();
  for (int n = 0; n < 1800; ++n) {
    auto g = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {2 + n % 97}), "LT", gn::make_num(10 + n / 97)),
                             n % 2 ? "short" : "long", 1.5, 2.0, 20);
    Json m{{"pf", 1.2 + n % 7 * 0.1}, {"net", 100.0 + n}, {"dd", 20.0}, {"retdd", 5.0}, {"win", 0.5},
           {"trades", 120}, {"pf_em_dolar", true}, {"motor_versao", 2}, {"sharpe", 1.1}, {"net_money", 900.5}};
    quarnet::factory::bank::AddStrategyOptions opt;
    opt.context = contexto;
    const Json sid = b.add_strategy(runs[static_cast<std::size_t>(n % 3)], "s" + std::to_string(n), gn::to_dict(*g),
                                    "APROVADO", m, opt);
    if (n < 600) sids.push_back(sid);
  }
  for (int i = 0; i < 20; ++i)
    pids.push_back(b.create_portfolio(std::nullopt, "P" + std::to_string(i),
                                      {sids[2 * i].get<int64_t>(), sids[2 * i + 1].get<int64_t>()}));
  const int64_t cid = b.create_collection(Json("banco de 600"), runs[0]);
  b.add_to_collection(cid, sids, pids);
  std::vector<std::string> alvos = {"/api/health", "/api/settings", "/api/runs", "/api/funnel/stages", "/",
                                    "/api/trabalhos", "/api/catalog", "/api/portfolios", "/api/versao",
                                    "/api/collections/" + std::to_string(cid), "/api/collections"};
  for (const int64_t r : runs) alvos.push_back("/api/runs/" + std::to_string(r) + "/strategies");
  alvos.push_back("/api/strategies/" + std::to_string(sids[7].get<int64_t>()));
  return alvos;
}

std::string juntos(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += " " + x;
  return s;
}

// A network listener on `ip`, the application's network side over TLS with the computer's key.
class Rede {
 public:
  // `antes`: the TLS context made as the build before made it (the reference's listener).
  Rede(quarnet::app::server::Aplicacao& app, const std::string& ip, bool antes) : ouvinte_(app, true) {
    if (antes) ouvinte_.devolver_memoria_das_rajadas(false);
    const std::string chave = quarnet::remoto::certificado::chave_pem();
    ouvinte_.usar_tls(quarnet::remoto::certificado::certificado_para(ip, chave), chave);
    ouvinte_.devolver_memoria_das_rajadas(true);
    ouvinte_.vincular(ip, 0);
    thread_ = std::thread([this] { ouvinte_.servir(); });
    while (!ouvinte_.servindo()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~Rede() {
    ouvinte_.parar();
    thread_.join();
  }
  int porta() const { return ouvinte_.porta(); }
  quarnet::app::server::Ouvinte& ouvinte() { return ouvinte_; }

 private:
  quarnet::app::server::Ouvinte ouvinte_;
  std::thread thread_;
};

// The loopback server, and two network listeners: 127.0.0.2 made as this build makes them, and
// 127.0.0.3 as the build before did (for the reference).
struct Cenario {
  bench_http::PastaPrivada pasta{"vorlith-bench-memoria"};
  std::unique_ptr<bench_http::ServidorNoFundo> local;
  std::unique_ptr<quarnet::app::server::Aplicacao> app;
  std::unique_ptr<Rede> rede, rede_antes;
  std::string gets;  // the command of the GET burst
  int porta_do_aparelho = 0;
  std::string alvos_do_aparelho;  // what the device's GET burst over TLS asks for
  // The device's GET burst: remote access opened on 127.0.0.4 now (the program's watcher closes
  // a listener on an address no interface has), and a session made now.
  std::string gets_do_aparelho() {
    const auto& relogio = quarnet::platform::system_clock();
    if (porta_do_aparelho == 0) porta_do_aparelho = quarnet::platform::free_loopback_port();
    quarnet::remoto::porta::fechar(relogio);
    quarnet::remoto::cofre::ligar(porta_do_aparelho, relogio);
    quarnet::remoto::porta::abrir(quarnet::app::server::fabrica_da_rede(*app), {"127.0.0.4"},
                                  porta_do_aparelho, quarnet::remoto::porta::ESPERA_ABRIR_S, {}, relogio);
    const std::string token = quarnet::remoto::cofre::criar_sessao("android", "127.0.0.1", relogio);
    return "tlsgets " + std::to_string(porta_do_aparelho) + " 127.0.0.4 " + token + alvos_do_aparelho;
  }
  ~Cenario() { quarnet::remoto::porta::fechar(quarnet::platform::system_clock()); }
  Cenario() {
    quarnet::app::server::Opcoes o;
    o.da_mesma_conta = [](const quarnet::app::server::Pedido&) { return true; };
    o.remoto_de_teste = true;
    local = std::make_unique<bench_http::ServidorNoFundo>(o);
    const std::vector<std::string> alvos = alvos_com_banco();
    gets = "gets " + std::to_string(local->porta()) + juntos(alvos);
    app = quarnet::app::server::create_app(std::move(o));
    rede = std::make_unique<Rede>(*app, "127.0.0.2", false);
    rede_antes = std::make_unique<Rede>(*app, "127.0.0.3", true);
    alvos_do_aparelho = juntos(alvos);
    quarnet::platform::return_free_memory();  // what writing the bank left free
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ocioso_ao_abrir = rss_mb();
    partes_ao_abrir = partes();
  }
  double ocioso_ao_abrir = 0;  // started, nothing asked yet
  Partes partes_ao_abrir;
  // Every listener's workers follow this build's rules of a burst's end, or the build before's.
  void devolver(bool on) {
    local->ouvinte().devolver_memoria_das_rajadas(on);
    rede->ouvinte().devolver_memoria_das_rajadas(on);
    rede_antes->ouvinte().devolver_memoria_das_rajadas(on);
  }
};

Cenario& cenario() {
  static Cenario c;
  static bool aquecido = [] {
    // What any first use builds once (the bank, the packed files, the TLS tables).
    mandar(c.gets);
    mandar("tls " + std::to_string(c.rede->porta()) + " 127.0.0.2 13");
    mandar("fechar");
    // Both runs start from the same rest: what the warming left free is given back.
    quarnet::platform::return_free_memory();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return true;
  }();
  (void)aquecido;
  return c;
}

enum Rajada { Gets = 0, TlsOciosas = 1, Tls12Ociosas = 2, Corpos = 3, GetsTls = 4 };

// One burst: rest, burst (peak sampled every 20 ms), 10 s after.
void medir(benchmark::State& st, bool antes) {
  Cenario& c = cenario();
  c.devolver(!antes);
  const auto rajada = static_cast<Rajada>(st.range(0));
  double repouso = 0, pico = 0, depois = 0;
  int feitos = 0;
  for (auto _ : st) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    repouso = rss_mb();
    quarnet::bench::Pico maior([] { return rss_mb(); }, std::chrono::milliseconds(20));
    if (rajada == Gets) {
      feitos = mandar(c.gets);
    } else if (rajada == TlsOciosas || rajada == Tls12Ociosas) {
      const Rede& r = antes ? *c.rede_antes : *c.rede;
      feitos = mandar("tls " + std::to_string(r.porta()) + (antes ? " 127.0.0.3 " : " 127.0.0.2 ") +
                      (rajada == Tls12Ociosas ? "12" : "13"));
      std::this_thread::sleep_for(std::chrono::seconds(1));
      mandar("fechar");
    } else if (rajada == GetsTls) {
      feitos = mandar(c.gets_do_aparelho());  // its connections stay open, idle, while measured
    } else {
      feitos = mandar("corpos " + std::to_string(c.local->porta()));
    }
    std::this_thread::sleep_for(kDepois);  // the reading after the burst is a figure of its own
    pico = maior.parar();
    depois = rss_mb();
    if (rajada == GetsTls) mandar("fechar");
  }
  const Partes p = partes();
  st.counters["heap_em_uso_mb"] = p.em_uso_mb;
  st.counters["heap_livre_mb"] = p.livre_mb;
  st.counters["arquivos_mb"] = p.arquivo_mb;
  st.counters["heap_em_uso_ao_abrir_mb"] = c.partes_ao_abrir.em_uso_mb;
  c.devolver(true);
  st.counters["ocioso_ao_abrir_mb"] = c.ocioso_ao_abrir;
  st.counters["repouso_mb"] = repouso;
  st.counters["pico_mb"] = pico;
  st.counters["apos_10s_mb"] = depois;
  st.counters["crescimento_mb"] = depois - repouso;
  st.counters["feitos"] = feitos;
  const char* nomes[] = {"20000 GETs", "4096 TLS 1.3 ociosas", "4096 TLS 1.2 ociosas", "50 corpos de 7 MiB",
                         "20000 GETs de um aparelho em 16 conexoes TLS mantidas"};
  st.SetLabel(std::string(nomes[rajada]) + ", carga " + carga());
}

void BM_MemoriaAposRajada(benchmark::State& st) { medir(st, false); }
void BM_MemoriaAposRajadaAntes(benchmark::State& st) { medir(st, true); }
// The reference last: what it keeps would otherwise count in the next one's rest.
BENCHMARK(BM_MemoriaAposRajada)->DenseRange(0, 4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MemoriaAposRajadaAntes)->DenseRange(0, 3)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  quarnet::platform::tune_allocator();  // as the program's own main does
  mais_descritores();
  int par[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, par) != 0) return 1;
  const pid_t filho = ::fork();
  if (filho == 0) {
    ::close(par[0]);
    ::_exit(clientes(par[1]));
  }
  ::close(par[1]);
  g_clientes = par[0];
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  mandar("fim");
  ::close(g_clientes);
  ::waitpid(filho, nullptr, 0);
  return 0;
}

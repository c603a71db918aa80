// The network listeners, each figure beside a plain loopback request answered in the same process:
// a new TLS connection with the login page; a kept-alive /api/health with a device session over
// TLS; `abrir` of four addresses; `fechar` with idle kept-alive connections; one reading of the
// interfaces. Listeners live on 127.0.0.2-5 in test mode.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cliente_http.hpp"
#include "platform/sockets.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "quarnet/backup/backup.hpp"
#include "quarnet/remoto/cofre.hpp"
#include "quarnet/remoto/porta.hpp"
#include "quarnet/remoto/rede.hpp"
#include "servidor_no_fundo.hpp"

namespace {

namespace porta = quarnet::remoto::porta;
using bench_http::Tls;
using Relogio = std::chrono::steady_clock;

// Whole span as fractional microseconds; the benchmarks that report milliseconds divide it by
// 1000, so 4200 becomes 4.2.
double us_desde(Relogio::time_point t0) {
  return std::chrono::duration<double, std::micro>(Relogio::now() - t0).count();
}

// The program's loopback server and one network listener on 127.0.0.2, remote access on, one
// device session.
struct Cenario {
  // Declared first, so it is built before the constructor body turns remote access on and
  // destroyed after the servers below; Backups500 also puts its bank folders under its root.
  bench_http::PastaPrivada pasta{"vorlith-bench-remoto-rede"};
  std::unique_ptr<bench_http::ServidorNoFundo> local;
  std::unique_ptr<quarnet::app::server::Aplicacao> app;
  SSL_CTX* ctx = nullptr;
  int p = 0;
  std::string token;
  Cenario() {
    quarnet::app::server::Opcoes o;
    o.da_mesma_conta = [](const quarnet::app::server::Pedido&) { return true; };
    o.remoto_de_teste = true;
    // Takes `o` as an lvalue because the next line still needs it; moving it into create_app first
    // would leave nothing dependable to start this server with.
    local = std::make_unique<bench_http::ServidorNoFundo>(o);
    app = quarnet::app::server::create_app(std::move(o));
    // One port serves three uses that must agree: the one remote access is turned on with, the one
    // the listener opens on, and the one get() writes in the Host header.
    p = quarnet::platform::free_loopback_port();
    quarnet::remoto::cofre::ligar(p, quarnet::platform::system_clock());
    // The factory is made from *app, so the application must exist before this call and stay alive
    // for as long as the listeners do.
    porta::abrir(quarnet::app::server::fabrica_da_rede(*app), {"127.0.0.2"}, p, porta::ESPERA_ABRIR_S, {},
                 quarnet::platform::system_clock());
    token = quarnet::remoto::cofre::criar_sessao("android", "127.0.0.1", quarnet::platform::system_clock());
    ctx = SSL_CTX_new(TLS_client_method());
    // The context keeps no session in its cache, so a new connection finds none there to resume
    // and the handshake stays part of what is measured.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  }
  // The body runs before the members are destroyed, so the listeners are closed while the
  // application they were made from still exists.
  ~Cenario() {
    porta::fechar(quarnet::platform::system_clock());
    SSL_CTX_free(ctx);
  }
  std::string get(const std::string& alvo, const std::string& cookie = "") const {
    std::string s = "GET " + alvo + " HTTP/1.1\r\nHost: 127.0.0.2:" + std::to_string(p) + "\r\n";
    if (!cookie.empty()) s += "Cookie: qn_sessao=" + cookie + "\r\n";
    return s + "\r\n";
  }
};

// Built on the first call and shared by the benchmarks. They call it before their loops, so
// turning access on and opening the listener stay out of the figures.
Cenario& cenario() {
  static Cenario c;
  return c;
}

// Reference: a new plain loopback connection and /api/health.
void BM_Referencia_NovaConexaoLocal(benchmark::State& st) {
  const int p = cenario().local->porta();
  std::vector<double> us;
  for (auto _ : st) {
    const auto t0 = Relogio::now();
    const int fd = bench_http::conectar(p);
    // SkipWithError does not leave the loop body: the descriptor is still closed and this sample
    // still stored, and the loop ends at its next step.
    if (bench_http::pedir(fd, bench_http::get("/api/health", p)) != 200) st.SkipWithError("no answer");
    ::close(fd);
    // Read after the close, so the figure covers connecting, the answer and closing.
    us.push_back(us_desde(t0));
  }
  bench_http::percentis(st, us, "us");
}
BENCHMARK(BM_Referencia_NovaConexaoLocal)->Iterations(300)->UseRealTime();

void BM_NovaConexaoTlsEPaginaDeEntrada(benchmark::State& st) {
  auto& c = cenario();
  std::vector<double> us;
  for (auto _ : st) {
    const auto t0 = Relogio::now();
    Tls t(c.ctx, "127.0.0.2", c.p);
    if (!t.ok() || t.pedir(c.get("/remoto/entrar")) != 200) st.SkipWithError("no answer");
    // Read while `t` is still alive, so the end of the TLS connection, at the close of the
    // iteration, is not in this figure.
    us.push_back(us_desde(t0));
  }
  bench_http::percentis(st, us, "us");
}
BENCHMARK(BM_NovaConexaoTlsEPaginaDeEntrada)->Iterations(300)->UseRealTime();

// Reference: a kept-alive plain loopback connection.
void BM_Referencia_MantidaLocal(benchmark::State& st) {
  const int p = cenario().local->porta();
  // Connected once, before the loop, so each sample holds a request and its answer and no
  // connection set-up.
  const int fd = bench_http::conectar(p);
  const std::string pedido = bench_http::get("/api/health", p);
  std::vector<double> us;
  for (auto _ : st) {
    const auto t0 = Relogio::now();
    if (bench_http::pedir(fd, pedido) != 200) st.SkipWithError("no answer");
    us.push_back(us_desde(t0));
  }
  ::close(fd);
  bench_http::percentis(st, us, "us");
}
BENCHMARK(BM_Referencia_MantidaLocal)->Iterations(2000)->UseRealTime();

void BM_MantidaTlsComSessao(benchmark::State& st) {
  auto& c = cenario();
  // The connection is made outside the loop and reused by each request; the session token travels
  // in the request text, also built once.
  Tls t(c.ctx, "127.0.0.2", c.p);
  const std::string pedido = c.get("/api/health", c.token);
  std::vector<double> us;
  for (auto _ : st) {
    const auto t0 = Relogio::now();
    if (t.pedir(pedido) != 200) st.SkipWithError("no answer");
    us.push_back(us_desde(t0));
  }
  bench_http::percentis(st, us, "us");
}
BENCHMARK(BM_MantidaTlsComSessao)->Iterations(2000)->UseRealTime();

// Opens four addresses on a port not used before, then (untimed) closes them.
void BM_AbrirQuatro(benchmark::State& st) {
  auto& c = cenario();
  const auto fabrica = quarnet::app::server::fabrica_da_rede(*c.app);
  std::vector<double> ms;
  for (auto _ : st) {
    const int p = quarnet::platform::free_loopback_port();
    const auto t0 = Relogio::now();
    const auto r = porta::abrir(fabrica, {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, p,
                                porta::ESPERA_ABRIR_S, {}, quarnet::platform::system_clock());
    // Taken before the check and the closing, so the figure is the opening of the four addresses
    // alone; the pause below keeps the closing out of the library's own time too.
    ms.push_back(us_desde(t0) / 1000);
    if (r.size() != 4) st.SkipWithError("not all opened");
    st.PauseTiming();
    porta::fechar(quarnet::platform::system_clock());
    st.ResumeTiming();
  }
  bench_http::percentis(st, ms, "ms");
  // fechar names no address or port, so the scenario's own listener is opened again here; the TLS
  // benchmarks that use it could otherwise fail when they run after this one.
  porta::abrir(fabrica, {"127.0.0.2"}, c.p, porta::ESPERA_ABRIR_S, {}, quarnet::platform::system_clock());
}
BENCHMARK(BM_AbrirQuatro)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);

// Four listeners, each with four idle kept-alive connections that made one request, then closed.
void BM_FecharComConexoesOciosas(benchmark::State& st) {
  auto& c = cenario();
  const auto fabrica = quarnet::app::server::fabrica_da_rede(*c.app);
  const std::vector<std::string> ips = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  std::vector<double> ms;
  for (auto _ : st) {
    st.PauseTiming();
    const int p = quarnet::platform::free_loopback_port();
    porta::abrir(fabrica, ips, p, porta::ESPERA_ABRIR_S, {}, quarnet::platform::system_clock());
    std::vector<std::unique_ptr<Tls>> ociosas;
    for (const auto& ip : ips)
      for (int k = 0; k < 4; ++k) {
        auto t = std::make_unique<Tls>(c.ctx, ip, p);
        // Written out here because c.get() names one fixed address and port, while each of these
        // connections goes to its own address on this iteration's port.
        std::string pedido =
            "GET /remoto/entrar HTTP/1.1\r\nHost: " + ip + ":" + std::to_string(p) + "\r\n\r\n";
        if (!t->ok() || t->pedir(pedido) <= 0) st.SkipWithError("no answer");
        // Holding the objects keeps all 16 connections (4 addresses by 4) open until fechar runs;
        // left in the inner loop, each would be destroyed at once and none would be idle.
        ociosas.push_back(std::move(t));
      }
    st.ResumeTiming();
    const auto t0 = Relogio::now();
    porta::fechar(quarnet::platform::system_clock());
    // The connections are released at the end of the iteration, after this reading: the
    // percentiles leave that out, while the library's own time, already resumed, includes it.
    ms.push_back(us_desde(t0) / 1000);
  }
  bench_http::percentis(st, ms, "ms");
  porta::abrir(fabrica, {"127.0.0.2"}, c.p, porta::ESPERA_ABRIR_S, {}, quarnet::platform::system_clock());
}
BENCHMARK(BM_FecharComConexoesOciosas)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// One reading of this computer's interfaces through the reader (kernel query, JSON, records).
void BM_LeituraDasInterfaces(benchmark::State& st) {
  std::vector<double> us;
  for (auto _ : st) {
    const auto t0 = Relogio::now();
    auto r = quarnet::remoto::rede::_ler();
    benchmark::DoNotOptimize(r);
    if (!r.second) st.SkipWithError("reading failed");
    us.push_back(us_desde(t0));
  }
  bench_http::percentis(st, us, "us");
}
BENCHMARK(BM_LeituraDasInterfaces)->Iterations(500)->UseRealTime();

// ---- The backup list ---------------------------------------------------------------------------
// Four bank folders, each with 500 copies (reasons, sizes and times varied); the iterations walk
// them in turn so that no two iterations in a row read the same folder. Reference: the bare listing
// of the same folders' names (the directory read and the name filter, without the per-copy reads).
struct Backups500 {
  // Paths of the bank files, which are not created here: only the backups folder beside each one
  // is filled.
  std::vector<std::string> bancos;
  Backups500() {
    namespace fs = std::filesystem;
    const char* motivos[] = {"diario", "manual", "antes-apagar-fabrica", "antes-hub-unico", "motivo-livre", ""};
    for (int b = 0; b < 4; ++b) {
      const fs::path dir = cenario().pasta.raiz / ("banco" + std::to_string(b));
      const fs::path pasta = dir / "backups";
      fs::create_directories(pasta);
      for (int i = 0; i < 500; ++i) {
        char nome[96];
        // The shift by b gives the folders different sequences: copy 4 of bank 1 takes index 5,
        // the empty reason, and its name then has no suffix.
        const std::string m = motivos[(i + b) % 6];
        // For b = 0, copy 123 becomes databank-20250212-032139-antes-hub-unico.sqlite. Names must
        // not repeat, or a folder would hold fewer than 500: the month changes every 100 copies,
        // and day and hour together repeat only after 168. Days stop at 28, so every date exists.
        std::snprintf(nome, sizeof nome, "databank-2025%02d%02d-%02d%02d%02d%s%s.sqlite", 1 + i / 100 % 12, 1 + i % 28,
                      i % 24, (i * 7) % 60, (i * 13 + b) % 60, m.empty() ? "" : "-", m.c_str());
        // A copy that cannot be created is passed over here and shows later, when the benchmarks
        // count fewer than 500.
        std::FILE* f = std::fopen((pasta / nome).c_str(), "wb");
        if (!f) continue;
        // Sizes run from 1 to 4000 bytes, never empty: copy 123 of bank 0 gets 1 + 4551 % 4000 =
        // 552.
        std::fputs(std::string(1 + (i * 37 + b) % 4000, 'b').c_str(), f);
        std::fclose(f);
      }
      bancos.push_back((dir / "databank.sqlite").string());
    }
  }
};
// The first call writes the 2,000 files, before the caller's loop starts; the constructor uses
// cenario(), which is therefore finished earlier and destroyed later than this object.
Backups500& backups500() {
  static Backups500 b;
  return b;
}

void BM_Referencia_NomesDe500Copias(benchmark::State& st) {
  const auto& b = backups500();
  std::vector<double> us;
  std::size_t k = 0;
  for (auto _ : st) {
    // The folder's path is worked out before the clock starts. The 200 iterations visit banks 0,
    // 1, 2, 3, 0 and so on, 50 times each.
    const std::string pasta = quarnet::backup::pasta_de_backups(b.bancos[k++ % b.bancos.size()]);
    const auto t0 = Relogio::now();
    auto nomes = quarnet::backup::arquivos(pasta);
    benchmark::DoNotOptimize(nomes);
    us.push_back(us_desde(t0));
    if (nomes.size() != 500) st.SkipWithError("not 500 copies");
  }
  bench_http::percentis(st, us, "us");
}
BENCHMARK(BM_Referencia_NomesDe500Copias)->Iterations(200)->UseRealTime();

void BM_ListarBackups500(benchmark::State& st) {
  const auto& b = backups500();
  std::vector<double> us;
  std::size_t k = 0;
  for (auto _ : st) {
    const std::string& banco = b.bancos[k++ % b.bancos.size()];
    const auto t0 = Relogio::now();
    // Receives the bank's path and not the folder's, so finding the folder is inside this time,
    // unlike in the reference above.
    auto lista = quarnet::backup::listar_backups(banco);
    benchmark::DoNotOptimize(lista);
    us.push_back(us_desde(t0));
    if (lista.size() != 500) st.SkipWithError("not 500 copies");
  }
  bench_http::percentis(st, us, "us");
}
BENCHMARK(BM_ListarBackups500)->Iterations(200)->UseRealTime();

}  // namespace

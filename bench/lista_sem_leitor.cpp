// Clients that ask for a large strategies list and never read it: the memory the server holds for
// them. The server is a whole process of this build (bin/vorlith beside this program) and, in the
// same run, one of the landed build (QUARNET_BENCH_BASE: the path of its vorlith; left out when
// unset), each on its own copy of the same bank (a factory of QUARNET_BENCH_ESTRATEGIAS strategies,
// 5,000 by default). Each run opens QUARNET_BENCH_CLIENTES loopback connections (64 by default)
// with a small receive buffer, sends each a GET of the list (plain, or taking gzip), and reads
// nothing for 12 s while a fresh connection's health probe is timed every 0.5 s; then the clients
// close. The same over TLS: a logged-in device's connections to the network listener (127.0.0.3 to
// 127.0.0.2), each with the same small receive buffer, which needs the test-mode programs
// (QUARNET_BENCH_DE_FONTE, this build's vorlith_de_fonte, and QUARNET_BENCH_BASE_DE_FONTE, the
// landed build's; a case whose program is not named is skipped). Figures: the server's resident
// size at rest before, its peak while the clients wait, the size at the end of the wait, 10 s after
// the clients closed (each also as its private part, RssAnon: every worker's mapping of the bank
// counts the file's pages again in the resident size), the list's size as a reader gets it, the
// probes' worst time and how many failed.
//
// On the build that added it (64 clients, a 28.5 MB plain list, 6.3 MB in gzip; 16 cores shared,
// load 30-53), private memory: plain, peak 353 MB beside the landed build's 1,613 MB, 281 MB at
// the end of the wait (1,613), 175 MB 10 s after the clients closed (1,608); gzip, peak 892 MB
// (1,783), 423 MB at the end (1,783), 417 MB after (1,783). The landed build's health probes
// behind the plain list: 2 of 3 failed at 10 s; this build's 0 of 23, the slowest 0.6 s.
//
// On the build whose gzip list goes in pieces as well (64 clients, the same lists; 16 cores
// shared, load 16-17), gzip, private memory: peak 382 MB beside the landed build's 932 MB (5.4 MB
// a client against 13.9), 293 MB at the end of the wait (421), 293 MB 10 s after the clients
// closed (372); the probes 0 of 24 failed in both, the slowest 28 ms (18).
//
// On the build that gives back the pieces of clients gone (64 clients, the same lists; 16 cores
// shared, load 9-30), private memory 10 s after the clients closed, beside the landed build's:
// loopback plain 62 MB (218), gzip 28 MB (240); over TLS from a device plain 56 MB (164), gzip 48
// MB (322), each at rest 6-7 MB (plain) and 35-57 MB (gzip). The peak per client over TLS is no
// more than over loopback: 4.0 MB plain and 4.0 gzip (landed 4.0 and 5.6) against 5.8 and 5.1
// (landed 6.6 and 5.8).
//
// On the build that counts held answers by their bytes, per client (70 clients, 10,000 strategies: a
// 57 MB plain list, 12.7 MB in gzip; load 1-10), private memory, peak / end of the wait / 10 s after,
// beside the landed build's: loopback plain 230 / 116 / 24 MB (410 / 259 / 73), gzip 206 / 118 / 21
// (389 / 257 / 30); a device over TLS plain 87 / 43 / 17 (322 / 260 / 79), gzip 78 / 55 / 19 (432 /
// 287 / 52); no probe failed, the slowest 201 ms (441).
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cliente_http.hpp"
#include "estrategias_de_bench.hpp"
#include "platform/sockets.hpp"
#include "programa_de_fora.hpp"
#include "readings.hpp"
#include "servidor_no_fundo.hpp"

namespace {

namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

int numero_do_ambiente(const char* nome, int padrao) {
  const char* v = std::getenv(nome);
  return v && *v ? std::atoi(v) : padrao;
}

// The bank every run copies: one factory of generated strategies.
struct Banco {
  bench_http::PastaPrivada pasta{"qn-bench-sem-leitor"};
  fs::path db = pasta.raiz / "modelo.sqlite";
  int64_t fabrica = bench_lista::encher_fabrica(db.string(), numero_do_ambiente("QUARNET_BENCH_ESTRATEGIAS", 5000));
};
Banco& banco() {
  static Banco b;
  return b;
}

using Processo = bench_programa::Programa;

// The list's GET: from loopback, or from the device with the session `cookie` (its header).
std::string pedido_da_lista(int porta, bool gzip, const std::string& cookie = {}) {
  const std::string host = cookie.empty() ? "127.0.0.1:" + std::to_string(porta)
                                          : std::string(bench_programa::kIpDaRede) + ":" + std::to_string(porta);
  return "GET /api/runs/" + std::to_string(banco().fabrica) + "/strategies HTTP/1.1\r\nHost: " + host + "\r\n" +
         (gzip ? "Accept-Encoding: gzip\r\n" : "") + cookie + "\r\n";
}

// Bytes of the list's answer read whole by one client.
double bytes_da_lista(const Processo& s, bool gzip) {
  const int fd = bench_http::conectar(s.porta());
  const std::string p = pedido_da_lista(s.porta(), gzip);
  ::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
  double n = 0;
  char b[65536];
  // The answer ends the connection's reading once nothing more comes for a moment.
  bench_http::prazo_de_leitura(fd, 2);
  for (ssize_t k; (k = ::recv(fd, b, sizeof(b), 0)) > 0;) n += static_cast<double>(k);
  ::close(fd);
  return n;
}

void BM_ListaSemLeitor(benchmark::State& state, bool base, bool gzip, bool tls) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string exe =
      tls ? bench_programa::programa(base, "QUARNET_BENCH_BASE_DE_FONTE", "QUARNET_BENCH_DE_FONTE", nullptr)
          : bench_programa::programa(base, "QUARNET_BENCH_BASE", "QUARNET_BENCH_AGORA", "vorlith");
  if (exe.empty()) return state.SkipWithError("no program named for this case");
  const int clientes = numero_do_ambiente("QUARNET_BENCH_CLIENTES", 64);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  for (auto _ : state) {
    Processo s(exe, banco().pasta.raiz, {.rede = tls, .modelo = banco().db});
    if (!s.pronto()) return state.SkipWithError("the program did not start");
    const double bytes = bytes_da_lista(s, gzip);
    std::string cookie;
    if (tls) {
      const std::string token = s.sessao_do_aparelho(ctx);
      if (token.empty()) return state.SkipWithError("the device could not log in");
      cookie = "Cookie: qn_sessao=" + token + "\r\n";
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double repouso = s.rss_mb(), repouso_privada = s.privada_mb();
    std::vector<int> fds;
    std::vector<std::unique_ptr<bench_http::Tls>> do_aparelho;
    const std::string pedido = pedido_da_lista(s.porta(), gzip, cookie);
    for (int i = 0; tls && i < clientes; ++i) {
      auto c = std::make_unique<bench_http::Tls>(ctx, bench_programa::kIpDaRede, s.porta(),
                                                 bench_programa::kIpDoAparelho, 30, 16384);
      if (c->enviar(pedido)) do_aparelho.push_back(std::move(c));
    }
    for (int i = 0; !tls && i < clientes; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      int pequeno = 16384;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &pequeno, sizeof(pequeno));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(s.porta()));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        continue;
      }
      ::send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL);
      fds.push_back(fd);
    }
    double pico = repouso, pico_privada = repouso_privada, pior_sonda = 0;
    int falhas = 0, sondas = 0;
    const auto fim = Relogio::now() + std::chrono::seconds(12);
    auto proxima_sonda = Relogio::now();
    while (Relogio::now() < fim) {
      pico = std::max(pico, s.rss_mb());
      pico_privada = std::max(pico_privada, s.privada_mb());
      if (Relogio::now() >= proxima_sonda) {
        const double ms = s.saude_ms();
        ++sondas;
        if (ms < 0) ++falhas;
        pior_sonda = std::max(pior_sonda, ms);
        proxima_sonda = Relogio::now() + std::chrono::milliseconds(500);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double no_fim = s.rss_mb(), no_fim_privada = s.privada_mb();
    for (int fd : fds) ::close(fd);
    const double abertas = static_cast<double>(fds.size() + do_aparelho.size());
    do_aparelho.clear();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    state.counters["clientes"] = abertas;
    state.counters["lista_mb"] = bytes / 1e6;
    state.counters["repouso_mb"] = repouso;
    state.counters["pico_mb"] = pico;
    state.counters["por_cliente_mb"] = (pico - repouso) / std::max<double>(1, abertas);
    state.counters["fim_da_espera_mb"] = no_fim;
    state.counters["10s_depois_mb"] = s.rss_mb();
    state.counters["privada_repouso_mb"] = repouso_privada;
    state.counters["privada_pico_mb"] = pico_privada;
    state.counters["privada_por_cliente_mb"] =
        (pico_privada - repouso_privada) / std::max<double>(1, abertas);
    state.counters["privada_fim_da_espera_mb"] = no_fim_privada;
    state.counters["privada_10s_depois_mb"] = s.privada_mb();
    state.counters["pior_sonda_ms"] = pior_sonda;
    state.counters["sondas_falhas"] = falhas;
    state.counters["sondas"] = sondas;
    if (const auto l = quarnet::bench::load_1min()) state.counters["carga"] = *l;
  }
  SSL_CTX_free(ctx);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ListaSemLeitor, antes_plana, true, false, false)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ListaSemLeitor, agora_plana, false, false, false)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ListaSemLeitor, antes_gzip, true, true, false)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ListaSemLeitor, agora_gzip, false, true, false)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ListaSemLeitor, antes_tls_plana, true, false, true)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ListaSemLeitor, agora_tls_plana, false, false, true)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ListaSemLeitor, antes_tls_gzip, true, true, true)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ListaSemLeitor, agora_tls_gzip, false, true, true)->Unit(benchmark::kSecond)->Iterations(1);

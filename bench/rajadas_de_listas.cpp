// Bursts of strategies lists against the whole program (`vorlith --servidor`): this build's (bin/vorlith
// beside this program, or QUARNET_BENCH_AGORA) beside the landed build's (QUARNET_BENCH_BASE), pairs run
// in turn (arg 0 the program: 0 the landed build, 1 this one; arg 1 the round), each on its own copy of
// the same bank (a factory of QUARNET_BENCH_ESTRATEGIAS strategies, 10,000 by default, rows of about
// 1.7 KB in the list: a list of about 17 MB, 3 MB in gzip). The bursts (arg 2, the cases in that order):
//   0: 70 loopback clients ask for the plain list at once and read it whole;
//   1: 64 loopback clients ask for the gzip list at once and close their connection after 512 KB;
//   2: a logged-in device's 16 kept-alive connections (TLS, 127.0.0.3 to 127.0.0.2) read the gzip list
//      whole four times each, then stay open and idle; it needs the test-mode programs
//      (QUARNET_BENCH_DE_FONTE, this build's vorlith_de_fonte, and QUARNET_BENCH_BASE_DE_FONTE, the
//      landed build's), and is skipped when one is not named.
// Figures, the private memory (RssAnon: the heaps and buffers, without the bank's mapped pages that
// each worker's mapping counts again): at rest before the burst (after one list read whole), its peak
// during the burst (sampled every 20 ms), 10 s after the burst's end, and the growth (10 s after less
// at rest); the lists answered whole and those refused, and the burst's length.
//
// On the build that added it (10,000 strategies; 16 cores shared, load 10-39), medians of three pairs
// run in turn, this build beside the landed one; private memory in MB:
//   70 plain readers:      69 of 70 whole, 1 refused (landed 16 whole, 54 refused); peak 242 (242);
//                          growth 10 s after 20.4 (20.6); the burst 3.8 s (2.1 s, most refused);
//   64 gzip, closed early: 64 of 64, none refused (landed 22, 42 refused); peak 160 (206);
//                          growth 16.2 (9.2);
//   a device's 16 x 4:     64 of 64, none refused (landed 40 whole, 6 refused); peak 66 (199);
//                          growth 16.4 (81.0).
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cliente_http.hpp"
#include "estrategias_de_bench.hpp"
#include "programa_de_fora.hpp"
#include "readings.hpp"
#include "servidor_no_fundo.hpp"

namespace {

namespace fs = std::filesystem;
using bench_programa::ms_desde;
using bench_programa::Programa;
using bench_programa::Relogio;

struct Banco {
  bench_http::PastaPrivada pasta{"qn-bench-rajadas"};
  fs::path db = pasta.raiz / "modelo.sqlite";
  int64_t fabrica = bench_lista::encher_fabrica(db.string(), [] {
    const char* v = std::getenv("QUARNET_BENCH_ESTRATEGIAS");
    return v && *v ? std::atoll(v) : 10000;
  }(), true);
};
Banco& banco() {
  static Banco b;
  return b;
}

// One answer read through `ler` (which gives the next bytes into `b`, up to `n`, or <= 0 when the
// connection fails) without keeping its body: its status, or -1 when the connection failed first.
// With `ate`, it stops once that many bytes of the body came (the caller then closes).
template <class Ler>
int ler_descartando(Ler&& ler, std::size_t ate = 0) {
  std::string buf;
  char b[65536];
  const auto mais = [&] {
    const long n = ler(b, sizeof b);
    if (n <= 0) return false;
    buf.append(b, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t fim;
  while ((fim = buf.find("\r\n\r\n")) == std::string::npos)
    if (!mais()) return -1;
  const int status = std::atoi(buf.c_str() + 9);
  std::string cabeca = buf.substr(0, fim);
  std::transform(cabeca.begin(), cabeca.end(), cabeca.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  buf.erase(0, fim + 4);
  std::size_t corpo = 0;
  // `n` more bytes of the body taken from the buffer and the connection, none kept.
  const auto pular = [&](std::size_t n) {
    while (n > 0) {
      if (buf.empty() && !mais()) return false;
      const std::size_t k = std::min(n, buf.size());
      buf.erase(0, k);
      n -= k;
      corpo += k;
      if (ate && corpo >= ate) return true;
    }
    return true;
  };
  if (cabeca.find("transfer-encoding: chunked") == std::string::npos) {
    const auto i = cabeca.find("content-length: ");
    return pular(i == std::string::npos ? 0 : std::stoul(cabeca.substr(i + 16))) ? status : -1;
  }
  for (;;) {
    std::size_t linha;
    while ((linha = buf.find("\r\n")) == std::string::npos)
      if (!mais()) return -1;
    const std::size_t n = std::stoul(buf.substr(0, linha), nullptr, 16);
    buf.erase(0, linha + 2);
    if (!pular(n + 2)) return -1;
    if (n == 0 || (ate && corpo >= ate)) return status;
  }
}

void BM_RajadaDeListas(benchmark::State& st) {
  ::signal(SIGPIPE, SIG_IGN);
  const bool base = st.range(0) == 0;
  const int caso = static_cast<int>(st.range(2));
  const bool tls = caso == 2;
  const std::string exe =
      tls ? bench_programa::programa(base, "QUARNET_BENCH_BASE_DE_FONTE", "QUARNET_BENCH_DE_FONTE", nullptr)
          : bench_programa::programa(base, "QUARNET_BENCH_BASE", "QUARNET_BENCH_AGORA", "vorlith");
  if (exe.empty()) return st.SkipWithError("no program named for this case");
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  for (auto _ : st) {
    Programa s(exe, banco().pasta.raiz, {.rede = tls, .modelo = banco().db});
    if (!s.pronto()) return st.SkipWithError("the program did not start");
    std::string cookie;
    if (tls) {
      const std::string token = s.sessao_do_aparelho(ctx);
      if (token.empty()) return st.SkipWithError("the device could not log in");
      cookie = "Cookie: qn_sessao=" + token + "\r\n";
    }
    const std::string host = tls ? s.host_da_rede() : "127.0.0.1:" + std::to_string(s.porta());
    const bool gzip = caso != 0;
    const std::string pedido = "GET /api/runs/" + std::to_string(banco().fabrica) + "/strategies HTTP/1.1\r\nHost: " +
                               host + "\r\n" + (gzip ? "Accept-Encoding: gzip\r\n" : "") + cookie + "\r\n";
    // A list read whole first: what it builds once is in the rest.
    {
      const int fd = bench_http::conectar(s.porta());
      const std::string p = "GET /api/runs/" + std::to_string(banco().fabrica) +
                            "/strategies HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.porta()) + "\r\n" +
                            (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
      ::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
      ler_descartando([fd](char* b, std::size_t n) { return static_cast<long>(::recv(fd, b, n, 0)); });
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double repouso = s.privada_mb();
    std::atomic<bool> fim{false};
    double pico = repouso;
    std::thread medir([&] {
      while (!fim) {
        pico = std::max(pico, s.privada_mb());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::atomic<int> inteiras{0}, recusadas{0};
    const int clientes = caso == 0 ? 70 : caso == 1 ? 64 : 16;
    const int vezes = caso == 2 ? 4 : 1;
    std::vector<std::unique_ptr<bench_http::Tls>> abertas(clientes);  // a device's, idle after the burst
    std::vector<std::thread> ts;
    const auto inicio = Relogio::now();
    for (int i = 0; i < clientes; ++i)
      ts.emplace_back([&, i] {
        if (tls) {
          abertas[i] = std::make_unique<bench_http::Tls>(ctx, bench_programa::kIpDaRede, s.porta(),
                                                         bench_programa::kIpDoAparelho);
          for (int v = 0; v < vezes && abertas[i]->ok(); ++v) {
            if (!abertas[i]->enviar(pedido)) break;
            SSL* ssl = abertas[i]->ssl();
            const int r = ler_descartando([ssl](char* b, std::size_t n) {
              return static_cast<long>(SSL_read(ssl, b, static_cast<int>(n)));
            });
            (r == 200 ? inteiras : recusadas) += 1;
            if (r != 200) break;
          }
          return;
        }
        const int fd = bench_http::conectar(s.porta());
        if (fd < 0) return;
        ::send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL);
        const int r = ler_descartando([fd](char* b, std::size_t n) { return static_cast<long>(::recv(fd, b, n, 0)); },
                                      caso == 1 ? std::size_t{512} << 10 : 0);
        (r == 200 ? inteiras : recusadas) += 1;
        ::close(fd);
      });
    for (auto& t : ts) t.join();
    const double rajada_s = ms_desde(inicio) / 1000.0;
    std::this_thread::sleep_for(std::chrono::seconds(10));
    fim = true;
    medir.join();
    st.counters["privada_repouso_mb"] = repouso;
    st.counters["privada_pico_mb"] = pico;
    st.counters["privada_10s_depois_mb"] = s.privada_mb();
    st.counters["crescimento_10s_mb"] = s.privada_mb() - repouso;
    st.counters["pico_acima_do_repouso_mb"] = pico - repouso;
    st.counters["inteiras"] = inteiras.load();
    st.counters["recusadas"] = recusadas.load();
    st.counters["rajada_s"] = rajada_s;
    if (const auto l = quarnet::bench::load_1min()) st.counters["carga"] = *l;
    abertas.clear();
  }
  SSL_CTX_free(ctx);
  st.SetLabel(std::string(base ? "landed build, " : "this build, ") +
              (caso == 0   ? "70 clients reading the plain list at once"
               : caso == 1 ? "64 clients closing the gzip list after 512 KB"
                           : "a device's 16 kept-alive connections reading the gzip list 4 times"));
}

}  // namespace

BENCHMARK(BM_RajadaDeListas)
    ->ArgNames({"agora", "vez", "caso"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}, {0, 1, 2}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

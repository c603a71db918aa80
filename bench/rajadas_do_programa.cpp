// The memory a whole server process keeps after a burst of large answers, beside the landed
// build's in the same run: the settings near their bounds (about 700 KB as the screens read them),
// read 10 times each by 64 kept-alive clients taking gzip, as a browser asks; the clients stay
// connected (idle) while the memory is measured. Over loopback (bin/vorlith beside this program,
// and QUARNET_BENCH_BASE, the landed vorlith), and from a logged-in device over TLS on the network
// listener, which needs the test-mode programs (QUARNET_BENCH_DE_FONTE, this build's
// vorlith_de_fonte, and QUARNET_BENCH_BASE_DE_FONTE, the landed build's); a case whose program is
// not named is skipped. Figures, private memory (RssAnon): at rest after a first reader, the peak,
// 10 s and 30 s after the burst's last answer, and the growth at 10 s.
//
// On the build that added it (16 cores shared with other work, load 6-32), 650 answers of 706 KB
// (gzip) each run, private memory: loopback, 4.1-5.2 MB over the rest (17 MB) 10 s after the
// burst and the same at 30 s (peak 115-117 MB), beside the landed build's 100.1-101.6 MB at 10 and
// 30 s (peak 117-118 MB); the device, 14.3-15.8 MB at 10 and 30 s (peak 122-131 MB) beside
// 112.7-115.0 MB (127-129 MB).
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cliente_http.hpp"
#include "programa_de_fora.hpp"
#include "readings.hpp"
#include "servidor_no_fundo.hpp"

namespace {

using bench_http::Cliente;
using Relogio = std::chrono::steady_clock;
constexpr int kClientes = 64;
constexpr int kLeituras = 10;

// Settings near their bounds: colours for 4,096 instruments, a grid, terminal names, the sections
// and other keys at about their sizes.
std::string ajustes_grandes() {
  std::string s = R"({"language": "en", "guia_visto": true, "asset_colors": {)";
  char k[64];
  for (int i = 0; i < 4096; ++i) {
    std::snprintf(k, sizeof k, "%s\"SYM%05d_ABCDEFGHIJKL\": \"#a0b0c0 some colour name here\"", i ? ", " : "",
                  i);
    s += k;
  }
  s += "}, \"grade_colunas\": {";
  for (int i = 0; i < 1050; ++i)
    s += (i ? ", \"c" : "\"c") + std::to_string(1000 + i) + "\": \"" + std::string(110, 'y') + "\"";
  s += "}, \"mt5_apelidos\": {";
  for (int i = 0; i < 250; ++i)
    s += (i ? ", \"T" : "\"T") + std::to_string(100 + i) + std::string(100, 'k') + "\": \"" +
         std::string(120, 'v') + "\"";
  s += "}";
  for (const char* secao : {"mining", "memory", "appearance"}) {
    s += std::string(", \"") + secao + "\": {";
    for (int i = 0; i < 90; ++i)
      s += (i ? ", \"m" : "\"m") + std::to_string(100 + i) + "\": \"" + std::string(150, 'z') + "\"";
    s += "}";
  }
  for (int i = 0; i < 63; ++i)
    s += ", \"zz_extra_" + std::to_string(100 + i) + "\": \"" + std::string(4000, 'x') + "\"";
  return s + "}";
}

void BM_MemoriaAposRajadaDeAjustes(benchmark::State& st, bool base, bool aparelho) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string exe =
      aparelho
          ? bench_programa::programa(base, "QUARNET_BENCH_BASE_DE_FONTE", "QUARNET_BENCH_DE_FONTE", nullptr)
          : bench_programa::programa(base, "QUARNET_BENCH_BASE", "QUARNET_BENCH_AGORA", "vorlith");
  if (exe.empty()) return st.SkipWithError("no program named for this case");
  static bench_http::PastaPrivada pasta("qn-bench-rajadas");
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  for (auto _ : st) {
    bench_programa::Programa prog(exe, pasta.raiz, {.rede = aparelho, .ajustes = ajustes_grandes()});
    if (!prog.pronto()) return st.SkipWithError("the program did not start");
    std::string cookie, host = "127.0.0.1:" + std::to_string(prog.porta());
    if (aparelho) {
      const std::string token = prog.sessao_do_aparelho(ctx);
      if (token.empty()) return st.SkipWithError("the device could not log in");
      cookie = "Cookie: qn_sessao=" + token + "\r\n";
      host = prog.host_da_rede();
    }
    const std::string pedido =
        "GET /api/settings HTTP/1.1\r\nHost: " + host + "\r\nAccept-Encoding: gzip\r\n" + cookie + "\r\n";
    // One kept-alive client: a plain loopback connection or a device's TLS connection.
    const auto novo = [&]() -> std::unique_ptr<Cliente> {
      if (aparelho)
        return std::make_unique<bench_http::Tls>(ctx, bench_programa::kIpDaRede, prog.porta(),
                                                 bench_programa::kIpDoAparelho, 30);
      return std::make_unique<bench_http::Plano>(prog.porta());
    };
    // What a first reader builds once is in the rest.
    int ok = 0;
    if (auto c = novo(); c)
      for (int i = 0; i < kLeituras; ++i) ok += c->pedir(pedido) == 200;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double repouso = prog.privada_mb();
    quarnet::bench::Pico pico([&] { return prog.privada_mb(); }, std::chrono::milliseconds(20));
    std::vector<std::unique_ptr<Cliente>> clientes(kClientes);
    std::atomic<int> respondidas{0};
    std::vector<std::thread> ts;
    const auto t0 = Relogio::now();
    for (int k = 0; k < kClientes; ++k)
      ts.emplace_back([&, k] {
        clientes[static_cast<std::size_t>(k)] = novo();
        for (int i = 0; i < kLeituras; ++i)
          respondidas += clientes[static_cast<std::size_t>(k)]->pedir(pedido) == 200;
      });
    for (auto& t : ts) t.join();
    const auto fim_da_rajada = Relogio::now();
    std::this_thread::sleep_until(fim_da_rajada + std::chrono::seconds(10));
    const double apos_10s = prog.privada_mb();
    std::this_thread::sleep_until(fim_da_rajada + std::chrono::seconds(30));
    const double apos_30s = prog.privada_mb();
    const double mais = pico.parar();
    clientes.clear();
    st.counters["respondidas"] = respondidas.load() + ok;
    st.counters["rajada_s"] = std::chrono::duration<double>(fim_da_rajada - t0).count();
    st.counters["repouso_mb"] = repouso;
    st.counters["pico_mb"] = mais;
    st.counters["apos_10s_mb"] = apos_10s;
    st.counters["apos_30s_mb"] = apos_30s;
    st.counters["crescimento_10s_mb"] = apos_10s - repouso;
    if (const auto l = quarnet::bench::load_1min()) st.counters["carga"] = *l;
  }
  SSL_CTX_free(ctx);
}

}  // namespace

BENCHMARK_CAPTURE(BM_MemoriaAposRajadaDeAjustes, antes_local, true, false)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_MemoriaAposRajadaDeAjustes, agora_local, false, false)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_MemoriaAposRajadaDeAjustes, antes_aparelho, true, true)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_MemoriaAposRajadaDeAjustes, agora_aparelho, false, true)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// A device that has logged in, beside a crowd of loopback addresses renewing TLS handshakes that
// never send their first record whole, in the whole program (`vorlith --servidor` with remote access
// on loopback, the tests' `vorlith_de_fonte`): QUARNET_BENCH_DE_FONTE names this build's,
// QUARNET_BENCH_REFERENCIA_DE_FONTE the reference's (each case skipped when its program is unset).
// Arg 0: the program (0: this build's, 1: the reference); arg 1: the crowd (0: 2,048 addresses x 2
// connections; 1: 256 x 16), from 127.0.1.10 on, each sending the first 11 bytes of a ClientHello
// and no more, opened again as soon as the program closes it. The crowd is over the handshakes' cap
// and turned over once before the device asks; then for 100 rounds (or 30 s) the device asks for
// its health on its kept-alive connection and on a new one. Figures: each kind's wait in ms (p50 /
// p99 / max) and how many of those asked were answered (10 s at most each), the crowd's renewals a
// second, and the program's private memory (RssAnon, MB) at rest before, at its peak while the
// crowd lasts (read every 20 ms) and 5 s after it ends.
//
// On the build that gave a TLS connection its TLS state only once its first record has come
// whole, beside the build before (three runs; 16 cores shared with other builds and tests, load
// 7-14), private memory in MB at rest / peak / 5 s after, and the device's waits p50 / p99 in ms:
//   2,048 x 2: 6 / 18-20 / 13 beside 6 / 719-765 / 68-87; kept-alive 59-67 / 96-135 (155-170 /
//              217-353), new connection 152-180 / 217-312 (404-442 / 713-817);
//   256 x 16:  6 / 18 / 12 beside 6 / 696-749 / 42-100; kept-alive 49-69 / 105-112 (103-199 /
//              159-283), new connection 108-155 / 218-273 (313-484 / 401-865).
// Every request was answered in both (the reference's slower, 80-140 asked in its 30 s). The crowd
// was renewed 30-33 thousand times a second beside 11-19 thousand.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/handshakes_pendurados.hpp"
#include "cliente_http.hpp"
#include "programa_de_fora.hpp"
#include "readings.hpp"
#include "servidor_no_fundo.hpp"

namespace {

using namespace bench_http;
using bench_programa::kIpDaRede;
using bench_programa::kIpDoAparelho;
using bench_programa::Programa;
using quarnet::testing::HandshakesPendurados;
using bench_programa::ms_desde;
using bench_programa::Relogio;

void BM_AparelhoEntreHandshakesPendurados(benchmark::State& st) {
  ::signal(SIGPIPE, SIG_IGN);
  const char* var = st.range(0) == 1 ? "QUARNET_BENCH_REFERENCIA_DE_FONTE" : "QUARNET_BENCH_DE_FONTE";
  const char* exe = std::getenv(var);
  if (!exe) return st.SkipWithError((std::string(var) + " names no program").c_str());
  const int enderecos = st.range(1) == 0 ? 2048 : 256, por_endereco = st.range(1) == 0 ? 2 : 16;
  const int n = enderecos * por_endereco;
  // The crowd's descriptors here, and the program's, which it inherits.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < static_cast<rlim_t>(n + 512)) return st.SkipWithError("too few descriptors");
  static PastaPrivada pasta("qn-bench-handshakes");
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  std::vector<double> mantida, nova;
  int pedidas = 0, respondidas = 0;
  double antes = 0, pico = 0, depois = 0, renovadas_por_s = 0;
  for (auto _ : st) {
    Programa prog(exe, pasta.raiz, {.rede = true, .banco_da_raiz = true});
    if (!prog.pronto()) return st.SkipWithError("the program did not start");
    const int porta = prog.porta();
    const std::string cookie = prog.sessao_do_aparelho(ctx);
    if (cookie.empty()) return st.SkipWithError("no device session");
    const std::string saude = "GET /api/health HTTP/1.1\r\nHost: " + prog.host_da_rede() +
                              "\r\nCookie: qn_sessao=" + cookie + "\r\n\r\n";
    auto viva = std::make_unique<Tls>(ctx, kIpDaRede, porta, kIpDoAparelho, 10);
    if (viva->pedir(saude) != 200) return st.SkipWithError("the device's first request failed");
    antes = prog.privada_mb();
    quarnet::bench::Pico leitor([&] { return prog.privada_mb(); }, std::chrono::milliseconds(20));
    {
      HandshakesPendurados multidao(porta, n, enderecos);
      multidao.renovou(n, 60.0);
      const long r0 = multidao.renovadas();
      const auto t_sondas = Relogio::now();
      for (int i = 0; i < 100 && ms_desde(t_sondas) < 30000; ++i) {
        pedidas += 2;
        auto t = Relogio::now();
        // A kept-alive connection the program closed is opened again (counted as unanswered).
        if (!viva) viva = std::make_unique<Tls>(ctx, kIpDaRede, porta, kIpDoAparelho, 10);
        if (viva->pedir(saude) == 200) {
          mantida.push_back(ms_desde(t));
          ++respondidas;
        } else {
          viva.reset();
        }
        t = Relogio::now();
        Tls outra(ctx, kIpDaRede, porta, kIpDoAparelho, 10);
        if (outra.pedir(saude) == 200) {
          nova.push_back(ms_desde(t));
          ++respondidas;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      renovadas_por_s = (multidao.renovadas() - r0) / (ms_desde(t_sondas) / 1000.0);
    }
    const auto t_fim = Relogio::now();
    // The memory 5 s after the crowd has gone is a figure of its own.
    std::this_thread::sleep_until(t_fim + std::chrono::seconds(5));
    pico = leitor.parar();
    depois = prog.privada_mb();
  }
  SSL_CTX_free(ctx);
  st.SetLabel(std::string(st.range(0) == 1 ? "reference, " : "this build, ") + std::to_string(enderecos) +
              " addresses x " + std::to_string(por_endereco) + " half-open handshakes");
  st.counters["respondidas"] = respondidas;
  st.counters["pedidas"] = pedidas;
  st.counters["renovadas_por_s"] = renovadas_por_s;
  st.counters["mem_antes_mb"] = antes;
  st.counters["mem_pico_mb"] = pico;
  st.counters["mem_depois_mb"] = depois;
  percentis(st, mantida, "mantida_ms");
  percentis(st, nova, "nova_ms");
}
BENCHMARK(BM_AparelhoEntreHandshakesPendurados)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

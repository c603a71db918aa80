// The terminal link on the simulated terminal.
//   bench_terminal --benchmark_filter=...
// BM_sessao: one session (load, initialize, the connection's bookkeeping: build cache, account
// remembered, shutdown); reference BM_sessao_simulador_so: the simulated library's own load,
// initialize and shutdown. Target: a session in at most 50 us.
// BM_barras_m1_12_anos: barras_m1 over 12 years of M1 history (about 4.4 million bars, 146
// requests of 30 days) into one series; reference BM_janelas_simulador_so: the same 146 requests
// to the simulated library without joining. Target: at most 1.5 s; the heap's peak while joining is
// reported beside the bytes of the finished series' columns (target: at most twice).
// The history is generated once into the temporary folder (about 250 MB). The simulated terminal
// reads it once per process, as it is meant to; every iteration then asks it again.
// Figures on the shared 16-processor build machine (Debian 12, g++ 12, Release, load 36):
//   BM_sessao 32.6 us (simulated library alone 12.1 us);
//   BM_barras_m1_12_anos 528 ms for 4,473,040 bars (146 raw requests alone 39.8 ms); heap peak
//   483 MB beside 250 MB of columns (1.93x): each window's table is let go once copied.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "platform/terminal/simulador.hpp"
#include "quarnet/factory/data/mt5.hpp"
#include "quarnet/factory/data/mt5_diagnostico.hpp"

namespace fs = std::filesystem;
namespace term = quarnet::platform::terminal;
namespace mt5 = quarnet::factory::data::mt5;

// Heap bytes in use and their peak, through the global allocation functions.
namespace {
std::atomic<int64_t> g_uso{0}, g_pico{0};
void somar(void* p) {
  const auto n = static_cast<int64_t>(malloc_usable_size(p));
  const int64_t u = g_uso.fetch_add(n) + n;
  int64_t pico = g_pico.load();
  while (u > pico && !g_pico.compare_exchange_weak(pico, u)) {
  }
}
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  somar(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  g_uso.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr int64_t kFim = 1767225600;  // 2026-01-01 00:00 UTC

struct Pasta {
  fs::path raiz = fs::temp_directory_path() / "quarnet_bench_terminal";
  fs::path exe;
  Pasta() {
    exe = raiz / "Program Files" / "Bench MT5" / "terminal64.exe";
    if (!fs::exists(exe.parent_path() / "simbolos/EURUSD/m1.bin")) {
      term::escrever_simulador(raiz, term::Json{{"versao", "5.0.4424"}});
      term::escrever_terminal(raiz, "Bench MT5",
                              term::Json{{"name", "Bench MT5"},
                                         {"build", 4424},
                                         {"pid", 77},
                                         {"conta", term::Json{{"company", "Acme Markets Ltd"},
                                                              {"server", "AcmeMarkets-Demo"},
                                                              {"trade_mode", 0},
                                                              {"login", 1},
                                                              {"currency", "USD"}}},
                                         {"relogio_do_servidor", "ny_close"},
                                         {"market_watch", term::Json::array({"EURUSD"})},
                                         {"falhas", term::Json::object()}});
      term::Passeio p;
      term::escrever_simbolo(exe, "EURUSD", term::Json{{"name", "EURUSD"}, {"digits", 5}, {"point", 1e-5}},
                             term::passeio(p, kFim - 4380 * 86400, kFim, term::RelogioDoServidor{.ny_close = true}));
    }
    ::setenv(term::VARIAVEL_DO_SIMULADOR, raiz.c_str(), 1);
    ::setenv("QUARNET_DATA", (raiz / "dados").c_str(), 1);
    ::setenv("QUARNET_SETTINGS", (raiz / "cfg" / "settings.json").c_str(), 1);
  }
};
const Pasta& pasta() {
  static const Pasta p;
  return p;
}

void BM_sessao(benchmark::State& st) {
  const std::string exe = pasta().exe.string();
  { mt5::Sessao aquecer(exe); }
  for (auto _ : st) {
    mt5::Sessao s(exe);
    benchmark::DoNotOptimize(&s.mt5());
  }
}
BENCHMARK(BM_sessao)->Unit(benchmark::kMicrosecond);

void BM_sessao_simulador_so(benchmark::State& st) {
  const std::string exe = pasta().exe.string();
  for (auto _ : st) {
    auto lib = term::carregar();
    benchmark::DoNotOptimize(lib->initialize(exe));
    lib->shutdown();
  }
}
BENCHMARK(BM_sessao_simulador_so)->Unit(benchmark::kMicrosecond);

void BM_barras_m1_12_anos(benchmark::State& st) {
  const std::string exe = pasta().exe.string();
  mt5::Sessao s(exe);
  benchmark::DoNotOptimize(mt5::barras_m1(s.mt5(), "EURUSD", kFim - 1 * 86400, kFim));  // the terminal reads its file
  std::size_t barras = 0;
  int64_t pico = 0, colunas = 0;
  for (auto _ : st) {
    const int64_t antes = g_uso.load();
    g_pico.store(antes);
    auto o = mt5::barras_m1(s.mt5(), "EURUSD", kFim - 4380 * 86400, kFim);
    pico = g_pico.load() - antes;
    barras = o->size();
    colunas = static_cast<int64_t>(barras * (6 * sizeof(double) + sizeof(int64_t)));
    benchmark::DoNotOptimize(o);
  }
  st.counters["barras"] = static_cast<double>(barras);
  st.counters["pico_MB"] = static_cast<double>(pico) / 1e6;
  st.counters["colunas_MB"] = static_cast<double>(colunas) / 1e6;
  st.counters["pico_por_colunas"] = colunas ? static_cast<double>(pico) / static_cast<double>(colunas) : 0;
}
BENCHMARK(BM_barras_m1_12_anos)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_janelas_simulador_so(benchmark::State& st) {
  const std::string exe = pasta().exe.string();
  auto lib = term::carregar();
  lib->initialize(exe);
  for (auto _ : st) {
    std::size_t n = 0;
    for (int64_t c = kFim - 4380 * 86400; c < kFim; c += 30 * 86400) {
      auto t = lib->copy_rates_range("EURUSD", term::TIMEFRAME_M1, c, std::min(c + 30 * 86400, kFim));
      n += t ? t->size() : 0;
    }
    benchmark::DoNotOptimize(n);
  }
  lib->shutdown();
}
BENCHMARK(BM_janelas_simulador_so)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

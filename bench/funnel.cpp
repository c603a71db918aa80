// One candidate through every funnel stage of the registry, in order and whatever each verdict, on
// 100,000 generated hourly bars, one core: time per stage, the whole funnel, peak memory and what the
// context holds afterwards. Each iteration builds a new context (first indicator computations
// included) with another funnel seed. The cross-market stage replays one installed peer (its file
// read each time) and the multi-timeframe stage its two default targets.
//
// Then the Monte Carlo stages by their size (mc_shuffle with 200, 2,000 and 20,000 simulations of
// 1,000 armings beyond its backtest; mc_jitter with 10, 40 and 160 noisy runs), the noise alone,
// the stress stage on a warm whole-history cache, multi_tf alone and one cross-market peer.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>

#include "bench_data.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/funnel/cenarios.hpp"
#include "quarnet/factory/funnel/crossmarket.hpp"
#include "quarnet/factory/funnel/multitf.hpp"
#include "quarnet/factory/funnel/robustness.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/factory/funnel/walkforward.hpp"

// Live and peak heap bytes of the whole program.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<long> g_live{0};
static std::atomic<long> g_peak{0};
void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const long now = g_live.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                   static_cast<long>(malloc_usable_size(p));
  long peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  g_live.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace fn = quarnet::factory::funnel;
namespace gn = quarnet::factory::genome;
using Clock = std::chrono::steady_clock;

// bench/backtest.cpp's strategy: EMA cross, RSI and ADX filters, ATR stop, fixed horizon.
gn::GenomePtr typical() {
  auto cross = gn::make_compare(gn::make_indicator("EMA", {20}), "CROSS_UP", gn::make_indicator("EMA", {50}));
  auto rsi = gn::make_compare(gn::make_indicator("RSI", {14}), "GT", gn::make_num(50));
  auto adx = gn::make_compare(gn::make_indicator("ADX", {14}), "GT", gn::make_num(20));
  return gn::make_genome(gn::make_logic("AND", {cross, rsi, adx}), "both", 1.5, 2.0, 24);
}

const quarnet::factory::data::Ohlcv& bars() {
  static const auto b = quarnet::bench::hourly_bars(100000);
  return *b;
}

// A data folder of its own (QUARNET_DATA) holding one peer asset: 100,000 hourly bars of another
// walk, stored as its minute file and read as "M1".
const std::string& peer_folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/qn-bench-funnel-XXXXXX";
    const std::string d = ::mkdtemp(tmpl);
    ::setenv("QUARNET_DATA", d.c_str(), 1);
    auto peer = quarnet::bench::hourly_bars(100000);
    auto other = std::make_shared<quarnet::factory::data::Ohlcv>(*peer);
    for (auto& x : other->close) x *= 1.0005;
    for (auto& x : other->high) x *= 1.0005;
    std::filesystem::create_directories(std::filesystem::path(d) / "PEER__B");
    quarnet::factory::data::write_ohlcv(*other, std::filesystem::path(d) / "PEER__B" / "M1.csv");
    return d;
  }();
  return dir;
}

fn::FunnelConfig config(int64_t seed, const std::string& wf_mode) {
  peer_folder();
  fn::FunnelConfig cfg;
  cfg.xm_symbols = {"PEER__B"};
  cfg.xm_timeframe = "M1";
  cfg.exec_cfg = quarnet::factory::backtest::ExecConfig({.spread_points = 12, .tick_size = 0.00001, .point_value = 100000.0});
  cfg.seed = seed;
  cfg.gates.wf_mode = wf_mode;
  return cfg;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_FunnelStages(benchmark::State& state, const char* wf_mode) {
  const auto g = typical();
  const auto& b = bars();
  std::map<std::string, double> per_stage;
  double context_mb = 0, peak_mb = 0;
  int64_t seed = 0;
  for (auto _ : state) {
    const auto cfg = config(++seed, wf_mode);
    const long base = g_live.load();
    g_peak.store(base);
    auto ctx = fn::make_context(*g, b, cfg);
    for (const auto& stage : fn::registry()) {
      const auto t0 = Clock::now();
      benchmark::DoNotOptimize(fn::run_stage(*g, ctx, stage.fn, quarnet::py::Json::object(), cfg));
      per_stage[stage.name] += ms(Clock::now() - t0);
    }
    context_mb += static_cast<double>(g_live.load() - base) / 1e6;
    peak_mb += static_cast<double>(g_peak.load() - base) / 1e6;
  }
  const auto n = static_cast<double>(state.iterations());
  double whole = 0;
  for (const auto& [name, total] : per_stage) {
    state.counters[name + "_ms"] = total / n;
    whole += total / n;
  }
  state.counters["funnel_ms"] = whole;
  state.counters["is_oos+oos2_ms"] = (per_stage["is_oos"] + per_stage["oos2"]) / n;
  state.counters["context_MB"] = context_mb / n;
  state.counters["peak_MB"] = peak_mb / n;
}

// Reference: what one first full-history run costs on its own (a new cache, the indicators, one
// tier-2 run), the floor under is_oos.
void BM_ReferenceFirstRun(benchmark::State& state) {
  const auto g = typical();
  const auto cfg = config(0, "standard");
  for (auto _ : state) {
    quarnet::factory::indicators::IndicatorCache cache(bars().view());
    benchmark::DoNotOptimize(quarnet::factory::backtest::backtest_tier2(*g, cache, cfg.exec_cfg));
  }
}

// 2,000 events through every scenario.
void BM_Scenarios(benchmark::State& state) {
  std::vector<fn::Evento> ev;
  std::mt19937_64 rng(3);
  std::normal_distribution<double> pnl(2.0, 40.0);
  for (int i = 0; i < 2000; ++i) {
    ev.push_back({pnl(rng), i % 3 == 0 ? -1 : 1, 19000 * quarnet::py::kNsPerDay + i * 5 * quarnet::py::kNsPerHour,
                  0.01 * (1 + i % 7), 1});
  }
  fn::Gates g;
  g.cen_um_lado = g.cen_por_dia = g.cen_alternados = g.cen_lote_fixo = true;
  for (auto _ : state) benchmark::DoNotOptimize(fn::rodar_cenarios(ev, g, "both", "risk", 0.01));
}

// mc_shuffle beyond its backtest: N permutations of 1,000 armings and the common verdict.
void BM_McShuffle(benchmark::State& state) {
  const auto n_sims = static_cast<std::size_t>(state.range(0));
  std::vector<double> pnl(1000);
  std::mt19937_64 gen(5);
  std::normal_distribution<double> d(3.0, 40.0);
  for (auto& x : pnl) x = d(gen);
  const auto g = typical();
  auto cfg = config(0, "standard");
  auto ctx = fn::make_context(*g, bars(), cfg);
  uint64_t seed = 0;
  for (auto _ : state) {
    quarnet::py::Generator rng(++seed);
    const auto m = fn::simulacoes_embaralhadas(pnl, rng, n_sims, cfg.initial_equity);
    benchmark::DoNotOptimize(fn::mc_gate("mc_shuffle", "mc_shuffle", pnl, m, ctx));
  }
  state.counters["per_sim"] = benchmark::Counter(static_cast<double>(n_sims) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole mc_jitter stage with N noisy runs (its baseline backtest included), on the context a
// funnel run has at that point (whole-history cache computed).
void BM_McJitter(benchmark::State& state) {
  const auto g = typical();
  int64_t seed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto cfg = config(++seed, "standard");
    cfg.gates.mc_hist_rodadas = state.range(0);
    auto ctx = fn::make_context(*g, bars(), cfg);
    benchmark::DoNotOptimize(fn::trade_pnl(*g, ctx));
    state.ResumeTiming();
    benchmark::DoNotOptimize(fn::stage_mc_jitter(*g, ctx));
  }
  state.counters["per_run"] = benchmark::Counter(static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One noisy copy of 100,000 bars (8 n draws), as mc_jitter makes each run's copy: the ATR taken
// once, the buffers of the last copy reused.
void BM_NoisyHistory(benchmark::State& state) {
  fn::HistoricoRuidoso ruido(bars());
  quarnet::factory::data::Ohlcv out;
  quarnet::py::Generator rng(1);
  for (auto _ : state) {
    ruido.gerar(rng, 20.0, 10.0, out);
    benchmark::DoNotOptimize(out.close.data());
  }
}

// Stress, multi_tf and one cross-market peer, each on a context whose whole-history cache is warm.
template <class Stage>
void stage_on_warm_context(benchmark::State& state, Stage stage) {
  const auto g = typical();
  int64_t seed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto cfg = config(++seed, "standard");
    auto ctx = fn::make_context(*g, bars(), cfg);
    benchmark::DoNotOptimize(fn::trade_pnl(*g, ctx));
    state.ResumeTiming();
    benchmark::DoNotOptimize(stage(*g, ctx));
  }
}
void BM_Stress(benchmark::State& state) { stage_on_warm_context(state, fn::stage_stress); }
void BM_MultiTf(benchmark::State& state) { stage_on_warm_context(state, fn::stage_multi_tf); }
void BM_CrossMarketOnePeer(benchmark::State& state) { stage_on_warm_context(state, fn::stage_cross_market); }

BENCHMARK(BM_McShuffle)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McJitter)->Arg(10)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NoisyHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stress)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MultiTf)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CrossMarketOnePeer)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FunnelStages, standard, "standard")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FunnelStages, quick, "quick")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReferenceFirstRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scenarios)->Unit(benchmark::kMicrosecond);

}  // namespace

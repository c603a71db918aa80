// One candidate through every funnel stage of the registry, in order and whatever each verdict, on
// 100,000 generated hourly bars, one core: time per stage, peak memory and what the context holds
// afterwards. Each iteration builds a new context (first indicator computations included) with
// another funnel seed. Stages this build does not have yet are passed over.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>

#include "bench_data.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/funnel/cenarios.hpp"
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

fn::FunnelConfig config(int64_t seed, const std::string& wf_mode) {
  fn::FunnelConfig cfg;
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
  for (const auto& [name, total] : per_stage) state.counters[name + "_ms"] = total / n;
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

BENCHMARK_CAPTURE(BM_FunnelStages, standard, "standard")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FunnelStages, quick, "quick")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReferenceFirstRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scenarios)->Unit(benchmark::kMicrosecond);

}  // namespace

// Tier-1 screen and tier-2 run of a typical mined strategy (three conditions, ATR stop, fixed
// horizon) over 100,000 hourly bars, with the indicator cache already warm.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "bench_data.hpp"
#include "quarnet/factory/backtest/tier1.hpp"
#include "quarnet/factory/backtest/tier2.hpp"

namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;
using quarnet::factory::data::Ohlcv;
using quarnet::factory::indicators::IndicatorCache;

namespace {

using quarnet::bench::hourly_bars;

gn::GenomePtr typical(const char* direction) {
  auto cross = gn::make_compare(gn::make_indicator("EMA", {20}), "CROSS_UP", gn::make_indicator("EMA", {50}));
  auto rsi = gn::make_compare(gn::make_indicator("RSI", {14}), "GT", gn::make_num(50));
  auto adx = gn::make_compare(gn::make_indicator("ADX", {14}), "GT", gn::make_num(20));
  auto rule = gn::make_logic("AND", {cross, rsi, adx});
  return gn::make_genome(rule, direction, 1.5, 2.0, 24);
}

struct Fixture {
  std::shared_ptr<const Ohlcv> bars = hourly_bars(100000);
  IndicatorCache cache{bars};
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Tier1(benchmark::State& state, const char* direction) {
  auto& f = fixture();
  auto g = typical(direction);
  bt::backtest_tier1(*g, f.cache);  // warm the memo
  for (auto _ : state) {
    auto r = bt::backtest_tier1(*g, f.cache);
    benchmark::DoNotOptimize(r);
  }
}

void BM_Tier2(benchmark::State& state, const char* direction) {
  auto& f = fixture();
  auto g = typical(direction);
  const bt::ExecConfig cfg({.spread_points = 12, .tick_size = 0.00001, .point_value = 100000.0});
  auto warm = bt::run_backtest(*g, f.cache, cfg);
  state.counters["trades"] = static_cast<double>(warm.trades.size());
  for (auto _ : state) {
    auto run = bt::run_backtest(*g, f.cache, cfg);
    benchmark::DoNotOptimize(run);
  }
}

BENCHMARK_CAPTURE(BM_Tier1, long, "long")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tier1, both, "both")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tier2, long, "long")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tier2, both, "both")->Unit(benchmark::kMicrosecond);

}  // namespace

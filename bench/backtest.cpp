// Tier-1 screen and tier-2 run of a typical mined strategy (three conditions, ATR stop, fixed
// horizon) over 100,000 hourly bars, with the indicator cache already warm.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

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

// One side priced from a dense entry mask (an entry every 7th bar): the forward scans to the first
// touch dominate. Horizons of one day and of two weeks of hourly bars.
void BM_SideR(benchmark::State& state) {
  auto& f = fixture();
  auto g = gn::make_genome(gn::make_num(1), "long", 1.5, 2.0, static_cast<double>(state.range(0)));
  std::vector<uint8_t> mask(f.cache.n, 0);
  for (std::size_t i = 0; i < mask.size(); i += 7) mask[i] = 1;
  bt::_side_R(mask, 1, *g, f.cache, 0.04);  // warm the memo (ATR)
  for (auto _ : state) {
    auto r = bt::_side_R(mask, 1, *g, f.cache, 0.04);
    benchmark::DoNotOptimize(r);
  }
}

// The score record of 2,000 trade results.
void BM_Score(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> z(0.1, 1.0);
  std::vector<double> R(2000);
  for (auto& r : R) r = z(rng);
  for (auto _ : state) {
    auto s = bt::score(R);
    benchmark::DoNotOptimize(s);
  }
}

BENCHMARK(BM_SideR)->Arg(24)->Arg(336)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Score)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tier1, long, "long")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tier1, both, "both")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tier2, long, "long")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tier2, both, "both")->Unit(benchmark::kMicrosecond);

}  // namespace

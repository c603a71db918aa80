// An exported advisor replayed over 100,000 H1 bars against the MQL5 stand-in, beside the engine's
// own run of the same strategy on the same bars (the reference). Each iteration takes the next of
// a few bar series drawn with different seeds and a fresh indicator cache, so neither side reuses
// another iteration's series.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "mql5_shim/replay.hpp"
#include "mql5_shim/replay_cases.hpp"
#include "quarnet/factory/backtest/engine.hpp"

namespace rp = quarnet::testing::replay;
namespace bt = quarnet::factory::backtest;

namespace {

constexpr std::size_t kBars = 100000;
constexpr int kSeries = 4;

struct Fixture {
  std::vector<rp::Case> all = rp::cases(0);  // the table and the composite blocks
  std::vector<rp::Bars> series;
  Fixture() {
    for (int s = 0; s < kSeries; ++s) {
      series.push_back(rp::generated_bars(900 + s, kBars));
      series.back().peer_c.clear();  // these strategies read no peer
      series.back().peer_t.clear();
    }
  }
  std::size_t index(const char* name) const {
    for (std::size_t k = 0; k < all.size(); ++k)
      if (all[k].name == name) return k;
    return 0;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Engine(benchmark::State& state, const char* name) {
  auto& f = fixture();
  const auto& c = f.all[f.index(name)];
  int s = 0;
  std::size_t trades = 0;
  for (auto _ : state) {
    auto cache = rp::cache_of(f.series[static_cast<std::size_t>(s++ % kSeries)]);
    auto run = bt::run_backtest(*c.genome, *cache, c.cfg);
    trades = run.trades.size();
    benchmark::DoNotOptimize(run);
  }
  state.counters["trades"] = static_cast<double>(trades);
}

void BM_Advisor(benchmark::State& state, const char* name) {
  auto& f = fixture();
  const std::size_t k = f.index(name);
  const auto& c = f.all[k];
  int s = 0;
  std::size_t trades = 0;
  for (auto _ : state) {
    const auto& bars = f.series[static_cast<std::size_t>(s++ % kSeries)];
    auto cache = rp::cache_of(bars);
    auto out = rp::run(static_cast<int>(k), bars, *cache, c.cfg.spread_price());
    trades = out.deals.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["trades"] = static_cast<double>(trades);
}

#define QN_PAIR(label, name)                                                          \
  BENCHMARK_CAPTURE(BM_Engine, label, name)->Unit(benchmark::kMillisecond);           \
  BENCHMARK_CAPTURE(BM_Advisor, label, name)->Unit(benchmark::kMillisecond);
QN_PAIR(rsi_market, "market both, RSI cross")
QN_PAIR(stop_order_anchor, "stop order, anchor and range, expiry")
QN_PAIR(trailing, "trailing stop")
QN_PAIR(higher_timeframe, "higher timeframe")
#undef QN_PAIR

}  // namespace

// Ladder run of a two-sided three-step ladder strategy over hourly bars (warm indicator cache),
// the tier-1 ladder screen, the bar loop alone over prepared inputs, and the full trade statistics (excursions included) of
// a run of 2,000 trades. Sizes are doubled to show that the cost grows linearly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bench_data.hpp"
#include "quarnet/factory/analytics/stats.hpp"
#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/backtest/tier1.hpp"
#include "quarnet/factory/eval/evaluator.hpp"
#include "quarnet/factory/genome/mirror.hpp"

namespace an = quarnet::factory::analytics;
namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;
using quarnet::factory::data::Ohlcv;
using quarnet::factory::indicators::IndicatorCache;

namespace {

using quarnet::bench::hourly_bars;

// Signal preparation and the benchmarks all build their genome here, so the flags stored in Series
// belong to the same strategy that is timed. The entry is EMA 20 crossing above EMA 50; the ladder
// settings are applied through gn::with, whose result is returned.
gn::GenomePtr ladder_genome() {
  auto cross = gn::make_compare(gn::make_indicator("EMA", {20}), "CROSS_UP", gn::make_indicator("EMA", {50}));
  auto g = gn::make_genome(cross, "both", 1.5, 2.0, 48);
  return gn::with(*g, [](gn::Genome& c) {
    c.escada_degraus = 3;
    c.escada_espaco = 0.5;
    c.escada_alvo = 1.5;
    c.escada_dois_lados = true;
    c.escada_rearma = 1;
  });
}

// Fields not named here keep their defaults, including atr_period, which forms part of the ATR
// cache request below.
const bt::ExecConfig kCfg({.tick_size = 0.00001, .point_value = 100000.0});

// Everything prepared for one bar count. Member order matters: the cache is constructed from the
// bars member, so bars must be declared first.
struct Series {
  std::shared_ptr<const Ohlcv> bars;
  std::unique_ptr<IndicatorCache> cache;
  std::vector<uint8_t> ls, ss;
  explicit Series(int n) : bars(hourly_bars(n)), cache(std::make_unique<IndicatorCache>(bars)) {
    auto g = ladder_genome();
    // Evaluating the entry also requests its indicators, which fills the cache before any timing
    // starts. The short flags come from the mirrored entry in the same way.
    ls = bt::_edge(quarnet::factory::eval::evaluate(g->entry, *cache).to_flags());
    ss = bt::_edge(quarnet::factory::eval::evaluate(gn::mirror(g->entry), *cache).to_flags());
    // The result is dropped on purpose: the call only warms the cache, with the same name, period
    // and source that BM_LadderBarLoop asks for.
    cache->get("ATR", {static_cast<double>(kCfg.atr_period)}, "close");
  }
};

// One Series per size is built on first request and kept until exit. A new key starts as a null
// pointer, which triggers the build; the returned reference stays valid when other sizes are
// added.
Series& series(int n) {
  static std::map<int, std::unique_ptr<Series>> all;
  auto& s = all[n];
  if (!s) s = std::make_unique<Series>(n);
  return *s;
}

// Times the whole path from genome and cache to trades, whereas BM_LadderBarLoop receives its
// signals and ATR ready-made.
void BM_LadderRunFromGenome(benchmark::State& state) {
  auto& s = series(static_cast<int>(state.range(0)));
  auto g = ladder_genome();
  std::size_t trades = 0;
  for (auto _ : state) {
    auto run = bt::run_escada_do_genoma(*g, *s.cache, kCfg);
    trades = run.trades.size();
    benchmark::DoNotOptimize(run);
  }
  state.counters["bars"] = static_cast<double>(state.range(0));
  state.counters["trades"] = static_cast<double>(trades);
}
// Twice the bars should take about twice the time if the cost is linear.
BENCHMARK(BM_LadderRunFromGenome)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_LadderTier1Screen(benchmark::State& state) {
  auto& s = series(static_cast<int>(state.range(0)));
  auto g = ladder_genome();
  // Derived from the configuration once, outside the timed loop.
  const bt::RiskContext ctx = bt::RiskContext::of(kCfg);
  for (auto _ : state) {
    auto R = bt::_escada_tier1(*g, *s.cache, ctx);
    benchmark::DoNotOptimize(R);
  }
}
BENCHMARK(BM_LadderTier1Screen)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_LadderBarLoop(benchmark::State& state) {
  auto& s = series(static_cast<int>(state.range(0)));
  auto g = ladder_genome();
  // Held in a local so that the ATR values outlive every iteration that reads them.
  const auto atr = s.cache->get("ATR", {static_cast<double>(kCfg.atr_period)}, "close");
  bt::LadderInputs in;
  in.o = s.cache->o;
  in.h = s.cache->h;
  in.l = s.cache->l;
  in.c = s.cache->c;
  in.atr = *atr;
  // The spans view vectors owned by the Series, which lives until exit; nothing is evaluated again
  // in the loop.
  in.sinal_long = std::span<const uint8_t>(s.ls);
  in.sinal_short = std::span<const uint8_t>(s.ss);
  in.t = s.cache->t;
  std::size_t trades = 0;
  for (auto _ : state) {
    auto run = bt::run_escada_preparado(*g, kCfg, in);
    trades = run.trades.size();
    benchmark::DoNotOptimize(run);
  }
  state.counters["trades"] = static_cast<double>(trades);
}
BENCHMARK(BM_LadderBarLoop)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

// A run of `n_trades` trades spread over the bars, each held 5 to 40 bars.
std::vector<bt::Trade> spread_trades(const Ohlcv& bars, int n_trades) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> hold(5, 40);
  std::vector<bt::Trade> out;
  const int64_t n = static_cast<int64_t>(bars.close.size());
  // Integer division, so n_trades must not be zero. Here 100,000 / 2,000 gives 50, more than the
  // longest hold of 40, so trades never overlap.
  const int64_t gap = n / n_trades;
  for (int k = 0; k < n_trades; ++k) {
    bt::Trade t;
    t.entry_idx = k * gap;
    // Clamped to the last bar. With 2,000 trades the last entry is 99,950 and its exit at most
    // 99,990, so the clamp is not reached.
    t.exit_idx = std::min<int64_t>(t.entry_idx + hold(rng), n - 1);
    t.bars = t.exit_idx - t.entry_idx;
    // Every third trade is short, starting with the first.
    t.side = k % 3 == 0 ? -1 : 1;
    t.entry_price = bars.open[static_cast<std::size_t>(t.entry_idx)];
    t.exit_price = bars.close[static_cast<std::size_t>(t.exit_idx)];
    t.lot = 0.1;
    // One price unit is worth 100,000 * 0.1 = 10,000, so a rise of 0.0010 earns a long 10 and
    // costs a short 10.
    t.pnl_money = t.side * (t.exit_price - t.entry_price) * kCfg.point_value * t.lot;
    out.push_back(t);
  }
  return out;
}

void BM_StatsFull(benchmark::State& state) {
  const int n_bars = static_cast<int>(state.range(0));
  const int n_trades = static_cast<int>(state.range(1));
  auto& s = series(n_bars);
  const auto trades = spread_trades(*s.bars, n_trades);
  std::vector<double> pnl;
  for (const auto& t : trades) pnl.push_back(t.pnl_money);
  const auto& times = *s.bars->time;
  for (auto _ : state) {
    // Excursions are recomputed in each iteration and so are timed. Both arrays must stay alive
    // until compute returns, because the inputs only view them.
    auto [mae, mfe] = an::mae_mfe(trades, s.cache->h, s.cache->l, kCfg);
    an::StatsInputs in;
    in.tindex = std::span<const quarnet::py::TimeNs>(times);
    in.n_bars = n_bars;
    in.mae = std::span<const double>(mae);
    in.mfe = std::span<const double>(mfe);
    in.bar_hours = 1.0;
    auto rec = an::compute(trades, pnl, kCfg, in);
    benchmark::DoNotOptimize(rec);
  }
}
// Bars and trades double together, which keeps the spacing at 50 bars in both cases.
BENCHMARK(BM_StatsFull)->Args({100000, 2000})->Args({200000, 4000})->Unit(benchmark::kMicrosecond);

}  // namespace

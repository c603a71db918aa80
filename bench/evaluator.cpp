// Rule evaluation over 100,000 hourly bars with the indicator cache already warm: the comparison
// loops (a crossing of two series and thresholds folded by AND), a fuzzy vote and a negation.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_data.hpp"
#include "quarnet/factory/eval/evaluator.hpp"

namespace ev = quarnet::factory::eval;
namespace gn = quarnet::factory::genome;
using quarnet::factory::data::Ohlcv;
using quarnet::factory::indicators::IndicatorCache;

namespace {

struct Fixture {
  std::shared_ptr<const Ohlcv> bars = quarnet::bench::hourly_bars(100000);
  IndicatorCache cache{bars};
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

gn::NodePtr cross() {
  return gn::make_compare(gn::make_indicator("EMA", {20}), "CROSS_UP", gn::make_indicator("EMA", {50}));
}
gn::NodePtr rsi() { return gn::make_compare(gn::make_indicator("RSI", {14}), "GT", gn::make_num(50)); }
gn::NodePtr adx() { return gn::make_compare(gn::make_indicator("ADX", {14}), "GT", gn::make_num(20)); }

void run(benchmark::State& state, const gn::NodePtr& rule) {
  auto& f = fixture();
  ev::evaluate(rule, f.cache);  // warm the memo
  for (auto _ : state) {
    auto r = ev::evaluate(rule, f.cache);
    benchmark::DoNotOptimize(r);
  }
}

void BM_EvalAnd(benchmark::State& state) { run(state, gn::make_logic("AND", {cross(), rsi(), adx()})); }
void BM_EvalFuzzy(benchmark::State& state) {
  run(state, gn::make_fuzzy({cross(), rsi(), adx()}, {0.5, 1.0, 1.5}, 0.6));
}
void BM_EvalNot(benchmark::State& state) { run(state, gn::make_logic("NOT", {rsi()})); }

BENCHMARK(BM_EvalAnd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvalFuzzy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvalNot)->Unit(benchmark::kMicrosecond);

}  // namespace

// The studio on one core: the neighbours of a typical mined genome over every axis, and the retest
// on 100,000 bars beside its tier-2 run alone.
#include <benchmark/benchmark.h>

#include <cmath>

#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/studio/axes.hpp"
#include "quarnet/factory/studio/reteste.hpp"
#include "quarnet/py/time.hpp"

namespace {

namespace g = quarnet::factory::genome;
namespace studio = quarnet::factory::studio;

// Two conditions with levels, three whole-number parameters, a stop, target and time exit.
g::GenomePtr genoma(int semente) {
  const auto entry = g::make_logic(
      "AND", {g::make_compare(g::make_indicator("RSI", {14 + semente % 7}), "LT", g::make_num(30 + semente % 5)),
              g::make_compare(g::make_indicator("ADX", {20}), "GT", g::make_num(25)),
              g::make_compare(g::make_indicator("PRICE"), "CROSS_UP", g::make_indicator("SMA", {50}))});
  auto base = g::make_genome(entry, "long", 1.5 + 0.1 * (semente % 4), 2.0, 24);
  return g::with(*base, [](g::Genome& x) { x.trail_atr = 1.5; });
}

void BM_VizinhosDeTodosOsEixos(benchmark::State& state) {
  int semente = 0;
  studio::neighbours_of(genoma(0));  // the catalogue's level scale, read once per process
  for (auto _ : state) benchmark::DoNotOptimize(studio::neighbours_of(genoma(++semente)));
}
BENCHMARK(BM_VizinhosDeTodosOsEixos)->Unit(benchmark::kMicrosecond);

quarnet::factory::data::Ohlcv barras(int n, int semente) {
  quarnet::factory::data::Ohlcv o;
  o.time.emplace();
  for (int i = 0; i < n; ++i) {
    const double p = 100.0 + 3 * std::sin((i + semente) / 15.0) + std::sin(i * 1.7);
    o.open.push_back(p);
    o.high.push_back(p + 0.6);
    o.low.push_back(p - 0.6);
    o.close.push_back(p + 0.2);
    o.volume.push_back(1);
    o.time->push_back(*quarnet::py::parse_iso("2015-01-01T00:00:00") + int64_t{i} * 3'600 * quarnet::py::kNsPerSecond);
  }
  return o;
}

const auto SEMENTE = g::make_genome(
    g::make_compare(g::make_indicator("PRICE"), "CROSS_UP", g::make_indicator("SMA", {20})), "long", 1.5, 2.0, 24);

// Reference: the tier-2 run alone.
void BM_Tier2(benchmark::State& state) {
  int s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto o = barras(100'000, ++s);
    state.ResumeTiming();
    benchmark::DoNotOptimize(quarnet::factory::backtest::backtest_tier2(*SEMENTE, o));
  }
}
BENCHMARK(BM_Tier2)->Unit(benchmark::kMillisecond);

void BM_Reteste(benchmark::State& state) {
  int s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto o = barras(100'000, ++s);
    state.ResumeTiming();
    benchmark::DoNotOptimize(studio::reteste(*SEMENTE, o, 70'000, std::nullopt, ""));
  }
}
BENCHMARK(BM_Reteste)->Unit(benchmark::kMillisecond);

}  // namespace

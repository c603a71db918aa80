// Indicator cache in the mining hot path: a memo hit, a miss of a cheap block, a miss of one output
// of a block of several beside the whole block, passes taken together beside one after another, and
// building a higher-timeframe view.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/factory/indicators/kernels/primitives.hpp"
#include "quarnet/py/time.hpp"

// Every allocation of the program is counted, so the hit benchmarks can show they make none.
#include "allocations.hpp"

using quarnet::bench::g_allocations;

namespace {

using quarnet::factory::data::Ohlcv;
using quarnet::factory::indicators::IndicatorCache;

std::shared_ptr<Ohlcv> minute_bars(std::size_t n) {
  auto s = std::make_shared<Ohlcv>();
  s->reserve(n);
  s->time.emplace();
  s->time->reserve(n);
  const auto start = quarnet::py::ns_from_civil({2020, 1, 6});
  double price = 1.1;
  for (std::size_t i = 0; i < n; ++i) {
    const double step = 0.0002 * std::sin(static_cast<double>(i) * 0.013) + 0.0001 * std::cos(static_cast<double>(i) * 0.17);
    s->open.push_back(price);
    price += step;
    s->close.push_back(price);
    s->high.push_back(std::max(s->open.back(), price) + 0.00005);
    s->low.push_back(std::min(s->open.back(), price) - 0.00005);
    s->volume.push_back(10.0 + static_cast<double>(i % 13));
    s->time->push_back(start + static_cast<int64_t>(i) * quarnet::py::kNsPerMinute);
  }
  return s;
}

void BM_CacheHit(benchmark::State& state) {
  auto s = minute_bars(100'000);
  IndicatorCache cache(s);
  for (int p = 2; p < 200; ++p) cache.get("EMA", {static_cast<double>(p)});  // a realistic memo
  const double params[] = {14.0};
  const long before = g_allocations.load();
  for (auto _ : state) {
    auto v = cache.get("EMA", std::span<const double>(params), "close", "value");
    benchmark::DoNotOptimize(v);
  }
  state.counters["allocs_per_hit"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CacheHit);

void BM_CacheHitHigherTimeframe(benchmark::State& state) {
  auto s = minute_bars(100'000);
  IndicatorCache cache(s);
  cache.get("EMA", {14}, "close", "value", "H1");
  const double params[] = {14.0};
  const long before = g_allocations.load();
  for (auto _ : state) {
    auto v = cache.get("EMA", std::span<const double>(params), "close", "value", "H1");
    benchmark::DoNotOptimize(v);
  }
  state.counters["allocs_per_hit"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CacheHitHigherTimeframe);

void BM_CacheMissSma(benchmark::State& state) {
  auto s = minute_bars(100'000);
  for (auto _ : state) {
    IndicatorCache cache(s);
    auto v = cache.get("SMA", {20});
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_CacheMissSma)->Unit(benchmark::kMicrosecond);

void BM_CacheMissEma(benchmark::State& state) {
  auto s = minute_bars(100'000);
  for (auto _ : state) {
    IndicatorCache cache(s);
    auto v = cache.get("EMA", {14});
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_CacheMissEma)->Unit(benchmark::kMicrosecond);

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One output of a block of several, as a strategy reads it (only that output is computed), and as
// the reference in the same loop the whole block as it was computed for any of its outputs; each
// on a fresh cache over 100,000 bars, the two taking turns.
struct OneOutput {
  const char* name;
  std::vector<double> params;
  const char* output;
};
const std::vector<OneOutput>& one_outputs() {
  static const std::vector<OneOutput> v = {
      {"BB", {20, 2}, "upper"},          {"BB", {20, 2}, "middle"},       {"KELTNER", {20, 2, 10}, "lower"},
      {"ICHIMOKU", {9, 26, 52}, "kijun"}, {"AROON", {14}, "up"},           {"VORTEX", {14}, "plus"},
      {"MACD", {12, 26, 9}, "signal"},   {"DONCHIAN", {20}, "upper"},
  };
  return v;
}
void BM_CacheMissOneOutput(benchmark::State& state) {
  const OneOutput& c = one_outputs()[static_cast<std::size_t>(state.range(0))];
  auto s = minute_bars(100'000);
  const std::span<const double> params(c.params);
  double one = 0, whole = 0;
  for (auto _ : state) {
    {
      const auto t0 = std::chrono::steady_clock::now();
      {
        IndicatorCache cache(s);
        auto v = cache.get(c.name, params, "close", c.output);
        benchmark::DoNotOptimize(v);
      }
      one += seconds_since(t0);
    }
    {
      const auto t0 = std::chrono::steady_clock::now();
      {
        IndicatorCache cache(s);
        auto r = cache.test_compute(c.name, params, "close", "");
        benchmark::DoNotOptimize(r);
      }
      whole += seconds_since(t0);
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.SetLabel(std::string(c.name) + " " + c.output);
  state.counters["one_us"] = 1e6 * one / n;
  state.counters["whole_us"] = 1e6 * whole / n;
  state.counters["one_over_whole"] = one / whole;
}
BENCHMARK(BM_CacheMissOneOutput)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

// A window's mean and deviation (Bollinger's) taken in one pass over the same input, beside the two
// kernels one after the other in the same loop, over 100,000 bars.
void BM_PassesTogether(benchmark::State& state) {
  namespace k = quarnet::factory::indicators::kernels;
  auto s = minute_bars(100'000);
  const std::span<const double> x(s->close);
  const quarnet::factory::indicators::kernels::Period n = state.range(0);
  double together = 0, apart = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      auto both = k::sma_stddev(x, n);
      benchmark::DoNotOptimize(both);
    }
    together += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    {
      auto mean = k::sma(x, n);
      auto sd = k::stddev(x, n);
      benchmark::DoNotOptimize(mean);
      benchmark::DoNotOptimize(sd);
    }
    apart += seconds_since(t0);
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["together_us"] = 1e6 * together / iters;
  state.counters["apart_us"] = 1e6 * apart / iters;
  state.counters["together_over_apart"] = together / apart;
}
BENCHMARK(BM_PassesTogether)->Arg(20)->Arg(5)->Unit(benchmark::kMicrosecond);

void BM_HigherTimeframeViewM1ToH1(benchmark::State& state) {
  auto s = minute_bars(2'000'000);
  for (auto _ : state) {
    IndicatorCache cache(s);
    const auto& view = cache.test_tf_view("H1");
    benchmark::DoNotOptimize(view.idx_map.data());
  }
  state.SetItemsProcessed(state.iterations() * 2'000'000);
}
BENCHMARK(BM_HigherTimeframeViewM1ToH1)->Unit(benchmark::kMillisecond);

void BM_HigherTimeframeBlockM1ToH1(benchmark::State& state) {
  auto s = minute_bars(2'000'000);
  for (auto _ : state) {
    IndicatorCache cache(s);
    auto v = cache.get("EMA", {14}, "close", "value", "H1");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_HigherTimeframeBlockM1ToH1)->Unit(benchmark::kMillisecond);

}  // namespace

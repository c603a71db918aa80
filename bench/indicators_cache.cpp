// Indicator cache in the mining hot path: a memo hit, a miss of a cheap block, and building a
// higher-timeframe view.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/indicators/cache.hpp"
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

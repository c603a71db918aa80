// Averages, volatility measures and market-structure detectors over 1,000,000 synthetic M1 bars
// with the parameters the indicator blocks use by default.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "quarnet/factory/indicators/kernels/equals.hpp"
#include "quarnet/factory/indicators/kernels/levels.hpp"
#include "quarnet/factory/indicators/kernels/primitives.hpp"
#include "quarnet/factory/indicators/kernels/ranges.hpp"
#include "quarnet/factory/indicators/kernels/structure.hpp"
#include "quarnet/factory/indicators/kernels/swings.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"

namespace k = quarnet::factory::indicators::kernels;

namespace {

// Each input column has this many entries, and the throughput figure counts them. At one bar a
// minute that is 694 full days of 1440 bars plus 640 bars of the next.
constexpr std::size_t kBars = 1'000'000;

// Each kernel returns fresh arrays of 8 MB. With glibc's defaults freed blocks of that size go back to
// the system and every call pays the page faults of its outputs again; the figures here keep the heap
// (as a long-running process does) so that they measure the kernels. Set QUARNET_BENCH_DEFAULT_MALLOC=1
// to measure with the defaults.
const bool kHeapKept = [] {
  // Only the presence of the variable counts, so setting it to 0 also selects the defaults. This
  // runs while the file's globals are initialised, hence before the first call to bars() allocates
  // anything.
  if (std::getenv("QUARNET_BENCH_DEFAULT_MALLOC")) return false;
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

// Parallel columns, one entry per bar at the same index. The fixed seed makes the series
// repeatable from run to run; adding or reordering draws in the loop changes every later bar and
// so the timings.
struct Bars {
  std::vector<double> open, high, low, close, hour, slot, rng, swing_high, atr14;
  Bars() {
    std::mt19937_64 gen(42);
    std::normal_distribution<double> step(0.0, 1e-4);
    // Rate 1e4 gives a mean wick of 1e-4, the same scale as the close-to-close step. Draws are
    // never negative, so wicks only widen the bar.
    std::exponential_distribution<double> wick(1e4);
    double p = 1.1;
    for (std::size_t i = 0; i < kBars; ++i) {
      const double o = p;
      p += step(gen);
      // Only the stored close is rounded; p carries on unrounded. With p = 1.1000347 the close is
      // 1.10003 and the next open is 1.1000347.
      const double c = std::round(p * 1e5) / 1e5;
      open.push_back(o);
      close.push_back(c);
      high.push_back(std::round((std::max(o, c) + wick(gen)) * 1e5) / 1e5);
      low.push_back(std::round((std::min(o, c) - wick(gen)) * 1e5) / 1e5);
      const std::size_t minute = i % 1440;
      hour.push_back(static_cast<double>(minute / 60));
      // Encodes the time of day as hour * 100 + minute, so values jump from 59 to 100. Bar 1505 is
      // minute 65 of its day: hour 1, slot 105.
      slot.push_back(static_cast<double>((minute / 60) * 100 + minute % 60));
      rng.push_back(high.back() - low.back());
    }
    // Inputs of the detectors that take a level or an ATR, computed once.
    swing_high = k::swings(high, low, 3).high;
    // Both derived columns need the finished price columns, so they come after the loop.
    atr14 = k::atr(high, low, close, 14);
  }
};

// Built on the first call and then shared read-only, so all kernels see identical data.
const Bars& bars() {
  static const Bars b;
  return b;
}

template <class F>
void run(benchmark::State& state, F f) {
  // Fetched before the timed loop, which keeps generation of the bars out of the first benchmark's
  // figure.
  const Bars& b = bars();
  for (auto _ : state) {
    // The result is created and destroyed inside the iteration, so allocating and freeing the
    // output is part of the measured time.
    auto r = f(b);
    benchmark::DoNotOptimize(r);
  }
  // Makes the library report bars per second: 10 iterations count as 10,000,000 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBars));
}

// The expression must refer to the data as b, the lambda's parameter. The final semicolon is left
// to each use.
#define K1_BENCH(name, expr)                                     \
  void BM_##name(benchmark::State& s) {                         \
    run(s, [](const Bars& b) { return expr; });                 \
  }                                                             \
  BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond)

K1_BENCH(ema_20, k::ema(b.close, 20));
K1_BENCH(rma_14, k::rma(b.close, 14));
K1_BENCH(sma_20, k::sma(b.close, 20));
K1_BENCH(roll_mean_3, k::roll_mean(b.close, 3));
K1_BENCH(wma_20, k::wma(b.close, 20));
K1_BENCH(dema_20, k::dema(b.close, 20));
K1_BENCH(tema_20, k::tema(b.close, 20));
K1_BENCH(hma_20, k::hma(b.close, 20));
K1_BENCH(rsum_20, k::rsum(b.close, 20));
K1_BENCH(stddev_20, k::stddev(b.close, 20));
K1_BENCH(roll_max_20, k::roll_max(b.close, 20));
K1_BENCH(roll_min_20, k::roll_min(b.close, 20));
K1_BENCH(mom_10, k::mom(b.close, 10));
K1_BENCH(true_range, k::true_range(b.high, b.low, b.close));
K1_BENCH(atr_14, k::atr(b.high, b.low, b.close, 14));
K1_BENCH(atr_wilder_14, k::atr_wilder(b.high, b.low, b.close, 14));
// Grouped by slot rather than hour, which gives 1440 distinct keys instead of 24.
K1_BENCH(vol_by_hour_120, k::vol_by_hour(b.rng, b.slot, 120));
K1_BENCH(volregime_14_100, k::volregime(b.high, b.low, b.close, 14, 100));
K1_BENCH(hurst_100, k::hurst(b.close, 100));
K1_BENCH(hurst_20, k::hurst(b.close, 20));
K1_BENCH(swings_3, k::swings(b.high, b.low, 3));
K1_BENCH(swing_level_3, k::swing_level(b.high, 3, true));
K1_BENCH(confirmacoes_3, k::confirmacoes(b.high, 3, true));
// The level is precomputed, so finding swings is not timed here, unlike bos and choch below, which
// start from highs and lows.
K1_BENCH(break_close, k::break_close(b.close, b.swing_high, true));
K1_BENCH(false_break_3, k::false_break(b.close, b.swing_high, true, 3));
K1_BENCH(reclaim_3, k::reclaim(b.close, b.swing_high, true, 3));
K1_BENCH(retest_3, k::retest(b.close, b.low, b.swing_high, true, 3));
K1_BENCH(sweep, k::sweep(b.high, b.low, b.close, b.swing_high, true));
K1_BENCH(dist_atr_14, k::dist_atr(b.close, b.swing_high, b.atr14));
K1_BENCH(estado_3, k::estado(b.high, b.low, 3));
K1_BENCH(bos_3, k::bos(b.close, b.high, b.low, 3, true));
K1_BENCH(choch_3_8, k::choch(b.close, b.high, b.low, 3, 8, true));
K1_BENCH(iguais_3, k::iguais(b.high, b.low, b.atr14, 3, 0.25, true));
K1_BENCH(neckline_3, k::neckline(b.high, b.low, 3, true));
K1_BENCH(range_amp_20, k::range_amp(b.high, b.low, b.atr14, 20));
K1_BENCH(inside_count_8, k::inside_count(b.high, b.low, 8));
K1_BENCH(absorb_count_20_8, k::absorb_count(b.high, b.low, b.close, 20, 8, true));
K1_BENCH(janela_hora_2_10, k::janela_hora(b.hour, 2, 10));
K1_BENCH(sessao_extremo_2_10, k::sessao_extremo(b.high, b.low, b.hour, 2, 10, true));

}  // namespace

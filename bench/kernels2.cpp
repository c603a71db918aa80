// Speed of the oscillator, trend, adaptive, band, candle, volume, session and range-position kernels
// on 1,000,000 bars with their usual parameters.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "quarnet/factory/indicators/kernels/adaptive.hpp"
#include "quarnet/factory/indicators/kernels/bands.hpp"
#include "quarnet/factory/indicators/kernels/candles.hpp"
#include "quarnet/factory/indicators/kernels/momentum.hpp"
#include "quarnet/factory/indicators/kernels/oscillators.hpp"
#include "quarnet/factory/indicators/kernels/rangepos.hpp"
#include "quarnet/factory/indicators/kernels/sessions.hpp"
#include "quarnet/factory/indicators/kernels/trend.hpp"
#include "quarnet/factory/indicators/kernels/volume.hpp"

namespace k = quarnet::factory::indicators::kernels;

namespace {

// Parallel columns filled by index; the fixed seed repeats the same series on every run.
struct Bars {
  std::vector<double> o, h, l, c, v;
  std::vector<quarnet::py::TimeNs> t;
  Bars() {
    constexpr std::size_t n = 1'000'000;
    std::mt19937_64 rng(7);
    // Wicks are drawn around zero and made positive with fabs below, so small wicks are the
    // commonest.
    std::normal_distribution<double> step(0.0, 0.0004), wick(0.0, 0.0003);
    // Both ends are included, so no bar has zero volume and sums over a volume window stay
    // positive.
    std::uniform_int_distribution<int> vol(1, 500);
    // All columns must have their full length before the loop, because it assigns by index instead
    // of appending.
    o.resize(n), h.resize(n), l.resize(n), c.resize(n), v.resize(n), t.resize(n);
    double price = 1.1;
    for (std::size_t i = 0; i < n; ++i) {
      // The open is the price left by the previous bar, so it equals the previous close exactly
      // and the series has no gaps.
      o[i] = price;
      // Prices on a 5-digit grid, as a broker quotes them, so that ties occur.
      price = std::round((price + step(rng)) * 1e5) / 1e5;
      // The rounded price is also what the walk continues from. A step of 0.000237 from 1.1 gives
      // 1.100237, stored as 1.10024, and the next bar opens at 1.10024.
      c[i] = price;
      // Open and close already lie on the grid, so rounding cannot push the high below the body. A
      // wick of 0.000004 rounds away and leaves the high equal to the body's top, which is one
      // source of ties.
      h[i] = std::round((std::max(o[i], c[i]) + std::fabs(wick(rng))) * 1e5) / 1e5;
      l[i] = std::round((std::min(o[i], c[i]) - std::fabs(wick(rng))) * 1e5) / 1e5;
      v[i] = vol(rng);
      // Timestamps start at zero and advance one minute per bar without holes, so bar 1440 begins
      // the second day. Session grouping therefore sees 694 full days and a partial last one.
      t[i] = static_cast<quarnet::py::TimeNs>(i) * quarnet::py::kNsPerMinute;
    }
  }
};

// The series is built once, on the first call, and handed out as const so that no benchmark can
// alter the input of the next.
const Bars& bars() {
  static const Bars b;
  return b;
}

// Fetching b before the loop keeps data generation untimed, while destroying r falls inside each
// iteration. The expression must use the name b. The macro ends with its own semicolon, so the
// uses below have none. No item count is set, so only times are reported.
#define K2_BENCH(name, expr)                        \
  void name(benchmark::State& state) {              \
    const Bars& b = bars();                         \
    for (auto _ : state) {                          \
      auto r = expr;                                \
      benchmark::DoNotOptimize(r);                  \
    }                                               \
  }                                                 \
  BENCHMARK(name)->Unit(benchmark::kMillisecond);

// Arguments follow each kernel's own order, and since the price columns share one type, a swapped
// pair would still compile and merely time the wrong input. The three candle entries go through
// one function and differ only in the pattern name passed, so comparing them shows the cost of the
// individual patterns.
K2_BENCH(BM_rsi_14, k::rsi(b.c, 14))
K2_BENCH(BM_adx_14, k::adx(b.h, b.l, b.c, 14))
K2_BENCH(BM_macd_hist_12, k::macd_hist(b.c, 12))
K2_BENCH(BM_demarker_14, k::demarker(b.h, b.l, 14))
K2_BENCH(BM_mfi_14, k::mfi(b.h, b.l, b.c, b.v, 14))
K2_BENCH(BM_roc_10, k::roc(b.c, 10))
K2_BENCH(BM_trix_15, k::trix(b.c, 15))
K2_BENCH(BM_rvi_10, k::rvi(b.o, b.h, b.l, b.c, 10))
K2_BENCH(BM_ao, k::ao(b.h, b.l))
K2_BENCH(BM_ac, k::ac(b.h, b.l))
K2_BENCH(BM_bulls_13, k::bulls(b.h, b.c, 13))
K2_BENCH(BM_bears_13, k::bears(b.l, b.c, 13))
K2_BENCH(BM_ultosc_7_14_28, k::ultosc(b.h, b.l, b.c, 7, 14, 28))
K2_BENCH(BM_dpo_20, k::dpo(b.c, 20))
K2_BENCH(BM_ppo_12_26_9, k::ppo(b.c, 12, 26, 9))
K2_BENCH(BM_crsi_3_2_100, k::crsi(b.c, 3, 2, 100))
K2_BENCH(BM_vortex_14, k::vortex(b.h, b.l, b.c, 14))
K2_BENCH(BM_aroon_25, k::aroon(b.h, b.l, 25))
K2_BENCH(BM_ichimoku_9_26_52, k::ichimoku(b.h, b.l, b.c, 9, 26, 52))
K2_BENCH(BM_sar_002_02, k::sar(b.h, b.l))
K2_BENCH(BM_kama_10_2_30, k::kama(b.c, 10, 2, 30))
K2_BENCH(BM_vidya_14_9, k::vidya(b.c, 14, 9))
K2_BENCH(BM_supertrend_10_3, k::supertrend(b.h, b.l, b.c, 10, 3.0))
K2_BENCH(BM_bb_20_2, k::bb(b.c, 20, 2.0))
K2_BENCH(BM_bb_pos_20, k::bb_pos(b.c, 20))
K2_BENCH(BM_donchian_20, k::donchian(b.h, b.l, 20))
K2_BENCH(BM_pchannel_20, k::pchannel(b.h, b.l, 20))
K2_BENCH(BM_keltner_20_2_10, k::keltner(b.h, b.l, b.c, 20, 2.0, 10))
K2_BENCH(BM_envelopes_20_1, k::envelopes(b.c, 20, 1.0))
K2_BENCH(BM_heiken, k::heiken(b.o, b.h, b.l, b.c))
K2_BENCH(BM_fractals, k::fractals(b.h, b.l))
K2_BENCH(BM_candle_doji, k::candle("DOJI", b.o, b.h, b.l, b.c))
K2_BENCH(BM_candle_engulfbull, k::candle("ENGULFBULL", b.o, b.h, b.l, b.c))
K2_BENCH(BM_candle_darkcloud, k::candle("DARKCLOUD", b.o, b.h, b.l, b.c))
K2_BENCH(BM_mfv, k::mfv(b.h, b.l, b.c, b.v))
K2_BENCH(BM_obv, k::obv(b.c, b.v))
K2_BENCH(BM_ad, k::ad(b.h, b.l, b.c, b.v))
K2_BENCH(BM_force_13, k::force(b.c, b.v, 13))
K2_BENCH(BM_cmf_20, k::cmf(b.h, b.l, b.c, b.v, 20))
K2_BENCH(BM_chaikin_osc_3_10, k::chaikin_osc(b.h, b.l, b.c, b.v, 3, 10))
K2_BENCH(BM_vwap_20, k::vwap(b.h, b.l, b.c, b.v, 20))
K2_BENCH(BM_session_ohlc, k::session_ohlc(b.o, b.h, b.l, b.c, std::span<const quarnet::py::TimeNs>(b.t)))
K2_BENCH(BM_stoch_k_14, k::stoch_k(b.h, b.l, b.c, 14))
K2_BENCH(BM_wpr_14, k::wpr(b.h, b.l, b.c, 14))
K2_BENCH(BM_stochrsi_14_14_3, k::stochrsi(b.c, 14, 14, 3))
K2_BENCH(BM_cci_20, k::cci(b.h, b.l, b.c, 20))

}  // namespace

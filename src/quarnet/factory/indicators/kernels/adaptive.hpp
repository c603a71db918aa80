#pragma once
// Adaptive averages and trailing-stop systems: Parabolic SAR, KAMA, VIDYA and SuperTrend. Each
// kernel prepares its whole-array inputs and hands the bar-by-bar recursion to one loop below; the
// loops compute what the exported expert advisor reads from the terminal (iSAR, iAMA, iVIDyA) or
// from its SuperTrend helper, so that backtest and export agree bar by bar.
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "quarnet/factory/indicators/kernels/primitives.hpp"

namespace quarnet::factory::indicators::kernels {

struct SupertrendLines {
  std::vector<double> value, dir;
  static constexpr std::array<std::string_view, 2> keys{"value", "dir"};
  std::array<const std::vector<double>*, 2> lines() const { return {&value, &dir}; }
  const std::vector<double>* line(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return lines()[i];
    return nullptr;
  }
};

// Final bands and direction of the SuperTrend recursion, one value per bar handed in.
struct SupertrendState {
  std::vector<double> upper, lower, dir;
};

// ---- kernels ----

// Parabolic SAR (returns sar_loop unchanged).
std::vector<double> sar(std::span<const double> high, std::span<const double> low, double step = 0.02,
                        double maximum = 0.2);

// Kaufman's adaptive average: n = efficiency window, fast/slow = periods of the fastest and slowest
// smoothing. All NaN when n >= L (the loop is not called).
std::vector<double> kama(std::span<const double> x, Period n, Period fast, Period slow);

// Variable index dynamic average: n = period of the smoothing factor, cmo_period = window of the
// Chande momentum. Throws std::out_of_range on an empty series.
std::vector<double> vidya(std::span<const double> x, Period n, Period cmo_period);
// VIDYA's parts: the absolute CMO of x over cmo_period bars (0 where no movement), and the
// average of x adapted by it.
Series vidya_cmo(std::span<const double> x, Period cmo_period);
std::vector<double> vidya_of(std::span<const double> x, std::span<const double> cmo, Period n, Period cmo_period);

// SuperTrend over the simple-mean ATR of period n, bands mult ATRs around the bar's mid-price. Both
// lines are NaN before the first bar whose two basic bands are finite. Throws std::out_of_range on
// an empty series.
SupertrendLines supertrend(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                           Period n, double mult);
// The same from the ATR of its period (the checks of supertrend made by the caller).
SupertrendLines supertrend_of(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                              std::span<const double> a, double mult);

// ---- the bar-by-bar loops ----

// The terminal's Parabolic SAR. Starts short at bar 0 (SAR = high[0]); fewer than three bars give
// all NaN. The value at bar i is the SAR after bar i has been processed, including the reset to
// the extreme since the last reversal when bar i reverses the trend; no value depends on a later bar.
std::vector<double> sar_loop(std::span<const double> high, std::span<const double> low, double step, double maximum);

// The terminal's AMA: NaN before bar n-1, x[n-1] there, then out[i] = sc[i]*(x[i]-out[i-1]) + out[i-1]
// with sc the squared smoothing constant of each bar.
std::vector<double> kama_loop(std::span<const double> x, std::span<const double> sc, Period n);

// The terminal's VIDyA: seeded with the price at bar ema_period + cmo_period - 2 (NaN before it),
// then out[i] = x[i]*alpha*cmo[i] + out[i-1]*(1 - alpha*cmo[i]) with cmo the absolute Chande momentum.
std::vector<double> vidya_loop(std::span<const double> x, std::span<const double> cmo, double alpha, Period cmo_period,
                               Period ema_period);

// The SuperTrend recursion of the exported helper: seeded at the first bar with the basic bands and
// direction +1; then each final band follows its basic band when that tightens it or when the
// previous close crossed it, and the direction turns up on a close above the previous final upper
// band and down on a close below the previous final lower band.
SupertrendState supertrend_loop(std::span<const double> bu, std::span<const double> bl, std::span<const double> close);

}  // namespace quarnet::factory::indicators::kernels

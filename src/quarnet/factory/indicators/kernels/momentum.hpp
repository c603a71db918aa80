#pragma once
// Momentum oscillators: RSI, ADX, MACD histogram, DeMarker, money flow index, rate of change.
#include <span>
#include <vector>

#include "quarnet/factory/indicators/kernels/primitives.hpp"

namespace quarnet::factory::indicators::kernels {

// RSI on Wilder averages seeded with the zero change of bar 0: 50 at bar 0, no warm-up; 50 where
// both averages are 0, 100 where there is no loss (or the averages are still missing).
// Throws std::out_of_range on an empty series; rma's errors for n < 1.
Series rsi(std::span<const double> close, Period n);

// ADX over Wilder-smoothed directional movements divided by the simple-mean ATR; every bar without
// a DX counts as 0, so the result is 0 on bars 0 .. n-1 and never NaN for finite input.
// Throws std::out_of_range on an empty series.
Series adx(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n);

// MACD histogram: slow = max(2*fast, fast+2), signal = max(fast/2, 3), all exponential.
Series macd_hist(std::span<const double> close, Period fast);

// DeMarker in 0 .. 1; NaN where the window has no movement. Throws std::out_of_range on an empty series.
Series demarker(std::span<const double> high, std::span<const double> low, Period n);

// Money flow index; 100 where the window has no negative flow (bars 0 .. n-2 included).
// Throws std::out_of_range on an empty series.
Series mfi(std::span<const double> high, std::span<const double> low, std::span<const double> close,
           std::span<const double> volume, Period n);
// mfi(high, low, close, volume, n) of each window n, bit for bit, with the money flows taken once and
// their window sums in lane groups (kernels/lanes.hpp) of the given width.
std::vector<Series> mfi_periods(std::span<const double> high, std::span<const double> low,
                                std::span<const double> close, std::span<const double> volume,
                                std::span<const Period> ns, int width);

// Percentage change over n bars; NaN on bars 0 .. n-1 and where |x[t-n]| <= 1e-12.
Series roc(std::span<const double> x, Period n);

}  // namespace quarnet::factory::indicators::kernels

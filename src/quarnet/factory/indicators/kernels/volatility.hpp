#pragma once
// True range, average true range and volatility measures.
// Names: true_range, atr, atr_periods, atr_wilder, vol_by_hour, volregime, hurst.
#include <span>
#include <vector>

#include "quarnet/factory/indicators/kernels/primitives.hpp"

namespace quarnet::factory::indicators::kernels {

// max(high - low, |high - pc|, |low - pc|) with pc the previous close (bar 0 uses its own close);
// NaN wherever an operand is NaN. Throws std::out_of_range on a series without bars.
Series true_range(std::span<const double> high, std::span<const double> low, std::span<const double> close);

// Mean true range over the last n bars, n = max(1, trunc(n)); NaN on bars 0 .. n-1 (bar 0's true range
// never enters a mean) and all NaN when L <= n. The means are differences of one running sum, so a
// NaN true range at bar j >= 1 makes every later value NaN. Throws py::ValueError when n is not
// finite and std::out_of_range on a series without bars.
Series atr(std::span<const double> high, std::span<const double> low, std::span<const double> close, double n);

// atr(high, low, close, n) of each period n, bit for bit, with the one running sum of the true range
// they all difference taken once. Throws as atr does for the first period that fails.
std::vector<Series> atr_periods(std::span<const double> high, std::span<const double> low,
                                std::span<const double> close, std::span<const double> periods);

// Wilder's smoothing (rma) of the true range, defined from bar 0; n passed on unchanged.
Series atr_wilder(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                  double n);

// Range of each bar over the mean of the last (up to `window`) ranges of the same time-of-day slot
// before it; NaN until a slot has 10 earlier values, where that mean is not positive (or NaN) and
// where rng is NaN. Slots are taken as integers (truncation; any magnitude). Throws py::ValueError for
// a negative window (on a series with bars; no bars give an empty result) or a NaN slot, and
// py::OverflowError for an infinite slot.
Series vol_by_hour(std::span<const double> rng, std::span<const double> slot, Period window);

// Percentile (0 .. 100) of each bar's ATR(atr_period) within the last `lookback` ATR values, the value
// itself included, NaN values never counted but the divisor staying `lookback`; NaN on bars
// 0 .. lookback-2, all NaN for lookback < 1 or lookback > L.
Series volregime(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                 double atr_period, Period lookback);
// The same from the ATR's values.
Series volregime_of(std::span<const double> a, Period lookback);

// Rescaled-range Hurst estimate ln(R/S)/ln(n) of each window of n values; NaN on bars 0 .. n-2, for
// windows holding NaN and where R or S is not positive (a flat window included); all NaN for n < 1
// or n > L.
Series hurst(std::span<const double> x, Period n);

}  // namespace quarnet::factory::indicators::kernels

#pragma once
// Range-position and mean-deviation oscillators: stochastic %K, Williams %R, stochastic RSI, CCI.
#include <span>
#include <vector>

#include "quarnet/factory/indicators/kernels/primitives.hpp"

namespace quarnet::factory::indicators::kernels {

// Raw %K over n-bar extremes (NaN where the range is 0), then its 3-bar rolling mean; first value
// at bar n+1.
Series stoch_k(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n);
// stoch_k(high, low, close, n) of each window n, bit for bit, the smoothing means in lane groups
// (kernels/lanes.hpp) of the given width.
std::vector<Series> stoch_k_periods(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close, std::span<const Period> ns, int width);
// -100 * (highest high - close) / (highest high - lowest low) over n bars; NaN where the range is 0.
Series wpr(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n);
// Stochastic of rsi(x, rsi_p) (NaN read as 50) over stoch_p bars, rolling mean over `smooth` bars.
// Throws std::out_of_range on an empty series (from rsi).
Series stochrsi(std::span<const double> x, Period rsi_p, Period stoch_p, Period smooth);
// STOCHRSI before its smoothing, from the RSI's values (a NaN RSI reads 50).
Series stochrsi_raw(std::span<const double> rsi_values, Period stoch_p);
// (tp - sma(tp, n)) / (0.015 * mean absolute deviation of tp over n bars), NaN where it is 0.
Series cci(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n);

// Mean absolute deviation of each n-value window from the window's own mean; NaN on bars 0 .. n-2,
// for windows holding a NaN, and everywhere when n < 1 or n > L. Exactly 0 on windows of equal values.
Series mean_abs_dev(std::span<const double> x, Period n);

}  // namespace quarnet::factory::indicators::kernels

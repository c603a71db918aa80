#pragma once
// Volume kernels: money-flow volume, On-Balance Volume, Accumulation/Distribution, Force Index,
// Chaikin Money Flow, Chaikin Oscillator and the rolling volume-weighted average price.
#include <span>
#include <vector>

#include "quarnet/factory/indicators/kernels/primitives.hpp"

namespace quarnet::factory::indicators::kernels {

// ((c - l) - (h - c)) / (h - l) * volume, the multiplier 0 where h == l (not clipped).
Series mfv(std::span<const double> high, std::span<const double> low, std::span<const double> close,
           std::span<const double> volume);
// Running sum of sign(close change) * volume from 0 at bar 0. Throws std::out_of_range on an empty series.
Series obv(std::span<const double> close, std::span<const double> volume);
// Running sum of mfv from bar 0.
Series ad(std::span<const double> high, std::span<const double> low, std::span<const double> close,
          std::span<const double> volume);
// ema(close change * volume, n), the change of bar 0 being 0. Throws std::out_of_range on an empty series.
Series force(std::span<const double> close, std::span<const double> volume, Period n);
// rsum(mfv, n) / rsum(volume, n), NaN where the volume sum is not above 0.
Series cmf(std::span<const double> high, std::span<const double> low, std::span<const double> close,
           std::span<const double> volume, Period n);
// cmf(high, low, close, volume, n) of each window n, bit for bit, with mfv taken once and the window
// sums in lane groups (kernels/lanes.hpp) of the given width.
std::vector<Series> cmf_periods(std::span<const double> high, std::span<const double> low,
                                std::span<const double> close, std::span<const double> volume,
                                std::span<const Period> ns, int width);
// ema(ad, fast) - ema(ad, slow).
Series chaikin_osc(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                   std::span<const double> volume, Period fast, Period slow);
// Rolling (not session-anchored) volume-weighted typical price over n bars.
Series vwap(std::span<const double> high, std::span<const double> low, std::span<const double> close,
            std::span<const double> volume, Period n);
// vwap(high, low, close, volume, n) of each window n, bit for bit, as cmf_periods.
std::vector<Series> vwap_periods(std::span<const double> high, std::span<const double> low,
                                 std::span<const double> close, std::span<const double> volume,
                                 std::span<const Period> ns, int width);

}  // namespace quarnet::factory::indicators::kernels

/*
 * Turns high, low, close and volume bars into volume-weighted indicator lines. Two per-bar series
 * feed most of them: the money flow of mfv is accumulated by ad, whose line chaikin_osc smooths
 * twice, and is summed over windows by the cmf functions, while price_volume does the same for the
 * vwap functions. obv and force weigh the change between neighbouring closes instead, so both need
 * at least one bar. Lengths are checked against close before bars are read.
 */
#include "quarnet/factory/indicators/kernels/volume.hpp"

#include <cmath>
#include <initializer_list>
#include <string>
#include <stdexcept>
#include <utility>

#include "quarnet/factory/indicators/kernels/lanes.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {
namespace {

// numpy's sign: -1, 0, +1, NaN for NaN.
inline double sign_of(double v) { return std::isnan(v) ? v : (v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0)); }

// VWAP's summed series: the typical price times the volume.
Series price_volume(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                    std::span<const double> volume) {
  // Does no length check of its own and indexes by close's size, so callers must run
  // require_length first.
  const std::size_t len = close.size();
  Series pv(len);
  for (std::size_t t = 0; t < len; ++t) pv[t] = (high[t] + low[t] + close[t]) / 3.0 * volume[t];
  return pv;
}

}  // namespace

Series mfv(std::span<const double> high, std::span<const double> low, std::span<const double> close,
           std::span<const double> volume) {
  require_length(close.size(), {high.size(), low.size(), volume.size()});
  const std::size_t len = close.size();
  Series out(len);
  for (std::size_t t = 0; t < len; ++t) {
    const double rng = high[t] - low[t];
    // The multiplier runs from -1 (close at the low) to +1 (close at the high): high 12, low 8,
    // close 11 gives (3 - 1) / 4 = 0.5.
    const double mult = div_nz((close[t] - low[t]) - (high[t] - close[t]), rng, 0.0);
    out[t] = mult * volume[t];
  }
  return out;
}

Series obv(std::span<const double> close, std::span<const double> volume) {
  require_length(close.size(), {volume.size()});
  const std::size_t len = close.size();
  require_bars(len);
  Series out(len);
  // Bar 0 has no previous close and starts at 0, but the product keeps a NaN volume visible, which
  // then stays in acc for every later bar.
  double acc = 0.0 * volume[0];
  out[0] = acc;
  for (std::size_t t = 1; t < len; ++t) {
    // Closes 10, 11, 11, 9 with volumes 5, 3, 4, 2 give 0, 3, 3, 1.
    acc += sign_of(close[t] - close[t - 1]) * volume[t];
    out[t] = acc;
  }
  return out;
}

Series ad(std::span<const double> high, std::span<const double> low, std::span<const double> close,
          std::span<const double> volume) {
  Series out = mfv(high, low, close, volume);
  // Summed in place: out[t - 1] already holds the total up to that bar, so the loop must run
  // forward. A NaN carries on to the end.
  for (std::size_t t = 1; t < out.size(); ++t) out[t] = out[t - 1] + out[t];
  return out;
}

Series force(std::span<const double> close, std::span<const double> volume, Period n) {
  require_length(close.size(), {volume.size()});
  const std::size_t len = close.size();
  require_bars(len);
  Series raw(len);
  raw[0] = 0.0 * volume[0];
  for (std::size_t t = 1; t < len; ++t) raw[t] = (close[t] - close[t - 1]) * volume[t];
  return ema(raw, static_cast<double>(n));
}

Series cmf(std::span<const double> high, std::span<const double> low, std::span<const double> close,
           std::span<const double> volume, Period n) {
  // Must come first: volume.first(close.size()) below is undefined when volume is shorter than
  // close.
  require_length(close.size(), {high.size(), low.size(), volume.size()});
  auto [num, den] = rsum_pair(mfv(high, low, close, volume), volume.first(close.size()), n);
  lanes::ratio_of_sums(num, den);
  // A structured binding is not moved implicitly on return, so without std::move the series would
  // be copied.
  return std::move(num);
}

std::vector<Series> cmf_periods(std::span<const double> high, std::span<const double> low,
                                std::span<const double> close, std::span<const double> volume,
                                std::span<const Period> ns, int width) {
  require_length(close.size(), {high.size(), low.size(), volume.size()});
  // The money flow is computed once and shared by all periods in ns.
  return lanes::ratios_of_sums(mfv(high, low, close, volume), volume.first(close.size()), ns, width);
}

Series chaikin_osc(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                   std::span<const double> volume, Period fast, Period slow) {
  Series out = ad(high, low, close, volume);
  // Both averages of the line fed bar by bar in one pass; the line is overwritten as it is read.
  Ewm ef = Ewm::span(static_cast<double>(fast)), es = Ewm::span(static_cast<double>(slow));
  // Both steps read the old out[t] before the assignment replaces it, and each average keeps its
  // own state.
  for (std::size_t t = 0; t < out.size(); ++t) out[t] = ef.step(out[t]) - es.step(out[t]);
  return out;
}

Series vwap(std::span<const double> high, std::span<const double> low, std::span<const double> close,
            std::span<const double> volume, Period n) {
  require_length(close.size(), {high.size(), low.size(), volume.size()});
  auto [num, den] = rsum_pair(price_volume(high, low, close, volume), volume.first(close.size()), n);
  lanes::ratio_of_sums(num, den);
  return std::move(num);
}

std::vector<Series> vwap_periods(std::span<const double> high, std::span<const double> low,
                                 std::span<const double> close, std::span<const double> volume,
                                 std::span<const Period> ns, int width) {
  require_length(close.size(), {high.size(), low.size(), volume.size()});
  return lanes::ratios_of_sums(price_volume(high, low, close, volume), volume.first(close.size()), ns, width);
}

}  // namespace quarnet::factory::indicators::kernels

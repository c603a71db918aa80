/*
 * Computes bands and channels around or above and below a price series, storing only the lines
 * that want asks for. Bollinger bands go through bands_around, while the Donchian and price
 * channels use rolling extremes and the envelopes scale an average. Working series are either
 * moved into the result or given back to the buffer pool, so each has one owner at a time.
 */
#include "quarnet/factory/indicators/kernels/bands.hpp"

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {

// Takes ownership of middle. width needs a value for every bar of middle if an outer line is
// wanted; otherwise it is not read and may be empty.
BandLines bands_around(Series middle, std::span<const double> width, double mult, Want want) {
  BandLines r;
  const std::size_t len = middle.size();
  if (want("upper")) {
    r.upper = buffers::take(len);  // every bar is written below
    for (std::size_t t = 0; t < len; ++t) r.upper[t] = middle[t] + mult * width[t];
  }
  if (want("lower")) {
    r.lower = buffers::take(len);
    for (std::size_t t = 0; t < len; ++t) r.lower[t] = middle[t] - mult * width[t];
  }
  // This comes last because the loops above still read middle.
  if (want("middle")) r.middle = std::move(middle);
  else buffers::give_back(std::move(middle));
  return r;
}

BandLines bb(std::span<const double> x, Period n, double mult, Want want) {
  if (!want("upper") && !want("lower")) return bands_around(sma(x, n), {}, mult, want);
  auto [middle, sd] = sma_stddev(x, n);
  BandLines r = bands_around(std::move(middle), sd, mult, want);
  buffers::give_back(std::move(sd));
  return r;
}

Series bb_pos(std::span<const double> close, Period n) {
  auto [mid, sd] = sma_stddev(close, n);
  Series out = bb_pos_of(close, mid, sd);
  buffers::give_back(std::move(mid));
  buffers::give_back(std::move(sd));
  return out;
}

// The output has the length of mid; close and sd must cover the same bars.
Series bb_pos_of(std::span<const double> close, std::span<const double> mid, std::span<const double> sd) {
  Series out = buffers::take(mid.size());  // every bar is written below
  for (std::size_t t = 0; t < out.size(); ++t) {
    const double upper = mid[t] + 2 * sd[t];
    const double lower = mid[t] - 2 * sd[t];
    const double width = upper - lower;
    // With mid 100, sd 2 and close 103, lower is 96 and width 8, so v is 0.875. A NaN fails both
    // comparisons below and passes through unclipped.
    double v = width == 0.0 ? kNaN : (close[t] - lower) / width;
    if (v < 0.0) v = 0.0;
    if (v > 1.0) v = 1.0;
    out[t] = v;
  }
  return out;
}

DonchianLines donchian(std::span<const double> high, std::span<const double> low, Period n, Want want) {
  require_length(high.size(), {low.size()});
  DonchianLines r;
  const bool middle = want("middle");
  // The mid-point needs both extremes, so they are computed even when not wanted themselves and
  // given back once it is built.
  if (middle || want("upper")) r.upper = roll_max(high, n);
  if (middle || want("lower")) r.lower = roll_min(low, n);
  if (middle) {
    r.middle = buffers::take(r.upper.size());  // every bar is written below
    for (std::size_t t = 0; t < r.middle.size(); ++t) r.middle[t] = (r.upper[t] + r.lower[t]) / 2.0;
    if (!want("upper")) buffers::give_back(std::move(r.upper));
    if (!want("lower")) buffers::give_back(std::move(r.lower));
  }
  return r;
}

ChannelLines pchannel(std::span<const double> high, std::span<const double> low, Period n, Want want) {
  require_length(high.size(), {low.size()});
  ChannelLines r;
  if (want("upper")) r.upper = roll_max(high, n);
  if (want("lower")) r.lower = roll_min(low, n);
  // Move one bar later; the value that would wrap round from the last bar is dropped.
  for (Series* s : {&r.upper, &r.lower}) {
    if (s->empty()) continue;
    // Runs from the end so that each value is copied before it is overwritten: NaN, 5, 7 becomes
    // NaN, NaN, 5.
    for (std::size_t t = s->size() - 1; t > 0; --t) (*s)[t] = (*s)[t - 1];
    (*s)[0] = kNaN;
  }
  return r;
}

BandLines envelopes(std::span<const double> x, Period n, double deviation, Want want) {
  BandLines r;
  Series middle = sma(x, n);
  // A deviation of 2 gives f = 0.02, so a middle of 50 has its lines at 51 and 49.
  const double f = deviation / 100.0;
  const std::size_t len = middle.size();
  if (want("upper")) {
    r.upper = buffers::take(len);  // every bar is written below
    for (std::size_t t = 0; t < len; ++t) r.upper[t] = middle[t] * (1.0 + f);
  }
  if (want("lower")) {
    r.lower = buffers::take(len);
    for (std::size_t t = 0; t < len; ++t) r.lower[t] = middle[t] * (1.0 - f);
  }
  if (want("middle")) r.middle = std::move(middle);
  else buffers::give_back(std::move(middle));
  return r;
}

}  // namespace quarnet::factory::indicators::kernels

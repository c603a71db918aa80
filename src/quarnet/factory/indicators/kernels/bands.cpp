#include "quarnet/factory/indicators/kernels/bands.hpp"

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {

BandLines bands_around(Series middle, std::span<const double> width, double mult) {
  BandLines r;
  r.middle = std::move(middle);
  const std::size_t len = r.middle.size();
  r.upper.resize(len);
  r.lower.resize(len);
  for (std::size_t t = 0; t < len; ++t) {
    r.upper[t] = r.middle[t] + mult * width[t];
    r.lower[t] = r.middle[t] - mult * width[t];
  }
  return r;
}

BandLines bb(std::span<const double> x, Period n, double mult) {
  Series middle = sma(x, n);
  const Series sd = stddev(x, n);
  return bands_around(std::move(middle), sd, mult);
}

Series bb_pos(std::span<const double> close, Period n) {
  const Series mid = sma(close, n);
  const Series sd = stddev(close, n);
  Series out(mid.size());
  for (std::size_t t = 0; t < out.size(); ++t) {
    const double upper = mid[t] + 2 * sd[t];
    const double lower = mid[t] - 2 * sd[t];
    const double width = upper - lower;
    double v = width == 0.0 ? kNaN : (close[t] - lower) / width;
    if (v < 0.0) v = 0.0;
    if (v > 1.0) v = 1.0;
    out[t] = v;
  }
  return out;
}

DonchianLines donchian(std::span<const double> high, std::span<const double> low, Period n) {
  require_length(high.size(), {low.size()});
  DonchianLines r;
  r.upper = roll_max(high, n);
  r.lower = roll_min(low, n);
  r.middle.resize(r.upper.size());
  for (std::size_t t = 0; t < r.middle.size(); ++t) r.middle[t] = (r.upper[t] + r.lower[t]) / 2.0;
  return r;
}

ChannelLines pchannel(std::span<const double> high, std::span<const double> low, Period n) {
  require_length(high.size(), {low.size()});
  ChannelLines r;
  r.upper = roll_max(high, n);
  r.lower = roll_min(low, n);
  // Move one bar later; the value that would wrap round from the last bar is dropped.
  for (Series* s : {&r.upper, &r.lower}) {
    if (s->empty()) continue;
    for (std::size_t t = s->size() - 1; t > 0; --t) (*s)[t] = (*s)[t - 1];
    (*s)[0] = kNaN;
  }
  return r;
}

BandLines envelopes(std::span<const double> x, Period n, double deviation) {
  BandLines r;
  r.middle = sma(x, n);
  const double f = deviation / 100.0;
  const std::size_t len = r.middle.size();
  r.upper.resize(len);
  r.lower.resize(len);
  for (std::size_t t = 0; t < len; ++t) {
    r.upper[t] = r.middle[t] * (1.0 + f);
    r.lower[t] = r.middle[t] * (1.0 - f);
  }
  return r;
}

}  // namespace quarnet::factory::indicators::kernels

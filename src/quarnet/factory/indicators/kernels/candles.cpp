/*
 * Derives Heikin-Ashi candles, fractal marks and named candle patterns from price bars. heiken
 * carries its open from bar to bar, fractals compares each centre with two neighbours on either
 * side, and candle resolves the name once and then tests each bar from the second on.
 */
#include "quarnet/factory/indicators/kernels/candles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {
namespace {

// A bar's real body and its two shadows.
struct BarShape {
  double body, upper, lower;
};
inline BarShape shape_of(double o, double h, double l, double c) {
  return {std::fabs(c - o), h - nmax(o, c), nmin(o, c) - l};
}

// The order must match kCandles, because pattern_of casts an index in that array to this type.
enum class Pattern { Doji, Hammer, ShootingStar, EngulfBull, EngulfBear, DarkCloud, Piercing };

Pattern pattern_of(std::string_view name) {
  for (std::size_t i = 0; i < kCandles.size(); ++i)
    if (kCandles[i] == name) return static_cast<Pattern>(i);
  throw py::KeyError(std::string(name));
}

}  // namespace

HeikenLines heiken(std::span<const double> o, std::span<const double> h, std::span<const double> l,
                   std::span<const double> c) {
  require_length(c.size(), {o.size(), h.size(), l.size()});
  const std::size_t m = c.size();
  require_bars(m);
  HeikenLines r;
  r.ha_close.resize(m);
  r.ha_open.resize(m);
  r.ha_high.resize(m);
  r.ha_low.resize(m);
  for (std::size_t t = 0; t < m; ++t) r.ha_close[t] = (o[t] + h[t] + l[t] + c[t]) / 4.0;
  r.ha_open[0] = (o[0] + c[0]) / 2.0;
  // Each open needs the previous bar's open and close, hence the close line is filled first. With
  // a previous open of 10 and close of 12, this open is 11.
  for (std::size_t t = 1; t < m; ++t) r.ha_open[t] = (r.ha_open[t - 1] + r.ha_close[t - 1]) / 2.0;
  for (std::size_t t = 0; t < m; ++t) {
    r.ha_high[t] = nmax(nmax(h[t], r.ha_open[t]), r.ha_close[t]);
    r.ha_low[t] = nmin(nmin(l[t], r.ha_open[t]), r.ha_close[t]);
  }
  return r;
}

FractalLines fractals(std::span<const double> high, std::span<const double> low) {
  require_length(high.size(), {low.size()});
  const std::size_t m = high.size();
  FractalLines r;
  r.up.assign(m, 0.0);
  r.down.assign(m, 0.0);
  // Comparisons with NaN are false, so a NaN among the five bars prevents the mark.
  for (std::size_t i = 2; i + 2 < m; ++i) {
    const double hc = high[i];
    // Strict comparisons: a tie with a neighbour gives no mark. Highs 1, 2, 5, 3, 2 mark the last
    // bar, the first one at which both later neighbours are known.
    if (hc > high[i - 2] && hc > high[i - 1] && hc > high[i + 1] && hc > high[i + 2]) r.up[i + 2] = 1.0;
    const double lc = low[i];
    if (lc < low[i - 2] && lc < low[i - 1] && lc < low[i + 1] && lc < low[i + 2]) r.down[i + 2] = 1.0;
  }
  return r;
}

std::vector<double> candle(std::string_view name, std::span<const double> o, std::span<const double> h,
                           std::span<const double> l, std::span<const double> c) {
  const Pattern p = pattern_of(name);
  const std::size_t m = c.size();
  require_length(m, {o.size(), h.size(), l.size()});
  require_bars(m);
  std::vector<double> out(m, 0.0);
  // Starts at bar 1 because the two-bar patterns read t - 1; the one-bar patterns skip bar 0 as
  // well.
  for (std::size_t t = 1; t < m; ++t) {
    const double ot = o[t], ht = h[t], lt = l[t], ct = c[t];
    bool hit = false;
    switch (p) {
      case Pattern::Doji: {
        // A range of 10 allows a body of up to 1. The floor keeps the limit above zero on a flat
        // bar, which counts as a hit.
        const double rng = nmax(ht - lt, 1e-12);
        hit = std::fabs(ct - ot) <= 0.1 * rng;
        break;
      }
      case Pattern::Hammer: {
        const BarShape b = shape_of(ot, ht, lt, ct);
        // Open 10, high 11.5, low 8, close 11 gives body 1, lower 2 and upper 0.5, a hit. Without
        // body > 0, a bar with equal open and close and no upper shadow would pass too.
        hit = b.lower >= 2.0 * b.body && b.upper <= b.body && b.body > 0;
        break;
      }
      case Pattern::ShootingStar: {
        const BarShape b = shape_of(ot, ht, lt, ct);
        hit = b.upper >= 2.0 * b.body && b.lower <= b.body && b.body > 0;
        break;
      }
      case Pattern::EngulfBull: {
        const double po = o[t - 1], pc = c[t - 1];
        hit = ct > ot && pc < po && ct >= po && ot <= pc;
        break;
      }
      case Pattern::EngulfBear: {
        const double po = o[t - 1], pc = c[t - 1];
        hit = ct < ot && pc > po && ct <= po && ot >= pc;
        break;
      }
      case Pattern::DarkCloud: {
        const double po = o[t - 1], pc = c[t - 1];
        const double pmid = (po + pc) / 2.0;
        // After a bar from 10 to 14 the mid-point is 12, so an open of 15 and close of 11 hits. A
        // close at 10 or below belongs to EngulfBear instead, so the two never hit together.
        hit = pc > po && ct < ot && ot > pc && ct < pmid && ct > po;
        break;
      }
      case Pattern::Piercing: {
        const double po = o[t - 1], pc = c[t - 1];
        const double pmid = (po + pc) / 2.0;
        // The mirror case: the close must end above the previous mid-point but below the previous
        // open.
        hit = pc < po && ct > ot && ot < pc && ct > pmid && ct < po;
        break;
      }
    }
    out[t] = hit ? 1.0 : 0.0;
  }
  return out;
}

}  // namespace quarnet::factory::indicators::kernels

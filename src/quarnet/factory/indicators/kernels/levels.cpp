/*
 * Turns closes and wicks measured against a moving level into event masks, plus a distance scaled
 * by ATR. Break detection is the base: false breaks and retests start from its mask and scan a
 * bounded window after each break, while reclaims are false breaks with the side flipped. Sweeps
 * and the distance work bar by bar on their own. No state outlives a call.
 */
#include "quarnet/factory/indicators/kernels/levels.hpp"

#include <cmath>
#include <stdexcept>

namespace quarnet::factory::indicators::kernels {

namespace {

// The mask of what follows each break: on_break(i, last, out) looks at the bars after break bar i up
// to bar `last` (k bars later, or the end) and marks out. No bars are looked at when k < 1.
template <class OnBreak>
Mask after_breaks(const Mask& breaks, Period k, OnBreak on_break) {
  const std::size_t n = breaks.size();
  Mask out(n, 0);
  if (k <= 0) return out;
  const auto K = static_cast<std::size_t>(k);
  for (std::size_t i = 0; i < n; ++i) {
    // Windows of nearby breaks may overlap; both can mark the same bar, which stays 1.
    if (!breaks[i]) continue;
    on_break(i, std::min(n - 1, i + K), out);
  }
  return out;
}

}  // namespace

Mask break_close(std::span<const double> close, std::span<const double> ancora, bool cima) {
  const std::size_t n = close.size();
  require_length(n, {ancora.size()});  // the bar comparisons come before the first bar is set
  require_bars(n);
  const Side s = lado(cima);
  Mask out(n, 0);
  bool prev = false;
  for (std::size_t i = 0; i < n; ++i) {
    const bool ok = std::isfinite(ancora[i]) && s.alem(close[i], ancora[i]);
    out[i] = ok && !prev ? 1 : 0;
    // A bar with no finite level also clears prev, so a close still beyond when the level returns
    // counts as a new break. With cima, level 10 and closes 9, 11, 12, 10, 11 give 0, 1, 0, 0, 1.
    prev = ok;
  }
  return out;
}

Mask false_break(std::span<const double> close, std::span<const double> ancora, bool cima, Period k) {
  const Mask breaks = break_close(close, ancora, cima);
  const Side s = lado(cima);
  return after_breaks(breaks, k, [&](std::size_t i, std::size_t last, Mask& out) {
    for (std::size_t j = i + 1; j <= last; ++j)
      if (std::isfinite(ancora[j]) && s.dentro(close[j], ancora[j])) {
        out[j] = 1;
        break;
      }
  });
}

Mask reclaim(std::span<const double> close, std::span<const double> ancora, bool cima, Period k) {
  return false_break(close, ancora, !cima, k);
}

Mask retest(std::span<const double> close, std::span<const double> extremo, std::span<const double> ancora,
            bool cima, Period k, double tol_frac) {
  const Mask breaks = break_close(close, ancora, cima);
  require_length(close.size(), {extremo.size()});
  const Side s = lado(cima);
  return after_breaks(breaks, k, [&](std::size_t i, std::size_t last, Mask& out) {
    bool tocou = false;
    for (std::size_t j = i + 1; j <= last; ++j) {
      const double a = ancora[j];
      // Unlike false_break, a missing level or a close not strictly beyond it abandons this break.
      if (!std::isfinite(a) || !s.alem(close[j], a)) break;
      const double tol = std::fabs(a) * tol_frac;
      const bool perto = std::fabs(extremo[j] - a) <= tol;
      // Tested before tocou is set, so touch and confirmation need two bars: with k = 5 and a
      // break at bar 3, a touch at bar 4 marks bar 5, but a first touch at bar 8 marks nothing.
      if (tocou) {
        out[j] = 1;
        break;
      }
      if (perto) tocou = true;
    }
  });
}

Mask sweep(std::span<const double> high, std::span<const double> low, std::span<const double> close,
           std::span<const double> ancora, bool cima) {
  const std::size_t n = close.size();
  require_length(n, {high.size(), low.size(), ancora.size()});
  require_bars(n);
  Mask out(n, 0);
  bool prev = false;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = ancora[i];
    const bool ev = std::isfinite(a) && (cima ? (high[i] > a && close[i] < a) : (low[i] < a && close[i] > a));
    out[i] = ev && !prev ? 1 : 0;
    prev = ev;
  }
  return out;
}

Series dist_atr(std::span<const double> close, std::span<const double> ancora, std::span<const double> atr) {
  const std::size_t n = close.size();
  require_length(n, {ancora.size(), atr.size()});
  Series out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = div_mag(close[i] - ancora[i], atr[i], kNaN);
  return out;
}

}  // namespace quarnet::factory::indicators::kernels

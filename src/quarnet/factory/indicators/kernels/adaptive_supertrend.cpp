/*
 * Turns bands set an ATR multiple away from each bar's mid-point into one trailing line and a
 * direction of 1 or -1. supertrend checks the lengths and computes the ATR, then supertrend_of
 * builds the basic bands and lets supertrend_loop walk them from the first bar where both are
 * finite. Bars before that one are NaN in both result lines.
 */
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <stdexcept>

#include "quarnet/factory/indicators/kernels/adaptive.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {
SupertrendLines supertrend(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                           Period n, double mult) {
  require_length(close.size(), {high.size(), low.size()});
  const std::size_t len = close.size();
  require_bars(len);
  Series a = atr(high, low, close, static_cast<double>(n));
  SupertrendLines r = supertrend_of(high, low, close, a, mult);
  buffers::give_back(std::move(a));
  return r;
}

SupertrendLines supertrend_of(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                              std::span<const double> a, double mult) {
  const std::size_t len = close.size();
  Series bu = buffers::take(len), bl = buffers::take(len);  // every bar is written below
  // len means that no bar with two finite bands has been found yet. Only the first such bar
  // matters: the loop's seed is taken there, so it must not be NaN.
  std::size_t ini = len;
  for (std::size_t i = 0; i < len; ++i) {
    const double hl2 = (high[i] + low[i]) / 2.0;
    bu[i] = hl2 + mult * a[i];
    bl[i] = hl2 - mult * a[i];
    if (ini == len && std::isfinite(bu[i]) && std::isfinite(bl[i])) ini = i;
  }
  SupertrendLines r;
  if (ini == len) {
    buffers::give_back(std::move(bu));
    buffers::give_back(std::move(bl));
    r.value.assign(len, kNaN);
    r.dir.assign(len, kNaN);
    return r;
  }
  const std::size_t m = len - ini;
  const SupertrendState st = supertrend_loop(std::span<const double>(bu).subspan(ini, m),
                                             std::span<const double>(bl).subspan(ini, m), close.subspan(ini, m));
  // The basic bands are no longer needed: their storage takes the two lines.
  r.value = std::move(bu);
  // st holds its own copies of the final bands, so overwriting bu and bl from here on loses
  // nothing.
  r.dir = std::move(bl);
  std::fill(r.value.begin(), r.value.begin() + static_cast<std::ptrdiff_t>(ini), kNaN);
  std::fill(r.dir.begin(), r.dir.begin() + static_cast<std::ptrdiff_t>(ini), kNaN);
  for (std::size_t j = 0; j < m; ++j) {
    const double d = st.dir[j];
    // Direction 1 shows the lower band and -1 the upper: with lower 98 and upper 104, d = 1 gives
    // 98 and d = -1 gives 104.
    r.value[ini + j] = d > 0 ? st.lower[j] : st.upper[j];
    r.dir[ini + j] = d;
  }
  return r;
}

}  // namespace quarnet::factory::indicators::kernels

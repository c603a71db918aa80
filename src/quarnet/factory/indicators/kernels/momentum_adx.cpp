/*
 * Derives ADX from two Ewm smoothers run side by side over the directional movements, each scaled
 * by a separately computed ATR, followed by a Wilder average of the resulting DX. The bar loop
 * reuses the plus movement's array for DX, and the work arrays go back to the pool once read.
 */
#include <cmath>
#include <initializer_list>
#include <string>
#include <stdexcept>

#include "quarnet/factory/indicators/kernels/momentum.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {
Series adx(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n) {
  require_length(close.size(), {high.size(), low.size()});
  const std::size_t len = close.size();
  require_bars(len);
  Series plus_dm = buffers::take(len), minus_dm = buffers::take(len);  // every bar is written below
  plus_dm[0] = 0.0;
  minus_dm[0] = 0.0;
  for (std::size_t t = 1; t < len; ++t) {
    const double up = high[t] - high[t - 1];
    const double dn = low[t - 1] - low[t];
    // At most one side is non-zero: up 3 and dn 1 give 3 and 0, while equal moves or a NaN give 0
    // for both.
    plus_dm[t] = (up > dn && up > 0) ? up : 0.0;
    minus_dm[t] = (dn > up && dn > 0) ? dn : 0.0;
  }
  const double p = static_cast<double>(n);
  Series a = atr(high, low, close, p);
  // Both directional movements smoothed (rma) side by side, bar by bar.
  Ewm sp = Ewm::wilder(p), sm = Ewm::wilder(p);
  Series& dx = plus_dm;  // reused once smoothed
  for (std::size_t t = 0; t < len; ++t) {
    // A zero ATR becomes NaN, so DX ends as 0; both smoothers still advance on such bars.
    const double atr_safe = a[t] == 0.0 ? kNaN : a[t];
    const double pdi = 100 * sp.step(plus_dm[t]) / atr_safe;
    const double mdi = 100 * sm.step(minus_dm[t]) / atr_safe;
    const double denom = pdi + mdi;
    const double v = denom == 0.0 ? kNaN : 100 * std::fabs(pdi - mdi) / denom;
    dx[t] = std::isnan(v) ? 0.0 : v;
  }
  buffers::give_back(std::move(a));
  buffers::give_back(std::move(minus_dm));
  Series out = rma(dx, p);
  buffers::give_back(std::move(dx));
  return out;
}

}  // namespace quarnet::factory::indicators::kernels

#include <initializer_list>
#include <string>

#include "quarnet/factory/indicators/kernels/bands.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {
BandLines keltner(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n,
                  double mult, Period atr_period) {
  require_length(close.size(), {high.size(), low.size()});
  BandLines r;
  r.middle = ema(close, static_cast<double>(n));
  const Series a = atr(high, low, close, static_cast<double>(atr_period));
  const std::size_t len = r.middle.size();
  r.upper.resize(len);
  r.lower.resize(len);
  for (std::size_t t = 0; t < len; ++t) {
    r.upper[t] = r.middle[t] + mult * a[t];
    r.lower[t] = r.middle[t] - mult * a[t];
  }
  return r;
}

}  // namespace quarnet::factory::indicators::kernels

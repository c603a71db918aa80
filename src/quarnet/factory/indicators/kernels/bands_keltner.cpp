#include <initializer_list>
#include <string>
#include <utility>

#include "quarnet/factory/indicators/kernels/bands.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {
BandLines keltner(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n,
                  double mult, Period atr_period) {
  require_length(close.size(), {high.size(), low.size()});
  Series middle = ema(close, static_cast<double>(n));
  const Series a = atr(high, low, close, static_cast<double>(atr_period));
  return bands_around(std::move(middle), a, mult);
}

}  // namespace quarnet::factory::indicators::kernels

/*
 * Builds bands around an exponential average of the close at a multiple of the ATR, leaving the
 * line arithmetic and selection to bands_around.
 */
#include <initializer_list>
#include <string>
#include <utility>

#include "quarnet/factory/indicators/kernels/bands.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {
BandLines keltner(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n,
                  double mult, Period atr_period, Want want) {
  require_length(close.size(), {high.size(), low.size()});
  Series middle = ema(close, static_cast<double>(n));
  // Without an outer line the ATR is not computed, and bands_around never reads the empty width.
  if (!want("upper") && !want("lower")) {
    require_bars(close.size());  // what the ATR would refuse, refused all the same
    return bands_around(std::move(middle), {}, mult, want);
  }
  Series a = atr(high, low, close, static_cast<double>(atr_period));
  BandLines r = bands_around(std::move(middle), a, mult, want);
  // The result holds no view of a, so its storage can go back now.
  buffers::give_back(std::move(a));
  return r;
}

}  // namespace quarnet::factory::indicators::kernels

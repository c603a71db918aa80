/*
 * Walks a cumulative curve once, carrying its running maximum and raising it to `inicio` only
 * where it is used, to give either the peak at each element or the largest fall below it.
 */
#include "quarnet/factory/backtest/drawdown.hpp"

#include <cmath>
#include <limits>

namespace quarnet::factory::backtest {

namespace {
// np.maximum: NaN wins.
inline double nan_max(double a, double b) {
  // Without this test a NaN held in `a` would vanish, because a > b is false and `b` is returned.
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  return a > b ? a : b;
}
}  // namespace

std::vector<double> pico_corrido(std::span<const double> acumulado, double inicio) {
  std::vector<double> out(acumulado.size());
  double peak = 0.0;
  for (std::size_t i = 0; i < acumulado.size(); ++i) {
    peak = i == 0 ? acumulado[0] : nan_max(peak, acumulado[i]);
    out[i] = nan_max(peak, inicio);
  }
  return out;
}

double queda_maxima(std::span<const double> acumulado, double inicio) {
  if (acumulado.empty()) return 0.0;
  double peak = 0.0;
  double worst = 0.0;
  for (std::size_t i = 0; i < acumulado.size(); ++i) {
    peak = i == 0 ? acumulado[0] : nan_max(peak, acumulado[i]);
    const double fall = nan_max(peak, inicio) - acumulado[i];
    // For the curve 5, 3, 8, 2 the falls are 0, 2, 0, 6, so 6 is returned.
    worst = i == 0 ? fall : nan_max(worst, fall);
  }
  return worst;
}

}  // namespace quarnet::factory::backtest

#include "quarnet/factory/indicators/kernels/adaptive.hpp"

#include <cmath>
#include <stdexcept>

namespace quarnet::factory::indicators::kernels {

std::vector<double> kama(std::span<const double> x, Period n, Period fast, Period slow) {
  const std::size_t len = x.size();
  if (len == 0 || (n >= 0 && static_cast<std::size_t>(n) >= len)) return nan_like(x);
  Series step(len);
  step[0] = 0.0;
  for (std::size_t j = 1; j < len; ++j) step[j] = std::fabs(x[j] - x[j - 1]);
  const Series vol = rsum(step, n);
  const double fastest = 2.0 / static_cast<double>(fast + 1);
  const double slowest = 2.0 / static_cast<double>(slow + 1);
  Series sc(len);
  for (std::size_t i = 0; i < len; ++i) {
    const bool has_change = n >= 0 && i >= static_cast<std::size_t>(n);
    const double change = has_change ? std::fabs(x[i] - x[i - static_cast<std::size_t>(n)]) : kNaN;
    const double er = div_pos(change, vol[i], 0.0);
    const double s = er * (fastest - slowest) + slowest;
    sc[i] = s * s;
  }
  return kama_loop(x, sc, n);
}

std::vector<double> vidya(std::span<const double> x, Period n, Period cmo_period) {
  const std::size_t len = x.size();
  require_bars(len);
  Series ups(len), downs(len);
  ups[0] = 0.0;
  downs[0] = 0.0;
  for (std::size_t j = 1; j < len; ++j) {
    const double d = x[j] - x[j - 1];
    // max(d, 0) and max(-d, 0), a NaN change staying NaN.
    ups[j] = 0.0 > d ? 0.0 : d;
    downs[j] = 0.0 > -d ? 0.0 : -d;
  }
  const auto [up, dn] = rsum_pair(ups, downs, cmo_period);
  Series cmo(len);
  for (std::size_t i = 0; i < len; ++i) cmo[i] = div_pos(std::fabs(up[i] - dn[i]), up[i] + dn[i], 0.0);
  const double alpha = 2.0 / static_cast<double>(n + 1);
  return vidya_loop(x, cmo, alpha, cmo_period, n);
}

}  // namespace quarnet::factory::indicators::kernels

/*
 * Turns prices into per-bar smoothing inputs for two adaptive averages and leaves the recursion to
 * kama_loop and vidya_loop. Work arrays are borrowed through buffers::take and handed back once
 * their last reader is done.
 */
#include "quarnet/factory/indicators/kernels/adaptive.hpp"

#include <cmath>
#include <stdexcept>

namespace quarnet::factory::indicators::kernels {

std::vector<double> kama(std::span<const double> x, Period n, Period fast, Period slow) {
  const std::size_t len = x.size();
  // Also covers the empty series, so step[0] below exists.
  if (len == 0 || (n >= 0 && static_cast<std::size_t>(n) >= len)) return nan_like(x);
  Series step = buffers::take(len);  // every bar is written below
  step[0] = 0.0;
  for (std::size_t j = 1; j < len; ++j) step[j] = std::fabs(x[j] - x[j - 1]);
  Series vol = rsum(step, n);
  buffers::give_back(std::move(step));
  const double fastest = 2.0 / static_cast<double>(fast + 1);
  const double slowest = 2.0 / static_cast<double>(slow + 1);
  Series sc = buffers::take(len);  // every bar is written below
  for (std::size_t i = 0; i < len; ++i) {
    // Bars before n have no change to measure; kama_loop seeds at n-1 and first applies sc at bar
    // n.
    const bool has_change = n >= 0 && i >= static_cast<std::size_t>(n);
    const double change = has_change ? std::fabs(x[i] - x[i - static_cast<std::size_t>(n)]) : kNaN;
    const double er = div_pos(change, vol[i], 0.0);
    const double s = er * (fastest - slowest) + slowest;
    // For prices 10, 11, 10.5, 12 with n = 3, fast 2, slow 30: er = 2/3, s is about 0.466 and sc
    // about 0.217.
    sc[i] = s * s;
  }
  buffers::give_back(std::move(vol));
  Series out = kama_loop(x, sc, n);
  buffers::give_back(std::move(sc));
  return out;
}

std::vector<double> vidya(std::span<const double> x, Period n, Period cmo_period) {
  Series cmo = vidya_cmo(x, cmo_period);
  Series out = vidya_of(x, cmo, n, cmo_period);
  buffers::give_back(std::move(cmo));
  return out;
}

Series vidya_cmo(std::span<const double> x, Period cmo_period) {
  const std::size_t len = x.size();
  require_bars(len);
  Series ups = buffers::take(len), downs = buffers::take(len);  // every bar is written below
  ups[0] = 0.0;
  downs[0] = 0.0;
  for (std::size_t j = 1; j < len; ++j) {
    const double d = x[j] - x[j - 1];
    // max(d, 0) and max(-d, 0), a NaN change staying NaN.
    ups[j] = 0.0 > d ? 0.0 : d;
    // Written as d > 0.0 ? d : 0.0, a NaN change would turn into 0.
    downs[j] = 0.0 > -d ? 0.0 : -d;
  }
  auto sums = rsum_pair(ups, downs, cmo_period);
  buffers::give_back(std::move(ups));
  buffers::give_back(std::move(downs));
  const Series& up = sums[0];
  const Series& dn = sums[1];
  Series cmo = buffers::take(len);  // every bar is written below
  // Gains of 3 against losses of 1 give 2/4 = 0.5.
  for (std::size_t i = 0; i < len; ++i) cmo[i] = div_pos(std::fabs(up[i] - dn[i]), up[i] + dn[i], 0.0);
  // up and dn refer into sums, so these wait until the loop is over.
  buffers::give_back(std::move(sums[0]));
  buffers::give_back(std::move(sums[1]));
  return cmo;
}

// cmo must come from the same cmo_period, which also sets the seed bar. It does not depend on n,
// so one cmo can serve several n.
std::vector<double> vidya_of(std::span<const double> x, std::span<const double> cmo, Period n, Period cmo_period) {
  const double alpha = 2.0 / static_cast<double>(n + 1);
  return vidya_loop(x, cmo, alpha, cmo_period, n);
}

}  // namespace quarnet::factory::indicators::kernels

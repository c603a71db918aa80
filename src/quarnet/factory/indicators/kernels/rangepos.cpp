#include "quarnet/factory/indicators/kernels/rangepos.hpp"

#include <cmath>
#include <vector>

#include "quarnet/factory/indicators/kernels/momentum.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::indicators::kernels {
namespace {

// Raw stochastic 100 * (v - lo) / (hi - lo), NaN where the range is exactly 0.
Series raw_stoch(std::span<const double> v, const Series& hi, const Series& lo) {
  Series k(v.size());
  for (std::size_t t = 0; t < v.size(); ++t) {
    const double rng = hi[t] - lo[t];
    k[t] = rng == 0.0 ? kNaN : 100.0 * (v[t] - lo[t]) / rng;
  }
  return k;
}

}  // namespace

Series stoch_k(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n) {
  const Series hn = roll_max(high, n);
  const Series ln = roll_min(low, n);
  return roll_mean(raw_stoch(close, hn, ln), 3);
}

Series wpr(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n) {
  const Series hn = roll_max(high, n);
  const Series ln = roll_min(low, n);
  Series out(close.size());
  for (std::size_t t = 0; t < out.size(); ++t) {
    const double rng = hn[t] - ln[t];
    out[t] = rng == 0.0 ? kNaN : -100.0 * (hn[t] - close[t]) / rng;
  }
  return out;
}

Series stochrsi(std::span<const double> x, Period rsi_p, Period stoch_p, Period smooth) {
  Series r = rsi(x, rsi_p);
  for (double& v : r)
    if (std::isnan(v)) v = 50.0;
  const Series hi = roll_max(r, stoch_p);
  const Series lo = roll_min(r, stoch_p);
  return roll_mean(raw_stoch(r, hi, lo), smooth);
}

Series mean_abs_dev(std::span<const double> x, Period n) {
  const std::size_t len = x.size();
  Series out(len, kNaN);
  if (n < 1 || static_cast<std::size_t>(n) > len) return out;
  const std::size_t w = static_cast<std::size_t>(n);
  // Bars since the last NaN, to skip windows that hold one.
  std::size_t clean = 0;
  std::vector<double> dev(w);
  for (std::size_t t = 0; t < len; ++t) {
    clean = std::isnan(x[t]) ? 0 : clean + 1;
    if (t + 1 < w || clean < w) continue;
    const std::span<const double> row = x.subspan(t + 1 - w, w);
    const double m = py::np_mean(row);
    for (std::size_t j = 0; j < w; ++j) dev[j] = std::fabs(row[j] - m);
    out[t] = py::np_mean(dev);
  }
  return out;
}

Series cci(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n) {
  const std::size_t len = close.size();
  Series tp(len);
  for (std::size_t t = 0; t < len; ++t) tp[t] = (high[t] + low[t] + close[t]) / 3.0;
  const Series mean = sma(tp, n);
  const Series mad = mean_abs_dev(tp, n);
  Series out(len);
  for (std::size_t t = 0; t < len; ++t) out[t] = div_nz(tp[t] - mean[t], 0.015 * mad[t], kNaN);
  return out;
}

}  // namespace quarnet::factory::indicators::kernels

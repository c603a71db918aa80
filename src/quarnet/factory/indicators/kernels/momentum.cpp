#include "quarnet/factory/indicators/kernels/momentum.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <initializer_list>
#include <string>
#include <limits>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::indicators::kernels {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Element-wise max(v, 0) that keeps NaN.
inline double pos_part(double v) { return 0.0 > v ? 0.0 : v; }

// c ? a : b without a branch (the choice is data-dependent and would be mispredicted half the time).
inline double pick(bool c, double a, double b) {
  const std::uint64_t m = -static_cast<std::uint64_t>(c);
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & m) | (std::bit_cast<std::uint64_t>(b) & ~m));
}

}  // namespace

Series rsi(std::span<const double> close, Period n) {
  const std::size_t len = close.size();
  require_bars(len);
  // Wilder averages (rma) of the gains and of the losses, fed side by side bar by bar (the two
  // recurrences then run in parallel). Changes start with the first bar compared with itself (0, or
  // NaN when the first close is missing).
  Ewm up = Ewm::wilder(static_cast<double>(n)), dn = Ewm::wilder(static_cast<double>(n));
  Series out(len);
  for (std::size_t t = 0; t < len; ++t) {
    const double d = close[t] - close[t == 0 ? 0 : t - 1];
    const double u = up.step(pos_part(1.0 * d));
    const double l = dn.step(pos_part(-1.0 * d));
    const double rs = l > 0.0 ? u / l : kInf;
    double v = 100.0 - 100.0 / (1.0 + rs);
    if (u <= 0.0 && l <= 0.0) v = 50.0;
    out[t] = v;
  }
  return out;
}

Series macd_hist(std::span<const double> close, Period fast) {
  const Period slow = std::max<Period>(2 * fast, fast + 2);
  const Period sig = std::max<Period>(py::floordiv(fast, Period{2}), 3);
  // ema(fast) - ema(slow), less its own ema(sig): the three averages fed bar by bar in one pass.
  Ewm ef = Ewm::span(static_cast<double>(fast)), es = Ewm::span(static_cast<double>(slow));
  Ewm signal = Ewm::span(static_cast<double>(sig));
  Series out(close.size());
  for (std::size_t t = 0; t < out.size(); ++t) {
    const double m = ef.step(close[t]) - es.step(close[t]);
    out[t] = m - signal.step(m);
  }
  return out;
}

Series demarker(std::span<const double> high, std::span<const double> low, Period n) {
  require_length(high.size(), {low.size()});
  const std::size_t len = high.size();
  require_bars(len);
  Series de_max(len), de_min(len);
  for (std::size_t t = 0; t < len; ++t) {
    const double ph = t == 0 ? high[0] : high[t - 1];
    const double pl = t == 0 ? low[0] : low[t - 1];
    de_max[t] = pick(high[t] > ph, high[t] - ph, 0.0);
    de_min[t] = pick(low[t] < pl, pl - low[t], 0.0);
  }
  const Series a = sma(de_max, n);
  const Series b = sma(de_min, n);
  Series& out = de_max;  // reused for the result
  for (std::size_t t = 0; t < len; ++t) {
    const double tot = a[t] + b[t];
    out[t] = pick(tot > 0.0, a[t] / tot, kNaN);
  }
  return std::move(out);
}

Series mfi(std::span<const double> high, std::span<const double> low, std::span<const double> close,
           std::span<const double> volume, Period n) {
  require_length(close.size(), {high.size(), low.size(), volume.size()});
  const std::size_t len = close.size();
  require_bars(len);
  Series pos_flow(len), neg_flow(len);
  double prev = (high[0] + low[0] + close[0]) / 3.0;
  for (std::size_t t = 0; t < len; ++t) {
    const double tp = (high[t] + low[t] + close[t]) / 3.0;
    const double raw = tp * volume[t];
    pos_flow[t] = pick(tp > prev, raw, 0.0);
    neg_flow[t] = pick(tp < prev, raw, 0.0);
    prev = tp;
  }
  const Series pos = rsum(pos_flow, n);
  const Series neg = rsum(neg_flow, n);
  Series& out = pos_flow;  // reused for the result
  for (std::size_t t = 0; t < len; ++t) {
    const double ratio = pick(neg[t] > 0.0, pos[t] / neg[t], kInf);
    out[t] = 100.0 - 100.0 / (1.0 + ratio);
  }
  return std::move(out);
}

Series roc(std::span<const double> x, Period n) {
  const std::size_t len = x.size();
  Series out(len, kNaN);
  if (n < 0) return out;
  const std::size_t k = static_cast<std::size_t>(n);
  for (std::size_t t = k; t < len; ++t) {
    const double prev = x[t - k];
    if (std::fabs(prev) > kTiny) out[t] = 100.0 * (x[t] - prev) / prev;
  }
  return out;
}

}  // namespace quarnet::factory::indicators::kernels

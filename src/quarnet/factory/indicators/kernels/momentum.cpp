#include "quarnet/factory/indicators/kernels/momentum.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string>
#include <limits>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "quarnet/factory/indicators/kernels/lanes.hpp"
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
  // Changes with the first bar compared with itself (0, or NaN when the first close is missing).
  // One work array holds the gains, then the losses, then the result, so that few bar arrays are
  // alive at once.
  Series work = buffers::take(len);  // every bar is written below
  auto fill = [&](double sign) {
    work[0] = pos_part(sign * (close[0] - close[0]));
    for (std::size_t t = 1; t < len; ++t) work[t] = pos_part(sign * (close[t] - close[t - 1]));
  };
  fill(1.0);
  Series up = rma(work, static_cast<double>(n));
  fill(-1.0);
  Series dn = rma(work, static_cast<double>(n));
  Series& out = work;
  std::size_t t = 0;
#if defined(__SSE2__)
  // Two bars at a time; every quotient is formed and then chosen by mask, which gives the same
  // values as the guarded form (a NaN average fails both tests).
  const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), hundred = _mm_set1_pd(100.0);
  const __m128d inf = _mm_set1_pd(kInf), fifty = _mm_set1_pd(50.0);
  for (; t + 2 <= len; t += 2) {
    const __m128d u = _mm_loadu_pd(up.data() + t), d = _mm_loadu_pd(dn.data() + t);
    const __m128d has_loss = _mm_cmpgt_pd(d, zero);
    const __m128d rs = _mm_or_pd(_mm_and_pd(has_loss, _mm_div_pd(u, d)), _mm_andnot_pd(has_loss, inf));
    const __m128d v = _mm_sub_pd(hundred, _mm_div_pd(hundred, _mm_add_pd(one, rs)));
    const __m128d flat = _mm_and_pd(_mm_cmple_pd(u, zero), _mm_cmple_pd(d, zero));
    _mm_storeu_pd(out.data() + t, _mm_or_pd(_mm_and_pd(flat, fifty), _mm_andnot_pd(flat, v)));
  }
#endif
  for (; t < len; ++t) {
    const double rs = dn[t] > 0.0 ? up[t] / dn[t] : kInf;
    double v = 100.0 - 100.0 / (1.0 + rs);
    if (up[t] <= 0.0 && dn[t] <= 0.0) v = 50.0;
    out[t] = v;
  }
  buffers::give_back(std::move(up));
  buffers::give_back(std::move(dn));
  return std::move(out);
}

Series macd_hist(std::span<const double> close, Period fast) {
  const Period slow = std::max<Period>(2 * fast, fast + 2);
  const Period sig = std::max<Period>(py::floordiv(fast, Period{2}), 3);
  // ema(fast) - ema(slow), less its own ema(sig): the three averages fed bar by bar in one pass.
  Ewm ef = Ewm::span(static_cast<double>(fast)), es = Ewm::span(static_cast<double>(slow));
  Ewm signal = Ewm::span(static_cast<double>(sig));
  Series out = buffers::take(close.size());  // every bar is written below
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

namespace {

// MFI's positive and negative money flows: the typical price times the volume on the bars where the
// typical price rose, and where it fell (0 elsewhere).
std::array<Series, 2> money_flows(std::span<const double> high, std::span<const double> low,
                                  std::span<const double> close, std::span<const double> volume) {
  const std::size_t len = close.size();
  std::array<Series, 2> flows{Series(len), Series(len)};
  double prev = (high[0] + low[0] + close[0]) / 3.0;
  for (std::size_t t = 0; t < len; ++t) {
    const double tp = (high[t] + low[t] + close[t]) / 3.0;
    const double raw = tp * volume[t];
    flows[0][t] = pick(tp > prev, raw, 0.0);
    flows[1][t] = pick(tp < prev, raw, 0.0);
    prev = tp;
  }
  return flows;
}

// The index from the flows' window sums, into out.
void money_flow_index(const Series& pos, const Series& neg, Series& out) {
  for (std::size_t t = 0; t < out.size(); ++t) {
    const double ratio = pick(neg[t] > 0.0, pos[t] / neg[t], kInf);
    out[t] = 100.0 - 100.0 / (1.0 + ratio);
  }
}

}  // namespace

Series mfi(std::span<const double> high, std::span<const double> low, std::span<const double> close,
           std::span<const double> volume, Period n) {
  require_length(close.size(), {high.size(), low.size(), volume.size()});
  require_bars(close.size());
  auto flows = money_flows(high, low, close, volume);
  const auto [pos, neg] = rsum_pair(flows[0], flows[1], n);
  Series& out = flows[0];  // reused for the result
  money_flow_index(pos, neg, out);
  return std::move(out);
}

std::vector<Series> mfi_periods(std::span<const double> high, std::span<const double> low,
                                std::span<const double> close, std::span<const double> volume,
                                std::span<const Period> ns, int width) {
  require_length(close.size(), {high.size(), low.size(), volume.size()});
  require_bars(close.size());
  const auto flows = money_flows(high, low, close, volume);
  std::vector<lanes::SumSeries> group;
  for (Period n : ns) {
    group.push_back({flows[0], n});
    group.push_back({flows[1], n});
  }
  auto sums = lanes::rsum(group, width);
  std::vector<Series> out;
  for (std::size_t k = 0; k < ns.size(); ++k) {
    money_flow_index(sums[2 * k], sums[2 * k + 1], sums[2 * k]);  // each bar read before it is written
    buffers::give_back(std::move(sums[2 * k + 1]));
    out.push_back(std::move(sums[2 * k]));
  }
  return out;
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

#include "quarnet/factory/indicators/kernels/rangepos.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <cstdint>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "quarnet/factory/indicators/kernels/lanes.hpp"
#include "quarnet/factory/indicators/kernels/momentum.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {
namespace {


// Raw stochastic 100 * (v - lo) / (hi - lo), NaN where the range is exactly 0, written over hi.
Series raw_stoch(std::span<const double> v, Series hi, const Series& lo) {
  for (std::size_t t = 0; t < v.size(); ++t) {
    const double rng = hi[t] - lo[t];
    hi[t] = rng == 0.0 ? kNaN : 100.0 * (v[t] - lo[t]) / rng;
  }
  return hi;
}

}  // namespace

Series stoch_k(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n) {
  require_length(close.size(), {high.size(), low.size()});
  return roll_mean(raw_stoch(close, roll_max(high, n), roll_min(low, n)), 3);
}

std::vector<Series> stoch_k_periods(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close, std::span<const Period> ns, int width) {
  require_length(close.size(), {high.size(), low.size()});
  std::vector<Series> raw;
  std::vector<lanes::SumSeries> group;
  for (Period n : ns) raw.push_back(raw_stoch(close, roll_max(high, n), roll_min(low, n)));
  for (const Series& r : raw) group.push_back({r, 3});
  auto out = lanes::roll_mean(group, width);
  for (Series& r : raw) buffers::give_back(std::move(r));
  return out;
}

Series wpr(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n) {
  require_length(close.size(), {high.size(), low.size()});
  Series hn = roll_max(high, n);
  const Series ln = roll_min(low, n);
  for (std::size_t t = 0; t < hn.size(); ++t) {
    const double rng = hn[t] - ln[t];
    hn[t] = rng == 0.0 ? kNaN : -100.0 * (hn[t] - close[t]) / rng;
  }
  return hn;
}

Series stochrsi(std::span<const double> x, Period rsi_p, Period stoch_p, Period smooth) {
  const Series r = rsi(x, rsi_p);
  return roll_mean(stochrsi_raw(r, stoch_p), smooth);
}

Series stochrsi_raw(std::span<const double> rsi_values, Period stoch_p) {
  Series r(rsi_values.begin(), rsi_values.end());
  for (double& v : r)
    if (std::isnan(v)) v = 50.0;
  const Series lo = roll_min(r, stoch_p);
  return raw_stoch(r, roll_max(r, stoch_p), lo);
}

namespace {

// Short windows: each window's mean and mean deviation taken from the window itself, as numpy does.
// A window of equal values deviates by exactly 0 (its rounded mean may differ from the value by an
// ulp, which would otherwise leave a tiny deviation and an absurd CCI on a flat stretch).
// What each bar's window is: 0 not measured (it holds a NaN or is not full), 1 all equal, 2 measured.
std::vector<std::uint8_t> mad_kinds(std::span<const double> x, std::size_t w) {
  std::vector<std::uint8_t> kind(x.size(), 0);
  std::size_t clean = 0;  // bars since the last NaN
  std::size_t same = 0;   // length of the run of equal values ending at the bar
  for (std::size_t t = 0; t < x.size(); ++t) {
    clean = std::isnan(x[t]) ? 0 : clean + 1;
    same = (t > 0 && x[t] == x[t - 1]) ? same + 1 : 1;
    if (clean >= w) kind[t] = same >= w ? 1 : 2;
  }
  return kind;
}

void mad_one(std::span<const double> x, std::size_t w, std::size_t t, std::vector<double>& dev, Series& out) {
  const std::span<const double> row = x.subspan(t + 1 - w, w);
  const double m = py::np_mean(row);
  for (std::size_t j = 0; j < w; ++j) dev[j] = std::fabs(row[j] - m);
  out[t] = py::np_mean(dev);
}

void mad_direct(std::span<const double> x, std::size_t w, Series& out) {
  const auto kind = mad_kinds(x, w);
  std::vector<double> dev(w);
  for (std::size_t t = 0; t < x.size(); ++t) {
    if (kind[t] == 1) out[t] = 0.0;
    if (kind[t] == 2) mad_one(x, w, t, dev, out);
  }
}

#if defined(__x86_64__)
// np.mean of four windows of w <= 128 values side by side, window k in lane k: `at(e)` gives the
// e-th value of each. Each lane adds what np_sum adds for its window alone, in the same order (the
// eight partial sums of a leaf, their fixed tree, the values past the last block of eight, then the
// reduction's start at 0.0), so its mean has the same bits.
template <class At>
__attribute__((target("avx2"))) __m256d mean4(const At& at, std::size_t w) {
  __m256d res;
  if (w < 8) {
    res = _mm256_setzero_pd();
    for (std::size_t e = 0; e < w; ++e) res = _mm256_add_pd(res, at(e));
  } else {
    __m256d r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = at(j);
    std::size_t i;
    for (i = 8; i < w - (w % 8); i += 8)
      for (std::size_t j = 0; j < 8; ++j) r[j] = _mm256_add_pd(r[j], at(i + j));
    res = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(r[0], r[1]), _mm256_add_pd(r[2], r[3])),
                        _mm256_add_pd(_mm256_add_pd(r[4], r[5]), _mm256_add_pd(r[6], r[7])));
    for (; i < w; ++i) res = _mm256_add_pd(res, at(i));
  }
  res = _mm256_add_pd(_mm256_setzero_pd(), res);
  return _mm256_div_pd(res, _mm256_set1_pd(static_cast<double>(w)));
}

// The e-th value of four windows one bar apart, and its distance from each window's mean.
struct Values4 {
  const double* row;
  __attribute__((target("avx2"))) __m256d operator()(std::size_t e) const { return _mm256_loadu_pd(row + e); }
};
struct Deviations4 {
  const double* row;
  __m256d mean, sign;
  __attribute__((target("avx2"))) __m256d operator()(std::size_t e) const {
    return _mm256_andnot_pd(sign, _mm256_sub_pd(_mm256_loadu_pd(row + e), mean));
  }
};

// mad_direct four bars at a time: the windows of bars t .. t + 3 in the four lanes (a lane whose
// window is not measured is computed and thrown away).
__attribute__((target("avx2"))) void mad_direct_avx2(std::span<const double> x, std::size_t w, Series& out) {
  const auto kind = mad_kinds(x, w);
  const std::size_t len = x.size();
  std::vector<double> dev(w);
  const __m256d sign = _mm256_set1_pd(-0.0);
  std::size_t t = w - 1;
  for (; t + 4 <= len; t += 4) {
    if ((kind[t] | kind[t + 1] | kind[t + 2] | kind[t + 3]) < 2) {
      for (std::size_t k = 0; k < 4; ++k)
        if (kind[t + k] == 1) out[t + k] = 0.0;
      continue;
    }
    const double* row = x.data() + (t + 1 - w);
    const __m256d m = mean4(Values4{row}, w);
    const __m256d d = mean4(Deviations4{row, m, sign}, w);
    alignas(32) double lane[4];
    _mm256_store_pd(lane, d);
    for (std::size_t k = 0; k < 4; ++k) {
      if (kind[t + k] == 1) out[t + k] = 0.0;
      if (kind[t + k] == 2) out[t + k] = lane[k];
    }
  }
  for (; t < len; ++t) {
    if (kind[t] == 1) out[t] = 0.0;
    if (kind[t] == 2) mad_one(x, w, t, dev, out);
  }
}
#endif

// Long windows, O(L log L) whatever w is: with the window's values held by rank in Fenwick trees of
// counts and sums, sum |v - m| = (S - 2 * S_le) + m * (2 * c_le - w), where c_le and S_le count and
// sum the values not above the mean m. Sums are kept in extended precision; a window whose values
// are all equal gives exactly 0.
void mad_fenwick(std::span<const double> x, std::size_t w, Series& out) {
  const std::size_t len = x.size();
  std::vector<double> uniq;
  uniq.reserve(len);
  for (double v : x)
    if (!std::isnan(v)) uniq.push_back(v);
  std::sort(uniq.begin(), uniq.end());
  uniq.erase(std::unique(uniq.begin(), uniq.end()), uniq.end());
  const std::size_t u = uniq.size();
  std::vector<std::uint32_t> rank(len, 0);
  for (std::size_t t = 0; t < len; ++t)
    if (!std::isnan(x[t]))
      rank[t] = static_cast<std::uint32_t>(std::lower_bound(uniq.begin(), uniq.end(), x[t]) - uniq.begin());
  std::vector<std::int32_t> cnt(u + 1, 0);
  std::vector<long double> sum(u + 1, 0.0L);
  auto add = [&](std::size_t t, int sign) {
    const long double v = static_cast<long double>(x[t]) * sign;
    for (std::size_t i = rank[t] + 1; i <= u; i += i & (~i + 1)) {
      cnt[i] += sign;
      sum[i] += v;
    }
  };
  std::size_t nan_in_window = 0;
  long double total = 0.0L;
  std::vector<std::size_t> distinct(u, 0);  // copies of each rank in the window
  std::size_t kinds = 0;                      // distinct values in the window
  const long double wl = static_cast<long double>(w);
  for (std::size_t t = 0; t < len; ++t) {
    if (std::isnan(x[t])) {
      ++nan_in_window;
    } else {
      add(t, 1);
      total += x[t];
      if (distinct[rank[t]]++ == 0) ++kinds;
    }
    if (t >= w) {
      const std::size_t o = t - w;
      if (std::isnan(x[o])) {
        --nan_in_window;
      } else {
        add(o, -1);
        total -= x[o];
        if (--distinct[rank[o]] == 0) --kinds;
      }
    }
    if (t + 1 < w || nan_in_window > 0) continue;
    if (kinds == 1) {
      out[t] = 0.0;
      continue;
    }
    const long double m = total / wl;
    // Values not above m: ranks below the first unique value greater than m.
    const std::size_t r = static_cast<std::size_t>(
        std::upper_bound(uniq.begin(), uniq.end(), m, [](long double a, double b) { return a < b; }) - uniq.begin());
    std::int64_t c_le = 0;
    long double s_le = 0.0L;
    for (std::size_t i = r; i > 0; i -= i & (~i + 1)) {
      c_le += cnt[i];
      s_le += sum[i];
    }
    const long double dev = (total - 2 * s_le) + m * static_cast<long double>(2 * c_le - static_cast<std::int64_t>(w));
    out[t] = static_cast<double>(dev / wl);
  }
}

}  // namespace

Series mean_abs_dev(std::span<const double> x, Period n) {
  const std::size_t len = x.size();
  Series out(len, kNaN);
  if (n < 1 || static_cast<std::size_t>(n) > len) return out;
  const std::size_t w = static_cast<std::size_t>(n);
  if (w <= 128) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
      mad_direct_avx2(x, w, out);
      return out;
    }
#endif
    mad_direct(x, w, out);
  }
  else
    mad_fenwick(x, w, out);
  return out;
}

Series cci(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n) {
  require_length(close.size(), {high.size(), low.size()});
  const std::size_t len = close.size();
  Series tp(len);
  for (std::size_t t = 0; t < len; ++t) tp[t] = (high[t] + low[t] + close[t]) / 3.0;
  const Series mean = sma(tp, n);
  const Series mad = mean_abs_dev(tp, n);
  for (std::size_t t = 0; t < len; ++t) tp[t] = div_nz(tp[t] - mean[t], 0.015 * mad[t], kNaN);
  return tp;
}

}  // namespace quarnet::factory::indicators::kernels

#include "quarnet/factory/indicators/kernels/primitives.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {

Period to_int(double v) {
  if (std::isnan(v)) throw py::ValueError("cannot convert float NaN to integer");
  if (std::isinf(v)) throw py::OverflowError("cannot convert float infinity to integer");
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  const double t = std::trunc(v);
  if (t >= kLimit) return static_cast<Period>(kLimit);
  if (t <= -kLimit) return -static_cast<Period>(kLimit);
  return static_cast<Period>(t);
}

void require_length(std::size_t n, std::initializer_list<std::size_t> sizes) {
  for (std::size_t s : sizes)
    if (s != n)
      throw py::ValueError("operands could not be broadcast together with shapes (" + std::to_string(n) + ",) (" +
                           std::to_string(s) + ",) ");
}

void require_bars(std::size_t n) {
  if (n == 0) throw std::out_of_range("index 0 is out of bounds for axis 0 with size 0");
}

Series to_series(const Mask& m) {
  Series out(m.size());
  for (std::size_t i = 0; i < m.size(); ++i) out[i] = m[i] ? 1.0 : 0.0;
  return out;
}

// ---- window tools ---------------------------------------------------------------------------

std::optional<WindowView> win(std::span<const double> x, Period n) {
  if (n < 1 || static_cast<std::uint64_t>(n) > x.size()) return std::nullopt;
  return WindowView{x, static_cast<std::size_t>(n)};
}

Series nan_like(std::span<const double> x) { return nan_like(x.size()); }
Series nan_like(std::size_t length) {
  Series out = buffers::take(length);
  std::fill(out.begin(), out.end(), kNaN);
  return out;
}

Series pad(std::span<const double> v, Period n) {
  const std::size_t lead = n > 1 ? static_cast<std::size_t>(n - 1) : 0;
  Series out(lead + v.size(), kNaN);
  std::copy(v.begin(), v.end(), out.begin() + static_cast<std::ptrdiff_t>(lead));
  return out;
}

// ---- exponential averages -------------------------------------------------------------------
namespace {

// pandas' ewm mean with adjust=False, ignore_na=False, min_periods 1, from the centre of mass.
// Infinite values count as missing, as pandas reads them in its windows.
// The function starts on a 64-byte boundary so that its hot loop (no gaps, denominator 1) sits at the
// same place within a 64-byte block in every program, whatever is linked before it. Where a link put
// that loop at the very start of a block, the same instructions ran about 1.2 times slower on AMD EPYC
// (EMA, SMMA, BULLS, BEARS and FORCE all go through here); with this alignment it starts 32 bytes into
// one.
[[gnu::aligned(64)]] Series ewm_mean(std::span<const double> x, double com) {
  const std::size_t L = x.size();
  Series out = buffers::take(L);  // every bar is written below
  if (L == 0) return out;
  const double alpha = 1.0 / (1.0 + com);
  const double f = 1.0 - alpha;
  const double new_wt = alpha;

  double weighted = std::isfinite(x[0]) ? x[0] : kNaN;
  std::int64_t nobs = weighted == weighted ? 1 : 0;
  out[0] = nobs >= 1 ? weighted : kNaN;
  double old_wt = 1.0;
  std::size_t i = 1;
  // Leading missing values.
  for (; i < L && nobs == 0; ++i) {
    const double cur = x[i];
    if (std::isfinite(cur)) {
      weighted = cur;
      nobs = 1;
    }
    out[i] = nobs >= 1 ? weighted : kNaN;
  }
  bool gaps = false;
  for (std::size_t j = i; j < L; ++j)
    if (!std::isfinite(x[j])) {
      gaps = true;
      break;
    }
  if (!gaps && weighted == weighted) {
    // Every later value is present: the carried weight is always (1 - alpha) when used.
    const double denom = f + new_wt;
    if (denom == 1.0) {
      for (; i < L; ++i) {
        const double cur = x[i];
        if (weighted != cur) weighted = f * weighted + new_wt * cur;
        out[i] = weighted;
      }
    } else {
      for (; i < L; ++i) {
        const double cur = x[i];
        if (weighted != cur) weighted = (f * weighted + new_wt * cur) / denom;
        out[i] = weighted;
      }
    }
    return out;
  }
  for (; i < L; ++i) {
    const double cur = x[i];
    const bool obs = std::isfinite(cur);
    nobs += obs ? 1 : 0;
    if (weighted == weighted) {
      old_wt *= f;
      if (obs) {
        if (weighted != cur) {
          weighted = old_wt * weighted + new_wt * cur;
          weighted /= (old_wt + new_wt);
        }
        old_wt = 1.0;
      }
    } else if (obs) {
      weighted = cur;
    }
    out[i] = nobs >= 1 ? weighted : kNaN;
  }
  return out;
}

}  // namespace

double span_com(double n) {
  if (!(n >= 1.0)) throw py::ValueError("span must satisfy: span >= 1");
  return (n - 1.0) / 2.0;
}

// Wilder's alpha 1/n taken, as pandas takes an alpha, to a centre of mass and back.
double wilder_com(double n) {
  if (n == 0.0) throw py::ZeroDivisionError("float division by zero");
  const double alpha = 1.0 / n;
  if (!(alpha > 0.0 && alpha <= 1.0)) throw py::ValueError("alpha must satisfy: 0 < alpha <= 1");
  return (1.0 - alpha) / alpha;
}

Series ema(std::span<const double> x, double n) { return ewm_mean(x, span_com(n)); }

Series rma(std::span<const double> x, double n) { return ewm_mean(x, wilder_com(n)); }

Ewm Ewm::span(double n) { return Ewm(span_com(n)); }
Ewm Ewm::wilder(double n) { return Ewm(wilder_com(n)); }

Series dema(std::span<const double> x, double n) {
  Ewm e1 = Ewm::span(n), e2 = Ewm::span(n);
  Series out = buffers::take(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double a = e1.step(x[i]);
    const double b = e2.step(a);
    out[i] = 2.0 * a - b;
  }
  return out;
}

Series tema(std::span<const double> x, double n) {
  Ewm e1 = Ewm::span(n), e2 = Ewm::span(n), e3 = Ewm::span(n);
  Series out = buffers::take(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double a = e1.step(x[i]);
    const double b = e2.step(a);
    const double c = e3.step(b);
    out[i] = 3.0 * a - 3.0 * b + c;
  }
  return out;
}

// ---- pandas rolling windows (fixed window n, min_periods n) ---------------------------------
// Infinite values count as missing, as pandas reads them in its rolling windows: a window holding one
// is NaN and the windows after it are plain sums again (an infinity inside a running sum would leave
// NaN behind for the rest of the series).
namespace {

// The fixed-window walk of pandas' rolling aggregations: while the window start has not moved (the
// first bars) the window is rebuilt from its start, afterwards the values that left it are removed
// and the new one added. Acc holds the running state: reset(first value of the window), add(v),
// remove(v); value(acc) turns it into the bar's result.
template <class Acc, class Value>
inline Series walk_window(std::span<const double> v, std::size_t n, Value value) {
  const std::size_t N = v.size();
  Series out = buffers::take(N);  // every bar is written below
  Acc acc;
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t s = i + 1 >= n ? i + 1 - n : 0;
    if (i == 0 || s >= i) {
      acc.reset(v[s]);
      for (std::size_t j = s; j <= i; ++j) acc.add(v[j]);
    } else {
      const std::size_t s_prev = i >= n ? i - n : 0;
      for (std::size_t j = s_prev; j < s; ++j) acc.remove(v[j]);
      acc.add(v[i]);
    }
    out[i] = value(acc);
  }
  return out;
}

// Kahan-compensated running sum of the finite values in the window, as pandas' roll_sum and
// roll_mean keep it: count, run of equal values and (for the mean) the count of negative values.
template <bool kCountNegatives>
struct KahanWindowSum {
  double comp_add = 0, comp_rem = 0, sum_x = 0, prev_value = 0;
  std::int64_t nobs = 0, neg_ct = 0, same = 0;

  void reset(double first) {
    comp_add = comp_rem = sum_x = 0;
    nobs = neg_ct = 0;
    prev_value = first;
    same = 0;
  }
  void add(double val) {
    if (std::isfinite(val)) {
      ++nobs;
      const double y = val - comp_add;
      const double t = sum_x + y;
      comp_add = t - sum_x - y;
      sum_x = t;
      if constexpr (kCountNegatives) {
        if (std::signbit(val)) ++neg_ct;
      }
      if (val == prev_value) ++same;
      else same = 1;
      prev_value = val;
    }
  }
  void remove(double val) {
    if (std::isfinite(val)) {
      --nobs;
      const double y = -val - comp_rem;
      const double t = sum_x + y;
      comp_rem = t - sum_x - y;
      sum_x = t;
      if constexpr (kCountNegatives) {
        if (std::signbit(val)) --neg_ct;
      }
    }
  }
};

Series pd_rolling_mean(std::span<const double> v, std::size_t n) {
  const auto minp = static_cast<std::int64_t>(n);
  return walk_window<KahanWindowSum<true>>(v, n, [minp](const KahanWindowSum<true>& a) {
    double result;
    if (a.nobs >= minp && a.nobs > 0) {
      result = a.sum_x / static_cast<double>(a.nobs);
      if (a.same >= a.nobs) result = a.prev_value;
      else if (a.neg_ct == 0 && result < 0) result = 0;
      else if (a.neg_ct == a.nobs && result > 0) result = 0;
    } else {
      result = kNaN;
    }
    return result;
  });
}

// rolling_sum's walk when every value is finite and n >= 2: the same additions and removals in the
// same order (nothing is skipped, the count is min(i + 1, n)), without its tests. Each step is a chain
// of dependent additions through the compensations, so the time goes in waiting on them; two sums
// stepped in one loop (rsum_pair) overlap their chains.
struct FiniteWindowSum {
  double comp_add = 0, comp_rem = 0, sum_x = 0, prev_value = 0;
  std::int64_t same = 0;

  inline double step(const double* v, std::size_t i, std::size_t n) {
    if (i >= n) {
      const double y = -v[i - n] - comp_rem;
      const double t = sum_x + y;
      comp_rem = t - sum_x - y;
      sum_x = t;
    }
    const double val = v[i];
    const double y = val - comp_add;
    const double t = sum_x + y;
    comp_add = t - sum_x - y;
    sum_x = t;
    same = val == prev_value ? same + 1 : 1;
    prev_value = val;
    // A full window of equal values gives value * n, as pandas does.
    const double whole = static_cast<std::int64_t>(n) <= same ? prev_value * static_cast<double>(n) : sum_x;
    return i + 1 >= n ? whole : kNaN;
  }
};

Series rolling_sum(std::span<const double> v, std::size_t n) {
  const auto minp = static_cast<std::int64_t>(n);
  return walk_window<KahanWindowSum<false>>(v, n, [minp](const KahanWindowSum<false>& a) {
    if (a.nobs == 0 && minp == 0) return 0.0;
    if (a.nobs >= minp) return a.same >= a.nobs ? a.prev_value * static_cast<double>(a.nobs) : a.sum_x;
    return kNaN;
  });
}

// Welford's online variance with Kahan-compensated mean, as pandas' roll_var; ddof 0.
struct WelfordWindow {
  double mean_x = 0, ssqdm_x = 0, nobs = 0, comp_add = 0, comp_rem = 0, prev_value = 0;
  std::int64_t same = 0;

  void reset(double first) {
    prev_value = first;
    same = 0;
    mean_x = ssqdm_x = nobs = comp_add = comp_rem = 0;
  }
  void add(double val) {
    if (!std::isfinite(val)) return;
    nobs = nobs + 1;
    if (val == prev_value) ++same;
    else same = 1;
    prev_value = val;
    const double prev_mean = mean_x - comp_add;
    const double y = val - comp_add;
    const double t = y - mean_x;
    comp_add = t + mean_x - y;
    const double delta = t;
    if (nobs != 0) mean_x = mean_x + delta / nobs;
    else mean_x = 0;
    ssqdm_x = ssqdm_x + (val - prev_mean) * (val - mean_x);
  }
  void remove(double val) {
    if (std::isfinite(val)) {
      nobs = nobs - 1;
      if (nobs != 0) {
        const double prev_mean = mean_x - comp_rem;
        const double y = val - comp_rem;
        const double t = y - mean_x;
        comp_rem = t + mean_x - y;
        const double delta = t;
        mean_x = mean_x - delta / nobs;
        ssqdm_x = ssqdm_x - (val - prev_mean) * (val - mean_x);
      } else {
        mean_x = 0;
        ssqdm_x = 0;
      }
    }
  }
};

// The rolling variance above, then the square root with negative variances read as 0.
inline double std0_of(const WelfordWindow& a, double minp) {
  double var;
  if (a.nobs >= minp && a.nobs > 0) {
    if (a.nobs == 1 || static_cast<double>(a.same) >= a.nobs) var = 0;
    else var = a.ssqdm_x / a.nobs;
  } else {
    var = kNaN;
  }
  return var < 0 ? 0.0 : std::sqrt(var);
}

Series rolling_std0(std::span<const double> v, std::size_t n) {
  const double minp = static_cast<double>(std::max<std::size_t>(n, 1));
  return walk_window<WelfordWindow>(v, n, [minp](const WelfordWindow& a) { return std0_of(a, minp); });
}

bool finite(double v) { return std::isfinite(v); }

}  // namespace

// Blocks of values tested without a branch per value (x - x is 0 exactly for a finite x, NaN for an
// infinity or a NaN), stopping at the first block that holds one that is not finite.
bool all_finite(std::span<const double> v) {
  constexpr std::size_t kBlock = 64;
  std::size_t i = 0;
  for (; i + kBlock <= v.size(); i += kBlock) {
    bool ok = true;
    for (std::size_t j = i; j < i + kBlock; ++j) ok &= (v[j] - v[j]) == 0.0;
    if (!ok) return false;
  }
  for (; i < v.size(); ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

Series sma(std::span<const double> x, Period n) {
  const std::size_t L = x.size();
  if (n <= 1) {
    Series copy = buffers::take(L);
    std::copy(x.begin(), x.end(), copy.begin());
    return copy;
  }
  std::size_t k = 0;
  while (k < L && !finite(x[k])) ++k;
  if (k == L) return nan_like(L);
  const std::size_t N = static_cast<std::size_t>(n);
  if (static_cast<std::uint64_t>(n) > L - k) return nan_like(L);  // no window of n values: both ways all NaN
  // NaN before the first window's end; every later bar is written below.
  Series out = buffers::take(L);
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(k + N - 1), kNaN);
  // Running sum from bar k in bar order, differences n apart: out[j] = (S[j] - S[j-n]) / n, the sums
  // of the last n bars kept in a ring. Any later value that is not finite switches to the rolling mean.
  std::vector<double> ring(N);
  const double dn = static_cast<double>(n);
  double s = 0.0;
  std::size_t r = 0;
  for (std::size_t j = k; j < L; ++j) {
    const double v = x[j];
    if (!finite(v)) {
      buffers::give_back(std::move(out));
      return pd_rolling_mean(x, N);
    }
    s += v;
    const std::size_t idx = j - k;
    if (idx + 1 == N) out[j] = s / dn;
    else if (idx >= N) out[j] = (s - ring[r]) / dn;
    ring[r] = s;
    r = r + 1 == N ? 0 : r + 1;
  }
  return out;
}

Series roll_mean(std::span<const double> x, Period n) {
  if (n < 1) return nan_like(x);
  return pd_rolling_mean(x, static_cast<std::size_t>(n));
}

Series rsum(std::span<const double> a, Period n) {
  if (n < 1) return nan_like(a);
  return rolling_sum(a, static_cast<std::size_t>(n));
}

std::array<Series, 2> rsum_pair(std::span<const double> a, std::span<const double> b, Period n) {
  require_length(a.size(), {b.size()});
  if (n < 2 || !all_finite(a) || !all_finite(b)) return {rsum(a, n), rsum(b, n)};
  const std::size_t N = a.size(), w = static_cast<std::size_t>(n);
  std::array<Series, 2> out{buffers::take(N), buffers::take(N)};  // every bar is written below
  if (N == 0) return out;
  FiniteWindowSum sa, sb;  // each starts as the walk's reset on the first bar
  sa.prev_value = a[0];
  sb.prev_value = b[0];
  double* oa = out[0].data();
  double* ob = out[1].data();
  for (std::size_t i = 0; i < N; ++i) {
    oa[i] = sa.step(a.data(), i, w);
    ob[i] = sb.step(b.data(), i, w);
  }
  return out;
}

Series stddev(std::span<const double> x, Period n) {
  if (n < 1) return nan_like(x);
  return rolling_std0(x, static_cast<std::size_t>(n));
}

std::array<Series, 2> sma_stddev(std::span<const double> x, Period n) {
  const std::size_t L = x.size();
  if (n < 2 || static_cast<std::uint64_t>(n) > L || !all_finite(x)) return {sma(x, n), stddev(x, n)};
  const std::size_t N = static_cast<std::size_t>(n);
  std::array<Series, 2> out{buffers::take(L), buffers::take(L)};  // every bar is written below
  double* const mean = out[0].data();
  double* const sd = out[1].data();
  std::fill(mean, mean + (N - 1), kNaN);
  // sma's running sum and its ring of the last n sums (every value is finite, from bar 0)...
  std::vector<double> ring(N);
  const double dn = static_cast<double>(n);
  double s = 0.0;
  std::size_t r = 0;
  // ...beside rolling_std0's walk: a full window loses its oldest value before taking the new one.
  WelfordWindow acc;
  const double minp = static_cast<double>(N);
  for (std::size_t i = 0; i < L; ++i) {
    const double v = x[i];
    s += v;
    if (i + 1 == N) mean[i] = s / dn;
    else if (i >= N) mean[i] = (s - ring[r]) / dn;
    ring[r] = s;
    r = r + 1 == N ? 0 : r + 1;
    if (i == 0) {
      acc.reset(v);
    } else if (i >= N) {
      acc.remove(x[i - N]);
    }
    acc.add(v);
    sd[i] = std0_of(acc, minp);
  }
  return out;
}

// ---- rolling extremes -----------------------------------------------------------------------
namespace {

// van Herk / Gil-Werman: the window starting at bar s (in the block of n bars beginning at b) is the
// suffix of that block from s joined with the prefix of the next block up to s + n - 1, so its extreme
// is pick(suffix[s], prefix[s + n - 1]): a constant number of branch-free steps per bar whatever n is,
// with one block of suffixes kept. A NaN poisons suffix and prefix values, but only those read by
// windows that contain it; those windows are set to NaN at the end.
template <bool kMax>
inline double pick(double a, double b) {
  return kMax ? (b > a ? b : a) : (b < a ? b : a);
}

// Blocks go through both passes kGroup at a time, their chains of picks stepped side by side: each
// block's picks are the same, in the same order, as when it goes alone, but the processor overlaps
// the independent chains instead of waiting on one.
inline constexpr std::size_t kGroup = 4;

template <bool kMax>
void sliding_extreme(std::span<const double> x, std::size_t n, std::span<double> out) {
  const std::size_t L = x.size();
  if (L < n) {
    std::fill(out.begin(), out.end(), kNaN);
    return;
  }
  if (n == 1) {
    std::copy(x.begin(), x.end(), out.begin());
    return;
  }
  const double* xs = x.data();
  double* os = out.data();
  const std::size_t whole = L / n;          // blocks [b, b + n) inside x
  const std::size_t last_start = L - n + 1;  // window starts s < last_start
  std::vector<double> suf(kGroup * n);
  // Whether x holds a NaN, found on the way: every bar of a whole block is read by its suffix pass,
  // the bars after the last whole block are checked apart.
  bool any_nan = false;
  // The suffixes of block b into sf (n values); the window that is the whole block.
  auto suffixes = [&](std::size_t b, double* sf) {
    double acc = xs[b + n - 1];
    sf[n - 1] = acc;
    bool nan_here = acc != acc;
    for (std::size_t j = n - 1; j-- > 0;) {
      const double v = xs[b + j];
      nan_here |= v != v;
      sf[j] = acc = pick<kMax>(acc, v);
    }
    any_nan |= nan_here;
    os[b + n - 1] = sf[0];
  };
  // The windows starting inside block b (after b): prefixes of the next block joined with sf.
  auto prefixes = [&](std::size_t b, const double* sf) {
    const std::size_t e = b + n, stop = std::min(e, last_start);
    if (b + 1 >= stop) return;
    double acc = xs[e];
    os[e] = pick<kMax>(sf[1], acc);
    for (std::size_t s = b + 2; s < stop; ++s) {
      acc = pick<kMax>(acc, xs[s + n - 1]);
      os[s + n - 1] = pick<kMax>(sf[s - b], acc);
    }
  };
  std::size_t blk = 0;
  // Groups of kGroup blocks whose windows all start inside a block and end inside the next one.
  for (; blk + kGroup <= whole && (blk + kGroup) * n + n - 1 <= L; blk += kGroup) {
    const std::size_t b0 = blk * n;
    double acc[kGroup];
    bool nan_here = false;
    for (std::size_t q = 0; q < kGroup; ++q) {
      acc[q] = xs[b0 + q * n + n - 1];
      suf[q * n + n - 1] = acc[q];
      nan_here |= acc[q] != acc[q];
    }
    for (std::size_t j = n - 1; j-- > 0;) {
      for (std::size_t q = 0; q < kGroup; ++q) {
        const double v = xs[b0 + q * n + j];
        nan_here |= v != v;
        suf[q * n + j] = acc[q] = pick<kMax>(acc[q], v);
      }
    }
    any_nan |= nan_here;
    for (std::size_t q = 0; q < kGroup; ++q) {
      os[b0 + q * n + n - 1] = suf[q * n];
      acc[q] = xs[b0 + (q + 1) * n];
      os[b0 + (q + 1) * n] = pick<kMax>(suf[q * n + 1], acc[q]);
    }
    for (std::size_t d = 2; d < n; ++d) {
      for (std::size_t q = 0; q < kGroup; ++q) {
        const std::size_t e = b0 + (q + 1) * n;
        acc[q] = pick<kMax>(acc[q], xs[e + d - 1]);
        os[e + d - 1] = pick<kMax>(suf[q * n + d], acc[q]);
      }
    }
  }
  for (; blk < whole; ++blk) {
    suffixes(blk * n, suf.data());
    prefixes(blk * n, suf.data());
  }
  for (std::size_t i = whole * n; i < L; ++i) any_nan |= x[i] != x[i];
  // NaN during the warm-up and for every window holding a NaN.
  if (!any_nan) {
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n - 1), kNaN);
    return;
  }
  std::size_t next_ok = n - 1;
  for (std::size_t i = 0; i < L; ++i) {
    if (x[i] != x[i]) next_ok = i + n;
    if (i < next_ok) out[i] = kNaN;
  }
}

template <bool kMax>
Series roll_extreme(std::span<const double> x, Period n) {
  const auto v = win(x, n);
  if (!v) return nan_like(x);
  Series out = buffers::take(x.size());  // sliding_extreme writes every bar
  sliding_extreme<kMax>(x, v->n, out);
  return out;
}

}  // namespace

void sliding_max(std::span<const double> x, std::size_t n, std::span<double> out) {
  sliding_extreme<true>(x, n, out);
}
void sliding_min(std::span<const double> x, std::size_t n, std::span<double> out) {
  sliding_extreme<false>(x, n, out);
}

Series roll_max(std::span<const double> x, Period n) { return roll_extreme<true>(x, n); }
Series roll_min(std::span<const double> x, Period n) { return roll_extreme<false>(x, n); }

Series mom(std::span<const double> x, Period n) {
  const std::size_t L = x.size();
  if (n < 0 || static_cast<std::uint64_t>(n) >= L) return nan_like(L);
  const std::size_t N = static_cast<std::size_t>(n);
  Series out = buffers::take(L);
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(N), kNaN);
  for (std::size_t i = N; i < L; ++i) out[i] = x[i] - x[i - N];
  return out;
}

// ---- weighted and Hull averages -------------------------------------------------------------

namespace {

// The weighted average of windows of N values of x written into out (x.size() values, NaN where not
// defined). Requires 1 <= N <= x.size(); out may not overlap x.
void wma_into(std::span<const double> x, std::size_t N, double* out) {
  const std::size_t L = x.size();
  const double dn = static_cast<double>(N);
  const double wsum = dn * (dn + 1.0) / 2.0;
  std::fill(out, out + L, kNaN);
  // Weighted sum W and plain sum S of the window, updated as W' = W - S + n*x[i], S' = S - x[i-n] + x[i];
  // recomputed from the window's values after a NaN and every n bars so rounding cannot drift.
  std::size_t next_ok = N - 1;
  for (std::size_t j = 0; j + 1 < N; ++j)
    if (x[j] != x[j]) next_ok = j + N;
  bool fresh = true;
  std::size_t since = 0;
  double W = 0.0, S = 0.0;
  for (std::size_t i = N - 1; i < L; ++i) {
    if (x[i] != x[i]) {
      next_ok = i + N;
      fresh = true;
      continue;
    }
    if (i < next_ok) continue;
    // An infinite value leaving the window would leave inf - inf behind in the running sums.
    if (fresh || since >= N || (i >= N && !std::isfinite(x[i - N]))) {
      W = 0.0;
      S = 0.0;
      const double* w = x.data() + (i + 1 - N);
      for (std::size_t k = 0; k < N; ++k) {
        W += static_cast<double>(k + 1) * w[k];
        S += w[k];
      }
      fresh = false;
      since = 0;
    } else {
      W = W - S + dn * x[i];
      S = S - x[i - N] + x[i];
      ++since;
    }
    out[i] = W / wsum;
  }
}

}  // namespace

Series wma(std::span<const double> x, Period n) {
  const auto v = win(x, n);
  if (!v) return nan_like(x);
  Series out = buffers::take(x.size());  // wma_into writes every bar
  wma_into(x, v->n, out.data());
  return out;
}

Series hma(std::span<const double> x, Period n) {
  const std::size_t L = x.size();
  Series out(L, kNaN);
  if (n < 0) return out;
  const Period half = std::max<Period>(n / 2, 1);
  const Period root = std::max<Period>(static_cast<Period>(std::sqrt(static_cast<double>(n))), 1);
  Series raw = wma(x, half);
  {
    const Series b = wma(x, n);
    for (std::size_t i = 0; i < L; ++i) raw[i] = 2.0 * raw[i] - b[i];
  }
  // The defined raw values, in bar order, packed at the front of raw.
  std::size_t first = L, count = 0;
  for (std::size_t i = 0; i < L; ++i) {
    const double r = raw[i];
    if (r == r) {
      if (first == L) first = i;
      raw[count++] = r;
    }
  }
  if (static_cast<Period>(count) < root) return out;
  wma_into(std::span<const double>(raw.data(), count), static_cast<std::size_t>(root), out.data() + first);
  return out;
}

}  // namespace quarnet::factory::indicators::kernels

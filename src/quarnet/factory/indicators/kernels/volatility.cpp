#include "quarnet/factory/indicators/kernels/volatility.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {

namespace {

// np.maximum: the larger value, NaN when either is NaN.
inline double nan_max(double a, double b) { return (a != a || b != b) ? kNaN : (a >= b ? a : b); }

}  // namespace

Series true_range(std::span<const double> high, std::span<const double> low, std::span<const double> close) {
  const std::size_t L = high.size();
  require_bars(close.size());
  require_length(L, {low.size(), close.size()});
  Series tr = buffers::take(L);  // every bar is written below
  for (std::size_t i = 0; i < L; ++i) {
    const double pc = i == 0 ? close[0] : close[i - 1];
    const double h = high[i], l = low[i];
    tr[i] = nan_max(nan_max(h - l, std::fabs(h - pc)), std::fabs(l - pc));
  }
  return tr;
}

namespace {

// Reads the period as atr does: max(1, trunc(n)).
double atr_period(double n) { return static_cast<double>(std::max<Period>(1, to_int(n))); }

// sums[i] = the running sum of the true range of bars 1..i (bar 0's counted as 0), sums[0] = 0.
void true_range_sums(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                     double* sums) {
  double s = 0.0;
  sums[0] = 0.0;
  for (std::size_t i = 1; i < high.size(); ++i) {
    const double pc = close[i - 1];
    const double h = high[i], l = low[i];
    s += nan_max(nan_max(h - l, std::fabs(h - pc)), std::fabs(l - pc));
    sums[i] = s;
  }
}

}  // namespace

Series atr(std::span<const double> high, std::span<const double> low, std::span<const double> close, double n) {
  // The true range (which reads bar 0's close) comes before the period's conversion.
  require_bars(close.size());
  const double t = atr_period(n);
  const std::size_t L = high.size();
  require_length(L, {low.size(), close.size()});
  if (!(t < static_cast<double>(L))) return nan_like(L);  // L <= n
  const auto N = static_cast<std::size_t>(t);
  Series out = buffers::take(L);  // every bar is written below
  // out[i] first holds the running sum; the window means are then differences N apart, taken from
  // the last bar down so that the sums still needed are not yet overwritten.
  true_range_sums(high, low, close, out.data());
  const double dn = static_cast<double>(N);
  for (std::size_t i = L - 1; i >= N; --i) out[i] = (out[i] - out[i - N]) / dn;
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(N), kNaN);
  return out;
}

std::vector<Series> atr_periods(std::span<const double> high, std::span<const double> low,
                                std::span<const double> close, std::span<const double> periods) {
  require_bars(close.size());
  std::vector<double> t;
  for (double n : periods) t.push_back(atr_period(n));
  const std::size_t L = high.size();
  require_length(L, {low.size(), close.size()});
  std::vector<Series> out;
  out.reserve(t.size());
  buffers::Scratch sums(L);
  bool summed = false;
  for (double p : t) {
    if (!(p < static_cast<double>(L))) {
      out.push_back(nan_like(L));
      continue;
    }
    if (!summed) true_range_sums(high, low, close, sums.data());
    summed = true;
    const auto N = static_cast<std::size_t>(p);
    const double dn = static_cast<double>(N);
    Series a = buffers::take(L);  // every bar is written below
    std::fill(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(N), kNaN);
    const double* s = sums.data();
    for (std::size_t i = N; i < L; ++i) a[i] = (s[i] - s[i - N]) / dn;
    out.push_back(std::move(a));
  }
  return out;
}

Series atr_wilder(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                  double n) {
  // rma of the true range, fed bar by bar.
  const std::size_t L = high.size();
  require_bars(close.size());
  require_length(L, {low.size(), close.size()});
  Ewm avg = Ewm::wilder(n);
  Series out = buffers::take(L);  // every bar is written below
  for (std::size_t i = 0; i < L; ++i) {
    const double pc = i == 0 ? close[0] : close[i - 1];
    const double h = high[i], l = low[i];
    out[i] = avg.step(nan_max(nan_max(h - l, std::fabs(h - pc)), std::fabs(l - pc)));
  }
  return out;
}

// ---- range by time of day -------------------------------------------------------------------
namespace {

struct SlotQueue {
  std::size_t offset = 0;  // start of this slot's ring in the shared storage
  std::size_t cap = 0;
  std::size_t size = 0;
  std::size_t head = 0;  // oldest value
  std::size_t nans = 0;
  std::size_t evicted = 0;
  double sum = 0.0, comp = 0.0;  // Neumaier-compensated sum of the non-NaN values
};

inline void neumaier_add(double& sum, double& comp, double v) {
  const double t = sum + v;
  if (std::fabs(sum) >= std::fabs(v)) comp += (sum - t) + v;
  else comp += (v - t) + sum;
  sum = t;
}

}  // namespace

Series vol_by_hour(std::span<const double> rng, std::span<const double> slot, Period window) {
  const std::size_t L = rng.size();
  require_length(L, {slot.size()});
  Series out(L, kNaN);
  // A slot's queue is made on its first bar, so a negative bound fails only once there is a bar.
  if (L == 0) return out;
  if (window < 0) throw py::ValueError("maxlen must be non-negative");
  // Slot keys as integers, mapped to dense ids. A truncated double is a whole number, and two slots
  // share a key exactly when their truncations are equal, so the truncated values themselves serve as
  // keys, however large (-0.0 read as 0).
  const auto key = [&](std::size_t i) { return std::trunc(slot[i]) + 0.0; };
  double kmin = 0, kmax = 0;
  for (std::size_t i = 0; i < L; ++i) {
    to_int(slot[i]);  // NaN and infinities fail as in int()
    const double kv = key(i);
    if (i == 0 || kv < kmin) kmin = kv;
    if (i == 0 || kv > kmax) kmax = kv;
  }
  if (window < 10) return out;  // no history ever reaches ten values
  std::vector<std::uint32_t> id(L);
  std::size_t nslots = 0;
  if (kmax - kmin < 4194304.0) {  // 2^22: a direct table (the difference is exact in that range)
    std::vector<std::uint32_t> table(static_cast<std::size_t>(kmax - kmin) + 1, UINT32_MAX);
    for (std::size_t i = 0; i < L; ++i) {
      auto& t = table[static_cast<std::size_t>(key(i) - kmin)];
      if (t == UINT32_MAX) t = static_cast<std::uint32_t>(nslots++);
      id[i] = t;
    }
  } else {
    std::unordered_map<double, std::uint32_t> map;
    map.reserve(1024);
    for (std::size_t i = 0; i < L; ++i) {
      auto [it, fresh] = map.try_emplace(key(i), static_cast<std::uint32_t>(nslots));
      if (fresh) ++nslots;
      id[i] = it->second;
    }
  }
  std::vector<SlotQueue> q(nslots);
  for (std::size_t i = 0; i < L; ++i) ++q[id[i]].cap;  // occurrences first
  const auto w = static_cast<std::uint64_t>(window);
  std::size_t total = 0;
  for (auto& s : q) {
    s.cap = static_cast<std::size_t>(std::min<std::uint64_t>(s.cap, w));
    s.offset = total;
    total += s.cap;
  }
  std::vector<double> store(total);
  for (std::size_t i = 0; i < L; ++i) {
    SlotQueue& s = q[id[i]];
    double* ring = store.data() + s.offset;
    if (s.size >= 10 && s.nans == 0) {
      const double base = (s.sum + s.comp) / static_cast<double>(s.size);
      if (base > 0.0) out[i] = rng[i] / base;
    }
    const double v = rng[i];
    if (s.size == s.cap) {  // drop the oldest
      const double old = ring[s.head];
      if (old != old) --s.nans;
      else neumaier_add(s.sum, s.comp, -old);
      s.head = s.head + 1 == s.cap ? 0 : s.head + 1;
      --s.size;
      if (++s.evicted >= s.cap) {  // re-sum now and then so the running sum cannot drift
        s.evicted = 0;
        s.sum = s.comp = 0.0;
        for (std::size_t k = 0, j = s.head; k < s.size; ++k, j = j + 1 == s.cap ? 0 : j + 1)
          if (ring[j] == ring[j]) neumaier_add(s.sum, s.comp, ring[j]);
      }
    }
    std::size_t tail = s.head + s.size;
    if (tail >= s.cap) tail -= s.cap;
    ring[tail] = v;
    ++s.size;
    if (v != v) ++s.nans;
    else neumaier_add(s.sum, s.comp, v);
  }
  return out;
}

// ---- volatility regime ----------------------------------------------------------------------
namespace {

// Number of values of w[0..n) that are <= cur (NaN never counts).
__attribute__((target_clones("avx2", "default"))) std::int64_t count_le(const double* w, std::size_t n,
                                                                         double cur) {
  std::int64_t cnt = 0;
  for (std::size_t j = 0; j < n; ++j) cnt += w[j] <= cur ? 1 : 0;
  return cnt;
}

}  // namespace

Series volregime(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                 double atr_period, Period lookback) {
  const Series a = atr(high, low, close, atr_period);
  return volregime_of(a, lookback);
}

Series volregime_of(std::span<const double> a, Period lookback) {
  const auto v = win(a, lookback);
  if (!v) return nan_like(a);
  const std::size_t L = a.size();
  const std::size_t N = v->n;
  Series out(L, kNaN);
  const double dl = static_cast<double>(lookback);
  for (std::size_t i = N - 1; i < L; ++i) {
    const double cur = a[i];
    const std::int64_t cnt = count_le(a.data() + (i + 1 - N), N, cur);
    out[i] = 100.0 * static_cast<double>(cnt) / dl;
  }
  return out;
}

// ---- Hurst estimate -------------------------------------------------------------------------
namespace {

// Over k = 1..n: max and min of p[k-1] - k*m, and the sum of (y[k-1] - m)^2.
typedef double v4d __attribute__((vector_size(32)));

__attribute__((target_clones("avx2", "default"))) void window_stats(const double* p, const double* y,
                                                                     const double* kk, std::size_t n, double m,
                                                                     double& mx, double& mn, double& ss) {
  std::size_t k = 0;
  mx = -HUGE_VAL;
  mn = HUGE_VAL;
  ss = 0.0;
  if (n >= 4) {
    const v4d vm = {m, m, m, m};
    v4d hi = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    v4d lo = {HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
    v4d sq = {0, 0, 0, 0};
    for (; k + 4 <= n; k += 4) {
      v4d pv, kv, yv;
      std::memcpy(&pv, p + k, sizeof pv);
      std::memcpy(&kv, kk + k, sizeof kv);
      std::memcpy(&yv, y + k, sizeof yv);
      const v4d t = pv - kv * vm;
      hi = t > hi ? t : hi;
      lo = t < lo ? t : lo;
      const v4d d = yv - vm;
      sq += d * d;
    }
    for (int j = 0; j < 4; ++j) {
      mx = std::max(mx, hi[j]);
      mn = std::min(mn, lo[j]);
    }
    ss = (sq[0] + sq[1]) + (sq[2] + sq[3]);
  }
  for (; k < n; ++k) {
    const double t = p[k] - kk[k] * m;
    mx = std::max(mx, t);
    mn = std::min(mn, t);
    const double d = y[k] - m;
    ss += d * d;
  }
}

}  // namespace

Series hurst(std::span<const double> x, Period n) {
  const auto v = win(x, n);
  if (!v) return nan_like(x);
  const std::size_t L = x.size();
  const std::size_t N = v->n;
  Series out(L, kNaN);
  if (N < 2) return out;  // one value: no range
  const double dn = static_cast<double>(N);
  const double half_inv_lnn = 0.5 / std::log(dn);
  // Windows holding a NaN, and flat windows (N equal values in a row), give NaN.
  std::vector<std::uint8_t> skip(L, 0);
  {
    std::size_t next_ok = N - 1, run = 0;
    for (std::size_t i = 0; i < L; ++i) {
      const double xv = x[i];
      if (xv != xv) next_ok = i + N;
      run = (i > 0 && xv == x[i - 1]) ? run + 1 : 1;
      skip[i] = (i < next_ok || run >= N) ? 1 : 0;
    }
  }
  std::vector<double> kk(N);
  for (std::size_t k = 0; k < N; ++k) kk[k] = static_cast<double>(k + 1);
  // Windows are taken in small blocks; inside a block the values are shifted by an anchor taken
  // from the block and summed into local prefix sums, so the running sums of deviations keep their
  // precision: cum_k = P[s+k] - P[s] - k*m, the constant P[s] dropping out of the range.
  constexpr std::size_t kBlock = 64;
  std::vector<double> P(kBlock + N), Y(kBlock + N);
  for (std::size_t i0 = N - 1; i0 < L; i0 += kBlock) {
    const std::size_t i1 = std::min(L, i0 + kBlock);
    const std::size_t s0 = i0 + 1 - N;
    const std::size_t span = i1 - s0;
    double c = x[s0 + span / 2];
    if (c != c) c = 0.0;
    P[0] = 0.0;
    for (std::size_t j = 0; j < span; ++j) {
      const double xv = x[s0 + j];
      const double y = xv == xv ? xv - c : 0.0;
      Y[j] = y;
      P[j + 1] = P[j] + y;
    }
    for (std::size_t i = i0; i < i1; ++i) {
      if (skip[i]) continue;
      const std::size_t a = i + 1 - N - s0;
      const double m = (P[a + N] - P[a]) / dn;
      double mx, mn, ss;
      window_stats(P.data() + a + 1, Y.data() + a, kk.data(), N, m, mx, mn, ss);
      // ln(R/S)/ln(n) with S^2 = ss/n, as ln(R^2 n / ss) / (2 ln n): no square root, one division.
      const double R = mx - mn;
      if (R > 0.0 && ss > 0.0) out[i] = std::log(R * R * dn / ss) * half_inv_lnn;
    }
  }
  return out;
}

}  // namespace quarnet::factory::indicators::kernels

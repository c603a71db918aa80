#include "quarnet/factory/indicators/kernels/lanes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

namespace quarnet::factory::indicators::kernels::lanes {

namespace {

// GCC's vector types: element-wise arithmetic and comparisons (a true lane is all ones), and `?:`
// selecting lane by lane. Nothing here fuses a multiply into an add (the build turns contraction off
// and no fused form is asked for), so each lane rounds exactly as the scalar code does.
using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));

template <class V>
constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(double));

template <class V>
[[gnu::always_inline]] inline V splat(double x) {
  V v;
  for (int j = 0; j < kLanes<V>; ++j) v[j] = x;
  return v;
}

// Ewm::step in every lane: a value that is not finite counts as missing; before the first present
// value the mean is NaN; a missing value decays the carried weight; dividing by exactly 1 is skipped
// (x / 1 is x, so selecting the quotient only where the divisor differs from 1 keeps the bits).
template <class V>
struct VEwm {
  V alpha, f, w, old;

  [[gnu::always_inline]] inline V step(V cur) {
    const V zero = splat<V>(0.0), one = splat<V>(1.0);
    const auto present = (cur - cur) == zero;  // false for NaN and infinities
    cur = present ? cur : splat<V>(kNaN);
    const auto has = w == w;
    const V ow = has ? old * f : old;
    const auto update = has & present & (w != cur);
    const V t = ow * w + alpha * cur;
    const V d = ow + alpha;
    const V q = t / d;
    const V moved = (d != one) ? q : t;
    w = update ? moved : ((~has & present) ? cur : w);
    old = (has & present) ? one : ow;
    return w;
  }
};

template <class V>
[[gnu::always_inline]] inline VEwm<V> vewm(const double* com) {
  VEwm<V> e;
  for (int j = 0; j < kLanes<V>; ++j) {
    // As Ewm's constructor: alpha = 1 / (1 + com), f = 1 - alpha.
    e.alpha[j] = 1.0 / (1.0 + com[j]);
    e.f[j] = 1.0 - e.alpha[j];
  }
  e.w = splat<V>(kNaN);
  e.old = splat<V>(1.0);
  return e;
}

template <class V>
[[gnu::always_inline]] inline V gather(const double* const* x, std::size_t i) {
  V v;
  for (int j = 0; j < kLanes<V>; ++j) v[j] = x[j][i];
  return v;
}

template <class V>
[[gnu::always_inline]] inline void scatter(double* const* out, std::size_t i, V v) {
  for (int j = 0; j < kLanes<V>; ++j)
    if (out[j]) out[j][i] = v[j];
}

// One pass: lanes j < kLanes<V> read x[j] with centre of mass com[j] and write out[j] (nullptr: a
// spare lane).
template <class V>
[[gnu::always_inline]] inline void ewm_pass(const double* const* x, const double* com, double* const* out,
                                            std::size_t n, int depth) {
  VEwm<V> e1 = vewm<V>(com), e2 = e1, e3 = e1;
  const V two = splat<V>(2.0), three = splat<V>(3.0);
  for (std::size_t i = 0; i < n; ++i) {
    const V a = e1.step(gather<V>(x, i));
    if (depth == 1) {
      scatter<V>(out, i, a);
    } else if (depth == 2) {
      const V b = e2.step(a);
      scatter<V>(out, i, two * a - b);
    } else {
      const V b = e2.step(a);
      const V c = e3.step(b);
      scatter<V>(out, i, three * a - three * b + c);
    }
  }
}

struct MacdPass {
  const double* x[4];
  double fast[4], slow[4], sig[4];
  double* out[3][4];  // macd, signal, hist
};

// MACD: the difference of the two means, its signal mean and their difference. PPO (kPpo): the
// difference over the slow mean in percent (NaN where |slow| <= 1e-12), its signal mean fed 0 for a
// NaN line, and their difference.
template <class V, bool kPpo>
[[gnu::always_inline]] inline void macd_pass(const MacdPass& p, std::size_t n) {
  VEwm<V> ef = vewm<V>(p.fast), es = vewm<V>(p.slow), eg = vewm<V>(p.sig);
  const V nan = splat<V>(kNaN), zero = splat<V>(0.0), hundred = splat<V>(100.0);
  const V tiny = splat<V>(kTiny), minus_tiny = splat<V>(-kTiny);
  for (std::size_t i = 0; i < n; ++i) {
    const V s = gather<V>(p.x, i);
    V line, signal;
    if constexpr (kPpo) {
      const V f = ef.step(s), sl = es.step(s);
      const V q = (f - sl) / sl;
      line = hundred * (((sl > tiny) | (sl < minus_tiny)) ? q : nan);  // |sl| > 1e-12, false for NaN
      signal = eg.step(line == line ? line : zero);
    } else {
      line = ef.step(s) - es.step(s);
      signal = eg.step(line);
    }
    scatter<V>(p.out[0], i, line);
    scatter<V>(p.out[1], i, signal);
    scatter<V>(p.out[2], i, line - signal);
  }
}

// Each lane's window n[j] as a double in dn (exact: no window reaches 2^53 bars); the least of them.
template <class V>
[[gnu::always_inline]] inline std::size_t windows_of(const std::size_t* n, V& dn) {
  std::size_t least = n[0];
  for (int j = 0; j < kLanes<V>; ++j) {
    dn[j] = static_cast<double>(n[j]);
    least = std::min(least, n[j]);
  }
  return least;
}

// The value leaving each lane's window at bar i, x[j][i - n[j]], in the lanes whose window is full
// (0 in the others).
template <class V>
[[gnu::always_inline]] inline V leaving(const double* const* x, const std::size_t* n, std::size_t i) {
  V old = splat<V>(0.0);
  for (int j = 0; j < kLanes<V>; ++j)
    if (i >= n[j]) old[j] = x[j][i - n[j]];
  return old;
}

struct WindowPass {
  const double* x[4];
  std::size_t n[4];
  double* sums[4];  // the running sums S[i] of bars 0..i (a scratch of the series' length)
  double* mean[4];  // nullptr: not written
  double* sd[4];
};

// sma's running sum (the mean of the first window S[n-1]/n, then (S[i] - S[i-n])/n) beside the
// Welford window of pandas' roll_var (the oldest value removed from a full window before the new one
// is added, then the square root of the variance, 0 for a window of equal values and where rounding
// makes it negative), both over a series finite throughout, from bar 0. Each lane has its own window:
// its removals and warm-up are selected lane by lane.
template <class V, bool kMean, bool kSd>
[[gnu::always_inline]] inline void window_pass(const WindowPass& p, std::size_t len) {
  constexpr int W = kLanes<V>;
  V dn;
  const std::size_t least = windows_of<V>(p.n, dn);
  const V zero = splat<V>(0.0), one = splat<V>(1.0), nan = splat<V>(kNaN);
  V s = zero;
  // WelfordWindow's state after reset(x[0]).
  V mean_x = zero, ssq = zero, nobs = zero, comp_add = zero, comp_rem = zero, same = zero;
  V prev = gather<V>(p.x, 0);
  for (std::size_t i = 0; i < len; ++i) {
    const V v = gather<V>(p.x, i);
    const V at = splat<V>(static_cast<double>(i));  // exact: no series reaches 2^53 bars
    const auto full = at >= dn;                   // i >= n: a window has passed
    if constexpr (kMean) {
      s = s + v;
      V back = zero;
      for (int j = 0; j < W; ++j) {
        p.sums[j][i] = s[j];
        if (i >= p.n[j]) back[j] = p.sums[j][i - p.n[j]];
      }
      const V m = full ? (s - back) / dn : ((at + one == dn) ? s / dn : nan);
      scatter<V>(p.mean, i, m);
    }
    if constexpr (kSd) {
      if (i >= least) {
        const V old = leaving<V>(p.x, p.n, i);
        // remove(old): the count stays above 0, as n >= 2.
        const V count = nobs - one;
        const V prev_mean = mean_x - comp_rem;
        const V y = old - comp_rem;
        const V t = y - mean_x;
        const V comp = t + mean_x - y;
        const V moved = mean_x - t / count;
        const V sq = ssq - (old - prev_mean) * (old - moved);
        nobs = full ? count : nobs;
        comp_rem = full ? comp : comp_rem;
        mean_x = full ? moved : mean_x;
        ssq = full ? sq : ssq;
      }
      // add(v)
      nobs = nobs + one;
      same = (v == prev) ? same + one : one;
      prev = v;
      const V prev_mean = mean_x - comp_add;
      const V y = v - comp_add;
      const V t = y - mean_x;
      comp_add = t + mean_x - y;
      mean_x = mean_x + t / nobs;
      ssq = ssq + (v - prev_mean) * (v - mean_x);
      // std0_of with the minimum count n.
      V var = ((nobs == one) | (same >= nobs)) ? zero : ssq / nobs;
      var = nobs >= dn ? var : nan;
      // The variance; its square root is taken over the whole line after the pass (roots below).
      scatter<V>(p.sd, i, var < zero ? zero : var);
    }
  }
}

template <class V>
[[gnu::always_inline]] inline void window_kinds(const WindowPass& p, std::size_t len, bool mean, bool sd) {
  if (mean && sd) window_pass<V, true, true>(p, len);
  else if (mean) window_pass<V, true, false>(p, len);
  else window_pass<V, false, true>(p, len);
}
// x[i] = sqrt(x[i]) over a line, a vector of them at a time: the square root is correctly rounded in
// every lane as std::sqrt is, and a NaN stays that NaN.
[[gnu::always_inline]] inline V2 root(V2 v) { return __builtin_ia32_sqrtpd(v); }
__attribute__((target("avx2"))) V4 root(V4 v) { return __builtin_ia32_sqrtpd256(v); }
template <class V>
[[gnu::always_inline]] inline void roots(double* x, std::size_t n) {
  std::size_t i = 0;
  for (; i + kLanes<V> <= n; i += kLanes<V>) {
    V v;
    std::memcpy(&v, x + i, sizeof v);
    v = root(v);
    std::memcpy(x + i, &v, sizeof v);
  }
  for (; i < n; ++i) x[i] = std::sqrt(x[i]);
}

void window_pass2(const WindowPass& p, std::size_t len, bool mean, bool sd) {
  window_kinds<V2>(p, len, mean, sd);
  for (double* line : p.sd)
    if (sd && line) roots<V2>(line, len);
}
__attribute__((target("avx2"))) void window_pass4(const WindowPass& p, std::size_t len, bool mean, bool sd) {
  window_kinds<V4>(p, len, mean, sd);
  for (double* line : p.sd)
    if (sd && line) roots<V4>(line, len);
}

struct SumPass {
  const double* x[4];
  std::size_t n[4];
  double* out[4];  // nullptr: a spare lane
};

// FiniteWindowSum::step in every lane: the oldest value's removal (from bar n on, selected lane by
// lane), the new value's addition, each through its compensation, and a full window of equal values
// read as value * n.
template <class V>
[[gnu::always_inline]] inline void sum_pass(const SumPass& p, std::size_t len) {
  V dn;
  const std::size_t least = windows_of<V>(p.n, dn);
  const V zero = splat<V>(0.0), one = splat<V>(1.0), nan = splat<V>(kNaN);
  V comp_add = zero, comp_rem = zero, sum = zero, same = zero;
  V prev = gather<V>(p.x, 0);
  for (std::size_t i = 0; i < len; ++i) {
    const V at = splat<V>(static_cast<double>(i));  // exact: no series reaches 2^53 bars
    if (i >= least) {
      const V old = leaving<V>(p.x, p.n, i);
      const auto full = at >= dn;
      const V y = -old - comp_rem;
      const V t = sum + y;
      comp_rem = full ? t - sum - y : comp_rem;
      sum = full ? t : sum;
    }
    const V val = gather<V>(p.x, i);
    const V y = val - comp_add;
    const V t = sum + y;
    comp_add = t - sum - y;
    sum = t;
    same = val == prev ? same + one : one;
    prev = val;
    const V whole = dn <= same ? prev * dn : sum;
    scatter<V>(p.out, i, at + one >= dn ? whole : nan);
  }
}

void sum_pass2(const SumPass& p, std::size_t len) { sum_pass<V2>(p, len); }
__attribute__((target("avx2"))) void sum_pass4(const SumPass& p, std::size_t len) { sum_pass<V4>(p, len); }

template <class V>
struct IntLanes;
template <>
struct IntLanes<V2> {
  using type = long __attribute__((vector_size(16)));
};
template <>
struct IntLanes<V4> {
  using type = long __attribute__((vector_size(32)));
};

// KahanWindowSum<true> walked as pd_rolling_mean walks it (n >= 2: reset on bar 0, then the oldest
// value removed from a full window before the new one is added), each add and remove applied only in
// the lanes whose value is finite, and the mean read as pandas reads it.
template <class V>
[[gnu::always_inline]] inline void mean_pass(const SumPass& p, std::size_t len) {
  using VI = typename IntLanes<V>::type;  // a value's bits: its sign bit is the sign of the integer
  V dn;
  const std::size_t least = windows_of<V>(p.n, dn);
  const V zero = splat<V>(0.0), one = splat<V>(1.0), nan = splat<V>(kNaN);
  const VI none{};
  V comp_add = zero, comp_rem = zero, sum = zero, nobs = zero, neg = zero, same = zero;
  V prev = gather<V>(p.x, 0);
  for (std::size_t i = 0; i < len; ++i) {
    const V at = splat<V>(static_cast<double>(i));  // exact: no series reaches 2^53 bars
    if (i >= least) {
      const V old = leaving<V>(p.x, p.n, i);
      const auto go = (at >= dn) & ((old - old) == zero);  // a full window losing a finite value
      const V y = -old - comp_rem;
      const V t = sum + y;
      nobs = go ? nobs - one : nobs;
      comp_rem = go ? t - sum - y : comp_rem;
      sum = go ? t : sum;
      neg = (go & ((VI)old < none)) ? neg - one : neg;
    }
    const V val = gather<V>(p.x, i);
    const auto go = (val - val) == zero;
    const V y = val - comp_add;
    const V t = sum + y;
    nobs = go ? nobs + one : nobs;
    comp_add = go ? t - sum - y : comp_add;
    sum = go ? t : sum;
    neg = (go & ((VI)val < none)) ? neg + one : neg;
    same = go ? (val == prev ? same + one : one) : same;
    prev = go ? val : prev;
    V mean = sum / nobs;
    mean = same >= nobs ? prev : (((neg == zero) & (mean < zero)) | ((neg == nobs) & (mean > zero))) ? zero : mean;
    scatter<V>(p.out, i, (nobs >= dn) & (nobs > zero) ? mean : nan);
  }
}

void mean_pass2(const SumPass& p, std::size_t len) { mean_pass<V2>(p, len); }
__attribute__((target("avx2"))) void mean_pass4(const SumPass& p, std::size_t len) { mean_pass<V4>(p, len); }

void ewm_pass2(const double* const* x, const double* com, double* const* out, std::size_t n, int depth) {
  ewm_pass<V2>(x, com, out, n, depth);
}
__attribute__((target("avx2"))) void ewm_pass4(const double* const* x, const double* com, double* const* out,
                                               std::size_t n, int depth) {
  ewm_pass<V4>(x, com, out, n, depth);
}
void macd_pass2(const MacdPass& p, std::size_t n, bool ppo) {
  if (ppo) macd_pass<V2, true>(p, n);
  else macd_pass<V2, false>(p, n);
}
__attribute__((target("avx2"))) void macd_pass4(const MacdPass& p, std::size_t n, bool ppo) {
  if (ppo) macd_pass<V4, true>(p, n);
  else macd_pass<V4, false>(p, n);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// The lane count of a pass: 4 only where the processor runs AVX2, 2 otherwise.
int pass_width(int width) { return width >= 4 && has_avx2() ? 4 : 2; }

}  // namespace

int widest() { return has_avx2() ? 4 : 2; }

std::vector<Series> ewm(std::span<const EwmSeries> group, int depth, int width) {
  std::vector<Series> out;
  out.reserve(group.size());
  for (const auto& s : group) out.push_back(buffers::take(s.x.size()));  // every bar is written below
  const int w = pass_width(width);
  for (std::size_t first = 0; first < group.size(); first += static_cast<std::size_t>(w)) {
    const double* x[4];
    double com[4];
    double* dst[4];
    const std::size_t n = group[first].x.size();
    for (int j = 0; j < 4; ++j) {
      const std::size_t k = first + static_cast<std::size_t>(j);
      // Lanes of one pass walk one length; a series of another length gets a pass of its own below.
      const bool used = j < w && k < group.size() && group[k].x.size() == n;
      const std::size_t src = used ? k : first;
      x[j] = group[src].x.data();
      com[j] = group[src].com;
      dst[j] = used ? out[k].data() : nullptr;
    }
    if (w == 4) ewm_pass4(x, com, dst, n, depth);
    else ewm_pass2(x, com, dst, n, depth);
    for (int j = 1; j < w; ++j) {
      const std::size_t k = first + static_cast<std::size_t>(j);
      if (k < group.size() && !dst[j]) {
        const double* xs[4] = {group[k].x.data(), group[k].x.data(), group[k].x.data(), group[k].x.data()};
        double cs[4] = {group[k].com, group[k].com, group[k].com, group[k].com};
        double* ds[4] = {out[k].data(), nullptr, nullptr, nullptr};
        ewm_pass2(xs, cs, ds, group[k].x.size(), depth);
      }
    }
  }
  return out;
}

namespace {
std::vector<MacdLines> chains(std::span<const MacdSeries> group, int width, bool ppo) {
  std::vector<MacdLines> out(group.size());
  for (std::size_t k = 0; k < group.size(); ++k) {
    const std::size_t n = group[k].x.size();
    // Only the lines asked for are stored (every bar of each is written below).
    if (group[k].macd) out[k].macd = buffers::take(n);
    if (group[k].sig) out[k].signal = buffers::take(n);
    if (group[k].hist) out[k].hist = buffers::take(n);
  }
  const int w = pass_width(width);
  const auto lines_of = [&](MacdPass& p, int j, std::size_t k) {
    p.out[0][j] = group[k].macd ? out[k].macd.data() : nullptr;
    p.out[1][j] = group[k].sig ? out[k].signal.data() : nullptr;
    p.out[2][j] = group[k].hist ? out[k].hist.data() : nullptr;
  };
  for (std::size_t first = 0; first < group.size(); first += static_cast<std::size_t>(w)) {
    MacdPass p{};
    const std::size_t n = group[first].x.size();
    bool alone[4] = {false, false, false, false};
    for (int j = 0; j < 4; ++j) {
      const std::size_t k = first + static_cast<std::size_t>(j);
      const bool used = j < w && k < group.size() && group[k].x.size() == n;
      alone[j] = j < w && k < group.size() && !used;
      const std::size_t src = used ? k : first;
      p.x[j] = group[src].x.data();
      p.fast[j] = span_com(group[src].fast);
      p.slow[j] = span_com(group[src].slow);
      p.sig[j] = span_com(group[src].signal);
      if (used) lines_of(p, j, k);
      else p.out[0][j] = p.out[1][j] = p.out[2][j] = nullptr;
    }
    if (w == 4) macd_pass4(p, n, ppo);
    else macd_pass2(p, n, ppo);
    for (int j = 0; j < 4; ++j) {
      if (!alone[j]) continue;
      const std::size_t k = first + static_cast<std::size_t>(j);
      MacdPass q{};
      for (int i = 0; i < 4; ++i) {
        q.x[i] = group[k].x.data();
        q.fast[i] = span_com(group[k].fast);
        q.slow[i] = span_com(group[k].slow);
        q.sig[i] = span_com(group[k].signal);
        q.out[0][i] = q.out[1][i] = q.out[2][i] = nullptr;
      }
      lines_of(q, 0, k);
      macd_pass2(q, group[k].x.size(), ppo);
    }
  }
  return out;
}
}  // namespace

std::vector<MacdLines> macd(std::span<const MacdSeries> group, int width) { return chains(group, width, false); }

namespace {
// The passes of w lanes over the members of a group: fn(lane, used) with the member each of the
// four lanes reads and whether its values are kept (a spare lane repeats the pass's first member).
// Whether a series is finite throughout, each array read once: a group's series are mostly the
// same few columns of the bars.
class FiniteOnce {
 public:
  bool operator()(std::span<const double> x) {
    for (const auto& [data, size, finite] : seen_)
      if (data == x.data() && size == x.size()) return finite;
    seen_.emplace_back(x.data(), x.size(), all_finite(x));
    return std::get<2>(seen_.back());
  }

 private:
  std::vector<std::tuple<const double*, std::size_t, bool>> seen_;
};

template <class Fn>
void for_each_pass(const std::vector<std::size_t>& members, int w, Fn&& fn) {
  for (std::size_t first = 0; first < members.size(); first += static_cast<std::size_t>(w)) {
    std::size_t lane[4];
    bool used[4];
    for (int j = 0; j < 4; ++j) {
      const std::size_t at = first + static_cast<std::size_t>(j);
      used[j] = j < w && at < members.size();
      lane[j] = members[used[j] ? at : first];
    }
    fn(lane, used);
  }
}
}  // namespace

std::vector<WindowLines> window(std::span<const WindowSeries> group, int width) {
  std::vector<WindowLines> out(group.size());
  // The series the lanes take, by length and by whether they ask for the deviation (whose walk costs
  // far more than the mean's sum); the others go to the scalar kernels.
  std::map<std::pair<std::size_t, bool>, std::vector<std::size_t>> passes;
  FiniteOnce finite;
  for (std::size_t k = 0; k < group.size(); ++k) {
    const WindowSeries& g = group[k];
    const std::size_t len = g.x.size();
    if (!g.mean && !g.sd) continue;
    if (g.n >= 2 && static_cast<std::uint64_t>(g.n) <= len && finite(g.x)) {
      passes[{len, g.sd}].push_back(k);
      continue;
    }
    if (g.mean) out[k].mean = sma(g.x, g.n);
    if (g.sd) out[k].sd = stddev(g.x, g.n);
  }
  // A series alone in its kind is left to the scalar kernels, which are faster for one series.
  for (auto it = passes.begin(); it != passes.end();) {
    if (it->second.size() > 1) {
      ++it;
      continue;
    }
    const WindowSeries& g = group[it->second[0]];
    if (g.mean) out[it->second[0]].mean = sma(g.x, g.n);
    if (g.sd) out[it->second[0]].sd = stddev(g.x, g.n);
    it = passes.erase(it);
  }
  const int w = pass_width(width);
  for (const auto& [shape, members] : passes) {
    const auto [len, sd] = shape;
    bool mean = false;
    for (std::size_t k : members) {
      // Every bar of each line is written by the pass.
      if (group[k].mean) out[k].mean = buffers::take(len);
      if (sd) out[k].sd = buffers::take(len);
      mean = mean || group[k].mean;
    }
    for_each_pass(members, w, [&](const std::size_t* lane, const bool* used) {
      WindowPass p{};
      Series sums[4];
      for (int j = 0; j < 4; ++j) {
        const std::size_t k = lane[j];
        p.x[j] = group[k].x.data();
        p.n[j] = static_cast<std::size_t>(group[k].n);
        // A spare lane repeats the first series: it writes the same sums into that series' scratch.
        if (mean && used[j]) sums[j] = buffers::take(len);
        p.sums[j] = mean ? sums[used[j] ? j : 0].data() : nullptr;
        p.mean[j] = used[j] && group[k].mean ? out[k].mean.data() : nullptr;
        p.sd[j] = used[j] && sd ? out[k].sd.data() : nullptr;
      }
      if (w == 4) window_pass4(p, len, mean, sd);
      else window_pass2(p, len, mean, sd);
      for (auto& scratch : sums)
        if (!scratch.empty()) buffers::give_back(std::move(scratch));
    });
  }
  return out;
}
std::vector<MacdLines> ppo(std::span<const MacdSeries> group, int width) { return chains(group, width, true); }

namespace {
// The window sums or means of a group: the series `lanes_take` admits (with n >= 2 and bars) in
// passes of its length, each other by `scalar`.
template <class Admit, class Scalar, class Pass2, class Pass4>
std::vector<Series> sum_groups(std::span<const SumSeries> group, int width, Admit&& lanes_take, Scalar&& scalar,
                               Pass2 pass2, Pass4 pass4) {
  std::vector<Series> out(group.size());
  std::map<std::size_t, std::vector<std::size_t>> passes;  // by length
  for (std::size_t k = 0; k < group.size(); ++k) {
    const SumSeries& g = group[k];
    if (g.n >= 2 && !g.x.empty() && lanes_take(g.x)) passes[g.x.size()].push_back(k);
    else out[k] = scalar(g.x, g.n);
  }
  const int w = pass_width(width);
  for (const auto& [len, members] : passes) {
    for (std::size_t k : members) out[k] = buffers::take(len);  // every bar is written by the pass
    for_each_pass(members, w, [&](const std::size_t* lane, const bool* used) {
      SumPass p{};
      for (int j = 0; j < 4; ++j) {
        p.x[j] = group[lane[j]].x.data();
        p.n[j] = static_cast<std::size_t>(group[lane[j]].n);
        p.out[j] = used[j] ? out[lane[j]].data() : nullptr;
      }
      if (w == 4) pass4(p, len);
      else pass2(p, len);
    });
  }
  return out;
}
}  // namespace

std::vector<Series> rsum(std::span<const SumSeries> group, int width) {
  FiniteOnce finite;
  return sum_groups(group, width, finite, kernels::rsum, sum_pass2, sum_pass4);
}

void ratio_of_sums(Series& num, const Series& den) {
  for (std::size_t t = 0; t < num.size(); ++t) num[t] = div_pos(num[t], den[t], kNaN);
}

std::vector<Series> ratios_of_sums(std::span<const double> a, std::span<const double> b, std::span<const Period> ns,
                                   int width) {
  std::vector<SumSeries> group;
  for (Period n : ns) {
    group.push_back({a, n});
    group.push_back({b, n});
  }
  auto sums = rsum(group, width);
  std::vector<Series> out;
  for (std::size_t k = 0; k < ns.size(); ++k) {
    ratio_of_sums(sums[2 * k], sums[2 * k + 1]);
    buffers::give_back(std::move(sums[2 * k + 1]));
    out.push_back(std::move(sums[2 * k]));
  }
  return out;
}

std::vector<Series> roll_mean(std::span<const SumSeries> group, int width) {
  // The mean's walk tests every value itself: any series of bars goes to the lanes.
  return sum_groups(group, width, [](std::span<const double>) { return true; }, kernels::roll_mean, mean_pass2, mean_pass4);
}

}  // namespace quarnet::factory::indicators::kernels::lanes

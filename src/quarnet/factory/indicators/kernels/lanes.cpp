#include "quarnet/factory/indicators/kernels/lanes.hpp"

#include <algorithm>
#include <cstdint>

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
std::vector<MacdLines> ppo(std::span<const MacdSeries> group, int width) { return chains(group, width, true); }

}  // namespace quarnet::factory::indicators::kernels::lanes

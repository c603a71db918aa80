/*
 * Turns price series into oscillators by chaining the shared averages, window sums and RSI, often
 * overwriting an intermediate array with the result. Work arrays from buffers::take are filled
 * before they are read and handed back after their last use. The Ultimate Oscillator and Connors
 * RSI are also split into parts, which ultosc_of and crsi_of join, so a part can be computed once
 * and combined with others. percent_rank chooses between a direct count and a Fenwick tree by
 * window length and by whether a NaN is present.
 */
#include "quarnet/factory/indicators/kernels/oscillators.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <cstdint>
#include <limits>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/avx.hpp"
#include "quarnet/factory/indicators/kernels/momentum.hpp"
#include "quarnet/factory/indicators/kernels/lanes.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::indicators::kernels {
namespace {

inline double nan_to(double v, double fill) { return std::isnan(v) ? fill : v; }

}  // namespace

// Each average carries state from bar to bar, so every bar must pass through e1, e2 and e3 exactly
// once and in that order. Bar 0 is fed before the loop to give the first change a previous value.
Series trix(std::span<const double> x, Period n) {
  const std::size_t len = x.size();
  require_bars(len);
  const double p = static_cast<double>(n);
  // ema(ema(ema(x))) fed bar by bar: the three averages advance together in one pass.
  Ewm e1 = Ewm::span(p), e2 = Ewm::span(p), e3 = Ewm::span(p);
  Series out = buffers::take(len);  // every bar is written below
  out[0] = kNaN;
  double prev = e3.step(e2.step(e1.step(x[0])));
  for (std::size_t t = 1; t < len; ++t) {
    const double cur = e3.step(e2.step(e1.step(x[t])));
    out[t] = 100.0 * div_mag(cur - prev, prev, kNaN);
    prev = cur;
  }
  return out;
}

Series rvi(std::span<const double> o, std::span<const double> h, std::span<const double> l, std::span<const double> c,
           Period n) {
  require_length(c.size(), {o.size(), h.size(), l.size()});
  const std::size_t len = c.size();
  // An empty input is accepted here: the loops do nothing and the result is empty.
  Series body = buffers::take(len), range = buffers::take(len);  // every bar is written below
  for (std::size_t t = 0; t < len; ++t) {
    body[t] = c[t] - o[t];
    range[t] = h[t] - l[t];
  }
  Series num = sma(body, n);
  Series den = sma(range, n);
  buffers::give_back(std::move(body));
  buffers::give_back(std::move(range));
  // The quotient replaces the numerator in place, each bar being read before it is written.
  for (std::size_t t = 0; t < len; ++t) num[t] = div_nz(num[t], den[t], kNaN);
  buffers::give_back(std::move(den));
  return num;
}

Series ao(std::span<const double> high, std::span<const double> low) {
  require_length(high.size(), {low.size()});
  const std::size_t len = high.size();
  Series med = buffers::take(len);  // every bar is written below
  for (std::size_t t = 0; t < len; ++t) med[t] = (high[t] + low[t]) / 2.0;
  Series fast = sma(med, 5);
  // Holds the slow average until the loop below replaces it with the difference. Its 34-bar window
  // decides where values begin, so a shorter series gives NaN throughout.
  Series out = sma(med, 34);
  for (std::size_t t = 0; t < len; ++t) out[t] = fast[t] - out[t];
  buffers::give_back(std::move(med));
  buffers::give_back(std::move(fast));
  return out;
}

Series ac(std::span<const double> high, std::span<const double> low) {
  Series a = ao(high, low);
  // The NaN lead of ao does not spoil this average, because sma starts its first window at the
  // first finite value: bar 33 plus 4 more bars gives bar 37.
  Series s = sma(a, 5);
  for (std::size_t t = 0; t < a.size(); ++t) a[t] = a[t] - s[t];
  buffers::give_back(std::move(s));
  return a;
}

Series bulls(std::span<const double> high, std::span<const double> close, Period n) {
  require_length(close.size(), {high.size()});
  // The average's array becomes the result. An n below 1 is rejected by ema with a ValueError.
  Series e = ema(close, static_cast<double>(n));
  for (std::size_t t = 0; t < e.size(); ++t) e[t] = high[t] - e[t];
  return e;
}

Series bears(std::span<const double> low, std::span<const double> close, Period n) {
  require_length(close.size(), {low.size()});
  Series e = ema(close, static_cast<double>(n));
  for (std::size_t t = 0; t < e.size(); ++t) e[t] = low[t] - e[t];
  return e;
}

namespace {
// ULTOSC's buying pressure and true range of each bar.
std::array<Series, 2> ultosc_bp_tr(std::span<const double> high, std::span<const double> low,
                                   std::span<const double> close) {
  require_length(close.size(), {high.size(), low.size()});
  const std::size_t len = close.size();
  require_bars(len);
  std::array<Series, 2> out{buffers::take(len), buffers::take(len)};  // every bar is written below
  Series& bp = out[0];
  Series& tr = out[1];
  for (std::size_t t = 0; t < len; ++t) {
    // Bar 0 has no earlier close and uses its own, so no gap enters its range.
    const double pc = t == 0 ? close[0] : close[t - 1];
    // The previous close widens the bar when price gaps. With pc 10, low 11, high 13 and close 12,
    // the floor is 10, the buying pressure 2 and the true range 3.
    const double floor_ = nmin(low[t], pc);
    bp[t] = close[t] - floor_;
    tr[t] = nmax(high[t], pc) - floor_;
  }
  return out;
}

// Divides the window sums instead of averaging per-bar ratios, so wide bars weigh more. The inputs
// are left unchanged, which lets ultosc call this three times on one pair.
Series ultosc_avg_of(const Series& bp, const Series& tr, Period p) {
  auto [num, den] = rsum_pair(bp, tr, p);
  lanes::ratio_of_sums(num, den);
  buffers::give_back(std::move(den));
  // The explicit move is needed because a structured binding is not moved implicitly on return.
  return std::move(num);
}
}  // namespace

Series ultosc(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period p1,
              Period p2, Period p3) {
  auto [bp, tr] = ultosc_bp_tr(high, low, close);
  // A NaN in one average makes that bar NaN in the result, so the longest window sets the warm-up:
  // periods 7, 14 and 28 give nothing before bar 27.
  Series a1 = ultosc_avg_of(bp, tr, p1), a2 = ultosc_avg_of(bp, tr, p2), a3 = ultosc_avg_of(bp, tr, p3);
  buffers::give_back(std::move(bp));
  buffers::give_back(std::move(tr));
  Series out = ultosc_of(a1, a2, a3);
  buffers::give_back(std::move(a1));
  buffers::give_back(std::move(a2));
  buffers::give_back(std::move(a3));
  return out;
}

Series ultosc_avg(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period p) {
  auto [bp, tr] = ultosc_bp_tr(high, low, close);
  Series a = ultosc_avg_of(bp, tr, p);
  buffers::give_back(std::move(bp));
  buffers::give_back(std::move(tr));
  return a;
}

std::vector<Series> ultosc_avg_periods(std::span<const double> high, std::span<const double> low,
                                       std::span<const double> close, std::span<const Period> ns, int width) {
  auto [bp, tr] = ultosc_bp_tr(high, low, close);
  auto out = lanes::ratios_of_sums(bp, tr, ns, width);
  buffers::give_back(std::move(bp));
  buffers::give_back(std::move(tr));
  return out;
}

// The length comes from a1; a2 and a3 must be at least as long. The weights sum to 7, so averages
// in 0 .. 1 map to 0 .. 100: 0.6, 0.5 and 0.4 give 100 * 3.8 / 7, about 54.29.
Series ultosc_of(std::span<const double> a1, std::span<const double> a2, std::span<const double> a3) {
  Series out = buffers::take(a1.size());  // every bar is written below
  for (std::size_t t = 0; t < out.size(); ++t) out[t] = 100.0 * (4 * a1[t] + 2 * a2[t] + a3[t]) / 7.0;
  return out;
}

Series dpo(std::span<const double> x, Period n) {
  const std::size_t len = x.size();
  // For n = 20 the shift is 11 bars, while the average first exists at bar 19, so the result
  // starts there too.
  const Period k = py::floordiv(n, Period{2}) + 1;
  Series out = sma(x, n);
  for (std::size_t t = 0; t < len; ++t) {
    // The sign is tested before the casts, since a negative k would turn into a huge unsigned
    // index. Without a bar to look back to, the result is NaN.
    const bool has = k >= 0 && static_cast<std::size_t>(k) < len && t >= static_cast<std::size_t>(k);
    const double shifted = has ? x[t - static_cast<std::size_t>(k)] : kNaN;
    out[t] = shifted - out[t];
  }
  return out;
}

PpoLines ppo(std::span<const double> x, Period fast, Period slow, Period sig, Want want) {
  const std::size_t len = x.size();
  // The two averages of x and the signal average of the line, fed bar by bar in one pass.
  Ewm ef = Ewm::span(static_cast<double>(fast)), es = Ewm::span(static_cast<double>(slow));
  Ewm signal = Ewm::span(static_cast<double>(sig));
  PpoLines r;
  // Only the lines wanted are stored (every bar of each is written below).
  if (want("ppo")) r.ppo = buffers::take(len);
  if (want("signal")) r.signal = buffers::take(len);
  if (want("hist")) r.hist = buffers::take(len);
  // A null pointer marks a line that was not asked for, and its Series stays empty. The averages
  // still advance on every bar, because signal depends on the line whichever outputs are kept.
  double* const pp = want("ppo") ? r.ppo.data() : nullptr;
  double* const ps = want("signal") ? r.signal.data() : nullptr;
  double* const ph = want("hist") ? r.hist.data() : nullptr;
  for (std::size_t t = 0; t < len; ++t) {
    const double f = ef.step(x[t]), s = es.step(x[t]);
    const double line = 100.0 * div_mag(f - s, s, kNaN);
    // A missing line enters the signal average as 0, while the stored line, and with it the
    // histogram, stays NaN on that bar.
    const double sg = signal.step(nan_to(line, 0.0));
    if (pp) pp[t] = line;
    if (ps) ps[t] = sg;
    if (ph) ph[t] = line - sg;
  }
  return r;
}

Series streak(std::span<const double> x) {
  const std::size_t len = x.size();
  Series s(len, 0.0);
  // Counted in whole numbers so that the choices compile to conditional moves.
  std::int64_t run = 0;
  // Closes 10, 11, 12, 12, 11 give 0, 1, 2, 0, -1. A missing value zeroes two bars, its own and
  // the next, since both changes involve it.
  for (std::size_t t = 1; t < len; ++t) {
    const double d = x[t] - x[t - 1];
    const std::int64_t rise = d > 0, fall = d < 0;  // both 0 for no change or a NaN change
    const std::int64_t up = run > 0 ? run + 1 : 1;
    const std::int64_t down = run < 0 ? run - 1 : -1;
    run = rise ? up : (fall ? down : 0);
    s[t] = static_cast<double>(run);
  }
  return s;
}

namespace {

#if defined(__x86_64__)
// The same count four lanes at a time, on processors that have AVX2.
__attribute__((target("avx2"))) void rank_direct_avx2(std::span<const double> v, std::size_t w, Series& out) {
  const double wd = static_cast<double>(w);
  // Needs 1 <= w <= v.size(), which percent_rank checks; w = 0 would wrap the start index. Earlier
  // bars are not written and keep the caller's NaN.
  for (std::size_t t = w - 1; t < v.size(); ++t) {
    const double cur = v[t];
    const double* row = v.data() + (t + 1 - w);
    const __m256d c = _mm256_set1_pd(cur);
    __m256i a0 = _mm256_setzero_si256(), a1 = a0;
    std::size_t j = 0;
    for (; j + 8 <= w; j += 8) {
      // A true comparison sets all 64 bits of its lane, which is -1 as an integer, so subtracting
      // the mask adds one to the count.
      a0 = _mm256_sub_epi64(a0, _mm256_castpd_si256(_mm256_cmp_pd(_mm256_loadu_pd(row + j), c, platform::avx::kLtOq)));
      a1 = _mm256_sub_epi64(a1, _mm256_castpd_si256(_mm256_cmp_pd(_mm256_loadu_pd(row + j + 4), c, platform::avx::kLtOq)));
    }
    alignas(32) std::int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(a0, a1));
    std::int64_t count = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    // Counts the values left after the groups of eight: for w = 20, lanes take 16 and this loop 4.
    for (; j < w; ++j) count += row[j] < cur ? 1 : 0;
    out[t] = 100.0 * static_cast<double>(count) / wd;
  }
}
#endif

// Number of values strictly below v[t] among v[t-w+1 .. t], written as 100 * count / w.
// Short windows: a straight count, two lanes at a time.
void rank_direct(std::span<const double> v, std::size_t w, Series& out) {
  const double wd = static_cast<double>(w);
  for (std::size_t t = w - 1; t < v.size(); ++t) {
    const double cur = v[t];
    const double* row = v.data() + (t + 1 - w);
    std::size_t j = 0;
    std::int64_t count = 0;
#if defined(__SSE2__)
    const __m128d c = _mm_set1_pd(cur);
    // Four separate counters keep the additions independent of each other; they are summed once
    // per window.
    __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
    for (; j + 8 <= w; j += 8) {
      a0 = _mm_sub_epi64(a0, _mm_castpd_si128(_mm_cmplt_pd(_mm_loadu_pd(row + j), c)));
      a1 = _mm_sub_epi64(a1, _mm_castpd_si128(_mm_cmplt_pd(_mm_loadu_pd(row + j + 2), c)));
      a2 = _mm_sub_epi64(a2, _mm_castpd_si128(_mm_cmplt_pd(_mm_loadu_pd(row + j + 4), c)));
      a3 = _mm_sub_epi64(a3, _mm_castpd_si128(_mm_cmplt_pd(_mm_loadu_pd(row + j + 6), c)));
    }
    alignas(16) std::int64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_add_epi64(_mm_add_epi64(a0, a1), _mm_add_epi64(a2, a3)));
    count = lanes[0] + lanes[1];
#endif

    // Without SSE2, j is still 0 here and this loop counts the whole window.
    for (; j < w; ++j) count += row[j] < cur ? 1 : 0;
    out[t] = 100.0 * static_cast<double>(count) / wd;
  }
}

// Long windows: counts per value rank in a Fenwick tree, O(L log L) whatever w is.
void rank_fenwick(std::span<const double> v, std::size_t w, Series& out) {
  const std::size_t len = v.size();
  // Values are replaced by their position among the sorted distinct values, so equal values share
  // a rank and never count as below each other. For 3, 1, 3, 2 the ranks are 2, 0, 2, 1.
  std::vector<double> uniq(v.begin(), v.end());
  std::sort(uniq.begin(), uniq.end());
  uniq.erase(std::unique(uniq.begin(), uniq.end()), uniq.end());
  std::vector<std::uint32_t> rank(len);
  for (std::size_t t = 0; t < len; ++t)
    rank[t] = static_cast<std::uint32_t>(std::lower_bound(uniq.begin(), uniq.end(), v[t]) - uniq.begin());
  // Slot 0 stays unused because the tree is indexed from 1; rank r lives at slot r + 1.
  std::vector<std::int32_t> tree(uniq.size() + 1, 0);
  auto add = [&](std::uint32_t r, std::int32_t d) {
    // i & (~i + 1) isolates the lowest set bit, the step that leads to the next slot covering this
    // rank.
    for (std::size_t i = r + 1; i < tree.size(); i += i & (~i + 1)) tree[i] += d;
  };
  auto below = [&](std::uint32_t r) {  // values of rank < r
    std::int64_t s = 0;
    // Slots 1 .. r hold ranks 0 .. r-1, so starting at r leaves out the value's own rank.
    for (std::size_t i = r; i > 0; i -= i & (~i + 1)) s += tree[i];
    return s;
  };
  const double wd = static_cast<double>(w);
  for (std::size_t t = 0; t < len; ++t) {
    add(rank[t], 1);
    // The value that left the window must go before the count is read. With w = 3 and the values
    // 3, 1, 3, 2, bar 3 drops the first 3 and finds one value below 2, giving 33.3.
    if (t >= w) add(rank[t - w], -1);
    if (t + 1 >= w) out[t] = 100.0 * static_cast<double>(below(rank[t])) / wd;
  }
}

}  // namespace

Series percent_rank(std::span<const double> v, Period w) {
  const std::size_t len = v.size();
  Series out(len, kNaN);
  // Testing w < 1 first keeps a negative window out of the unsigned cast. Past this point the
  // helpers can rely on a window that fits the series.
  if (w < 1 || static_cast<std::size_t>(w) > len) return out;
  const std::size_t n = static_cast<std::size_t>(w);
  // Ranks need ordered values; with a NaN present the straight count (where NaN never counts and
  // a NaN value ranks 0) is used whatever the window.
  const bool has_nan = std::any_of(v.begin(), v.end(), [](double a) { return a != a; });
  if (n <= 512 || has_nan) {
#if defined(__x86_64__)
    // Asked at run time because the AVX2 routine would hit an illegal instruction on a processor
    // without it.
    if (__builtin_cpu_supports("avx2")) {
      rank_direct_avx2(v, n, out);
      return out;
    }
#endif
    rank_direct(v, n, out);
  } else {
    rank_fenwick(v, n, out);
  }
  return out;
}

Series crsi(std::span<const double> x, Period rsi_p, Period streak_p, Period rank_p) {
  require_bars(x.size());
  const Series r1 = rsi(x, rsi_p);
  const Series r2 = crsi_streak(x, streak_p);
  Series rank = crsi_rank(x, rank_p);
  Series out = crsi_of(r1, r2, rank);
  buffers::give_back(std::move(rank));
  return out;
}

// Breaking a long streak weighs more than breaking a short one: going from 3 to -1 reaches rsi as
// a loss of 4.
Series crsi_streak(std::span<const double> x, Period streak_p) { return rsi(streak(x), streak_p); }

Series crsi_rank(std::span<const double> x, Period rank_p) {
  Series roc1 = roc(x, 1);
  constexpr double kMax = std::numeric_limits<double>::max();
  // Bar 0 and bars without a usable change rank as unchanged. With no NaN left, windows above 512
  // can take the Fenwick path.
  for (double& v : roc1) v = std::isnan(v) ? 0.0 : (std::isinf(v) ? (v > 0 ? kMax : -kMax) : v);
  return percent_rank(roc1, rank_p);
}

// The length comes from r1, and the other two must cover it. Parts of 70, 60 and NaN give (70 + 60
// + 50) / 3 = 60, so the rank's warm-up pulls towards the middle instead of blanking the bar.
Series crsi_of(std::span<const double> r1, std::span<const double> r2, std::span<const double> rank) {
  Series out = buffers::take(r1.size());  // every bar is written below
  for (std::size_t t = 0; t < out.size(); ++t)
    out[t] = (nan_to(r1[t], 50.0) + nan_to(r2[t], 50.0) + nan_to(rank[t], 50.0)) / 3.0;
  return out;
}

}  // namespace quarnet::factory::indicators::kernels

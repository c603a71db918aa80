#include "quarnet/factory/backtest/tier1.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

#include "platform/avx.hpp"
#include "quarnet/factory/backtest/drawdown.hpp"
#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/eval/evaluator.hpp"
#include "quarnet/factory/genome/mirror.hpp"
#include "quarnet/factory/genome/order_kind.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quarnet::factory::backtest {

const RiskContext DEF_RISK{StopModeText(StopMode::Atr), 0.01, 100.0, 0.01};

RiskContext RiskContext::of(const ExecConfig& cfg) {
  return RiskContext{cfg.sl_mode, cfg.tick_size, cfg.point_value, cfg.lot_size};
}

RiskContext RiskContext::from_json(const py::Json& ctx) {
  RiskContext r;
  if (!ctx.is_object()) return r;
  if (auto it = ctx.find("sl_mode"); it != ctx.end() && it->is_string()) r.sl_mode = it->get<std::string>();
  auto num = [&](const char* key, std::optional<double>& out) {
    if (auto it = ctx.find(key); it != ctx.end() && it->is_number()) out = it->get<double>();
  };
  num("tick_size", r.tick_size);
  num("point_value", r.point_value);
  num("lot_size", r.lot_size);
  return r;
}

namespace {

const RiskContext& effective(const std::optional<RiskContext>& ctx) {
  return (ctx && !ctx->empty()) ? *ctx : DEF_RISK;
}

std::string text_of(const genome::Value& v) { return v.is_text() ? v.text() : v.str(); }

// Calls f(i) for every i in [0, end) with mask[i] set, in ascending order. Sixty-four bytes are
// turned into one word of bits at a time, so long clear stretches and dense ones both cost little.
#if defined(__SSE2__)
// The 64 bytes from p as one word of bits, bit k set where byte k is not zero.
inline uint64_t set_bits64(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  uint64_t bits = 0;
  for (int q = 0; q < 4; ++q) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
    const auto clear = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    bits |= static_cast<uint64_t>(~clear & 0xFFFFu) << (16 * q);
  }
  return bits;
}
#endif

template <class F>
inline void for_each_set(const uint8_t* mask, int64_t end, F&& f) {
  int64_t i = 0;
#if defined(__SSE2__)
  for (; i + 64 <= end; i += 64) {
    uint64_t bits = set_bits64(mask + i);
    while (bits != 0) {
      f(i + std::countr_zero(bits));
      bits &= bits - 1;
    }
  }
#endif
  for (; i < end; ++i) {
    if (mask[i]) f(i);
  }
}

// Calls f(i) for every rising edge i in [0, end) of sig (sig[i] set and sig[i - 1] clear, or i = 0),
// in ascending order: what for_each_set gives over _edge(sig), without making the edged array. A
// word's edges are its set bits less those whose bar before (the bit below, or the previous word's
// top bit) is set.
template <class F>
inline void for_each_edge(const uint8_t* sig, int64_t end, F&& f) {
  int64_t i = 0;
  uint64_t carry = 0;  // whether the bar before the word is set
#if defined(__SSE2__)
  for (; i + 64 <= end; i += 64) {
    const uint64_t bits = set_bits64(sig + i);
    uint64_t edges = bits & ~((bits << 1) | carry);
    carry = bits >> 63;
    while (edges != 0) {
      f(i + std::countr_zero(edges));
      edges &= edges - 1;
    }
  }
#endif
  bool before = carry != 0;
  for (; i < end; ++i) {
    const bool on = sig[i] != 0;
    if (on && !before) f(i);
    before = on;
  }
}

// First bar j in [j, end) where a trade of this side touches its stop or its target, or end.
// Four bars are tested at a time; the comparisons are the scalar ones (a NaN price touches nothing).
#if defined(__GNUC__) && defined(__x86_64__)
#define QUARNET_TIER1_AVX2 1
// The same test eight bars at a time, where the processor has AVX2 (ordered, quiet predicates:
// a NaN price touches nothing, as in the scalar test). Returns end when no block of eight touches
// before the last whole block; the caller finishes the tail.
template <int side>
__attribute__((target("avx2"))) int64_t first_touch_avx2(const double* h, const double* l, double stop,
                                                         double target, int64_t& j, int64_t end) {
  const __m256d s = _mm256_set1_pd(stop), t = _mm256_set1_pd(target);
  for (; j + 8 <= end; j += 8) {
    int m = 0;
    for (int q = 0; q < 2; ++q) {
      const __m256d hk = _mm256_loadu_pd(h + j + 4 * q), lk = _mm256_loadu_pd(l + j + 4 * q);
      const __m256d hit = side == 1
                              ? _mm256_or_pd(_mm256_cmp_pd(lk, s, platform::avx::kLeOq), _mm256_cmp_pd(hk, t, platform::avx::kGeOq))
                              : _mm256_or_pd(_mm256_cmp_pd(hk, s, platform::avx::kGeOq), _mm256_cmp_pd(lk, t, platform::avx::kLeOq));
      m |= _mm256_movemask_pd(hit) << (4 * q);
    }
    if (m != 0) return j + std::countr_zero(static_cast<unsigned>(m));
  }
  return end;
}
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

template <int side>
inline int64_t first_touch(const double* h, const double* l, double stop, double target, int64_t j, int64_t end) {
  auto touch = [&](int64_t k) { return side == 1 ? (l[k] <= stop || h[k] >= target) : (h[k] >= stop || l[k] <= target); };
#if defined(QUARNET_TIER1_AVX2)
  if (kHasAvx2) {
    const int64_t hit = first_touch_avx2<side>(h, l, stop, target, j, end);
    if (hit < end) return hit;
  }
#endif
#if defined(__SSE2__)
  const __m128d s = _mm_set1_pd(stop), t = _mm_set1_pd(target);
  auto pair = [&](int64_t k) {
    const __m128d hk = _mm_loadu_pd(h + k), lk = _mm_loadu_pd(l + k);
    const __m128d m = side == 1 ? _mm_or_pd(_mm_cmple_pd(lk, s), _mm_cmpge_pd(hk, t))
                                : _mm_or_pd(_mm_cmpge_pd(hk, s), _mm_cmple_pd(lk, t));
    return _mm_movemask_pd(m);
  };
  for (; j + 4 <= end; j += 4) {
    const int m = pair(j) | (pair(j + 2) << 2);
    if (m != 0) return j + std::countr_zero(static_cast<unsigned>(m));
  }
#endif
  for (; j < end; ++j) {
    if (touch(j)) return j;
  }
  return end;
}

eval::Flags entry_flags(const genome::NodePtr& rule, indicators::IndicatorCache& cache, bool previous_passes = false) {
  if (previous_passes) return eval::test_evaluate_previous_passes(rule, cache).to_flags();
  return eval::evaluate(rule, cache).to_flags();
}

}  // namespace

std::vector<uint8_t> _edge(std::span<const uint8_t> sig) {
  const std::size_t n = sig.size();
  std::vector<uint8_t> out(n);
  if (n == 0) return out;
  uint8_t* __restrict o = out.data();
  const uint8_t* __restrict s = sig.data();
  o[0] = s[0] != 0;
  for (std::size_t i = 1; i < n; ++i) o[i] = (s[i] != 0) & (s[i - 1] == 0);
  return out;
}

namespace {

template <class Visit>
std::size_t count_signals(Visit& visit, int64_t end) {
  std::size_t count = 0;
  visit(end, [&](int64_t) { ++count; });
  return count;
}

// The entries of one side whose signals `visit(end, f)` calls f(i) for, in ascending order, over
// the bars [0, end) of a signal array of m bars.
// count_first: the entries counted in a walk of their own and the arrays sized before they are taken
// (the previous passes, for benchmarks).
template <class Visit>
EntryMap entry_map_by(Visit&& visit, int64_t m, int side, const genome::Genome& genome,
                      indicators::IndicatorCache& cache, bool count_first = false) {
  EntryMap out;
  const int64_t n = static_cast<int64_t>(cache.n);
  const int64_t horizon = genome.max_bars.as_int();
  const auto c = cache.c, h = cache.h, l = cache.l;
  const auto atr_s = cache.get("ATR", {14.0}, "close");
  const std::vector<double>& atr = *atr_s;
  // Any order text other than "stop" and "limit" enters at the next bar's close, as a market order.
  const genome::OrderKind order = genome::parse_order_kind(text_of(genome.entry_order));
  m = std::min<int64_t>(m, n);

  if (order != genome::OrderKind::Stop && order != genome::OrderKind::Limit) {
    const int64_t count = n - horizon - 2;
    if (count <= 0) return out;
    const int64_t end = std::min(count, m);
    if (count_first) out.ebar.reserve(count_signals(visit, end));
    // The entry bars first, then their prices and ATRs: the price and ATR loads of different
    // entries do not wait on one another's growth of the arrays.
    visit(end, [&](int64_t i) { out.ebar.push_back(i + 1); });
    const std::size_t entries = out.ebar.size();
    out.price.resize(entries);
    out.atr_at.resize(entries);
    for (std::size_t t = 0; t < entries; ++t) out.price[t] = c[out.ebar[t]];
    for (std::size_t t = 0; t < entries; ++t) out.atr_at[t] = atr[out.ebar[t]];
    return out;
  }

  int64_t E = genome.entry_expiry.as_int();
  if (E == 0) E = horizon;
  E = std::max<int64_t>(E, 1);
  const int64_t count = n - horizon - E - 2;
  if (count <= 0) return out;
  const double dist = genome.entry_dist_atr.as_double();
  const bool is_stop = order == genome::OrderKind::Stop;
  const bool watch_high = (side == 1 && is_stop) || (side == -1 && !is_stop);
  const int64_t end = std::min(count, m);
  if (count_first) {
    const std::size_t signals = count_signals(visit, end);
    out.ebar.reserve(signals);
    out.price.reserve(signals);
    out.atr_at.reserve(signals);
  }
  visit(end, [&](int64_t i) {
    const double sig_atr = atr[i];
    const double d = dist * sig_atr;
    const double trigger = is_stop ? c[i] + side * d : c[i] - side * d;
    if (!std::isfinite(trigger) || !std::isfinite(sig_atr) || !(sig_atr > 0)) return;
    for (int64_t k = 0; k < E; ++k) {
      const int64_t j = i + 1 + k;
      const bool touch = watch_high ? h[j] >= trigger : l[j] <= trigger;
      if (touch) {
        out.ebar.push_back(j);
        out.price.push_back(trigger);
        out.atr_at.push_back(atr[j]);
        break;
      }
    }
  });
  return out;
}

// The entries of one side straight from its raw signals: the same as _entry_map over _edge(sig),
// in one walk of the bars entries can start on.
EntryMap entry_map_of_signals(std::span<const uint8_t> sig, int side, const genome::Genome& genome,
                              indicators::IndicatorCache& cache) {
  const uint8_t* p = sig.data();
  return entry_map_by([p](int64_t end, auto&& f) { for_each_edge(p, end, f); }, static_cast<int64_t>(sig.size()),
                      side, genome, cache);
}

SideR side_R_of(const EntryMap& em, int side, const genome::Genome& genome, indicators::IndicatorCache& cache,
                double cost_r, const std::optional<RiskContext>& risk_ctx);

}  // namespace

EntryMap _entry_map(std::span<const uint8_t> mask, int side, const genome::Genome& genome,
                    indicators::IndicatorCache& cache) {
  const uint8_t* p = mask.data();
  return entry_map_by([p](int64_t end, auto&& f) { for_each_set(p, end, f); }, static_cast<int64_t>(mask.size()),
                      side, genome, cache);
}

namespace {

// Benchmarks only: one side as the screen walked it before, an edged copy of the signals made and
// its entries counted before they are taken.
SideR side_R_previous_passes(std::span<const uint8_t> sig, int side, const genome::Genome& genome,
                             indicators::IndicatorCache& cache, double cost_r,
                             const std::optional<RiskContext>& risk_ctx) {
  const std::vector<uint8_t> edges = _edge(sig);
  const uint8_t* p = edges.data();
  const EntryMap em = entry_map_by([p](int64_t end, auto&& f) { for_each_set(p, end, f); },
                                   static_cast<int64_t>(edges.size()), side, genome, cache, true);
  return side_R_of(em, side, genome, cache, cost_r, risk_ctx);
}

}  // namespace

std::vector<double> _risk_array(const genome::Genome& genome, std::span<const double> entry,
                                std::span<const double> atr_at, const std::optional<RiskContext>& ctx) {
  const RiskContext& rc = effective(ctx);
  const StopMode mode = rc.sl_mode ? rc.sl_mode->kind() : StopMode::Atr;
  const double tick = rc.tick_size.value_or(0.01);
  const double pv = rc.point_value.value_or(100.0);
  const double lot = rc.lot_size.value_or(0.01);
  const double v = genome.sl_atr.as_double();
  std::vector<double> out(entry.size());
  switch (mode) {
    case StopMode::Pips: std::fill(out.begin(), out.end(), v * tick); break;
    case StopMode::Pct:
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = entry[i] * v / 100.0;
      break;
    case StopMode::Money: {
      const double denom = pv * lot;
      std::fill(out.begin(), out.end(), denom > 0 ? v / denom : std::nan(""));
      break;
    }
    case StopMode::Atr:
    case StopMode::Other:  // an unknown mode screens as ATR
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = v * atr_at[i];
      break;
  }
  return out;
}

SideR _side_R(std::span<const uint8_t> mask, int side, const genome::Genome& genome, indicators::IndicatorCache& cache,
              double cost_r, const std::optional<RiskContext>& risk_ctx) {
  return side_R_of(_entry_map(mask, side, genome, cache), side, genome, cache, cost_r, risk_ctx);
}

namespace {

SideR side_R_of(const EntryMap& em, int side, const genome::Genome& genome, indicators::IndicatorCache& cache,
                double cost_r, const std::optional<RiskContext>& risk_ctx) {
  SideR out;
  const int64_t n = static_cast<int64_t>(cache.n);
  const int64_t horizon = genome.max_bars.as_int();
  const auto c = cache.c, h = cache.h, l = cache.l;
  if (em.ebar.empty()) return out;
  const std::vector<double> risk = _risk_array(genome, em.price, em.atr_at, risk_ctx);
  const double rr = genome.rr.as_double();
  out.r.reserve(em.ebar.size());
  out.ebar.reserve(em.ebar.size());
  for (std::size_t t = 0; t < em.ebar.size(); ++t) {
    const double rk = risk[t];
    const int64_t e = em.ebar[t];
    if (std::isnan(rk) || !(rk > 0) || e + 1 + horizon > n) continue;
    const double entry = em.price[t];
    const double stop = entry - side * rk;
    const double target = entry + side * rr * rk;
    // The first bar touching the stop or the target settles the trade (a bar touching both counts
    // the stop first); none within the horizon closes it at the horizon's close.
    const int64_t from = e + 1, to = e + 1 + horizon;
    const int64_t j = side == 1 ? first_touch<1>(h.data(), l.data(), stop, target, from, to)
                                : first_touch<-1>(h.data(), l.data(), stop, target, from, to);
    double result;
    if (j < to) {
      const bool hit_sl = side == 1 ? l[j] <= stop : h[j] >= stop;
      result = hit_sl ? -1.0 : rr;
    } else {
      const int64_t last = std::min(e + horizon, n - 1);
      result = side * (c[last] - entry) / rk;
    }
    out.r.push_back(result - cost_r);
    out.ebar.push_back(e);
  }
  return out;
}

// One side's trades straight from its raw (not yet edged) entry signals.
SideR side_R_of_signals(std::span<const uint8_t> sig, int side, const genome::Genome& genome,
                        indicators::IndicatorCache& cache, double cost_r, const std::optional<RiskContext>& risk_ctx) {
  return side_R_of(entry_map_of_signals(sig, side, genome, cache), side, genome, cache, cost_r, risk_ctx);
}

}  // namespace

std::optional<std::vector<double>> _escada_tier1(const genome::Genome& genome, indicators::IndicatorCache& cache,
                                                 const std::optional<RiskContext>& risk_ctx) {
  return escada_tier1(genome, cache, risk_ctx);
}

std::optional<std::vector<double>> backtest_tier1(const genome::Genome& genome, indicators::IndicatorCache& cache,
                                                  double cost_r, const std::optional<RiskContext>& risk_ctx,
                                                  bool test_previous_passes) {
  auto side_R = [&](const genome::NodePtr& rule, int side) {
    const eval::Flags sig = entry_flags(rule, cache, test_previous_passes);
    return test_previous_passes ? side_R_previous_passes(sig, side, genome, cache, cost_r, risk_ctx)
                                : side_R_of_signals(sig, side, genome, cache, cost_r, risk_ctx);
  };
  const int64_t n = static_cast<int64_t>(cache.n);
  const int64_t horizon = genome.max_bars.as_int();
  if (n <= horizon + 2) return std::nullopt;
  if (genome.escada_degraus.as_double() > 0) return _escada_tier1(genome, cache, risk_ctx);

  std::vector<double> R;
  if (genome.direction == "both") {
    SideR lr = side_R(genome.entry, 1);
    SideR sr = side_R(genome::mirror(genome.entry), -1);
    const std::size_t nl = lr.r.size(), ns = sr.r.size(), tot = nl + ns;
    if (tot > 0 && static_cast<double>(std::min(nl, ns)) < MIN_SIDE_BALANCE * static_cast<double>(tot)) {
      return std::nullopt;
    }
    std::vector<double> joined_r = std::move(lr.r);
    joined_r.insert(joined_r.end(), sr.r.begin(), sr.r.end());
    std::vector<int64_t> joined_e = std::move(lr.ebar);
    joined_e.insert(joined_e.end(), sr.ebar.begin(), sr.ebar.end());
    std::vector<std::size_t> order(tot);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return joined_e[a] < joined_e[b]; });
    R.resize(tot);
    for (std::size_t k = 0; k < tot; ++k) R[k] = joined_r[order[k]];
  } else {
    const int side = genome.direction == "long" ? 1 : -1;
    R = std::move(side_R(genome.entry, side).r);
  }
  if (static_cast<int64_t>(R.size()) < MIN_TRADES) return std::nullopt;
  return R;
}

// ---- Fitness and score ----------------------------------------------------------------------

namespace {

std::vector<double> cumsum(std::span<const double> R) {
  std::vector<double> eq(R.size());
  double acc = 0.0;
  for (std::size_t i = 0; i < R.size(); ++i) eq[i] = acc = acc + R[i];
  return eq;
}

// Coefficient of determination of the least-squares line through (i, eq[i]); 0.0 without spread.
double line_r2(std::span<const double> eq) {
  const std::size_t n = eq.size();
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(i);
  const double mx = py::np_mean(x), my = py::np_mean(eq);
  std::vector<double> sxy(n), sxx(n), dev2(n);
  for (std::size_t i = 0; i < n; ++i) {
    sxy[i] = (x[i] - mx) * (eq[i] - my);
    sxx[i] = (x[i] - mx) * (x[i] - mx);
    dev2[i] = (eq[i] - my) * (eq[i] - my);
  }
  const double slope = py::np_sum(sxy) / py::np_sum(sxx);
  const double intercept = my - slope * mx;
  std::vector<double> res2(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double r = eq[i] - (slope * x[i] + intercept);
    res2[i] = r * r;
  }
  const double ss_tot = py::np_sum(dev2);
  if (!(ss_tot > 1e-12)) return 0.0;
  return 1.0 - py::np_sum(res2) / ss_tot;
}

double sample_sd(std::span<const double> v) { return v.size() > 1 ? py::np_std(v, 1) : 0.0; }

}  // namespace

double fitness(std::span<const double> R, std::string_view kind) {
  const std::size_t n = R.size();
  if (n == 0) return 0.0;
  const double net = py::np_sum(R);
  const std::vector<double> eq = cumsum(R);
  const double dd = queda_maxima(eq);
  const double nn = static_cast<double>(n);
  switch (parse_fitness_kind(kind)) {
    case FitnessKind::Net:
      return net;
    case FitnessKind::RetDd:
      return dd > 1e-09 ? net / dd : net;
    case FitnessKind::Calmar:
      return dd > 1e-09 ? (net / nn) / dd : net / nn;
    case FitnessKind::Sharpe: {
      const double sd = sample_sd(R);
      return sd > 1e-12 ? py::np_mean(R) / sd * std::sqrt(nn) : 0.0;
    }
    case FitnessKind::Sortino: {
      std::vector<double> down;
      for (double r : R)
        if (r < 0) down.push_back(r);
      const double sd = sample_sd(down);
      return sd > 1e-12 ? py::np_mean(R) / sd * std::sqrt(nn) : 0.0;
    }
    case FitnessKind::StableReturn:
      if (n < 3) return net;
      return net * std::max(line_r2(eq), 0.0);
    case FitnessKind::Other:
      break;
  }
  throw py::KeyError("fitness desconhecida: " + std::string(kind));
}

int64_t _max_streak(std::span<const int8_t> signs, int want) {
  int64_t best = 0, run = 0;
  for (int8_t s : signs) {
    run = s == want ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

namespace {

// The wins and the losses of an R array, each in order. A NaN result is neither a win nor a loss
// (it fails both comparisons, as in numpy's masks).
struct WinsAndLosses {
  std::vector<double> wins, loss;
  explicit WinsAndLosses(std::span<const double> R) {
    for (const double r : R) {
      if (r > 0) wins.push_back(r);
      else if (r <= 0) loss.push_back(r);
    }
  }
};

double profit_factor(double win_sum, double loss_sum) {
  const double gl = -loss_sum;
  return gl > 1e-09 ? win_sum / gl : 99.0;
}

}  // namespace

ScoreCut score_cut(std::span<const double> R) {
  const WinsAndLosses wl(R);
  return ScoreCut{py::round(profit_factor(py::np_sum(wl.wins), py::np_sum(wl.loss)), 3), py::round(py::np_sum(R), 3)};
}

py::Json score(std::span<const double> R) {
  const std::size_t n = R.size();
  const WinsAndLosses wl(R);
  const std::vector<double>& wins = wl.wins;
  const std::vector<double>& loss = wl.loss;
  std::vector<int8_t> signs(n);
  for (std::size_t i = 0; i < n; ++i) signs[i] = R[i] > 0 ? 1 : (R[i] < 0 ? -1 : 0);
  // Each sum is taken once: a mean below is the same sum over the same elements divided by their
  // count, as np.mean computes it.
  const double win_sum = py::np_sum(wins), loss_sum = py::np_sum(loss);
  const double pf = profit_factor(win_sum, loss_sum);
  const std::vector<double> eq = cumsum(R);
  const double dd = queda_maxima(eq);
  const double net = py::np_sum(R);
  const double retdd = dd > 1e-09 ? net / dd : net;
  const double avg_win = wins.empty() ? 0.0 : win_sum / static_cast<double>(wins.size());
  const double avg_loss = loss.empty() ? 0.0 : loss_sum / static_cast<double>(loss.size());
  const double payoff = avg_loss < -1e-09 ? avg_win / std::abs(avg_loss) : (avg_win > 0 ? 99.0 : 0.0);
  const double sd = sample_sd(R);
  const double sharpe = sd > 1e-12 ? (net / static_cast<double>(n)) / sd : 0.0;  // sd > 0 needs n > 1
  const double sqn = sharpe * std::sqrt(static_cast<double>(n));
  const double stability = n >= 3 ? std::max(0.0, line_r2(eq)) : 0.0;
  const double nn = static_cast<double>(n);

  py::Json out = py::Json::object();
  out["n"] = static_cast<int64_t>(n);
  out["net"] = py::round(net, 3);
  out["pf"] = py::round(pf, 3);
  out["win"] = n ? py::round(100.0 * static_cast<double>(wins.size()) / nn, 1) : 0.0;
  out["dd"] = py::round(dd, 3);
  out["retdd"] = py::round(retdd, 3);
  out["expectancy"] = n ? py::round(net / nn, 4) : 0.0;
  out["avg_win"] = py::round(avg_win, 3);
  out["avg_loss"] = py::round(avg_loss, 3);
  out["payoff"] = py::round(payoff, 3);
  out["sharpe"] = py::round(sharpe, 3);
  out["sqn"] = py::round(sqn, 3);
  out["stability"] = py::round(stability, 3);
  out["max_consec_losses"] = _max_streak(signs, -1);
  out["max_consec_wins"] = _max_streak(signs, 1);
  return out;
}

}  // namespace quarnet::factory::backtest

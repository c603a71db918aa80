#include "quarnet/factory/eval/evaluator.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/avx.hpp"
#include "quarnet/py/errors.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quarnet::factory::eval {

namespace {

using genome::Kind;
using genome::Node;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Series make_series(std::vector<double> v) { return indicators::buffers::share(std::move(v)); }

[[noreturn]] void unexpected_number(const Node& node) {
  throw py::TypeError("nó number inesperado: " + std::string(node.type_name()));
}
[[noreturn]] void unexpected_bool(const Node& node) {
  throw py::TypeError("nó bool inesperado: " + std::string(node.type_name()));
}

// One side of a comparison: a constant needs no array of its own, and an indicator read as it is
// is read where the cache holds it (in a memo shared by the workers, without a copy). A shifted
// indicator is its series read `lead` bars late: its first `lead` bars are NaN, so they compare
// false and are never walked, and the series is not copied to shift it.
struct Side {
  std::span<const double> arr;       // the values from bar `lead` on
  std::shared_ptr<const void> keep;  // keeps arr readable
  double value = 0.0;
  bool scalar = false;
  std::size_t lead = 0;  // bars before arr, each NaN

  std::size_t size() const { return lead + arr.size(); }
};

// An indicator shifted by `shift` bars, as eval_indicator makes it, without making it.
Side shifted_side(const genome::Indicator& ind, int64_t shift, IndicatorCache& cache) {
  Series base = cache.get(ind);
  const std::size_t n = base->size();
  std::span<const double> values;
  std::size_t lead = n;  // a shift of n bars or more, or a negative one: NaN throughout
  if (shift > 0 && static_cast<std::size_t>(shift) < n) {
    lead = static_cast<std::size_t>(shift);
    values = std::span<const double>(*base).first(n - lead);
  }
  return Side{values, std::move(base), 0.0, false, lead};
}

Side eval_side(const genome::NodePtr& node, IndicatorCache& cache, bool previous_passes) {
  if (!node) throw py::TypeError("nó number inesperado: NoneType");
  if (const auto* num = node->as<genome::Num>()) return Side{{}, nullptr, num->value.as_double(), true};
  if (const auto* ind = node->as<genome::Indicator>()) {
    const int64_t shift = ind->shift.as_int();
    if (shift != 0 && !previous_passes) return shifted_side(*ind, shift, cache);
    if (shift != 0) {
      Series s = _num(*node, cache);
      const std::span<const double> values(*s);
      return Side{values, std::move(s), 0.0, false};
    }
    IndicatorCache::View v = cache.view(*ind);
    return Side{v.values, std::move(v.keep), 0.0, false};
  }
  Series s = _num(*node, cache);
  const std::span<const double> values(*s);
  return Side{values, std::move(s), 0.0, false};
}

enum class Op { GT, LT, GE, LE, CROSS_UP, CROSS_DOWN };

#if defined(__SSE2__)
// Eight bits of a movemask, one per byte (bit k -> byte k holds 0 or 1).
struct ByteSpread {
  uint64_t v[256];
  constexpr ByteSpread() : v() {
    for (int m = 0; m < 256; ++m) {
      uint64_t x = 0;
      for (int k = 0; k < 8; ++k)
        if (m & (1 << k)) x |= uint64_t{1} << (8 * k);
      v[m] = x;
    }
  }
};
constexpr ByteSpread kSpread;

template <Op op>
inline __m128d cmp_pd(__m128d a, __m128d b) {
  // Ordered predicates: NaN on either side compares false.
  if constexpr (op == Op::GT || op == Op::CROSS_UP) return _mm_cmpgt_pd(a, b);
  if constexpr (op == Op::LT || op == Op::CROSS_DOWN) return _mm_cmplt_pd(a, b);
  if constexpr (op == Op::GE) return _mm_cmpge_pd(a, b);
  return _mm_cmple_pd(a, b);
}
template <Op op>
inline __m128d prev_pd(__m128d a, __m128d b) {
  if constexpr (op == Op::CROSS_UP) return _mm_cmple_pd(a, b);
  return _mm_cmpge_pd(a, b);
}
#endif

// One loop per op and side shape. Every comparison with NaN is false, so a NaN on either side of
// a bar (this bar or, for the crossings, the bar before) gives false without a validity pass.
// How a comparison's result meets the output array: written, or folded into it by and / or (a
// Logic node folds its comparisons straight into its accumulator).
enum class Mode { Set, And, Or };

template <Mode mode>
inline void put(uint8_t* out, std::size_t i, uint8_t v) {
  if constexpr (mode == Mode::Set) out[i] = v;
  if constexpr (mode == Mode::And) out[i] = out[i] & v;
  if constexpr (mode == Mode::Or) out[i] = out[i] | v;
}

#if defined(__SSE2__)
// Eight comparisons written as eight bytes (or folded into them). A crossing's test of the bar
// before is the same comparison the previous bar made, so it is carried over as one bit instead of
// being loaded and compared again.
template <Mode mode>
inline void put8(uint8_t* out, std::size_t i, int mask) {
  uint64_t bits = kSpread.v[mask];
  if constexpr (mode != Mode::Set) {
    uint64_t cur;
    std::memcpy(&cur, out + i, 8);
    bits = mode == Mode::And ? (cur & bits) : (cur | bits);
  }
  std::memcpy(out + i, &bits, 8);
}

// The blocks of eight bars from i on; returns where the scalar tail starts. `prev` is the bit of
// the crossing's test of bar i - 1.
template <Op op, Mode mode, bool AS, bool BS>
std::size_t compare_blocks_sse2(uint8_t* __restrict out, const double* __restrict a, double av,
                                const double* __restrict b, double bv, std::size_t i, std::size_t n, int prev) {
  constexpr bool cross = op == Op::CROSS_UP || op == Op::CROSS_DOWN;
  auto load = [](const double* p, double v, bool scalar, std::size_t k) {
    return scalar ? _mm_set1_pd(v) : _mm_loadu_pd(p + k);
  };
  for (; i + 8 <= n; i += 8) {
    int mask = 0, before = 0;
    for (int q = 0; q < 4; ++q) {
      const std::size_t k = i + 2 * static_cast<std::size_t>(q);
      const __m128d x = load(a, av, AS, k), y = load(b, bv, BS, k);
      mask |= _mm_movemask_pd(cmp_pd<op>(x, y)) << (2 * q);
      if constexpr (cross) before |= _mm_movemask_pd(prev_pd<op>(x, y)) << (2 * q);
    }
    if constexpr (cross) {
      mask &= ((before << 1) | prev) & 0xFF;
      prev = (before >> 7) & 1;
    }
    put8<mode>(out, i, mask);
  }
  return i;
}

#if defined(__GNUC__) && defined(__x86_64__)
#define QUARNET_EVAL_AVX2 1
template <Op op>
__attribute__((target("avx2"))) inline __m256d cmp_pd4(__m256d a, __m256d b) {
  // Ordered, quiet predicates: NaN on either side compares false, as in the scalar loop.
  if constexpr (op == Op::GT || op == Op::CROSS_UP) return _mm256_cmp_pd(a, b, platform::avx::kGtOq);
  if constexpr (op == Op::LT || op == Op::CROSS_DOWN) return _mm256_cmp_pd(a, b, platform::avx::kLtOq);
  if constexpr (op == Op::GE) return _mm256_cmp_pd(a, b, platform::avx::kGeOq);
  return _mm256_cmp_pd(a, b, platform::avx::kLeOq);
}
template <Op op>
__attribute__((target("avx2"))) inline __m256d prev_pd4(__m256d a, __m256d b) {
  if constexpr (op == Op::CROSS_UP) return _mm256_cmp_pd(a, b, platform::avx::kLeOq);
  return _mm256_cmp_pd(a, b, platform::avx::kGeOq);
}

template <Op op, Mode mode, bool AS, bool BS>
__attribute__((target("avx2"))) std::size_t compare_blocks_avx2(uint8_t* __restrict out, const double* __restrict a,
                                                               double av, const double* __restrict b, double bv,
                                                               std::size_t i, std::size_t n, int prev) {
  constexpr bool cross = op == Op::CROSS_UP || op == Op::CROSS_DOWN;
  const __m256d va = _mm256_set1_pd(av), vb = _mm256_set1_pd(bv);
  for (; i + 8 <= n; i += 8) {
    int mask = 0, before = 0;
    for (int q = 0; q < 2; ++q) {
      const std::size_t k = i + 4 * static_cast<std::size_t>(q);
      const __m256d x = AS ? va : _mm256_loadu_pd(a + k);
      const __m256d y = BS ? vb : _mm256_loadu_pd(b + k);
      mask |= _mm256_movemask_pd(cmp_pd4<op>(x, y)) << (4 * q);
      if constexpr (cross) before |= _mm256_movemask_pd(prev_pd4<op>(x, y)) << (4 * q);
    }
    if constexpr (cross) {
      mask &= ((before << 1) | prev) & 0xFF;
      prev = (before >> 7) & 1;
    }
    put8<mode>(out, i, mask);
  }
  return i;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif
#endif

template <Op op, Mode mode, bool AS, bool BS>
void compare_loop(uint8_t* __restrict out, const double* __restrict a, double av, const double* __restrict b,
                  double bv, std::size_t n) {
  auto A = [&](std::size_t i) { return AS ? av : a[i]; };
  auto B = [&](std::size_t i) { return BS ? bv : b[i]; };
  constexpr bool cross = op == Op::CROSS_UP || op == Op::CROSS_DOWN;
  auto one = [&](std::size_t i) -> uint8_t {
    if constexpr (op == Op::GT) return A(i) > B(i);
    if constexpr (op == Op::LT) return A(i) < B(i);
    if constexpr (op == Op::GE) return A(i) >= B(i);
    if constexpr (op == Op::LE) return A(i) <= B(i);
    if constexpr (op == Op::CROSS_UP) return i > 0 && A(i) > B(i) && A(i - 1) <= B(i - 1);
    return i > 0 && A(i) < B(i) && A(i - 1) >= B(i - 1);
  };
  std::size_t i = 0;
  int prev = 0;  // the crossing's test of bar 0, for bar 1
  if constexpr (cross) {
    if (n > 0) {
      put<mode>(out, 0, 0);
      prev = op == Op::CROSS_UP ? A(0) <= B(0) : A(0) >= B(0);
    }
    i = 1;
  }
#if defined(__SSE2__)
#if defined(QUARNET_EVAL_AVX2)
  if (kHasAvx2) {
    i = compare_blocks_avx2<op, mode, AS, BS>(out, a, av, b, bv, i, n, prev);
  } else {
    i = compare_blocks_sse2<op, mode, AS, BS>(out, a, av, b, bv, i, n, prev);
  }
#else
  i = compare_blocks_sse2<op, mode, AS, BS>(out, a, av, b, bv, i, n, prev);
#endif
#endif
  for (; i < n; ++i) put<mode>(out, i, one(i));
}

template <Op op, Mode mode>
void compare_into(Flags& out, const Side& a, const Side& b) {
  // Arrays shorter than the output (never from the cache itself) are read only as far as they go;
  // the bars past them compare false.
  std::size_t n = out.size();
  if (!a.scalar) n = std::min(n, a.size());
  if (!b.scalar) n = std::min(n, b.size());
  // The bars before `start` hold a NaN on one side, so they compare false; so does a crossing on
  // bar `start`, whose bar before holds that NaN, which is what the loop gives its first bar.
  const std::size_t start = std::min(n, std::max(a.scalar ? 0 : a.lead, b.scalar ? 0 : b.lead));
  if constexpr (mode != Mode::Or) std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(start), uint8_t{0});
  uint8_t* o = out.data() + start;
  const double* pa = a.scalar ? nullptr : a.arr.data() + (start - a.lead);
  const double* pb = b.scalar ? nullptr : b.arr.data() + (start - b.lead);
  n -= start;
  if (a.scalar && b.scalar) {
    compare_loop<op, mode, true, true>(o, pa, a.value, pb, b.value, n);
  } else if (a.scalar) {
    compare_loop<op, mode, true, false>(o, pa, a.value, pb, b.value, n);
  } else if (b.scalar) {
    compare_loop<op, mode, false, true>(o, pa, a.value, pb, b.value, n);
  } else {
    compare_loop<op, mode, false, false>(o, pa, a.value, pb, b.value, n);
  }
  if constexpr (mode != Mode::Or) {
    for (std::size_t i = start + n; i < out.size(); ++i) out[i] = 0;
  }
}

template <Mode mode>
void compare_dispatch(const genome::Compare& cmp, const Side& left, const Side& right, Flags& out) {
  const std::string& op = cmp.op;
  if (op == "GT") {
    compare_into<Op::GT, mode>(out, left, right);
  } else if (op == "LT") {
    compare_into<Op::LT, mode>(out, left, right);
  } else if (op == "GE") {
    compare_into<Op::GE, mode>(out, left, right);
  } else if (op == "LE") {
    compare_into<Op::LE, mode>(out, left, right);
  } else if (op == "CROSS_UP") {
    compare_into<Op::CROSS_UP, mode>(out, left, right);
  } else if (op == "CROSS_DOWN") {
    compare_into<Op::CROSS_DOWN, mode>(out, left, right);
  } else {
    throw py::ValueError("op desconhecido: " + op);
  }
}

// Evaluates a comparison (both sides first) and writes or folds it into `out`.
void eval_compare_into(const genome::Compare& cmp, IndicatorCache& cache, Flags& out, Mode mode, bool previous_passes) {
  const Side left = eval_side(cmp.left, cache, previous_passes);
  const Side right = eval_side(cmp.right, cache, previous_passes);
  switch (mode) {
    case Mode::Set: compare_dispatch<Mode::Set>(cmp, left, right, out); break;
    case Mode::And: compare_dispatch<Mode::And>(cmp, left, right, out); break;
    case Mode::Or: compare_dispatch<Mode::Or>(cmp, left, right, out); break;
  }
}

Flags eval_compare(const genome::Compare& cmp, IndicatorCache& cache, bool previous_passes) {
  Flags out(cache.n, 0);
  eval_compare_into(cmp, cache, out, Mode::Set, previous_passes);
  return out;
}

// The comparison under a chain of Context wrappers, if that is what the node is.
const genome::Compare* bare_compare(const Node* node) {
  while (node && node->kind == Kind::Context) node = node->as<genome::Context>()->cond.get();
  return node && node->kind == Kind::Compare ? node->as<genome::Compare>() : nullptr;
}

Series eval_value_func(const genome::ValueFunc& vf, IndicatorCache& cache) {
  std::vector<Series> parts;
  parts.reserve(vf.operands.size());
  for (const auto& p : vf.operands) {
    if (!p) throw py::TypeError("nó number inesperado: NoneType");
    parts.push_back(_num(*p, cache));
  }
  if (parts.empty()) return make_series(std::vector<double>(cache.n, kNaN));
  std::vector<double> acc = indicators::buffers::take(parts[0]->size());
  std::copy(parts[0]->begin(), parts[0]->end(), acc.begin());
  const std::string& op = vf.op;
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const auto& p = *parts[k];
    const std::size_t m = std::min(acc.size(), p.size());
    if (op == "ADD") {
      for (std::size_t i = 0; i < m; ++i) acc[i] = acc[i] + p[i];
    } else if (op == "SUB") {
      for (std::size_t i = 0; i < m; ++i) acc[i] = acc[i] - p[i];
    } else if (op == "MUL") {
      for (std::size_t i = 0; i < m; ++i) acc[i] = acc[i] * p[i];
    } else if (op == "DIV") {
      for (std::size_t i = 0; i < m; ++i) acc[i] = acc[i] / (p[i] == 0.0 ? kNaN : p[i]);
    }
  }
  return make_series(std::move(acc));
}

Series eval_indicator(const genome::Indicator& ind, IndicatorCache& cache) {
  Series base = cache.get(ind);
  const int64_t s = ind.shift.as_int();
  if (s == 0) return base;
  const std::size_t n = base->size();
  std::vector<double> out = indicators::buffers::take(n);
  std::size_t sh = n;  // bars before the first shifted value
  if (s > 0 && static_cast<std::size_t>(s) < n) {
    sh = static_cast<std::size_t>(s);
    for (std::size_t i = sh; i < n; ++i) out[i] = (*base)[i - sh];
  }
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(sh), kNaN);
  return make_series(std::move(out));
}

// A fuzzy node's vote: on each bar, acc = 0.0 then acc = acc + w[k] * (member k true ? 1.0 : 0.0)
// for the members in order, and the bar is true when acc / wsum >= min_true. The sums run a member
// at a time over all bars (each bar still adds its terms in member order), so they vectorise.
// w[k] * 1.0 and w[k] * 0.0 are the only two terms a member can add, computed once.
#if defined(QUARNET_EVAL_AVX2)
__attribute__((target("avx2"))) void fuzzy_sums_avx2(const uint8_t* __restrict m, double* __restrict x, double on,
                                                    double off, std::size_t n) {
  const __m256d v_on = _mm256_set1_pd(on), v_off = _mm256_set1_pd(off);
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    int32_t four;
    std::memcpy(&four, m + i, 4);
    const __m256i wide = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(four));
    const __m256d is_off = _mm256_castsi256_pd(_mm256_cmpeq_epi64(wide, zero));
    const __m256d term = _mm256_blendv_pd(v_on, v_off, is_off);
    _mm256_storeu_pd(x + i, _mm256_add_pd(_mm256_loadu_pd(x + i), term));
  }
  for (; i < n; ++i) x[i] = x[i] + (m[i] ? on : off);
}

__attribute__((target("avx2"))) void fuzzy_threshold_avx2(const double* __restrict x, uint8_t* __restrict out,
                                                         double wsum, double min_true, std::size_t n) {
  const __m256d s = _mm256_set1_pd(wsum), t = _mm256_set1_pd(min_true);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const int lo = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_div_pd(_mm256_loadu_pd(x + i), s), t, platform::avx::kGeOq));
    const int hi = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_div_pd(_mm256_loadu_pd(x + i + 4), s), t, platform::avx::kGeOq));
    const uint64_t bits = kSpread.v[lo | (hi << 4)];
    std::memcpy(out + i, &bits, 8);
  }
  for (; i < n; ++i) out[i] = (x[i] / wsum >= min_true) ? 1 : 0;
}
#endif

// Benchmarks only: the vote as it was summed before, a member at a time over all the bars.
Flags fuzzy_vote_whole(const std::vector<Flags>& members, const std::vector<double>& w, double wsum, double min_true,
                       std::size_t n) {
  const std::size_t used = std::min(members.size(), w.size());
  std::vector<double> acc(n, 0.0);
  Flags out(n);
  for (std::size_t k = 0; k < used; ++k) {
    const uint8_t* m = members[k].data();
    const double on = w[k] * 1.0, off = w[k] * 0.0;
#if defined(QUARNET_EVAL_AVX2)
    if (kHasAvx2) {
      fuzzy_sums_avx2(m, acc.data(), on, off, n);
      continue;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) acc[i] = acc[i] + (m[i] ? on : off);
  }
#if defined(QUARNET_EVAL_AVX2)
  if (kHasAvx2) {
    fuzzy_threshold_avx2(acc.data(), out.data(), wsum, min_true, n);
    return out;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) out[i] = (acc[i] / wsum >= min_true) ? 1 : 0;
  return out;
}

// The bars go a stretch at a time, every member's terms and the threshold over one stretch before
// the next, so that the sums stay in the first-level cache instead of making a pass over memory per
// member.
Flags fuzzy_vote(const std::vector<Flags>& members, const std::vector<double>& w, double wsum, double min_true,
                 std::size_t n) {
  constexpr std::size_t kStretch = 1024;
  const std::size_t used = std::min(members.size(), w.size());
  std::vector<double> on(used), off(used);
  for (std::size_t k = 0; k < used; ++k) {
    on[k] = w[k] * 1.0;
    off[k] = w[k] * 0.0;
  }
  double acc[kStretch];
  Flags out(n);
  for (std::size_t from = 0; from < n; from += kStretch) {
    const std::size_t len = std::min(kStretch, n - from);
    std::fill(acc, acc + len, 0.0);
    uint8_t* o = out.data() + from;
#if defined(QUARNET_EVAL_AVX2)
    if (kHasAvx2) {
      for (std::size_t k = 0; k < used; ++k) fuzzy_sums_avx2(members[k].data() + from, acc, on[k], off[k], len);
      fuzzy_threshold_avx2(acc, o, wsum, min_true, len);
      continue;
    }
#endif
    for (std::size_t k = 0; k < used; ++k) {
      const uint8_t* m = members[k].data() + from;
      for (std::size_t i = 0; i < len; ++i) acc[i] = acc[i] + (m[i] ? on[k] : off[k]);
    }
    for (std::size_t i = 0; i < len; ++i) o[i] = (acc[i] / wsum >= min_true) ? 1 : 0;
  }
  return out;
}

}  // namespace

Series _num(const Node& node, IndicatorCache& cache) {
  switch (node.kind) {
    case Kind::Num: {
      std::vector<double> out = indicators::buffers::take(cache.n);
      std::fill(out.begin(), out.end(), node.as<genome::Num>()->value.as_double());
      return make_series(std::move(out));
    }
    case Kind::Time:
      return cache.time_field(node.as<genome::Time>()->field);
    case Kind::Indicator:
      return eval_indicator(*node.as<genome::Indicator>(), cache);
    case Kind::ValueFunc:
      return eval_value_func(*node.as<genome::ValueFunc>(), cache);
    default:
      unexpected_number(node);
  }
}

namespace {

Flags bool_of(const Node& node, IndicatorCache& cache, bool previous_passes) {
  switch (node.kind) {
    case Kind::Context: {
      const auto& cond = node.as<genome::Context>()->cond;
      if (!cond) throw py::TypeError("nó bool inesperado: NoneType");
      return bool_of(*cond, cache, previous_passes);
    }
    case Kind::Compare:
      return eval_compare(*node.as<genome::Compare>(), cache, previous_passes);
    case Kind::Logic: {
      const auto& lg = *node.as<genome::Logic>();
      if (lg.op != "NOT" && !lg.operands.empty()) {
        // AND / OR (and any other op, which folds as OR): operands left to right, comparisons
        // folded straight into the accumulator.
        const Mode fold = lg.op == "AND" ? Mode::And : Mode::Or;
        if (!lg.operands[0]) throw py::TypeError("nó bool inesperado: NoneType");
        Flags acc = bool_of(*lg.operands[0], cache, previous_passes);
        for (std::size_t k = 1; k < lg.operands.size(); ++k) {
          const auto& p = lg.operands[k];
          if (!p) throw py::TypeError("nó bool inesperado: NoneType");
          if (const auto* cmp = bare_compare(p.get()); cmp && acc.size() == cache.n) {
            eval_compare_into(*cmp, cache, acc, fold, previous_passes);
            continue;
          }
          const Flags part = bool_of(*p, cache, previous_passes);
          const std::size_t m = std::min(acc.size(), part.size());
          uint8_t* __restrict x = acc.data();
          const uint8_t* __restrict y = part.data();
          if (fold == Mode::And) {
            for (std::size_t i = 0; i < m; ++i) x[i] = x[i] & y[i];
          } else {
            for (std::size_t i = 0; i < m; ++i) x[i] = x[i] | y[i];
          }
        }
        return acc;
      }
      std::vector<Flags> parts;
      parts.reserve(lg.operands.size());
      for (const auto& p : lg.operands) {
        if (!p) throw py::TypeError("nó bool inesperado: NoneType");
        parts.push_back(bool_of(*p, cache, previous_passes));
      }
      if (parts.empty()) return Flags(cache.n, 0);
      Flags acc = std::move(parts[0]);
      if (lg.op == "NOT") {
        for (auto& v : acc) v = v ? 0 : 1;
        return acc;
      }
      const bool is_and = lg.op == "AND";
      for (std::size_t k = 1; k < parts.size(); ++k) {
        const std::size_t m = std::min(acc.size(), parts[k].size());
        uint8_t* __restrict x = acc.data();
        const uint8_t* __restrict y = parts[k].data();
        if (is_and) {
          for (std::size_t i = 0; i < m; ++i) x[i] = x[i] & y[i];
        } else {
          for (std::size_t i = 0; i < m; ++i) x[i] = x[i] | y[i];
        }
      }
      return acc;
    }
    case Kind::Fuzzy: {
      const auto& fz = *node.as<genome::Fuzzy>();
      std::vector<Flags> members;
      members.reserve(fz.members.size());
      for (const auto& m : fz.members) {
        if (!m) throw py::TypeError("nó bool inesperado: NoneType");
        members.push_back(bool_of(*m, cache, previous_passes));
      }
      const std::size_t n = cache.n;
      double wsum = 0.0;
      std::vector<double> w;
      w.reserve(fz.weights.size());
      for (const auto& x : fz.weights) {
        w.push_back(x.as_double());
        wsum += w.back();
      }
      const double min_true = fz.min_true.as_double();
      return previous_passes ? fuzzy_vote_whole(members, w, wsum, min_true, n) : fuzzy_vote(members, w, wsum, min_true, n);
    }
    default:
      unexpected_bool(node);
  }
}

}  // namespace

Flags _bool(const Node& node, IndicatorCache& cache) { return bool_of(node, cache, false); }

Evaluated evaluate(const Node& node, IndicatorCache& cache) {
  Evaluated r;
  if (node.ret() == genome::Ret::Bool) {
    r.is_bool = true;
    r.flags = _bool(node, cache);
  } else {
    r.num = _num(node, cache);
  }
  return r;
}

Evaluated evaluate(const genome::NodePtr& node, IndicatorCache& cache) {
  if (!node) throw py::TypeError("nó number inesperado: NoneType");
  return evaluate(*node, cache);
}

Evaluated test_evaluate_previous_passes(const genome::NodePtr& node, IndicatorCache& cache) {
  if (!node) throw py::TypeError("nó number inesperado: NoneType");
  if (node->ret() != genome::Ret::Bool) return evaluate(*node, cache);
  Evaluated r;
  r.is_bool = true;
  r.flags = bool_of(*node, cache, true);
  return r;
}

Flags Evaluated::to_flags() && {
  if (is_bool) return std::move(flags);
  return static_cast<const Evaluated&>(*this).to_flags();
}

Flags Evaluated::to_flags() const& {
  if (is_bool) return flags;
  Flags out(num ? num->size() : 0);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (*num)[i] != 0.0 ? 1 : 0;
  return out;
}

std::vector<double> Evaluated::to_float() const {
  if (!is_bool) return num ? *num : std::vector<double>{};
  std::vector<double> out(flags.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = flags[i] ? 1.0 : 0.0;
  return out;
}

}  // namespace quarnet::factory::eval

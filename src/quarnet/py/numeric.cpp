#include "quarnet/py/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <numeric>
#include <string>

#include <immintrin.h>

#include "quarnet/py/errors.hpp"

namespace quarnet::py {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// numpy's pairwise summation of contiguous float64 (blocks of 8 partial sums, leaves of at most
// 128 elements). The order of additions is part of the contract: it fixes the last bit.
//
// A reader Get gives element i (get(i)) and, for the AVX2 leaf, four consecutive elements as one
// vector (get.load4(i)) computed lane by lane with the same operations as get(i).
template <class Get>
double leaf_scalar(const Get& get, std::size_t off, std::size_t n) {
  double r[8];
  for (std::size_t j = 0; j < 8; ++j) r[j] = get(off + j);
  std::size_t i;
  for (i = 8; i < n - (n % 8); i += 8) {
    r[0] += get(off + i + 0);
    r[1] += get(off + i + 1);
    r[2] += get(off + i + 2);
    r[3] += get(off + i + 3);
    r[4] += get(off + i + 4);
    r[5] += get(off + i + 5);
    r[6] += get(off + i + 6);
    r[7] += get(off + i + 7);
  }
  double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
  for (; i < n; ++i) res += get(off + i);
  return res;
}

// The same leaf with the eight partial sums held in two vectors: each lane adds exactly the values
// its partial sum adds, in the same order (no fused multiply-add: the target enables AVX2 only).
template <class Get>
__attribute__((target("avx2"))) double leaf_avx2(const Get& get, std::size_t off, std::size_t n) {
  __m256d r0 = get.load4(off), r1 = get.load4(off + 4);
  std::size_t i;
  for (i = 8; i < n - (n % 8); i += 8) {
    r0 = _mm256_add_pd(r0, get.load4(off + i));
    r1 = _mm256_add_pd(r1, get.load4(off + i + 4));
  }
  alignas(32) double r[8];
  _mm256_store_pd(r, r0);
  _mm256_store_pd(r + 4, r1);
  double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
  for (; i < n; ++i) res += get(off + i);
  return res;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

template <bool kVector, class Get>
double pairwise(const Get& get, std::size_t off, std::size_t n) {
  if (n < 8) {
    double res = 0.;
    for (std::size_t i = 0; i < n; ++i) res += get(off + i);
    return res;
  }
  if (n <= 128) {
    if constexpr (kVector) return leaf_avx2(get, off, n);
    else return leaf_scalar(get, off, n);
  }
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise<kVector>(get, off, n2) + pairwise<kVector>(get, off + n2, n - n2);
}

// np.add.reduce starts from the identity 0.0 and adds, chunk by chunk of the iterator's buffer
// (8192 elements), the pairwise sum of each chunk.
constexpr std::size_t kReduceChunk = 8192;

template <bool kVector, class Get>
double reduce_sum_on(const Get& get, std::size_t n) {
  double acc = 0.0;
  for (std::size_t off = 0; off < n; off += kReduceChunk)
    acc += pairwise<kVector>(get, off, std::min(kReduceChunk, n - off));
  return acc;
}

template <class Get>
double reduce_sum(const Get& get, std::size_t n, SumPath path) {
  if (path == SumPath::Vector && kHasAvx2) return reduce_sum_on<true>(get, n);
  return reduce_sum_on<false>(get, n);
}

// The readers of the sums below.
struct Values {
  const double* p;
  double operator()(std::size_t i) const { return p[i]; }
  __attribute__((target("avx2"))) __m256d load4(std::size_t i) const { return _mm256_loadu_pd(p + i); }
};

struct SquaredDeviations {
  const double* p;
  double mean;
  double operator()(std::size_t i) const {
    const double d = p[i] - mean;
    return d * d;
  }
  __attribute__((target("avx2"))) __m256d load4(std::size_t i) const {
    const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(p + i), _mm256_set1_pd(mean));
    return _mm256_mul_pd(d, d);
  }
};

struct ValuesNanAsZero {
  const double* p;
  double operator()(std::size_t i) const { return std::isnan(p[i]) ? 0.0 : p[i]; }
  __attribute__((target("avx2"))) __m256d load4(std::size_t i) const {
    const __m256d v = _mm256_loadu_pd(p + i);
    return _mm256_andnot_pd(_mm256_cmp_pd(v, v, _CMP_UNORD_Q), v);
  }
};

// ---- numpy's introselect (ndarray.partition for float64) ----------------------------------------
// Ported step for step, because the sign of a zero in a percentile depends on where the partition
// moves -0.0 and 0.0 (they compare equal). NaN sorts last, as in numpy.
inline bool np_less(double a, double b) { return a < b || (b != b && a == a); }

constexpr std::size_t kMaxPivotStack = 50;
struct PivotStack {
  long pivots[kMaxPivotStack];
  std::size_t n = 0;
  void store(long pivot, long kth) {
    if (pivot == kth && n == kMaxPivotStack) {
      pivots[n - 1] = pivot;
    } else if (pivot >= kth && n < kMaxPivotStack) {
      pivots[n++] = pivot;
    }
  }
};

void dumb_select(double* v, long num, long kth) {
  for (long i = 0; i <= kth; ++i) {
    long minidx = i;
    double minval = v[i];
    for (long k = i + 1; k < num; ++k) {
      if (np_less(v[k], minval)) {
        minidx = k;
        minval = v[k];
      }
    }
    std::swap(v[i], v[minidx]);
  }
}

void median3_swap(double* v, long low, long mid, long high) {
  if (np_less(v[high], v[mid])) std::swap(v[high], v[mid]);
  if (np_less(v[high], v[low])) std::swap(v[high], v[low]);
  if (np_less(v[low], v[mid])) std::swap(v[low], v[mid]);  // the pivot to low
  std::swap(v[mid], v[low + 1]);                            // the 3-lowest to low + 1
}

long median5(double* v) {
  if (np_less(v[1], v[0])) std::swap(v[1], v[0]);
  if (np_less(v[4], v[3])) std::swap(v[4], v[3]);
  if (np_less(v[3], v[0])) std::swap(v[3], v[0]);
  if (np_less(v[4], v[1])) std::swap(v[4], v[1]);
  if (np_less(v[2], v[1])) std::swap(v[2], v[1]);
  if (np_less(v[3], v[2])) return np_less(v[3], v[1]) ? 1 : 3;
  return 2;
}

void unguarded_partition(double* v, double pivot, long& ll, long& hh) {
  for (;;) {
    do ++ll;
    while (np_less(v[ll], pivot));
    do --hh;
    while (np_less(pivot, v[hh]));
    if (hh < ll) break;
    std::swap(v[ll], v[hh]);
  }
}

int msb(unsigned long unum) {
  int depth = 0;
  while (unum >>= 1) ++depth;
  return depth;
}

void introselect(double* v, long num, long kth, PivotStack* stack);

long median_of_median5(double* v, long num) {
  const long nmed = num / 5;
  for (long i = 0, sub = 0; i < nmed; ++i, sub += 5) {
    const long m = median5(v + sub);
    std::swap(v[sub + m], v[i]);
  }
  if (nmed > 2) introselect(v, nmed, nmed / 2, nullptr);
  return nmed / 2;
}

void introselect(double* v, long num, long kth, PivotStack* stack) {
  long low = 0, high = num - 1;
  while (stack && stack->n > 0) {
    const long top = stack->pivots[stack->n - 1];
    if (top > kth) {
      high = top - 1;  // a pivot above kth bounds the search
      break;
    }
    if (top == kth) return;  // found by an earlier kth
    low = top + 1;
    --stack->n;
  }
  // Small kth: an O(n * kth) selection.
  if (kth - low < 3) {
    dumb_select(v + low, high - low + 1, kth - low);
    if (stack) stack->store(kth, kth);
    return;
  }
  if (kth == num - 1) {
    // The largest (numpy checks for NaN through partition(d, (x, -1))).
    long maxidx = low;
    double maxval = v[low];
    for (long k = low + 1; k < num; ++k) {
      if (!np_less(v[k], maxval)) {
        maxidx = k;
        maxval = v[k];
      }
    }
    std::swap(v[kth], v[maxidx]);
    return;
  }
  int depth_limit = msb(static_cast<unsigned long>(num)) * 2;
  for (; low + 1 < high;) {
    long ll = low + 1, hh = high;
    if (depth_limit > 0 || hh - ll < 5) {
      median3_swap(v, low, low + (high - low) / 2, high);
    } else {
      const long mid = ll + median_of_median5(v + ll, hh - ll);
      std::swap(v[mid], v[low]);
      --ll;
      ++hh;
    }
    --depth_limit;
    unguarded_partition(v, v[low], ll, hh);
    std::swap(v[low], v[hh]);
    if (hh != kth && stack) stack->store(hh, kth);
    if (hh >= kth) high = hh - 1;
    if (hh <= kth) low = ll;
  }
  if (low + 1 == high && np_less(v[high], v[low])) std::swap(v[high], v[low]);
  if (stack) stack->store(kth, kth);
}

// ndarray.partition(kth) with kth already normalised and sorted ascending.
void numpy_partition(std::vector<double>& v, const std::vector<std::size_t>& kth) {
  PivotStack stack;
  for (std::size_t k : kth) introselect(v.data(), static_cast<long>(v.size()), static_cast<long>(k), &stack);
}

// numpy's _lerp: a + (b - a) * t, or b - (b - a) * (1 - t) when t >= 0.5.
double lerp(double a, double b, double t) {
  const double diff = b - a;
  if (t >= 0.5) return b - diff * (1 - t);
  return a + diff * t;
}

bool any_nan(std::span<const double> x) {
  for (double v : x)
    if (std::isnan(v)) return true;
  return false;
}

}  // namespace

double np_sum(std::span<const double> x, SumPath path) { return reduce_sum(Values{x.data()}, x.size(), path); }

double np_mean(std::span<const double> x) {
  if (x.empty()) return kNaN;
  return np_sum(x) / static_cast<double>(x.size());
}

double np_var(std::span<const double> x, int ddof, SumPath path) {
  const long dof = static_cast<long>(x.size()) - ddof;
  if (x.empty() || dof <= 0) return kNaN;
  const double mean = np_sum(x, path) / static_cast<double>(x.size());
  const double ss = reduce_sum(SquaredDeviations{x.data(), mean}, x.size(), path);
  return ss / static_cast<double>(dof);
}

double np_std(std::span<const double> x, int ddof) { return std::sqrt(np_var(x, ddof)); }

double np_nansum(std::span<const double> x, SumPath path) {
  return reduce_sum(ValuesNanAsZero{x.data()}, x.size(), path);
}

double np_nanmean(std::span<const double> x) {
  std::size_t count = 0;
  for (double v : x)
    if (!std::isnan(v)) ++count;
  if (count == 0) return kNaN;
  return np_nansum(x) / static_cast<double>(count);
}

double np_percentile(std::span<const double> x, double q) {
  if (!(q >= 0.0 && q <= 100.0)) throw ValueError("Percentiles must be in the range [0, 100]");
  const std::size_t n = x.size();
  if (n == 0 || any_nan(x)) return kNaN;
  const double quantile = q / 100.0;
  const double virtual_index = static_cast<double>(n - 1) * quantile;
  long prev, next;
  if (virtual_index >= static_cast<double>(n - 1)) {
    prev = next = static_cast<long>(n) - 1;  // numpy: index -1
  } else if (virtual_index < 0) {
    prev = next = 0;
  } else {
    prev = static_cast<long>(std::floor(virtual_index));
    next = prev + 1;
  }
  // numpy measures gamma against the adjusted index (-1 above the top)
  const double prev_for_gamma = virtual_index >= static_cast<double>(n - 1) ? -1.0 : static_cast<double>(prev);
  const double gamma = virtual_index - prev_for_gamma;
  // The values at prev and next exactly as numpy's partition leaves them: equal keys such as -0.0
  // and 0.0 are not interchangeable in the result, and which one lands where is the partition's
  // doing. numpy partitions at the sorted kth array of unique([0, -1, prev, next]), -1 made n-1.
  std::vector<double> v(x.begin(), x.end());
  const bool above = virtual_index >= static_cast<double>(n - 1);  // numpy's indexes are then -1
  std::vector<long> raw = {0, -1, above ? -1 : prev, above ? -1 : next};
  std::sort(raw.begin(), raw.end());
  raw.erase(std::unique(raw.begin(), raw.end()), raw.end());
  std::vector<std::size_t> kth;
  for (long k : raw) kth.push_back(static_cast<std::size_t>(k < 0 ? k + static_cast<long>(n) : k));
  std::sort(kth.begin(), kth.end());
  numpy_partition(v, kth);
  return lerp(v[static_cast<std::size_t>(prev)], v[static_cast<std::size_t>(next)], gamma);
}

double np_percentile_sorted(std::span<const double> v, double q) {
  if (!(q >= 0.0 && q <= 100.0)) throw ValueError("Percentiles must be in the range [0, 100]");
  const std::size_t n = v.size();
  if (n == 0) return kNaN;
  const double virtual_index = static_cast<double>(n - 1) * (q / 100.0);
  if (virtual_index >= static_cast<double>(n - 1)) return lerp(v[n - 1], v[n - 1], virtual_index + 1.0);
  const auto prev = static_cast<std::size_t>(std::floor(virtual_index));
  return lerp(v[prev], v[prev + 1], virtual_index - static_cast<double>(prev));
}

LineFit polyfit1(std::span<const double> x, std::span<const double> y) {
  const std::size_t n = std::min(x.size(), y.size());
  long double sx = 0, sy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sx += x[i];
    sy += y[i];
  }
  const long double mx = sx / n, my = sy / n;
  long double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const long double dx = static_cast<long double>(x[i]) - mx;
    sxy += dx * (static_cast<long double>(y[i]) - my);
    sxx += dx * dx;
  }
  const long double slope = sxy / sxx;
  return {static_cast<double>(slope), static_cast<double>(my - slope * mx)};
}

double inclinacao(std::span<const double> y) {
  const std::size_t n = y.size();
  // numpy's linspace(0, 1, n): i * step, the last point exactly 1.
  const double passo = static_cast<double>(1.0L / static_cast<long double>(n - 1));
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = (i + 1 == n) ? 1.0 : static_cast<double>(i) * passo;
  return polyfit1(x, y).slope;
}

namespace {
template <typename Better>
double np_extreme(std::span<const double> x, const char* name, Better better) {
  if (x.empty()) throw ValueError(std::string("zero-size array to reduction operation ") + name + " which has no identity");
  double m = x[0];
  for (const double v : x) {
    if (std::isnan(v)) return v;
    if (better(v, m)) m = v;
  }
  return m;
}
}  // namespace

double np_max(std::span<const double> x) { return np_extreme(x, "maximum", std::greater<>()); }
double np_min(std::span<const double> x) { return np_extreme(x, "minimum", std::less<>()); }

double np_median(std::span<const double> x) {
  if (x.empty() || any_nan(x)) return kNaN;
  std::vector<double> v(x.begin(), x.end());
  return np_median_reordering(v);
}

double np_median_reordering(std::span<double> v) {
  const std::size_t n = v.size();
  if (n == 0 || any_nan(v)) return kNaN;
  const std::size_t h = n / 2;
  std::nth_element(v.begin(), v.begin() + h, v.end());
  if (n % 2 == 1) return (0.0 + v[h]) / 1.0;
  const double hi = v[h];
  const double lo = *std::max_element(v.begin(), v.begin() + h);
  // np.mean of the two middle values
  double s = 0.0;
  s += lo;
  s += hi;
  return s / 2.0;
}

namespace {

// Neumaier's compensated sum of x[1..] onto the starting value `f`.
double neumaier_onto(double f, std::span<const double> rest) {
  double c = 0.0;
  for (const double v : rest) {
    const double t = f + v;
    if (std::fabs(f) >= std::fabs(v))
      c += (f - t) + v;
    else
      c += (v - t) + f;
    f = t;
  }
  if (c != 0.0 && std::isfinite(c)) f += c;
  return f;
}

}  // namespace

double py_sum(std::span<const double> x) {
  if (x.empty()) return 0.0;
  return neumaier_onto(0.0 + x[0], x.subspan(1));  // sum() starts from the integer 0
}

double neumaier_sum(std::span<const double> x) {
  if (x.empty()) return 0.0;
  return neumaier_onto(x[0], x.subspan(1));
}

double fsum(std::span<const double> xs) {
  std::vector<double> p;
  double special_sum = 0.0, inf_sum = 0.0;
  for (double x : xs) {
    const double xsave = x;
    std::size_t i = 0;
    for (std::size_t j = 0; j < p.size(); ++j) {
      double y = p[j];
      if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
      const double hi = x + y;
      const double yr = hi - x;
      const double lo = y - yr;
      if (lo != 0.0) p[i++] = lo;
      x = hi;
    }
    p.resize(i);
    if (x != 0.0) {
      if (!std::isfinite(x)) {
        if (std::isfinite(xsave)) throw OverflowError("intermediate overflow in fsum");
        if (std::isinf(xsave)) inf_sum += xsave;
        special_sum += xsave;
        p.clear();
      } else {
        p.push_back(x);
      }
    }
  }
  if (special_sum != 0.0) {
    if (std::isnan(inf_sum)) throw ValueError("-inf + inf in fsum");
    return special_sum;
  }
  double hi = 0.0;
  std::size_t n = p.size();
  if (n > 0) {
    double lo = 0.0;
    hi = p[--n];
    while (n > 0) {
      const double x = hi;
      const double y = p[--n];
      hi = x + y;
      const double yr = hi - x;
      lo = y - yr;
      if (lo != 0.0) break;
    }
    if (n > 0 && ((lo < 0.0 && p[n - 1] < 0.0) || (lo > 0.0 && p[n - 1] > 0.0))) {
      const double y = lo * 2.0;
      const double x = hi + y;
      const double yr = x - hi;
      if (y == yr) hi = x;
    }
  }
  return hi;
}

std::vector<std::size_t> argsort_stable(std::span<const double> x, bool descending) {
  std::vector<std::size_t> idx(x.size());
  std::iota(idx.begin(), idx.end(), std::size_t{0});
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    const double va = x[a], vb = x[b];
    const bool na = std::isnan(va), nb = std::isnan(vb);
    if (na || nb) return !na && nb;  // NaN after every number
    return descending ? va > vb : va < vb;
  });
  return idx;
}

double np_around(double x, int decimals) {
  if (decimals >= 0) {
    const double f = std::pow(10.0, decimals);
    return std::nearbyint(x * f) / f;
  }
  const double f = std::pow(10.0, -decimals);
  return std::nearbyint(x / f) * f;
}

}  // namespace quarnet::py

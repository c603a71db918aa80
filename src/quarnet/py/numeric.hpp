#pragma once
// numpy reductions whose exact bits results depend on. NaN stands for a missing value.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarnet::py {

// How the pairwise sums below run: Vector takes the AVX2 leaf where the processor has it (the eight
// partial sums of a leaf in two vectors), Scalar the portable loop. Both give the same bits; Scalar
// exists so that the two can be compared.
enum class SumPath { Vector, Scalar };

// np.sum over float64: numpy's pairwise summation (blocks of 8, unrolled, 128-element leaves,
// added up per 8192-element chunk of the reduction buffer),
// so that sums and means agree with numpy to the last bit.
double np_sum(std::span<const double> x, SumPath path = SumPath::Vector);
// np.mean: np_sum / n; NaN for an empty span (numpy warns and returns nan).
double np_mean(std::span<const double> x);
// np.std / np.var with ddof (numpy: mean by pairwise sum, then sum of squared deviations);
// NaN when n - ddof <= 0.
double np_var(std::span<const double> x, int ddof = 0, SumPath path = SumPath::Vector);
double np_std(std::span<const double> x, int ddof = 0);
// np.nansum / np.nanmean: NaNs skipped (nanmean of all-NaN is NaN).
double np_nansum(std::span<const double> x, SumPath path = SumPath::Vector);
double np_nanmean(std::span<const double> x);
// np.percentile (method "linear") and np.median; NaN anywhere gives NaN, an empty span NaN.
// q outside [0, 100] (or NaN) throws ValueError "Percentiles must be in the range [0, 100]".
double np_percentile(std::span<const double> x, double q);
// The same for a span already sorted ascending without NaN, so that many levels of one column share
// one sort (numpy's answer up to the sign of a zero among equal values).
double np_percentile_sorted(std::span<const double> sorted, double q);
double np_median(std::span<const double> x);
// The same over values the caller no longer needs in their order: reorders them instead of copying.
double np_median_reordering(std::span<double> x);
// np.around(x, decimals): rint(x * 10**d) / 10**d (for d < 0: rint(x / 10**-d) * 10**-d); halves to
// even on the scaled value, NaN stays NaN.
double np_around(double x, int decimals);

// np.max / np.min of a non-empty span: NaN anywhere gives NaN (ValueError "zero-size array to
// reduction operation maximum which has no identity" for an empty one).
double np_max(std::span<const double> x);
double np_min(std::span<const double> x);

// Python 3.12 built-in sum() of floats: Neumaier compensated summation, as CPython does it.
double py_sum(std::span<const double> x);
// The same compensated sum started from the first value itself rather than from 0 (a lone -0.0
// stays -0.0); 0.0 for an empty span.
double neumaier_sum(std::span<const double> x);
// math.fsum: exactly rounded sum.
double fsum(std::span<const double> x);

// np.polyfit(x, y, 1): the least-squares line through the points (sums in long double, so the
// result agrees with numpy's to a few units in the last place). n >= 2 with x not all equal.
struct LineFit {
  double slope = 0.0;
  double intercept = 0.0;
};
LineFit polyfit1(std::span<const double> x, std::span<const double> y);
// Slope of the least-squares line through (i / (n - 1), y[i]), i = 0 .. n - 1, x as numpy's
// linspace(0, 1, n) gives it (n >= 2).
double inclinacao(std::span<const double> y);

// np.argsort(kind="stable") / Python sorted(): stable order of indices by value, NaN last.
std::vector<std::size_t> argsort_stable(std::span<const double> x, bool descending = false);

}  // namespace quarnet::py

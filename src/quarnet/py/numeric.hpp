#pragma once
// numpy reductions whose exact bits results depend on. NaN stands for a missing value.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarnet::py {

// np.sum over float64: numpy's pairwise summation (blocks of 8, unrolled, 128-element leaves,
// added up per 8192-element chunk of the reduction buffer),
// so that sums and means agree with numpy to the last bit.
double np_sum(std::span<const double> x);
// np.mean: np_sum / n; NaN for an empty span (numpy warns and returns nan).
double np_mean(std::span<const double> x);
// np.std / np.var with ddof (numpy: mean by pairwise sum, then sum of squared deviations);
// NaN when n - ddof <= 0.
double np_var(std::span<const double> x, int ddof = 0);
double np_std(std::span<const double> x, int ddof = 0);
// np.nansum / np.nanmean: NaNs skipped (nanmean of all-NaN is NaN).
double np_nansum(std::span<const double> x);
double np_nanmean(std::span<const double> x);
// np.percentile (method "linear") and np.median; NaN anywhere gives NaN, an empty span NaN.
// q outside [0, 100] (or NaN) throws ValueError "Percentiles must be in the range [0, 100]".
double np_percentile(std::span<const double> x, double q);
double np_median(std::span<const double> x);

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

// np.argsort(kind="stable") / Python sorted(): stable order of indices by value, NaN last.
std::vector<std::size_t> argsort_stable(std::span<const double> x, bool descending = false);

}  // namespace quarnet::py

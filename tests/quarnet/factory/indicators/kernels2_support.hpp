/*
 * Compares kernel output with expected series, NaN marking a bar without a value, and builds
 * simple inputs. The list overload of series_near hands over to the span overload, so both share
 * one rule for length, gaps and tolerance. A failure names the first differing bar and both
 * values.
 */
#pragma once
// Comparison helpers for the kernels2 tests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace quarnet::factory::indicators::kernels::k2test {

inline constexpr double N = std::numeric_limits<double>::quiet_NaN();

// Same length, NaN exactly where expected is NaN, values within tol * max(1, |expected|).
inline ::testing::AssertionResult series_near(std::span<const double> got, std::span<const double> want,
                                              double tol = 1e-9) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "length " << got.size() << " != " << want.size();
  for (std::size_t i = 0; i < want.size(); ++i) {
    const bool gn = std::isnan(got[i]), wn = std::isnan(want[i]);
    if (gn != wn)
      return ::testing::AssertionFailure() << "bar " << i << ": got " << got[i] << ", want " << want[i];
    if (gn) continue;
    // Infinities need plain equality: inf - inf is NaN, and NaN > tolerance is false, so the test
    // below would let it pass.
    if (std::isinf(want[i]) || std::isinf(got[i])) {
      if (got[i] != want[i])
        return ::testing::AssertionFailure() << "bar " << i << ": got " << got[i] << ", want " << want[i];
      continue;
    }
    // The tolerance is absolute up to magnitude 1 and relative above it: with want 200 and tol
    // 1e-9 the allowed gap is 2e-7.
    const double scale = std::max(1.0, std::fabs(want[i]));
    if (std::fabs(got[i] - want[i]) > tol * scale)
      return ::testing::AssertionFailure() << "bar " << i << ": got " << got[i] << ", want " << want[i]
                                           << " (diff " << got[i] - want[i] << ")";
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult series_near(const std::vector<double>& got, std::initializer_list<double> want,
                                              double tol = 1e-9) {
  const std::vector<double> w(want);
  return series_near(std::span<const double>(got), std::span<const double>(w), tol);
}

// An empty vector also counts as all NaN.
inline bool all_nan(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isnan(x)) return false;
  return true;
}

// n values from start, step apart.
inline std::vector<double> ramp(std::size_t n, double start, double step) {
  std::vector<double> v(n);
  // Computed from the index, not by repeated adding, so rounding does not build up.
  for (std::size_t i = 0; i < n; ++i) v[i] = start + step * static_cast<double>(i);
  return v;
}

}  // namespace quarnet::factory::indicators::kernels::k2test

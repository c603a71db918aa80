#pragma once
// Array conventions shared by every indicator kernel, and the moving-average primitives.
//
// Naming: the primitives carry their short names without a leading underscore
// (ema, rma, sma, wma, dema, tema, hma, rsum, stddev, roll_max, roll_min, mom, win, nan_like, pad).
//
// Conventions (every kernel of this folder follows them unless its header says otherwise):
//  - Inputs are whole series, oldest bar first, all of one length L; NaN marks a missing value.
//    Kernels never write into their inputs and keep no state between calls.
//  - Results are new arrays of length L aligned bar by bar; NaN during the warm-up, where a window
//    holds a missing value, and where a guarded division takes its NaN fill.
//  - Window statistics need n values and are NaN for every window that holds a NaN; they recover
//    once the window has passed it. Exponential averages are NaN only before the first non-missing
//    value and carry their last value across missing bars.
//  - Protected division: guarded (magnitude |d| > 1e-12, positivity d > 0, non-zero d != 0, with
//    a constant fill) or floored (d raised to at least 1e-12, NaN stays NaN).
//  - Booleans (event series, masks) are Mask values: one byte per bar, 0 or 1.
//  - A result array comes from buffers::take (not initialised) where the kernel writes every one of
//    its elements; a temporary of a series' length goes back with buffers::give_back.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quarnet/factory/indicators/buffers.hpp"

namespace quarnet::factory::indicators::kernels {

using Series = std::vector<double>;
using Mask = std::vector<std::uint8_t>;
using Period = std::int64_t;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The one tolerance of protected divisions.
inline constexpr double kTiny = 1e-12;

// The one line a caller of a several-line kernel reads, or every line (line empty). The kernel
// leaves the lines not wanted empty and skips what only they need; a wanted line has the values it
// has when every line is computed.
struct Want {
  std::string_view line;
  bool operator()(std::string_view key) const { return line.empty() || line == key; }
  bool all() const { return line.empty(); }
};

// ---- protected division --------------------------------------------------------------------
// Guarded: the quotient where the guard on d holds, `fill` elsewhere (NaN d fails the magnitude
// and positivity guards, passes the non-zero guard and gives NaN).
inline double div_mag(double a, double d, double fill) { return std::fabs(d) > kTiny ? a / d : fill; }
inline double div_pos(double a, double d, double fill) { return d > 0.0 ? a / d : fill; }
inline double div_nz(double a, double d, double fill) { return d != 0.0 ? a / d : fill; }
// Floored: d raised to at least 1e-12 (a NaN d stays NaN), then divided.
inline double div_floor(double a, double d) { return a / (std::isnan(d) ? d : (d > kTiny ? d : kTiny)); }

// Element-wise maximum and minimum that give NaN when either operand is NaN.
inline double nmax(double a, double b) { return (std::isnan(a) || std::isnan(b)) ? kNaN : (a < b ? b : a); }
inline double nmin(double a, double b) { return (std::isnan(a) || std::isnan(b)) ? kNaN : (b < a ? b : a); }

// Python's int() of a float parameter: truncation toward zero; py::ValueError for NaN and
// py::OverflowError for infinities. Magnitudes beyond 2^62 saturate (no series is that long).
Period to_int(double v);
// Throws py::ValueError unless every size equals n (arrays of one series must align bar by bar).
void require_length(std::size_t n, std::initializer_list<std::size_t> sizes);
// Throws std::out_of_range for an empty series, as reading its first bar does in numpy.
void require_bars(std::size_t n);

// Whether every value of v is finite (neither NaN nor infinite).
bool all_finite(std::span<const double> v);

// Mask of 0/1 bytes as 0.0/1.0 floats.
Series to_series(const Mask& m);

// ---- window tools ---------------------------------------------------------------------------
// Read-only view of the windows of length n over x: rows() = L - n + 1, row j holds bars j .. j+n-1.
struct WindowView {
  std::span<const double> x;
  std::size_t n = 0;
  std::size_t rows() const { return x.size() - n + 1; }
  std::span<const double> row(std::size_t j) const { return x.subspan(j, n); }
};
// No view (nullopt) when n < 1 or n > L.
std::optional<WindowView> win(std::span<const double> x, Period n);
// All-NaN array of x's length.
Series nan_like(std::span<const double> x);
Series nan_like(std::size_t length);
// n - 1 NaN followed by the per-window values v (n >= 1).
Series pad(std::span<const double> v, Period n);

// ---- exponential averages -------------------------------------------------------------------
// Exponentially weighted mean in recursive form (not adjusted), seeded with the first non-missing
// value; missing values in between decay the carried weight, exactly as pandas' ewm(adjust=False)
// (which also reads infinite values as missing).
// ema: span n (alpha = 2/(n+1)); throws py::ValueError for n < 1.
Series ema(std::span<const double> x, double n);
// rma: Wilder's smoothing, alpha = 1/n; throws py::ZeroDivisionError for n == 0 and
// py::ValueError when 1/n is not in (0, 1].
Series rma(std::span<const double> x, double n);
// The centres of mass of ema's span n and of rma's period n, with the errors ema and rma raise.
double span_com(double n);
double wilder_com(double n);
// The same averages fed value by value, for kernels that chain them without intermediate arrays:
// step(x) takes the next bar's value and returns the average on that bar, exactly as ema / rma give it.
class Ewm {
 public:
  static Ewm span(double n);    // ema's smoothing; throws as ema does
  static Ewm wilder(double n);  // rma's smoothing; throws as rma does
  double step(double cur) {
    if (!std::isfinite(cur)) cur = kNaN;  // infinite values count as missing, as in pandas
    if (weighted_ == weighted_) {
      old_wt_ *= f_;
      if (cur == cur) {
        if (weighted_ != cur) {
          weighted_ = old_wt_ * weighted_ + alpha_ * cur;
          const double d = old_wt_ + alpha_;
          if (d != 1.0) weighted_ /= d;  // dividing by exactly 1 changes nothing
        }
        old_wt_ = 1.0;
      }
    } else if (cur == cur) {
      weighted_ = cur;
    }
    return weighted_;
  }

 private:
  explicit Ewm(double com) : alpha_(1.0 / (1.0 + com)), f_(1.0 - alpha_) {}
  double alpha_, f_;
  double weighted_ = kNaN;
  double old_wt_ = 1.0;
};
// 2*E1 - ema(E1), E1 = ema(x).
Series dema(std::span<const double> x, double n);
// 3*E1 - 3*E2 + E3 with E2 = ema(E1), E3 = ema(E2).
Series tema(std::span<const double> x, double n);

// ---- window averages and statistics ---------------------------------------------------------
// Simple mean of the last n values; n <= 1 returns a copy. When every bar from the first finite one
// on is finite, the means are differences of one running sum from that bar (first value at bar
// k+n-1); otherwise the plain rolling mean (pandas rolling(n).mean(), bit for bit).
Series sma(std::span<const double> x, Period n);
// pandas rolling(n).mean() with its default minimum of n values, bit for bit (Kahan-compensated
// running sum; equal values give that value exactly). All NaN for n < 1. As in pandas, an infinite
// value counts as missing here and in rsum and stddev.
Series roll_mean(std::span<const double> x, Period n);
// Rolling sum over n bars (pandas rolling(n).sum(), bit for bit). All NaN for n < 1.
Series rsum(std::span<const double> a, Period n);
// {rsum(a, n), rsum(b, n)}, bit for bit, for arrays of one length; when both are wholly finite the
// two sums advance together in one pass (py::ValueError for unequal lengths).
std::array<Series, 2> rsum_pair(std::span<const double> a, std::span<const double> b, Period n);
// Rolling population standard deviation (divisor n; pandas rolling(n).std(ddof=0), bit for bit).
// Exactly 0 on windows of equal values. All NaN for n < 1.
Series stddev(std::span<const double> x, Period n);
// {sma(x, n), stddev(x, n)}, bit for bit, taken in one pass over x where every value is finite.
std::array<Series, 2> sma_stddev(std::span<const double> x, Period n);
// Highest / lowest of the last n values; NaN in the window gives NaN; all NaN for n < 1 or n > L.
Series roll_max(std::span<const double> x, Period n);
Series roll_min(std::span<const double> x, Period n);
// x[i] - x[i-n]; NaN for i < n. All NaN for a negative n.
Series mom(std::span<const double> x, Period n);
// Linearly weighted mean, weights 1 (oldest) .. n (newest) over n(n+1)/2; all NaN for n < 1 or n > L.
Series wma(std::span<const double> x, Period n);
// Hull average: wma(2*wma(x, half) - wma(x, n), root) with half = max(n/2, 1), root = max(isqrt(n), 1),
// the outer average taken over the defined raw values and written from the first of them on.
Series hma(std::span<const double> x, Period n);

// ---- streaming helpers for other kernels ----------------------------------------------------
// Sliding maximum / minimum over windows of n bars ending at each bar, written into out (size L):
// NaN for i < n-1 and for every window holding a NaN. Requires n >= 1 and out.size() == x.size().
void sliding_max(std::span<const double> x, std::size_t n, std::span<double> out);
void sliding_min(std::span<const double> x, std::size_t n, std::span<double> out);

}  // namespace quarnet::factory::indicators::kernels

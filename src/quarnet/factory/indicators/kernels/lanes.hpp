#pragma once
// Lane groups: one kernel computed for several series at once, one series per SIMD lane. Every lane
// does the scalar kernel's operations in the scalar kernel's order (no fused multiply-add, the same
// NaN tests and selections), so each output is bit for bit the scalar kernel's; only the time of
// the recurrences' chains is shared. Two lanes on every x86-64 (SSE2), four where the processor
// has AVX2 (chosen at run time).
//
// A group of any size is taken in passes of the lane width; a last pass with fewer series than
// lanes fills the spare lanes with its first series and drops their values.
#include <cstddef>
#include <span>
#include <vector>

#include "quarnet/factory/indicators/kernels/primitives.hpp"

namespace quarnet::factory::indicators::kernels::lanes {

// The widest pass this processor runs: 4 with AVX2, 2 otherwise.
int widest();

// One exponential mean per series: out = ewm_mean(x, com) as ema (com = (n-1)/2) and rma
// (com = n-1) give it. Each output is a buffers::take array of x's length.
struct EwmSeries {
  std::span<const double> x;
  double com;
};
// Each chain also feeds a second and third mean of the same smoothing: DEMA (2*E1 - E2) and TEMA
// (3*E1 - 3*E2 + E3) take `depth` 2 and 3; depth 1 is the mean itself.
std::vector<Series> ewm(std::span<const EwmSeries> group, int depth, int width);

// MACD's three lines (fast and slow spans' difference, its signal mean, their difference) of each
// series; a line whose flag is off is left empty.
struct MacdSeries {
  std::span<const double> x;
  double fast, slow, signal;  // spans (each >= 1)
  bool macd = true, sig = true, hist = true;
};
struct MacdLines {
  Series macd, signal, hist;
};
std::vector<MacdLines> macd(std::span<const MacdSeries> group, int width);
// PPO's three lines in the same places (ppo in `macd`): 100 * (fast - slow) / slow where
// |slow| > 1e-12 (NaN elsewhere), its signal mean of the line read 0 where NaN, their difference.
std::vector<MacdLines> ppo(std::span<const MacdSeries> group, int width);

// Rolling statistics of a window of n bars per series: the simple mean (sma) and the population
// standard deviation (stddev), each bit for bit the scalar kernel's (and, both together,
// sma_stddev's pair). The lanes take the series that are finite throughout with 2 <= n <= length,
// where both kernels walk their one running sum and Welford window from bar 0, in passes of the
// series that ask for the deviation and of those that ask for the mean alone; any other series, and
// one alone in its kind of pass, is computed by the scalar kernels. A line whose flag is off is left
// empty.
struct WindowSeries {
  std::span<const double> x;
  Period n;
  bool mean = true, sd = false;
};
struct WindowLines {
  Series mean, sd;
};
std::vector<WindowLines> window(std::span<const WindowSeries> group, int width);

// Rolling sums of a window of n bars per series, each rsum(x, n) bit for bit: the lanes take the
// series finite throughout with n >= 2 (pandas' compensated walk without its tests, as rsum_pair
// steps it), the scalar kernel any other. Each output is a buffers::take array of x's length.
struct SumSeries {
  std::span<const double> x;
  Period n;
};
std::vector<Series> rsum(std::span<const SumSeries> group, int width);
// num[t] = num[t] / den[t] where den[t] > 0, NaN elsewhere: the line of the blocks that divide two
// window sums (CMF, VWAP, ULTOSC's averages).
void ratio_of_sums(Series& num, const Series& den);
// That line of a and b summed over each window n (rsum, above), the sums of every window in lanes.
std::vector<Series> ratios_of_sums(std::span<const double> a, std::span<const double> b, std::span<const Period> ns,
                                   int width);
// Rolling means of a window of n bars per series, each roll_mean(x, n) bit for bit (pandas'
// compensated walk with its count of values, of negative values and its run of equal values; a value
// that is not finite is left out of the window, lane by lane). Windows below 2 go to the scalar kernel.
std::vector<Series> roll_mean(std::span<const SumSeries> group, int width);

}  // namespace quarnet::factory::indicators::kernels::lanes

#pragma once
// The dispatch table of IndicatorCache::compute: block name -> computation over the cache's bars.
// Parameters are read by position; an integer position is truncated toward zero, a missing required
// position fails with std::out_of_range, a value that does not convert with py::ValueError.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quarnet::factory::indicators {

class IndicatorCache;
class Result;

// Counts the processor time of the scope in the benchmarks' kernel timer
// (IndicatorCache::test_time_kernels); nested scopes count once. Nothing while the timer is off.
class KernelTimer {
 public:
  KernelTimer();
  ~KernelTimer();
  KernelTimer(const KernelTimer&) = delete;
  KernelTimer& operator=(const KernelTimer&) = delete;

 private:
  double start_ = 0;
};

namespace dispatch {

// The block's parameter at `pos` as an integer; std::out_of_range when the tuple does not reach it.
int64_t param_int(std::span<const double> params, std::size_t pos);
// The same with a default for a tuple too short.
int64_t param_int(std::span<const double> params, std::size_t pos, int64_t dflt);
double param_double(std::span<const double> params, std::size_t pos, double dflt);

// Every block name the table knows, in chain order (candle patterns first).
const std::vector<std::string_view>& block_names();
// Whether the computation of a block is part of this build.
bool available(std::string_view name);

// The k-bar return of x: (x[i] - x[i-k]) / x[i-k] where |x[i-k]| > 1e-12, NaN elsewhere and for
// the first k bars (1 <= k < x.size()).
std::vector<double> ret(std::span<const double> x, int64_t k);

}  // namespace dispatch
}  // namespace quarnet::factory::indicators

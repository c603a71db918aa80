#include "quarnet/factory/indicators/kernels/trend.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <stdexcept>

#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {
VortexLines vortex(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n,
                   Want want) {
  require_length(close.size(), {high.size(), low.size()});
  const std::size_t len = close.size();
  require_bars(len);
  // Built one line at a time so that few bar arrays are alive at once.
  Series work = buffers::take(len);  // every bar is written below
  for (std::size_t i = 0; i < len; ++i) {
    const std::size_t p = i == 0 ? 0 : i - 1;
    work[i] = nmax(nmax(high[i] - low[i], std::fabs(high[i] - close[p])), std::fabs(low[i] - close[p]));
  }
  VortexLines r;
  Series str;
  if (want.all()) {
    str = rsum(work, n);
    for (double& v : str)
      if (v == 0.0) v = kNaN;
    // Both movements' sums in one pass (the true range is no longer needed: work holds one of them).
    Series vm_minus = buffers::take(len);
    for (std::size_t i = 0; i < len; ++i) {
      work[i] = std::fabs(high[i] - low[i == 0 ? 0 : i - 1]);
      vm_minus[i] = std::fabs(low[i] - high[i == 0 ? 0 : i - 1]);
    }
    auto sums = rsum_pair(work, vm_minus, n);
    buffers::give_back(std::move(vm_minus));
    r.plus = std::move(sums[0]);
    r.minus = std::move(sums[1]);
    for (std::size_t i = 0; i < len; ++i) {
      r.plus[i] = r.plus[i] / str[i];
      r.minus[i] = r.minus[i] / str[i];
    }
  } else {
    // One movement: its sum and the true range's side by side (each the sum rsum gives alone).
    const bool plus = want("plus");
    Series mv = buffers::take(len);
    for (std::size_t i = 0; i < len; ++i) {
      const std::size_t p = i == 0 ? 0 : i - 1;
      mv[i] = plus ? std::fabs(high[i] - low[p]) : std::fabs(low[i] - high[p]);
    }
    auto sums = rsum_pair(work, mv, n);
    buffers::give_back(std::move(mv));
    str = std::move(sums[0]);
    Series line = std::move(sums[1]);
    for (std::size_t i = 0; i < len; ++i) {
      const double d = str[i] == 0.0 ? kNaN : str[i];
      line[i] = line[i] / d;
    }
    (plus ? r.plus : r.minus) = std::move(line);
  }
  buffers::give_back(std::move(work));
  buffers::give_back(std::move(str));
  return r;
}

IchimokuLines ichimoku(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                       Period tenkan_p, Period kijun_p, Period senkou_p, Want want) {
  require_length(close.size(), {high.size(), low.size()});
  if (kijun_p < 1) throw py::ValueError("kijun_p must be at least 1 bar");
  const std::size_t len = close.size();
  auto mid = [&](Period p) {
    Series hi = roll_max(high, p);
    Series lo = roll_min(low, p);
    for (std::size_t i = 0; i < hi.size(); ++i) hi[i] = (hi[i] + lo[i]) / 2.0;
    buffers::give_back(std::move(lo));
    return hi;
  };
  // Moves a line kijun_p bars later in place; the first bars become NaN.
  auto fwd = [&](Series a, Period k) {
    const std::size_t s = static_cast<std::size_t>(k);
    if (s >= len) {
      buffers::give_back(std::move(a));
      return Series(len, kNaN);
    }
    for (std::size_t i = len; i-- > s;) a[i] = a[i - s];
    std::fill(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(s), kNaN);
    return a;
  };
  IchimokuLines r;
  const bool span_a = want("senkou_a");
  if (span_a || want("tenkan")) r.tenkan = mid(tenkan_p);
  if (span_a || want("kijun")) r.kijun = mid(kijun_p);
  if (span_a) {
    Series a = buffers::take(len);  // every bar is written below
    for (std::size_t i = 0; i < len; ++i) a[i] = (r.tenkan[i] + r.kijun[i]) / 2.0;
    r.senkou_a = fwd(std::move(a), kijun_p);
    if (!want("tenkan")) buffers::give_back(std::move(r.tenkan));
    if (!want("kijun")) buffers::give_back(std::move(r.kijun));
  }
  if (want("senkou_b")) r.senkou_b = fwd(mid(senkou_p), kijun_p);
  if (want("chikou")) {
    r.chikou = buffers::take(len);
    std::copy(close.begin(), close.end(), r.chikou.begin());
  }
  return r;
}

}  // namespace quarnet::factory::indicators::kernels

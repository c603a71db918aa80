#include <cmath>
#include <limits>

#include "quarnet/factory/indicators/kernels/trend.hpp"

namespace quarnet::factory::indicators::kernels {
namespace {

// Position, counted from the oldest bar of each n-bar window, of the window's extreme (first of
// equal extremes; the first NaN when the window holds one). Monotonic deque: O(L) in all.
// `better(a, b)` is true when a strictly beats b.
template <class Better>
void extreme_positions(std::span<const double> x, std::size_t n, std::vector<double>& pos_plus_one, Better better) {
  const std::size_t len = x.size();
  // Both queues only ever grow at the back and shrink at the front, so a vector of L slots with
  // a head and a tail index holds each of them.
  std::vector<std::size_t> best(len);  // indices of non-NaN values, none beaten by a later one
  std::vector<std::size_t> nans(len);  // indices of NaN values
  std::size_t bh = 0, bt = 0, nh = 0, nt = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const double v = x[i];
    if (std::isnan(v)) {
      nans[nt++] = i;
    } else {
      while (bt > bh && better(v, x[best[bt - 1]])) --bt;
      best[bt++] = i;
    }
    if (i + 1 < n) continue;
    const std::size_t start = i + 1 - n;
    while (bt > bh && best[bh] < start) ++bh;
    while (nt > nh && nans[nh] < start) ++nh;
    const std::size_t at = nt > nh ? nans[nh] : best[bh];
    pos_plus_one[i] = static_cast<double>(at - start + 1);
  }
}

}  // namespace

AroonLines aroon(std::span<const double> high, std::span<const double> low, Period n) {
    const std::size_t len = high.size();
  AroonLines r;
  r.up.assign(len, kNaN);
  r.down.assign(len, kNaN);
  r.osc.assign(len, kNaN);
  if (n < 1 || static_cast<std::size_t>(n) > len || static_cast<std::size_t>(n) > low.size()) return r;
  const std::size_t w = static_cast<std::size_t>(n);
  extreme_positions(high, w, r.up, [](double a, double b) { return a > b; });
  extreme_positions(low.first(len), w, r.down, [](double a, double b) { return a < b; });
  const double nd = static_cast<double>(n);
  for (std::size_t i = w - 1; i < len; ++i) {
    r.up[i] = 100.0 * r.up[i] / nd;
    r.down[i] = 100.0 * r.down[i] / nd;
    r.osc[i] = r.up[i] - r.down[i];
  }
  return r;
}

}  // namespace quarnet::factory::indicators::kernels

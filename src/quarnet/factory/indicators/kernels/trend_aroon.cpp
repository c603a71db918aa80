#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <limits>

#include "quarnet/factory/indicators/kernels/trend.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {
namespace {


// Position, counted from the oldest bar of each n-bar window, of the window's extreme (first of
// equal extremes; the first NaN when the window holds one), plus one, written at the window's last
// bar. Blocks of n bars (van Herk / Gil-Werman): a window ending in block B is the tail of block B-1
// from its first bar plus the head of block B up to its last bar, so one forward pass (running
// extreme of the head) and one backward pass (extreme of every tail, kept for the next block) give
// every window in O(L) with O(n) memory. `better(a, b)` is true when a strictly beats b.
template <class Better>
void extreme_positions(std::span<const double> x, std::size_t n, std::vector<double>& pos_plus_one, Better better) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const std::size_t len = x.size();
  std::vector<std::size_t> tail_arg(n), tail_nan(n);  // of the previous block, indexed by offset
  for (std::size_t b = 0; b < len; b += n) {
    const std::size_t e = std::min(len, b + n);
    std::size_t head_arg = kNone, head_nan = kNone;
    for (std::size_t i = b; i < e; ++i) {
      const double v = x[i];
      if (std::isnan(v)) {
        if (head_nan == kNone) head_nan = i;
      } else if (head_arg == kNone || better(v, x[head_arg])) {
        head_arg = i;
      }
      if (i + 1 < n) continue;
      const std::size_t s = i + 1 - n;
      std::size_t at;
      if (s == b) {
        at = head_nan != kNone ? head_nan : head_arg;
      } else {
        const std::size_t off = s - (b - n);
        if (tail_nan[off] != kNone) {
          at = tail_nan[off];
        } else if (head_nan != kNone) {
          at = head_nan;
        } else {
          const std::size_t ta = tail_arg[off];
          at = (head_arg == kNone || !better(x[head_arg], x[ta])) ? ta : head_arg;
        }
      }
      pos_plus_one[i] = static_cast<double>(at - s + 1);
    }
    if (e - b < n) break;  // a partial last block is never a tail
    std::size_t arg = kNone, nan = kNone;
    for (std::size_t i = e; i-- > b;) {
      const double v = x[i];
      if (std::isnan(v))
        nan = i;
      else if (arg == kNone || !better(x[arg], v))
        arg = i;
      tail_arg[i - b] = arg;
      tail_nan[i - b] = nan;
    }
  }
}

}  // namespace

AroonLines aroon(std::span<const double> high, std::span<const double> low, Period n, Want want) {
  require_length(high.size(), {low.size()});
    const std::size_t len = high.size();
  AroonLines r;
  const bool osc = want("osc"), up = osc || want("up"), down = osc || want("down");
  if (up) r.up.assign(len, kNaN);
  if (down) r.down.assign(len, kNaN);
  if (osc) r.osc.assign(len, kNaN);
  if (n < 1 || static_cast<std::size_t>(n) > len || static_cast<std::size_t>(n) > low.size()) {
    if (!want("up")) buffers::give_back(std::move(r.up));
    if (!want("down")) buffers::give_back(std::move(r.down));
    return r;
  }
  const std::size_t w = static_cast<std::size_t>(n);
  if (up) extreme_positions(high, w, r.up, [](double a, double b) { return a > b; });
  if (down) extreme_positions(low.first(len), w, r.down, [](double a, double b) { return a < b; });
  const double nd = static_cast<double>(n);
  if (up)
    for (std::size_t i = w - 1; i < len; ++i) r.up[i] = 100.0 * r.up[i] / nd;
  if (down)
    for (std::size_t i = w - 1; i < len; ++i) r.down[i] = 100.0 * r.down[i] / nd;
  if (osc)
    for (std::size_t i = w - 1; i < len; ++i) r.osc[i] = r.up[i] - r.down[i];
  if (!want("up")) buffers::give_back(std::move(r.up));
  if (!want("down")) buffers::give_back(std::move(r.down));
  return r;
}

}  // namespace quarnet::factory::indicators::kernels

#include "quarnet/factory/indicators/kernels/structure.hpp"

#include <cmath>
#include <stdexcept>

#include "quarnet/factory/indicators/kernels/levels.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {

namespace {

inline double state_of(double h, double ph, double l, double pl) {
  const bool ok = std::isfinite(ph) & std::isfinite(pl);
  const double up = ((h > ph) & (l > pl)) ? 1.0 : 0.0;
  const double down = ((h < ph) & (l < pl)) ? 1.0 : 0.0;
  return ok ? up - down : kNaN;
}

// Walks the confirmed pivots of one side bar by bar: after advance(t), `last` and `before` are the
// values `swings` carries on bar t (latest and previous confirmed pivot).
struct PivotCursor {
  const PivotList& piv;
  std::size_t k;
  std::size_t c = 0;
  double last = kNaN, before = kNaN;
  void advance(std::size_t t) {
    while (c < piv.pos.size() && piv.pos[c] + k <= t) {
      before = last;
      last = piv.val[c];
      ++c;
    }
  }
};

// The pivots of both sides, or none at all when the series is too short for a pivot (then every
// level stays NaN, as in swings).
struct BothSides {
  PivotList highs, lows;
  std::size_t k = 1;
  BothSides(std::span<const double> high, std::span<const double> low, Period K) {
    k = static_cast<std::size_t>(K);
    require_length(high.size(), {low.size()});
    if (static_cast<double>(high.size()) >= 2.0 * static_cast<double>(K) + 1.0) {
      highs = pivos(high, K, true);
      lows = pivos(low, K, false);
    }
  }
};

// Break of structure (against == false) or change of character (against == true) in one walk:
// the level is the latest swing high (cima) / low, the state is computed on the same bar, and
// break_close's rule (beyond a valid level now, not on the bar before) marks the breaks. Errors come
// in the order of the steps: the pivot width, then the first bar of the breaks, then the look-back.
Mask structure_breaks(std::span<const double> close, std::span<const double> high, std::span<const double> low,
                      double k, bool cima, bool against, double mem) {
  const Period K = pivot_width(k);
  const std::size_t n = close.size();
  require_bars(n);
  require_length(n, {high.size()});
  const double look_back = against ? static_cast<double>(std::max<Period>(1, to_int(mem))) : 0.0;
  const BothSides sides(high, low, K);
  PivotCursor hc{sides.highs, sides.k}, lc{sides.lows, sides.k};
  const Side side = lado(cima);
  const double wanted = (cima != against) ? 1.0 : -1.0;
  Mask out(n, 0);
  bool prev_ok = false;
  double last_break = -1e300;
  for (std::size_t t = 0; t < n; ++t) {
    hc.advance(t);
    lc.advance(t);
    const double anc = cima ? hc.last : lc.last;
    const bool ok = std::isfinite(anc) && side.alem(close[t], anc);
    const bool brk = ok && !prev_ok;
    prev_ok = ok;
    const bool in_state = state_of(hc.last, hc.before, lc.last, lc.before) == wanted;
    const double dt = static_cast<double>(t);
    const bool quiet = !against || dt - last_break > look_back;
    out[t] = (brk && in_state && quiet) ? 1 : 0;
    if (brk) last_break = dt;
  }
  return out;
}

}  // namespace

Series estado_de(const SwingLevels& piv, std::size_t n) {
  Series st(n);
  for (std::size_t i = 0; i < n; ++i) st[i] = state_of(piv.high[i], piv.prev_high[i], piv.low[i], piv.prev_low[i]);
  return st;
}

Series estado(std::span<const double> high, std::span<const double> low, double k) {
  const std::size_t n = high.size();
  const BothSides sides(high, low, pivot_width(k));
  PivotCursor hc{sides.highs, sides.k}, lc{sides.lows, sides.k};
  Series st(n);
  for (std::size_t t = 0; t < n; ++t) {
    hc.advance(t);
    lc.advance(t);
    st[t] = state_of(hc.last, hc.before, lc.last, lc.before);
  }
  return st;
}

Mask bos(std::span<const double> close, std::span<const double> high, std::span<const double> low, double k,
         bool cima) {
  return structure_breaks(close, high, low, k, cima, false, 1.0);
}

Mask choch(std::span<const double> close, std::span<const double> high, std::span<const double> low, double k,
           double mem, bool cima) {
  return structure_breaks(close, high, low, k, cima, true, mem);
}

}  // namespace quarnet::factory::indicators::kernels

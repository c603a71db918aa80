/*
 * Finds consecutive pivots at nearly the same level, and the opposite extreme lying between the
 * latest two. Both functions get pivots from pivos and publish results only K bars after a pivot,
 * when it is confirmed. Series too short for one pivot window give an empty mask or all NaN.
 */
#include "quarnet/factory/indicators/kernels/equals.hpp"

#include <cmath>

namespace quarnet::factory::indicators::kernels {

namespace {

// A width of 3 needs 7 bars. Working in double keeps a large k from overflowing the product.
bool too_short(std::size_t n, Period k) { return static_cast<double>(n) < 2.0 * static_cast<double>(k) + 1.0; }

}  // namespace

Mask iguais(std::span<const double> high, std::span<const double> low, std::span<const double> atr, double k,
            double tol_atr, bool topo) {
  const std::size_t n = high.size();
  const Period K = pivot_width(k);
  require_length(n, {low.size(), atr.size()});
  Mask out(n, 0);
  if (too_short(n, K)) return out;
  const PivotList piv = pivos(topo ? high : low, K, topo);
  const auto uk = static_cast<std::size_t>(K);
  // Only confirmation bars can hold an event; there the latest and previous values are the pivot
  // and the one before it.
  for (std::size_t j = 1; j < piv.pos.size(); ++j) {
    const std::size_t t = piv.pos[j] + uk;
    const double d = std::fabs(piv.val[j] - piv.val[j - 1]);
    const double at = atr[t];
    // With an ATR of 2 and a tolerance of 0.25, pivots up to 0.5 apart match.
    if (std::isfinite(d) && std::isfinite(at) && d <= tol_atr * at) out[t] = 1;
  }
  return out;
}

Series neckline(std::span<const double> high, std::span<const double> low, double k, bool topo) {
  const std::size_t n = high.size();
  const Period K = pivot_width(k);
  require_length(n, {low.size()});
  Series out(n, kNaN);
  if (too_short(n, K)) return out;
  const std::vector<std::size_t> pos_a = pivos(topo ? high : low, K, topo).pos;
  const PivotList opp = pivos(topo ? low : high, K, !topo);
  const std::size_t m = pos_a.size();
  if (m < 2 || opp.pos.empty()) return out;
  // Interval s holds the bars p with pos_a[s] < p <= pos_a[s+1].
  Series por_intervalo(m - 1, kNaN);
  // It only moves forward, which relies on both position lists ascending.
  std::size_t below = 0;  // pattern positions strictly smaller than the opposite pivot
  for (std::size_t j = 0; j < opp.pos.size(); ++j) {
    while (below < m && pos_a[below] < opp.pos[j]) ++below;
    // Skips opposite pivots not after the first pattern pivot, or after the last. For pattern
    // positions 10, 20, 30, an opposite pivot at 20 gives below = 1 and falls in interval 0.
    if (below == 0 || below > m - 1) continue;
    const std::size_t seg = below - 1;
    double& slot = por_intervalo[seg];
    const double v = opp.val[j];
    if (std::isnan(slot)) slot = v;
    else slot = topo ? std::min(slot, v) : std::max(slot, v);
  }
  const auto uk = static_cast<std::size_t>(K);
  std::size_t q = 0;
  for (std::size_t t = 0; t < n; ++t) {
    while (q < m && pos_a[q] + uk <= t) ++q;
    // q counts the pattern pivots confirmed by bar t; the latest two are q - 2 and q - 1, which
    // bound interval q - 2.
    if (q >= 2) out[t] = por_intervalo[q - 2];
  }
  return out;
}

}  // namespace quarnet::factory::indicators::kernels

#include "quarnet/factory/indicators/kernels/swings.hpp"

#include <cmath>

#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {

Period pivot_width(double k) {
  if (!std::isfinite(k)) throw py::ValueError("cannot convert float NaN or infinity to integer");
  const double t = std::trunc(k);
  if (t < 1.0) return 1;
  if (t > 9.0e15) return static_cast<Period>(9.0e15);
  return static_cast<Period>(t);
}

PivotList pivos(std::span<const double> x, Period k, bool topo) {
  PivotList out;
  const std::size_t n = x.size();
  const auto K = static_cast<std::size_t>(k);
  if (n <= 2 * K) return out;
  // side[j] = extreme of the k values ending at bar j: e[i] (window starting at i) = side[i + k - 1].
  Series side(n);
  if (topo) sliding_max(x, K, side);
  else sliding_min(x, K, side);
  for (std::size_t c = K; c + K < n; ++c) {
    const double v = x[c];
    const double before = side[c - 1];
    const double after = side[c + K];
    const bool pivot = topo ? (v > before && v > after) : (v < before && v < after);
    if (pivot) {
      out.pos.push_back(c);
      out.val.push_back(v);
    }
  }
  return out;
}

std::vector<std::size_t> confirmed_counts(const std::vector<std::size_t>& pos, std::size_t n, Period k) {
  std::vector<std::size_t> q(n);
  const auto K = static_cast<std::size_t>(k);
  std::size_t c = 0;
  for (std::size_t t = 0; t < n; ++t) {
    while (c < pos.size() && pos[c] + K <= t) ++c;
    q[t] = c;
  }
  return q;
}

Propagated propaga(const PivotList& piv, std::size_t n, Period k) {
  Propagated out{Series(n, kNaN), Series(n, kNaN)};
  const auto K = static_cast<std::size_t>(k);
  std::size_t c = 0;
  for (std::size_t t = 0; t < n; ++t) {
    while (c < piv.pos.size() && piv.pos[c] + K <= t) ++c;
    if (c >= 1) out.ult[t] = piv.val[c - 1];
    if (c >= 2) out.ant[t] = piv.val[c - 2];
  }
  return out;
}

SwingLevels swings(std::span<const double> high, std::span<const double> low, double k) {
  const std::size_t n = high.size();
  const Period K = pivot_width(k);
  SwingLevels s{Series(n, kNaN), Series(n, kNaN), Series(n, kNaN), Series(n, kNaN)};
  if (static_cast<double>(n) < 2.0 * static_cast<double>(K) + 1.0) return s;
  Propagated h = propaga(pivos(high, K, true), n, K);
  Propagated l = propaga(pivos(low, K, false), n, K);
  s.high = std::move(h.ult);
  s.prev_high = std::move(h.ant);
  s.low = std::move(l.ult);
  s.prev_low = std::move(l.ant);
  return s;
}

Mask confirmacoes(std::span<const double> x, double k, bool topo) {
  const std::size_t n = x.size();
  const Period K = pivot_width(k);
  Mask out(n, 0);
  if (static_cast<double>(n) < 2.0 * static_cast<double>(K) + 1.0) return out;
  for (std::size_t p : pivos(x, K, topo).pos) out[p + static_cast<std::size_t>(K)] = 1;
  return out;
}

}  // namespace quarnet::factory::indicators::kernels

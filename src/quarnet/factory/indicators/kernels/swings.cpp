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

namespace {

// Writes the latest and previous confirmed pivot values into ult and ant (n values each).
void propaga_into(const PivotList& piv, Period k, double* ult, double* ant, std::size_t n) {
  const auto K = static_cast<std::size_t>(k);
  const std::size_t m = piv.pos.size();
  double last = kNaN, before = kNaN;
  std::size_t t = 0;
  for (std::size_t c = 0; c <= m; ++c) {
    // Bars before pivot c is confirmed carry the values of pivots c-1 and c-2.
    const std::size_t until = c < m ? std::min(n, piv.pos[c] + K) : n;
    for (; t < until; ++t) {
      ult[t] = last;
      ant[t] = before;
    }
    if (c < m) {
      before = last;
      last = piv.val[c];
    }
  }
}

}  // namespace

Propagated propaga(const PivotList& piv, std::size_t n, Period k) {
  Propagated out{Series(n), Series(n)};
  propaga_into(piv, k, out.ult.data(), out.ant.data(), n);
  return out;
}

SwingLevels swings(std::span<const double> high, std::span<const double> low, double k) {
  const std::size_t n = high.size();
  const Period K = pivot_width(k);
  SwingLevels s{Series(n, kNaN), Series(n, kNaN), Series(n, kNaN), Series(n, kNaN)};
  if (static_cast<double>(n) < 2.0 * static_cast<double>(K) + 1.0) return s;
  propaga_into(pivos(high, K, true), K, s.high.data(), s.prev_high.data(), n);
  propaga_into(pivos(low, K, false), K, s.low.data(), s.prev_low.data(), n);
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

#include "quarnet/factory/indicators/kernels/swings.hpp"

#include <cmath>
#include <memory>

#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {

Period pivot_width(double k) {
  return std::max<Period>(1, to_int(k));
}

PivotList pivos(std::span<const double> x, Period k, bool topo) {
  PivotList out;
  const std::size_t n = x.size();
  const auto K = static_cast<std::size_t>(k);
  if (n <= 2 * K) return out;
  // side[j] = extreme of the k values ending at bar j: e[i] (window starting at i) = side[i + k - 1].
  std::unique_ptr<double[]> side_buf(new double[n]);  // every element is written below
  const std::span<double> side(side_buf.get(), n);
  if (topo) sliding_max(x, K, side);
  else sliding_min(x, K, side);
  // Two pivots of one side lie more than k bars apart, which bounds their number. Positions are
  // written unconditionally and kept by advancing the count (no branch on the data).
  const std::size_t cap = n / (K + 1) + 2;
  std::unique_ptr<std::size_t[]> pos(new std::size_t[cap]);
  std::size_t m = 0;
  for (std::size_t c = K; c + K < n; ++c) {
    const double v = x[c];
    const double before = side[c - 1];
    const double after = side[c + K];
    const bool pivot = topo ? ((v > before) & (v > after)) : ((v < before) & (v < after));
    pos[m] = c;
    m += pivot ? 1 : 0;
  }
  out.pos.assign(pos.get(), pos.get() + m);
  out.val.resize(m);
  for (std::size_t j = 0; j < m; ++j) out.val[j] = x[out.pos[j]];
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

// Appends the latest and previous confirmed pivot values of each of n bars to ult and ant (empty on
// entry; no previous values without ant), one run of equal values per confirmation.
void propaga_into(const PivotList& piv, Period k, Series& ult, Series* ant, std::size_t n) {
  const auto K = static_cast<std::size_t>(k);
  const std::size_t m = piv.pos.size();
  ult.reserve(n);
  if (ant) ant->reserve(n);
  double last = kNaN, before = kNaN;
  std::size_t t = 0;
  for (std::size_t c = 0; c <= m; ++c) {
    // Bars before pivot c is confirmed carry the values of pivots c-1 and c-2.
    const std::size_t until = c < m ? std::min(n, piv.pos[c] + K) : n;
    if (until > t) {
      ult.insert(ult.end(), until - t, last);
      if (ant) ant->insert(ant->end(), until - t, before);
      t = until;
    }
    if (c < m) {
      before = last;
      last = piv.val[c];
    }
  }
}

}  // namespace

Propagated propaga(const PivotList& piv, std::size_t n, Period k) {
  Propagated out;
  propaga_into(piv, k, out.ult, &out.ant, n);
  return out;
}

SwingLevels swings(std::span<const double> high, std::span<const double> low, double k) {
  const std::size_t n = high.size();
  const Period K = pivot_width(k);
  require_length(n, {low.size()});
  SwingLevels s;
  if (static_cast<double>(n) < 2.0 * static_cast<double>(K) + 1.0) {
    s.high = s.low = s.prev_high = s.prev_low = Series(n, kNaN);
    return s;
  }
  propaga_into(pivos(high, K, true), K, s.high, &s.prev_high, n);
  propaga_into(pivos(low, K, false), K, s.low, &s.prev_low, n);
  return s;
}

Series swing_level(std::span<const double> x, double k, bool topo) {
  const std::size_t n = x.size();
  const Period K = pivot_width(k);
  if (static_cast<double>(n) < 2.0 * static_cast<double>(K) + 1.0) return Series(n, kNaN);
  Series level;
  propaga_into(pivos(x, K, topo), K, level, nullptr, n);
  return level;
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

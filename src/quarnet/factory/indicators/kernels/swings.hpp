#pragma once
// Swing pivots and the conventions shared by the market-structure detectors.
//
// - k is the number of bars on each side of a pivot and the confirmation lag; public functions
//   normalise it as max(1, trunc(k)) (py::ValueError when k is not finite).
// - Bar p is a pivot high when x[p] is strictly above each of the k bars before and after it (a
//   pivot low: strictly below); equal neighbours and NaN among them disqualify it. The first and
//   last k bars are never pivots.
// - A pivot at p is confirmed on bar p + k and used from that bar on, never earlier.
// - Level series carry a value forward from its confirmation bar (NaN before); event series (Mask)
//   are 1 only on the bar where the event is recognised.
// - With fewer than 2k + 1 bars no pivot exists: levels all NaN, events all 0.
// Names: pivos (pivot test), propaga (carrying forward), swings, confirmacoes.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "quarnet/factory/indicators/kernels/primitives.hpp"

namespace quarnet::factory::indicators::kernels {

// max(1, trunc(k)); throws py::ValueError when k is NaN or infinite.
Period pivot_width(double k);

// Pivot positions (strictly increasing) and their values.
struct PivotList {
  std::vector<std::size_t> pos;
  std::vector<double> val;
};

// Pivot highs (topo) or lows of x. k >= 1 is not normalised; callers ensure x.size() >= 2k + 1.
PivotList pivos(std::span<const double> x, Period k, bool topo);

// Number of pivots confirmed by each bar t (positions p <= t - k), one value per bar of n.
std::vector<std::size_t> confirmed_counts(const std::vector<std::size_t>& pos, std::size_t n, Period k);

// Latest (ult) and previous (ant) confirmed pivot value on each of n bars.
struct Propagated {
  Series ult, ant;
};
Propagated propaga(const PivotList& piv, std::size_t n, Period k);

// The pivot dictionary: latest and previous confirmed pivot high of `high` and pivot low of `low`.
struct SwingLevels {
  Series high, low, prev_high, prev_low;
  static constexpr std::array<std::string_view, 4> keys{"high", "low", "prev_high", "prev_low"};
  std::array<const Series*, 4> lines() const { return {&high, &low, &prev_high, &prev_low}; }
  const Series* line(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return lines()[i];
    return nullptr;
  }
};
// The number of bars is high.size(); low must be as long.
SwingLevels swings(std::span<const double> high, std::span<const double> low, double k = 3);

// One side of swings(): the latest confirmed pivot high of x (topo) or pivot low, exactly
// swings(x, ..., k).high (topo) or swings(..., x, k).low.
Series swing_level(std::span<const double> x, double k, bool topo);

// 1 on the bars p + k on which a pivot of x is confirmed.
Mask confirmacoes(std::span<const double> x, double k, bool topo);

}  // namespace quarnet::factory::indicators::kernels

#pragma once
// Open, high and low of each bar's trading day so far, and the previous day's close.
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quarnet/factory/indicators/kernels/primitives.hpp"

#include "quarnet/py/time.hpp"

namespace quarnet::factory::indicators::kernels {

struct SessionLines {
  std::vector<double> open, high, low, close;
  static constexpr std::array<std::string_view, 4> keys{"open", "high", "low", "close"};
  std::array<const std::vector<double>*, 4> lines() const { return {&open, &high, &low, &close}; }
  const std::vector<double>* line(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return lines()[i];
    return nullptr;
  }
};

// A day is the calendar date of the stored bar time (no time-zone conversion); a new day starts at
// every bar whose date differs from the previous bar's. Without times (nullopt) or without bars the
// four lines are all NaN (or empty). The number of bars is c.size(); the other arrays, and the
// times, must be at least as long.
SessionLines session_ohlc(std::span<const double> o, std::span<const double> h, std::span<const double> l,
                          std::span<const double> c, std::optional<std::span<const py::TimeNs>> t);

}  // namespace quarnet::factory::indicators::kernels

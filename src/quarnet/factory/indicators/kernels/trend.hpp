#pragma once
// Trend-direction kernels: Vortex, Aroon and Ichimoku.
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "quarnet/factory/indicators/kernels/primitives.hpp"

namespace quarnet::factory::indicators::kernels {

struct VortexLines {
  std::vector<double> plus, minus;
  static constexpr std::array<std::string_view, 2> keys{"plus", "minus"};
  std::array<const std::vector<double>*, 2> lines() const { return {&plus, &minus}; }
  const std::vector<double>* line(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return lines()[i];
    return nullptr;
  }
};

struct AroonLines {
  std::vector<double> up, down, osc;
  static constexpr std::array<std::string_view, 3> keys{"up", "down", "osc"};
  std::array<const std::vector<double>*, 3> lines() const { return {&up, &down, &osc}; }
  const std::vector<double>* line(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return lines()[i];
    return nullptr;
  }
};

struct IchimokuLines {
  std::vector<double> tenkan, kijun, senkou_a, senkou_b, chikou;
  static constexpr std::array<std::string_view, 5> keys{"tenkan", "kijun", "senkou_a", "senkou_b", "chikou"};
  std::array<const std::vector<double>*, 5> lines() const { return {&tenkan, &kijun, &senkou_a, &senkou_b, &chikou}; }
  const std::vector<double>* line(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return lines()[i];
    return nullptr;
  }
};

// Vortex over windows of n bars; NaN on bars 0 .. n-2 and where the window's true ranges sum to 0.
// Throws std::out_of_range on an empty series.
VortexLines vortex(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n, Want want = {});

// Aroon over windows of n bars (current bar included): the oldest of equal extremes counts, and a
// window holding a NaN takes its first NaN as the extreme. All NaN when n < 1 or n > L.
AroonLines aroon(std::span<const double> high, std::span<const double> low, Period n, Want want = {});

// Ichimoku lines; both spans are shifted forward by kijun_p bars so that no line reads a later bar.
// kijun_p < 1 throws py::ValueError (no forward shift can be formed).
IchimokuLines ichimoku(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                       Period tenkan_p, Period kijun_p, Period senkou_p, Want want = {});

}  // namespace quarnet::factory::indicators::kernels

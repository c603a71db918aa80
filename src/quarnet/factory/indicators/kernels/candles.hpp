#pragma once
// Candle transforms and one- and two-bar candle patterns.
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "quarnet/factory/indicators/kernels/primitives.hpp"

namespace quarnet::factory::indicators::kernels {

// Heikin-Ashi candles: a value on every bar (NaN only where an input is NaN; a NaN carries on
// through the open's recursion).
struct HeikenLines {
  std::vector<double> ha_open, ha_close, ha_high, ha_low;
  static constexpr std::array<std::string_view, 4> keys{"ha_open", "ha_close", "ha_high", "ha_low"};
  std::array<const std::vector<double>*, 4> lines() const { return {&ha_open, &ha_close, &ha_high, &ha_low}; }
  const std::vector<double>* line(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return lines()[i];
    return nullptr;
  }
};

// Five-bar fractals, 1.0 on the bar that confirms them (two bars after the centre), else 0.0.
struct FractalLines {
  std::vector<double> up, down;
  static constexpr std::array<std::string_view, 2> keys{"up", "down"};
  std::array<const std::vector<double>*, 2> lines() const { return {&up, &down}; }
  const std::vector<double>* line(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return lines()[i];
    return nullptr;
  }
};

// The block names that are candle patterns, tested by the dispatcher before any other block name.
inline constexpr std::array<std::string_view, 7> kCandles{
    "DOJI", "HAMMER", "SHOOTINGSTAR", "ENGULFBULL", "ENGULFBEAR", "DARKCLOUD", "PIERCING"};

// Throws std::out_of_range on an empty series (the seed reads bar 0).
HeikenLines heiken(std::span<const double> o, std::span<const double> h, std::span<const double> l,
                   std::span<const double> c);

// Empty series: two empty lines.
FractalLines fractals(std::span<const double> high, std::span<const double> low);

// 1.0 where pattern `name` holds, 0.0 elsewhere; bar 0 is always 0.0. Throws py::KeyError carrying
// the name when it is none of kCandles (case-sensitive), std::out_of_range on an empty series.
std::vector<double> candle(std::string_view name, std::span<const double> o, std::span<const double> h,
                           std::span<const double> l, std::span<const double> c);

}  // namespace quarnet::factory::indicators::kernels

#pragma once
// Bands and channels: Bollinger bands and the position inside them, Donchian channel, price channel,
// Keltner channel and moving-average envelopes.
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "quarnet/factory/indicators/kernels/primitives.hpp"

namespace quarnet::factory::indicators::kernels {

// Keys in order middle, upper, lower (Bollinger, Keltner, envelopes).
struct BandLines {
  Series middle, upper, lower;
  static constexpr std::array<std::string_view, 3> keys{"middle", "upper", "lower"};
  std::array<const Series*, 3> lines() const { return {&middle, &upper, &lower}; }
  const Series* line(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return lines()[i];
    return nullptr;
  }
};

// Bands mult * width above and below the middle line (Bollinger: the deviation; Keltner: the ATR).
BandLines bands_around(Series middle, std::span<const double> width, double mult, Want want = {});

// Keys in order upper, lower, middle.
struct DonchianLines {
  Series upper, lower, middle;
  static constexpr std::array<std::string_view, 3> keys{"upper", "lower", "middle"};
  std::array<const Series*, 3> lines() const { return {&upper, &lower, &middle}; }
  const Series* line(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return lines()[i];
    return nullptr;
  }
};

// Keys in order upper, lower (no middle line).
struct ChannelLines {
  Series upper, lower;
  static constexpr std::array<std::string_view, 2> keys{"upper", "lower"};
  std::array<const Series*, 2> lines() const { return {&upper, &lower}; }
  const Series* line(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return lines()[i];
    return nullptr;
  }
};

// sma(x, n) +- mult * population standard deviation over n bars.
BandLines bb(std::span<const double> x, Period n, double mult, Want want = {});
// Position of close between bands of 2 population deviations, clipped to 0 .. 1; NaN where the band
// width is 0.
Series bb_pos(std::span<const double> close, Period n);
// The same from the window's mean and deviation (sma_stddev(close, n)).
Series bb_pos_of(std::span<const double> close, std::span<const double> mid, std::span<const double> sd);
// Highest high and lowest low of the n bars ending at the current one, and their mid-point.
DonchianLines donchian(std::span<const double> high, std::span<const double> low, Period n, Want want = {});
// The Donchian channel of the n bars before the current one (first value at bar n).
ChannelLines pchannel(std::span<const double> high, std::span<const double> low, Period n, Want want = {});
// ema(close, n) +- mult * atr(atr_period); outer lines NaN while the ATR is.
BandLines keltner(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period n,
                  double mult, Period atr_period, Want want = {});
// sma(x, n) scaled by 1 +- deviation/100.
BandLines envelopes(std::span<const double> x, Period n, double deviation, Want want = {});

}  // namespace quarnet::factory::indicators::kernels

#pragma once
// Further oscillators: TRIX, vigour ratio, Awesome and Accelerator, Bulls and Bears Power, Ultimate
// Oscillator, Detrended Price Oscillator, Percentage Price Oscillator and Connors RSI.
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "quarnet/factory/indicators/kernels/primitives.hpp"

namespace quarnet::factory::indicators::kernels {

struct PpoLines {
  Series ppo, signal, hist;
  static constexpr std::array<std::string_view, 3> keys{"ppo", "signal", "hist"};
  std::array<const Series*, 3> lines() const { return {&ppo, &signal, &hist}; }
  const Series* line(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return lines()[i];
    return nullptr;
  }
};

// Percentage change of the triple exponential average; NaN at bar 0. Throws std::out_of_range on
// an empty series.
Series trix(std::span<const double> x, Period n);
// sma(c - o, n) / sma(h - l, n), NaN where the average range is 0.
Series rvi(std::span<const double> o, std::span<const double> h, std::span<const double> l, std::span<const double> c,
           Period n);
// sma(median, 5) - sma(median, 34); first value at bar 33.
Series ao(std::span<const double> high, std::span<const double> low);
// ao - sma(ao, 5); first value at bar 37.
Series ac(std::span<const double> high, std::span<const double> low);
Series bulls(std::span<const double> high, std::span<const double> close, Period n);
Series bears(std::span<const double> low, std::span<const double> close, Period n);
// Ultimate Oscillator with weights 4, 2, 1. Throws std::out_of_range on an empty series.
Series ultosc(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period p1,
              Period p2, Period p3);
// ULTOSC's average of one window (the sums of buying pressure over true range; the checks of
// ultosc) and the oscillator of three such averages.
Series ultosc_avg(std::span<const double> high, std::span<const double> low, std::span<const double> close, Period p);
// ultosc_avg(high, low, close, p) of each window p, bit for bit, with the buying pressure and true
// range taken once and their window sums in lane groups (kernels/lanes.hpp) of the given width.
std::vector<Series> ultosc_avg_periods(std::span<const double> high, std::span<const double> low,
                                       std::span<const double> close, std::span<const Period> ns, int width);
Series ultosc_of(std::span<const double> a1, std::span<const double> a2, std::span<const double> a3);
// x[t - (n/2 + 1)] - sma(x, n): displaced backwards, never reads a later bar.
Series dpo(std::span<const double> x, Period n);
PpoLines ppo(std::span<const double> x, Period fast, Period slow, Period sig, Want want = {});
// Connors RSI: mean of rsi(x), rsi(streak) and the percent rank of the one-bar change, each NaN
// read as 50; never NaN. Throws std::out_of_range on an empty series.
Series crsi(std::span<const double> x, Period rsi_p, Period streak_p, Period rank_p);
// CRSI's parts: the RSI of the streak, the percent rank of the one-bar change, and their mean with
// the RSI of x (a NaN part reads 50).
Series crsi_streak(std::span<const double> x, Period streak_p);
Series crsi_rank(std::span<const double> x, Period rank_p);
Series crsi_of(std::span<const double> r1, std::span<const double> r2, std::span<const double> rank);

// Up/down streak of a series (exposed for the tests and the trade snapshot): +k after k rises in a
// row, -k after k falls, 0 on an unchanged bar (or a NaN change) and on bar 0.
Series streak(std::span<const double> x);
// Percent rank of each value among the w values ending at it: 100 * (values strictly below it) / w;
// NaN on bars 0 .. w-2, and everywhere when w < 1 or w > L. A NaN never counts as below, and a NaN
// value has rank 0.
Series percent_rank(std::span<const double> v, Period w);

}  // namespace quarnet::factory::indicators::kernels

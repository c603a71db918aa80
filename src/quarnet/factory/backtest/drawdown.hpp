#pragma once
// Running peak and largest drawdown of a cumulative curve.
#include <span>
#include <vector>

namespace quarnet::factory::backtest {

// Element i: the larger of `inicio` and the curve's maximum up to i. NaN propagates from where it
// appears, as an accumulated maximum does.
std::vector<double> pico_corrido(std::span<const double> acumulado, double inicio = 0.0);
// Largest (running peak - curve), the peak starting at `inicio`; 0.0 for an empty curve.
double queda_maxima(std::span<const double> acumulado, double inicio = 0.0);

}  // namespace quarnet::factory::backtest

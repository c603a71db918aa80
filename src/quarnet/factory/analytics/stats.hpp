#pragma once
// Money statistics of a backtest run: the record of four sections ("win_loss", "performance",
// "drawdown", "advanced"), each a mapping from a fixed key to a number (null where a key has no
// value), and each trade's adverse and favourable excursion in money.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::analytics {

using backtest::ExecConfig;
using backtest::Trade;

// What compute reads besides the trades and their results.
struct StatsInputs {
  // Exit time of each trade: the element at its exit_idx (as a rule one time per bar).
  std::optional<std::span<const py::TimeNs>> tindex;
  // Bars of the tested window (0: unknown, no exposure).
  int64_t n_bars = 0;
  // Per-trade excursions in money (see mae_mfe).
  std::optional<std::span<const double>> mae, mfe;
  // Length of one bar in hours; hold times only when above 0.
  double bar_hours = 0.0;
};

// The statistics record. `capital` is the starting balance (1000.0 when absent or zero).
// Throws std::out_of_range when a trade's bar lies outside `tindex`.
py::Json compute(std::span<const Trade> trades, std::span<const double> pnl, std::optional<double> capital,
                 const StatsInputs& in = {});
py::Json compute(std::span<const Trade> trades, std::span<const double> pnl, const ExecConfig& cfg,
                 const StatsInputs& in = {});

// Reporting round: a non-finite value becomes 0.0; otherwise round(x, casas), ties to even.
double _f(double x, int casas = 2);
// Longest and average (1 decimal) run of winning (pnl > 0) or non-winning (pnl <= 0) trades.
std::pair<int64_t, double> _streaks(std::span<const double> pnl, bool ganhando);
// The first eight keys of the drawdown section, measured on the balance curve `eq`.
py::Json _drawdowns(std::span<const double> eq, double base);

// Adverse (<= 0) and favourable (>= 0) excursion of every trade in money, from the bar highs and
// lows of its entry bar to its exit bar. Zeros when a series is absent. std::out_of_range for a
// trade that enters at or past the end of the series.
std::pair<std::vector<double>, std::vector<double>> mae_mfe(std::span<const Trade> trades,
                                                            std::optional<std::span<const double>> hi,
                                                            std::optional<std::span<const double>> lo,
                                                            const std::optional<ExecConfig>& cfg = std::nullopt);

}  // namespace quarnet::factory::analytics

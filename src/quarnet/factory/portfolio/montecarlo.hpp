#pragma once
// Monte Carlo of a strategy's closed trades: the same trades dealt out again in random orders, each
// trade left out of a run with a fixed probability, summarised as a confidence table, sample curves,
// the per-run samples and the shares of profitable and ruined runs. Deterministic: numpy's default
// generator seeded from `seed`, one per call, drawn exactly as numpy draws it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::py {
class JsonWriter;
}  // namespace quarnet::py

namespace quarnet::factory::portfolio {

// Confidence levels of the table, in percent, in table order.
inline constexpr std::array<int, 11> CONF_LEVELS{50, 60, 70, 80, 90, 92, 95, 97, 98, 99, 100};
// Fewest trades for a simulation, and fewest kept trades for a run to count.
inline constexpr std::size_t MC_MIN_TRADES = 5;
inline constexpr std::size_t MC_MIN_KEPT = 3;
// Most points of a thinned curve.
inline constexpr std::size_t MC_CURVE_POINTS = 120;

struct SimulateOptions {
  int64_t n_sims = 100;      // runs attempted
  double skip_prob = 0.1;    // chance of each trade being left out of a run
  int64_t seed = 12345;      // generator seed (negative: py::ValueError, as numpy)
  int64_t max_curves = 120;  // most run curves kept (0 or less: none)
};

// With fewer than 5 trades: {"available": false, "reason": frozen "motivo.mc.poucos_trades" with
// `trades`}. Otherwise the ten members "available", "sims", "skip_pct", "table", "curves", "original",
// "amostras", "curvas_guardadas", "profitable_pct", "ruin_pct". Throws py::ValueError when no run
// keeps at least 3 trades (for instance skip_prob 1 or n_sims 0): there is nothing to take
// percentiles of.
py::Json simulate(std::span<const double> pnl_money, const SimulateOptions& opt = {});
// The same over the trades' pnl_money, in the given order.
py::Json simulate(std::span<const backtest::Trade> trades, const SimulateOptions& opt = {});
// The report's call: `n_sims` runs, every other option at its default.
inline py::Json simulate(std::span<const backtest::Trade> trades, int64_t n_sims) {
  return simulate(trades, SimulateOptions{.n_sims = n_sims});
}

// The value simulate() gives, written by `w` as text without building it.
void write_simulation(py::JsonWriter& w, std::span<const double> pnl_money, const SimulateOptions& opt = {});
void write_simulation(py::JsonWriter& w, std::span<const backtest::Trade> trades, const SimulateOptions& opt = {});

// Maximum drawdown of a profit-and-loss curve measured from 0.0 (queda_maxima).
double max_dd(std::span<const double> equity);
// The curve thinned to at most n points (first and last kept; position i is trunc(i * (L-1)/(n-1))),
// each rounded to 2 decimals; a curve of n points or fewer comes back whole.
py::Json downsample(std::span<const double> arr, std::size_t n = MC_CURVE_POINTS);

}  // namespace quarnet::factory::portfolio

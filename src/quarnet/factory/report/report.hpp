#pragma once
// The full report of a strategy: one bar-by-bar run over the series, then the summary, the equity
// curves in R and in money, the statistics of the whole run and of its three slices, the calendars,
// the trade rows, the distributions, the ladder and pending-order figures and the Monte Carlo test.
// Pure: reads no file, keeps nothing between calls.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/data/windows.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::py {
class JsonWriter;
class JsonBuilder;
}  // namespace quarnet::py

namespace quarnet::factory::report {

struct ReportOptions {
  double is_frac = data::IS_PCT_PADRAO / 100.0;      // share of the bars in the in-sample slice
  double oos2_frac = data::OOS2_PCT_PADRAO / 100.0;  // share of the sealed second out-of-sample slice
  int64_t mc_runs = 100;                             // Monte Carlo runs; 0 gives 100
  std::shared_ptr<const data::Ohlcv> peer;           // the peer window, or nullptr
};

// The report dictionary, members in this order: escada, pendente, summary, equity, equity_money,
// money, mae_curve, mfe_curve, stats, stats_fatia, monthly, monthly_money, trades, by_hour, by_dow,
// buy_sell, r_hist, montecarlo, n_trades. No settings give the default ExecConfig. Errors of the
// backtest, the statistics and the Monte Carlo test reach the caller unchanged.
py::Json build_report(const genome::Genome& genome, const data::OhlcvView& ohlcv,
                      const std::optional<backtest::ExecConfig>& exec_cfg, const ReportOptions& opt = {});

// The same report for a run already made on `ohlcv` with `cfg` (build_report after its backtest).
// `opt.peer` is not read.
py::Json report_of_run(const backtest::BacktestRun& run, const data::OhlcvView& ohlcv,
                       const backtest::ExecConfig& cfg, const ReportOptions& opt = {});

// The members of build_report's dictionary written by `w` into an object the caller opened (and
// closes, after members of its own): as text, the same as that dictionary dumped with the
// writer's options, without building it. On an error, what was written before it stays.
void write_report(py::JsonWriter& w, const genome::Genome& genome, const data::OhlcvView& ohlcv,
                  const std::optional<backtest::ExecConfig>& exec_cfg, const ReportOptions& opt = {});
void write_report(py::JsonBuilder& w, const genome::Genome& genome, const data::OhlcvView& ohlcv,
                  const std::optional<backtest::ExecConfig>& exec_cfg, const ReportOptions& opt = {});
// The same for report_of_run.
void write_report_of_run(py::JsonWriter& w, const backtest::BacktestRun& run, const data::OhlcvView& ohlcv,
                         const backtest::ExecConfig& cfg, const ReportOptions& opt = {});

// np.histogram of R over the edges lo, lo + 0.5, ... hi + 0.5 (lo the floor of the smallest, hi the
// ceiling of the largest), each bin closed below and the last one above too: {"edges" (2 decimals),
// "counts"}; {} without results. py::ValueError when a result is NaN, py::OverflowError when one is
// infinite.
py::Json r_hist(std::span<const double> r);

// Longest run of consecutive results above 0 (wins) or at or below 0 (losses); NaN breaks both.
int64_t max_streak(std::span<const double> r, bool wins);

}  // namespace quarnet::factory::report

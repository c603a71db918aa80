#pragma once
// The money half of a strategy's stored metrics: money metrics of a second-tier run (with the
// fourteen report metrics at their end), the extra metrics and the two equity sparklines.
//
// Stored record, merged in this order by the callers (a later key replaces an earlier one): the
// tier-1 score of the run's R values, money_metrics, extra_metrics, the per-slice metrics, the
// in-sample/out-of-sample numbers, the funnel's stage figures, n_trades and the trade frequency.
// Only `pf` recurs, so the stored `pf` is always the money profit factor.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quarnet/factory/medidas/janelas.hpp"
#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::medidas {

using factory::backtest::BacktestRun;
using factory::backtest::ExecConfig;

// Marks records whose profit factors are in money (value 1).
inline constexpr std::string_view PF_EM_DOLAR = "pf_em_dolar";

// The columns of a price series the measures read; any may be absent (the per-slice measures pass
// times only). Spans look at storage the caller keeps alive.
struct Barras {
  Tempos time;
  std::optional<std::span<const double>> high, low, close;

  static Barras de(const factory::data::OhlcvView& v);
  static Barras so_tempo(std::span<const py::TimeNs> t) { return Barras{t, {}, {}, {}}; }
};

// Money metrics: upi, equity_angle, net_money, final_equity, return_pct, max_dd_pct, max_dd_money,
// retdd_money, expectancy_money, pf, pf_em_dolar, ulcer, cagr, then the report metrics. Empty for
// a run without trades or a capital of 0 or less.
//   curve   = capital, capital + cumsum(pnl)          (n + 1 points)
//   dd_pct  = (peak - curve) / peak * 100             (peak = running maximum of curve, > 0)
//   ulcer   = sqrt(mean(dd_pct^2))                    over all n + 1 points
//   cagr    = ((final / capital)^(1 / years) - 1) * 100, years = whole days of the window / 365.25,
//             only when years > 0.05 and final > 0 (else 0.0)
//   upi     = cagr / ulcer                            (ulcer > 0)
//   equity_angle = degrees(atan(slope)), slope of the least-squares line of curve / capital
//             against n + 1 points evenly spaced over [0, 1] (3 points or more)
py::Json money_metrics(const BacktestRun& run, double capital, const Barras& ohlcv,
                       const std::optional<ExecConfig>& exec_cfg = std::nullopt);

// Fourteen values picked from the run's trade statistics (sortino .. stagnation_days), 0.0 where a
// section lacks one; empty without trades or when the statistics cannot be computed (a trade whose
// bars lie outside the series, for one).
py::Json metricas_do_relatorio(const BacktestRun& run, std::span<const double> pnl, const Barras& ohlcv,
                               const std::optional<ExecConfig>& exec_cfg);

// Holding time, sides, R results, fragile winners, losers' favourable excursion, buy and hold and
// the two sparklines (keys absent when their condition fails).
py::Json extra_metrics(const BacktestRun& run, const ExecConfig& cfg, const Barras& ohlcv);

// Equity curve (0.0 then the running sums) thinned to at most `points` points (first and last
// kept; positions int(i * (len - 1) / (points - 1))), each rounded to 4 decimals.
py::Json eq_spark(std::span<const double> valores, int points = 40);

}  // namespace quarnet::factory::medidas

#pragma once
// The door through which the rest of the program measures a strategy in money: the engine of a
// strategy, one tier-2 run, its score and its shared money account.
#include <optional>

#include "quarnet/factory/backtest/engine.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::backtest {

using Engine = BacktestRun (*)(const genome::Genome&, indicators::IndicatorCache&, const std::optional<ExecConfig>&);

// The ladder engine for strategies with ladder steps, else run_backtest. Not run here.
Engine motor_do_genoma(const genome::Genome& genome);
// The same choice for callers that read only the trades and their sums: the ladder's run leaves
// its shared account and basket records out (`conta` and `cestas` empty objects); every trade is
// the one motor_do_genoma's run gives.
Engine motor_das_trades(const genome::Genome& genome);

// One tier-2 run with default settings when cfg is absent. The cache is used as it is (its memo
// serves later runs); a price series is wrapped in a new cache without a peer.
BacktestRun backtest_tier2(const genome::Genome& genome, indicators::IndicatorCache& cache,
                           const std::optional<ExecConfig>& cfg = std::nullopt);
BacktestRun backtest_tier2(const genome::Genome& genome, const data::OhlcvView& data,
                           const std::optional<ExecConfig>& cfg = std::nullopt);

// Summary score of a run: "n", "n_armacoes", "net", "pf", "win", "dd", "retdd", "pnl",
// "dd_unidade", "dd_money", "dd_realizado_money" (null where it does not apply).
py::Json score_tier2(const BacktestRun& run);

// The run's shared money account recomputed for `capital`; null for runs without stamped rows
// (every run of run_backtest).
py::Json conta_do_run(const BacktestRun& run, double capital);

}  // namespace quarnet::factory::backtest

#pragma once
// The full report of a strategy (summary, equity curves, statistics, slices, months, trades, hours,
// weekdays, Monte Carlo). Not part of this build yet: build_report throws ReportNotYetAvailable.
#include <optional>
#include <stdexcept>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::report {

struct ReportNotYetAvailable : std::runtime_error {
  ReportNotYetAvailable() : std::runtime_error("the strategy report is not yet available") {}
};

struct ReportOptions {
  double is_frac = 0.6;
  double oos2_frac = 0.2;
  int64_t mc_runs = 100;
  std::shared_ptr<const data::Ohlcv> peer;  // the peer window, or nullptr
};

py::Json build_report(const genome::Genome& genome, const data::OhlcvView& ohlcv,
                      const std::optional<backtest::ExecConfig>& exec_cfg, const ReportOptions& opt = {});

}  // namespace quarnet::factory::report

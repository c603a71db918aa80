#pragma once
// The program's funnel stages, in their registry order.
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarnet/factory/funnel/pipeline.hpp"

namespace quarnet::factory::funnel {

// A registered stage whose computation is not part of this build yet.
struct StageNotYetAvailable : std::runtime_error {
  explicit StageNotYetAvailable(const std::string& name)
      : std::runtime_error("funnel stage '" + name + "' is not yet available") {}
};

// is_oos, oos2, look_ahead, pendente_legal, stability, mc_shuffle, mc_jitter, whatif, stress,
// benchmark, multi_tf, cross_market, walk_forward.
std::vector<RegisteredStage> builtin_stages();

// Buy-and-hold comparison over the candidate's whole window.
StageResult stage_benchmark(const genome::Genome& genome, Context& ctx);

// What the benchmark stage measured, and its verdict under the required share `exigido` of the
// buy-and-hold return-to-drawdown ratio.
struct BenchmarkFigures {
  double net = 0, dd = 0, retdd = 0, exposicao = 0;
  double bh_net = 0, bh_dd = 0, bh_retdd = 0;
};
StageResult judge_benchmark(const BenchmarkFigures& f, double exigido);
// The figures of a window of closes `cl` (two bars or more) against the strategy's trades in order
// and its account rebuild `conta` (null: the drawdown of the running sum of trade results).
BenchmarkFigures benchmark_figures(std::span<const double> cl, const std::vector<backtest::Trade>& trades,
                                   const py::Json& conta, const backtest::ExecConfig& ec, double lado);

}  // namespace quarnet::factory::funnel

#pragma once
// The neighbourhood surface of one strategy: the seed and each neighbour along the studio's axes,
// measured one after the other with one backtest each on the same cache and settings, and the
// plateau summary that compares the neighbours with the seed. No state is kept between calls.
#include <cstdint>
#include <string>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/factory/studio/axes.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::studio {

// One measured genome. `eixo` is the axis it was stepped along ("semente" for the seed, whatever a
// direct caller of ponto gives otherwise); `rotulo` the step's display label.
struct Ponto {
  std::string eixo;
  std::string rotulo;
  double net_r;      // sum of the trades' r; 0.0 without trades
  double net_money;  // sum of the trades' pnl_money; 0.0 without trades
  int64_t trades;
  double pf;  // pf of the run
  genome::GenomePtr genome;
};

// One exploration: the seed's point, a point per neighbour in the order neighbours_of lists them
// (those without trades included) and the plateau summary (resumo_plato).
struct Superficie {
  Ponto semente;
  std::vector<Ponto> pontos;
  py::Json plato;
};

// The seed, then every neighbour of neighbours_of(seed, axes, steps, stop_faixa), each through the
// engine motor_das_trades picks. An error of the engine, the cache or the neighbour listing reaches
// the caller and nothing is returned.
Superficie explore(const genome::GenomePtr& seed, indicators::IndicatorCache& cache,
                   const backtest::ExecConfig& exec_cfg, const std::vector<std::string>& axes = {},
                   int steps = 2, const std::vector<double>& stop_faixa = {});
// The same for a genome held by value (measured through a shared copy).
Superficie explore(const genome::Genome& seed, indicators::IndicatorCache& cache,
                   const backtest::ExecConfig& exec_cfg, const std::vector<std::string>& axes = {},
                   int steps = 2, const std::vector<double>& stop_faixa = {});

// The plateau summary, six keys in this order: vizinhos_medidos (entries of viz_nets),
// vizinhos_sem_trade (copied), pct_viz_lucrativos, razao_mediana, plato and motivo. motivo is a
// code: "sem_trade" (seed_trades 0), "sem_lucro" (seed_net <= 0), "sem_vizinho" (no measured
// neighbour), tested in that order, with the three numbers null; otherwise "" and:
//   pct_viz_lucrativos = 100.0 * (entries above zero) / vizinhos_medidos,
//   razao_mediana = median(viz_nets) / seed_net (not clamped; an even count takes the mean of the
//   two middle values),
//   plato = pct_viz_lucrativos * min(1, max(0, razao_mediana)) -- clamped: min first, then max.
py::Json resumo_plato(double seed_net, const std::vector<double>& viz_nets, int64_t viz_sem_trade = 0,
                      int64_t seed_trades = 1);

// One genome measured on the engine motor_das_trades picks; the engine's errors pass through.
Ponto ponto(const std::string& eixo, const std::string& rotulo, const genome::GenomePtr& genome,
             indicators::IndicatorCache& cache, const backtest::ExecConfig& exec_cfg);

// Profit factor in money: the sum of the winning trades' pnl_money over minus the sum of the losing
// ones; trades of exactly zero count in neither. 0.0 when there is no loss (no trade, only winners
// or only zero results alike), never infinity.
double pf(const backtest::BacktestRun& run);

}  // namespace quarnet::factory::studio

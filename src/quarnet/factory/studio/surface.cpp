/*
 * Measures a strategy and its neighbours with one backtest each and condenses the results into a
 * plateau score. explore sends the seed and then each neighbour through ponto, which runs the
 * engine and sums the trades, and passes the net R values to resumo_plato. Only neighbours that
 * traded enter the score, while all of them stay in the list of points.
 */
#include "quarnet/factory/studio/surface.hpp"

#include <algorithm>
#include <memory>

#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::studio {

using py::Json;

double pf(const backtest::BacktestRun& run) {
  std::vector<double> ganhos;
  std::vector<double> perdas;
  for (const auto& t : run.trades) {
    if (t.pnl_money > 0)
      ganhos.push_back(t.pnl_money);
    else if (t.pnl_money < 0)
      perdas.push_back(t.pnl_money);
  }
  const double ganho = py::py_sum(ganhos);
  const double perda = -py::py_sum(perdas);
  // Stops before dividing by zero when no trade lost.
  if (perda <= 0) return 0.0;
  return ganho / perda;
}

Ponto ponto(const std::string& eixo, const std::string& rotulo, const genome::GenomePtr& genome,
             indicators::IndicatorCache& cache, const backtest::ExecConfig& exec_cfg) {
  // A point reads only the trades, so a ladder's shared account is not built.
  const auto motor = backtest::motor_das_trades(*genome);
  const backtest::BacktestRun run = motor(*genome, cache, exec_cfg);
  std::vector<double> money;
  money.reserve(run.trades.size());
  for (const auto& t : run.trades) money.push_back(t.pnl_money);
  return Ponto{
      eixo,     rotulo, py::py_sum(run.r_array()), py::py_sum(money), static_cast<int64_t>(run.trades.size()),
      pf(run), genome};
}

// Example: a seed net of 10 with neighbours 12, 8, -2 and 4 has 75% profitable, a median of (4 +
// 8) / 2 = 6, a ratio of 0.6 and a plateau of 45.
Json resumo_plato(double seed_net, const std::vector<double>& viz_nets, int64_t viz_sem_trade,
                  int64_t seed_trades) {
  const auto medidos = static_cast<int64_t>(viz_nets.size());
  // Every path builds its answer here, so the six keys are present even when the numbers are null.
  const auto resumo = [&](Json pct, Json razao, Json plato, const char* motivo) {
    Json out = Json::object();
    out["vizinhos_medidos"] = medidos;
    out["vizinhos_sem_trade"] = viz_sem_trade;
    out["pct_viz_lucrativos"] = std::move(pct);
    out["razao_mediana"] = std::move(razao);
    out["plato"] = std::move(plato);
    out["motivo"] = motivo;
    return out;
  };
  // Must come before the profit test: a seed without trades has a net of 0 and would otherwise be
  // reported as "sem_lucro".
  if (seed_trades == 0) return resumo(nullptr, nullptr, nullptr, "sem_trade");
  // Also keeps the division below meaningful, since a zero net has no ratio and a negative one
  // would flip its sign.
  if (seed_net <= 0) return resumo(nullptr, nullptr, nullptr, "sem_lucro");
  if (medidos == 0) return resumo(nullptr, nullptr, nullptr, "sem_vizinho");

  const auto lucrativos = std::count_if(viz_nets.begin(), viz_nets.end(), [](double v) { return v > 0; });
  const double pct = 100.0 * static_cast<double>(lucrativos) / static_cast<double>(medidos);
  std::vector<double> ordenados = viz_nets;
  std::sort(ordenados.begin(), ordenados.end());
  const auto meio = ordenados.size() / 2;
  const double mediana =
      ordenados.size() % 2 == 1 ? ordenados[meio] : (ordenados[meio - 1] + ordenados[meio]) / 2.0;
  const double razao = mediana / seed_net;
  // Neighbours better than the seed earn no bonus (1.4 counts as 1) and a negative median gives 0,
  // so the plateau stays within 0 to 100.
  const double presa = std::max(0.0, std::min(1.0, razao));
  return resumo(pct, razao, pct * presa, "");
}

Superficie explore(const genome::GenomePtr& seed, indicators::IndicatorCache& cache,
                   const backtest::ExecConfig& exec_cfg, const std::vector<std::string>& axes, int steps,
                   const std::vector<double>& stop_faixa) {
  Ponto semente = ponto("semente", "semente", seed, cache, exec_cfg);
  std::vector<Ponto> pontos;
  std::vector<double> medidos;
  int64_t sem_trade = 0;
  for (auto& v : neighbours_of(seed, axes, steps, stop_faixa)) {
    pontos.push_back(ponto(v.eixo, v.rotulo, v.genoma, cache, exec_cfg));
    // This reference holds only until the next push_back, which may move the points.
    const Ponto& p = pontos.back();
    // `medidos` can be shorter than `pontos`, so their indexes do not match.
    if (p.trades > 0)
      medidos.push_back(p.net_r);
    else
      ++sem_trade;
  }
  // Has to run before the next line moves `semente` away.
  Json plato = resumo_plato(semente.net_r, medidos, sem_trade, semente.trades);
  return Superficie{std::move(semente), std::move(pontos), std::move(plato)};
}

Superficie explore(const genome::Genome& seed, indicators::IndicatorCache& cache,
                   const backtest::ExecConfig& exec_cfg, const std::vector<std::string>& axes, int steps,
                   const std::vector<double>& stop_faixa) {
  // The points keep shared pointers to their genomes, so the copy lets the result outlive the
  // caller's `seed`.
  return explore(std::make_shared<const genome::Genome>(seed), cache, exec_cfg, axes, steps, stop_faixa);
}

}  // namespace quarnet::factory::studio

/*
 * Chooses how a strategy is run, runs it once, and turns the finished run into a small score
 * record. The number of ladder steps in the genome decides the engine, and both backtest overloads
 * take that choice and differ only in where the indicator cache comes from. Scoring and account
 * recomputation come afterwards and read only the BacktestRun they are given. The content of its
 * conta object decides whether drawdown is measured in money or in R.
 */
#include "quarnet/factory/backtest/tier2.hpp"

#include <set>
#include <vector>

#include "quarnet/factory/backtest/drawdown.hpp"
#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::backtest {

namespace {

BacktestRun ladder_engine(const genome::Genome& genome, indicators::IndicatorCache& cache,
                          const std::optional<ExecConfig>& cfg) {
  return run_escada_do_genoma(genome, cache, cfg);
}

BacktestRun ladder_engine_sem_conta(const genome::Genome& genome, indicators::IndicatorCache& cache,
                                    const std::optional<ExecConfig>& cfg) {
  return run_escada_sem_conta(genome, cache, cfg);
}

// Armings: trades of one basket (same non-zero cesta_id) count once; a trade without a basket is
// an arming by itself.
int64_t count_armings(const std::vector<Trade>& trades) {
  // For cesta_id values 0, 7, 7, 0, 9 the loose count is 2 and the set holds 7 and 9, so the
  // result is 4.
  int64_t loose = 0;
  std::set<int64_t> baskets;
  for (const auto& t : trades) {
    if (t.cesta_id == 0) {
      ++loose;
    } else {
      baskets.insert(t.cesta_id);
    }
  }
  return loose + static_cast<int64_t>(baskets.size());
}

}  // namespace

Engine motor_do_genoma(const genome::Genome& genome) {
  // Zero or negative steps mean no ladder. motor_das_trades must keep the same test, or the two
  // would pick different engines for one genome.
  if (genome.escada_degraus.as_double() > 0) return &ladder_engine;
  return &run_backtest;
}

Engine motor_das_trades(const genome::Genome& genome) {
  if (genome.escada_degraus.as_double() > 0) return &ladder_engine_sem_conta;
  return &run_backtest;
}

BacktestRun backtest_tier2(const genome::Genome& genome, indicators::IndicatorCache& cache,
                           const std::optional<ExecConfig>& cfg) {
  const Engine engine = motor_do_genoma(genome);
  return engine(genome, cache, cfg ? cfg : std::optional<ExecConfig>(ExecConfig()));
}

BacktestRun backtest_tier2(const genome::Genome& genome, const data::OhlcvView& data,
                           const std::optional<ExecConfig>& cfg) {
  const Engine engine = motor_do_genoma(genome);
  // This cache lives for one call, so its memo is lost on return; callers that run the same series
  // repeatedly should hold a cache and use the other overload.
  indicators::IndicatorCache cache(data);
  return engine(genome, cache, cfg ? cfg : std::optional<ExecConfig>(ExecConfig()));
}

py::Json score_tier2(const BacktestRun& run) {
  const std::vector<double> R = run.r_array();
  const std::size_t n = R.size();
  // An empty conta object counts as no account, so a ladder run from motor_das_trades is scored in
  // R.
  const bool has_conta = run.conta.is_object() && !run.conta.empty();
  py::Json out = py::Json::object();
  // Returning here keeps the win rate from dividing by zero. The record carries the same keys as a
  // full one, with pf at 0 rather than 99.
  if (n == 0) {
    out["n"] = 0;
    out["n_armacoes"] = 0;
    for (const char* k : {"net", "pf", "win", "dd", "retdd", "pnl"}) out[k] = 0.0;
    out["dd_unidade"] = has_conta ? "dinheiro" : "R";
    out["dd_money"] = nullptr;
    out["dd_realizado_money"] = nullptr;
    return out;
  }
  std::vector<double> wins, losses;
  for (double r : R) {
    // A NaN result is neither a win nor a loss (it fails both comparisons, as in numpy's masks).
    if (r > 0) wins.push_back(r);
    else if (r <= 0) losses.push_back(r);
  }
  const double gross_win = py::np_sum(wins);
  const double gross_loss = -py::np_sum(losses);
  // A zero result sits among the losses but adds nothing to them. R of 2, -1, 0.5, 0 gives 2.5 / 1
  // = 2.5; with no losing amount pf is fixed at 99, even when nothing was won.
  const double pf = gross_loss > 1e-9 ? gross_win / gross_loss : 99.0;
  const double net = py::np_sum(R);
  const double pnl = run.pnl_money();

  double dd, base;
  std::optional<double> dd_money, dd_realizado;
  const char* unidade;
  if (has_conta) {
    dd = record_number(run.conta, "max_dd_flutuante_money");
    dd_realizado = record_number(run.conta, "max_dd_money");
    unidade = "dinheiro";
    // The drawdown is money here, so the ratio needs the money result above it; dividing net R by
    // it would mix units.
    base = pnl;
    dd_money = dd;
  } else {
    std::vector<double> eq(n);
    double acc = 0.0;
    for (std::size_t i = 0; i < n; ++i) eq[i] = acc = acc + R[i];
    dd = queda_maxima(eq);
    unidade = "R";
    base = net;
  }
  // Without a drawdown the ratio is the result itself: base 12 with dd 4 gives 3, with dd 0 it
  // gives 12.
  const double retdd = dd > 1e-9 ? base / dd : base;

  out["n"] = static_cast<int64_t>(n);
  out["n_armacoes"] = count_armings(run.trades);
  out["net"] = py::round(net, 3);
  out["pf"] = py::round(pf, 3);
  // NaN results still count in n, so they lower the win rate.
  out["win"] = py::round(static_cast<double>(wins.size()) * 100.0 / static_cast<double>(n), 1);
  out["dd"] = py::round(dd, 3);
  out["retdd"] = py::round(retdd, 3);
  out["pnl"] = py::round(pnl, 2);
  out["dd_unidade"] = unidade;
  out["dd_money"] = dd_money ? py::Json(py::round(*dd_money, 2)) : py::Json(nullptr);
  out["dd_realizado_money"] = dd_realizado ? py::Json(py::round(*dd_realizado, 2)) : py::Json(nullptr);
  return out;
}

py::Json conta_do_run(const BacktestRun& run, double capital) {
  if (!run.conta.is_object() || run.conta.empty()) return nullptr;
  auto it = run.conta.find("carimbos");
  if (it == run.conta.end() || !it->is_array() || it->empty()) return nullptr;
  return conta_compartilhada(*it, capital);
}

}  // namespace quarnet::factory::backtest

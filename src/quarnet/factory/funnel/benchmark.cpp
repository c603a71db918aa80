/*
 * Sets a strategy's full-window backtest against simply holding the instrument over the same bars.
 * stage_benchmark runs the backtest and the account, benchmark_figures reduces closes, trades and
 * account to plain numbers, and judge_benchmark turns those numbers and a threshold into metrics,
 * verdict and reason. The holding side uses the same lot, point value and direction as the
 * strategy, with no cost deducted. Figures stay unrounded until judge_benchmark writes them out,
 * so the verdict rests on full precision.
 */
#include <cmath>
#include <vector>

#include "quarnet/factory/backtest/drawdown.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::funnel {

StageResult stage_benchmark(const genome::Genome& genome, Context& ctx) {
  StageResult sr;
  sr.name = "benchmark";
  // An absent cache becomes an empty span, so it ends in the same skip as a series too short to
  // show a price change.
  const auto cl = ctx.cache_full ? ctx.cache_full->c : std::span<const double>{};
  if (cl.size() < 2) {
    sr.passed = true;
    sr.skipped = true;
    sr.reason = i18n::congelar_frase("motivo.benchmark.sem_serie");
    return sr;
  }
  const auto& ec = ctx.cfg->exec_cfg;
  // Only the exact text "short" holds short; every other direction, textual or not, is compared
  // with a long holding.
  const double lado = (genome.direction.is_text() && genome.direction.text() == "short") ? -1.0 : 1.0;
  const auto run = backtest::backtest_tier2(genome, *ctx.cache_full, ec);
  const double capital = ec.capital != 0.0 ? ec.capital : 1000.0;
  const auto conta = backtest::conta_do_run(run, capital);
  return judge_benchmark(benchmark_figures(cl, run.trades, conta, ec, lado), ctx.gates().bh_min_ratio);
}

BenchmarkFigures benchmark_figures(std::span<const double> cl, const std::vector<backtest::Trade>& trades,
                                   const py::Json& conta, const backtest::ExecConfig& ec, double lado) {
  BenchmarkFigures f;
  const double lote = ec.lot_size != 0.0 ? ec.lot_size : 0.01;
  const double pv = ec.point_value;

  // Buy-and-hold equity: its last value, and its largest fall from the running peak (which starts
  // at the first bar's 0).
  double peak = 0.0;
  for (std::size_t i = 0; i < cl.size(); ++i) {
    // With closes 100, 90, 110 and a money factor of 1, long equity runs 0, -10, 10: largest fall
    // 10, net 10, ratio 1. Held short it runs 0, 10, -10: largest fall 20, net -10, ratio -0.5.
    const double eq = (cl[i] - cl[0]) * pv * lote * lado;
    peak = std::max(peak, eq);
    f.bh_dd = std::max(f.bh_dd, peak - eq);
    f.bh_net = eq;
  }
  f.bh_retdd = f.bh_dd > 1e-9 ? f.bh_net / f.bh_dd : 0.0;

  std::vector<double> pnl, acumulado;
  pnl.reserve(trades.size());
  acumulado.reserve(trades.size());
  int64_t barras_expostas = 0;
  double running = 0.0;
  for (const auto& t : trades) {
    pnl.push_back(t.pnl_money);
    running += t.pnl_money;
    acumulado.push_back(running);
    // Entry and exit bars both count, so a trade closed on its entry bar adds 1. Overlapping
    // trades each add their own bars, which lets the exposure pass 100 per cent.
    barras_expostas += t.exit_idx - t.entry_idx + 1;
  }
  // numpy's sum of the results (pairwise), so the net agrees with it to the last bit.
  f.net = py::np_sum(pnl);
  // The account's floating drawdown is preferred; the curve of closed results serves only when
  // there is no account object.
  f.dd = conta.is_object() ? conta.value("max_dd_flutuante_money", 0.0) : backtest::queda_maxima(acumulado);
  f.retdd = f.dd > 1e-9 ? f.net / f.dd : 0.0;
  f.exposicao = 100.0 * static_cast<double>(barras_expostas) / static_cast<double>(cl.size());
  return f;
}

StageResult judge_benchmark(const BenchmarkFigures& f, double exigido) {
  StageResult sr;
  sr.name = "benchmark";
  sr.metrics = py::Json::object();
  sr.metrics["net"] = py::round(f.net, 2);
  sr.metrics["max_dd"] = py::round(f.dd, 2);
  sr.metrics["retdd"] = py::round(f.retdd, 2);
  sr.metrics["buy_hold_net"] = py::round(f.bh_net, 2);
  sr.metrics["buy_hold_dd"] = py::round(f.bh_dd, 2);
  sr.metrics["buy_hold_retdd"] = py::round(f.bh_retdd, 2);
  sr.metrics["exposure_pct"] = py::round(f.exposicao, 1);
  // Null when holding made no money, because a ratio to a loss or to zero would not rank the two.
  sr.metrics["vs_buy_hold_net"] = f.bh_net > 0 ? py::Json(py::round(f.net / f.bh_net, 3)) : py::Json(nullptr);
  sr.metrics["vs_buy_hold_retdd"] =
      f.bh_retdd > 1e-9 ? py::Json(py::round(f.retdd / f.bh_retdd, 3)) : py::Json(nullptr);

  const auto resumo = [&](const char* chave, const py::Json& extra = py::Json::object()) {
    py::Json v = py::Json::object();
    v["net"] = py::round0(f.net);
    v["dd"] = py::round0(f.dd);
    v["retdd"] = py::round(f.retdd, 2);
    v["exposicao"] = py::round0(f.exposicao);
    v["bh_net"] = py::round0(f.bh_net);
    v["bh_dd"] = py::round0(f.bh_dd);
    v["bh_retdd"] = py::round(f.bh_retdd, 2);
    for (auto it = extra.begin(); it != extra.end(); ++it) v[it.key()] = it.value();
    return i18n::congelar_frase(chave, v);
  };

  // The order matters: a threshold of 0 or less passes even a losing strategy, a loss then fails
  // whatever holding did, and a holding without a positive ratio is beaten by any profit. Only
  // after that is the division below meaningful.
  if (exigido <= 0) {
    sr.passed = true;
    sr.reason = resumo("motivo.benchmark.resumo");
  } else if (f.net <= 0) {
    sr.passed = false;
    sr.reason = resumo("motivo.benchmark.sem_lucro");
  } else if (f.bh_retdd <= 1e-9) {
    sr.passed = true;
    sr.reason = resumo("motivo.benchmark.bh_sem_retdd");
  } else {
    const double razao = f.retdd / f.bh_retdd;
    // Equality passes. Ratios of 1.5 against 2.0 give 0.75, which fails a threshold of 0.8 and is
    // worded as 75 against 80.
    if (razao < exigido) {
      sr.passed = false;
      sr.reason = resumo("motivo.benchmark.perde_do_bh",
                         py::Json{{"razao", py::round0(100 * razao)}, {"exigido", py::round0(100 * exigido)}});
    } else {
      sr.passed = true;
      sr.reason = resumo("motivo.benchmark.bate_o_bh", py::Json{{"razao", py::round0(100 * razao)}});
    }
  }
  return sr;
}

}  // namespace quarnet::factory::funnel

/*
 * Runs one tier-2 backtest and turns its trades into a JSON report cut at the end of the mined
 * window. reteste makes the run and hands its trades and the bar times to reteste_dos_trades,
 * which puts the trades in order by side of the cut and has _metricas sum up each side from zero.
 * The money list, the curve and the dates share that order, so the trade count `corte` both splits
 * the list and marks the first new trade on the curve.
 */
#include "quarnet/factory/studio/reteste.hpp"

#include <algorithm>

#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::studio {

namespace {

// The calendar day of a bar's wall-clock time.
std::string dia(py::TimeNs t) { return t == py::NaT ? "NaT" : py::format_iso_date(t); }

}  // namespace

// Results of exactly zero go with the losses: they add nothing to `perdas` but lower win_pct. For
// 10, -4, 0, 6 the curve runs 10, 6, 6, 12, giving net 12, pf 16 / 4 = 4.0, win_pct 50.0 and
// dd_max 4.0.
py::Json _metricas(std::span<const double> pnl, const std::string& de, const std::string& ate) {
  const std::size_t n = pnl.size();
  double ganhos = 0.0, perdas = 0.0, dd = 0.0;
  std::size_t positivos = 0;
  if (n > 0) {
    std::vector<double> pos, neg;
    for (double x : pnl) (x > 0 ? pos : neg).push_back(x);
    positivos = pos.size();
    ganhos = py::np_sum(pos);
    perdas = -py::np_sum(neg);
    // The peak starts at 0, so a part that opens with a loss of 5 already has a drawdown of 5.
    double curva = 0.0, pico = 0.0;
    for (double x : pnl) {
      curva += x;
      pico = std::max(pico, curva);
      dd = std::max(dd, pico - curva);
    }
  }
  py::Json out = py::Json::object();
  out["trades"] = static_cast<int64_t>(n);
  out["net"] = n > 0 ? py::round(py::np_sum(pnl), 2) : 0.0;
  // Null without losses, which avoids a division by zero; pf in surface.cpp answers 0.0 for the
  // same case.
  out["pf"] = perdas > 0 ? py::Json(py::round(ganhos / perdas, 2)) : py::Json(nullptr);
  out["win_pct"] = n > 0 ? py::Json(py::round(100.0 * static_cast<double>(positivos) / static_cast<double>(n), 1))
                         : py::Json(nullptr);
  out["dd_max"] = py::round(dd, 2);
  out["de"] = de;
  out["ate"] = ate;
  return out;
}

py::Json reteste_dos_trades(const std::vector<backtest::Trade>& trades, std::span<const py::TimeNs> tempos,
                            int64_t n_janela, std::string_view fim_janela, double capital) {
  const auto n = static_cast<int64_t>(tempos.size());
  // With 100 bars, an n_janela of 120 gives 100 (no new part) and -3 gives 0 (everything is new).
  const int64_t corte_barra = std::max<int64_t>(std::min(n_janela, n), 0);
  // Window trades first, then the new ones, each group in the run's order.
  std::vector<const backtest::Trade*> ordem;
  for (const auto& t : trades) {
    if (t.entry_idx < corte_barra) ordem.push_back(&t);
  }
  // A count of trades, not a bar index; corte_barra is the bar.
  const std::size_t corte = ordem.size();
  for (const auto& t : trades) {
    if (t.entry_idx >= corte_barra) ordem.push_back(&t);
  }
  std::vector<double> pnl;
  for (const auto* t : ordem) pnl.push_back(t->pnl_money);
  // The index is not checked: calls for the bounds are guarded by the bar counts, and a trade's
  // exit_idx must lie inside `tempos`.
  const auto data_da_barra = [&](int64_t i) { return dia(tempos[static_cast<std::size_t>(i)]); };

  std::string fim(fim_janela);
  if (fim.empty() && corte_barra > 0) fim = data_da_barra(corte_barra - 1);
  py::Json janela = _metricas(std::span(pnl).first(corte), n > 0 ? data_da_barra(0) : "", fim);
  py::Json novo = nullptr;
  // Bars after the cut without a trade still give an object, with 0 trades and "poucos" true.
  if (corte_barra < n) {
    novo = _metricas(std::span(pnl).subspan(corte), data_da_barra(corte_barra), data_da_barra(n - 1));
    novo["poucos"] = novo["trades"].get<int64_t>() < POUCOS_TRADES;
  }
  py::Json curva = py::Json::array();
  py::Json datas = py::Json::array();
  double soma = 0.0;
  bool aberto = false;
  for (std::size_t i = 0; i < ordem.size(); ++i) {
    // The running sum stays unrounded, so rounding errors do not build up along the curve.
    soma += pnl[i];
    curva.push_back(py::round(soma, 2));
    datas.push_back(data_da_barra(ordem[i]->exit_idx));
    // A trade entered at bar 98 and closed at bar 103 with the cut at 100 counts whole in the
    // window; this flag tells that its result used later bars.
    if (i < corte && ordem[i]->exit_idx >= corte_barra) aberto = true;
  }
  py::Json out = py::Json::object();
  out["janela"] = std::move(janela);
  out["novo"] = std::move(novo);
  out["curva"] = std::move(curva);
  out["datas"] = std::move(datas);
  out["corte"] = static_cast<int64_t>(corte);
  out["fim_janela"] = fim;
  out["ultimo_candle"] = n > 0 ? data_da_barra(n - 1) : "";
  out["aberto_no_corte"] = aberto;
  out["start_balance"] = capital;
  return out;
}

py::Json reteste(const genome::Genome& genome, const data::OhlcvView& ohlcv, int64_t n_janela,
                 const std::optional<backtest::ExecConfig>& cfg, std::string_view fim_janela,
                 const std::optional<data::OhlcvView>& peer) {
  const backtest::ExecConfig exec = cfg ? *cfg : backtest::ExecConfig();
  if (!ohlcv.time) throw py::KeyError("'time'");
  backtest::BacktestRun run;
  // The peer series reaches the engine only through a cache built with it.
  if (peer) {
    indicators::IndicatorCache cache(ohlcv, peer);
    run = backtest::backtest_tier2(genome, cache, exec);
  } else {
    run = backtest::backtest_tier2(genome, ohlcv, exec);
  }
  return reteste_dos_trades(run.trades, *ohlcv.time, n_janela, fim_janela, exec.capital);
}

}  // namespace quarnet::factory::studio

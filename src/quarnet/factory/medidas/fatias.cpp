/*
 * Measures a run separately on its in-sample and out-of-sample bars and compares the two sides.
 * metricas_por_fatia rebuilds a smaller run per slice and scores it in R and, when times cover the
 * slice, in money. The isoos functions share isoos_lados, so the judgement and the reported
 * numbers rest on the same cuts.
 */
#include "quarnet/factory/medidas/fatias.hpp"

#include <algorithm>

#include "quarnet/factory/backtest/tier1.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::medidas {
namespace {

namespace fn = factory::funnel;
using factory::backtest::Trade;

py::Json numeros(const fn::Lado& is, const fn::Lado& oos, bool nulo_sem_trades) {
  py::Json out = py::Json::object();
  auto pf = [&](const fn::Lado& l) -> py::Json {
    // Null tells a side without trades apart from a side with a measured factor.
    if (nulo_sem_trades && l.n == 0) return nullptr;
    return py::round(l.pf, 3);
  };
  out["pf_is"] = pf(is);
  out["pf_oos"] = pf(oos);
  out["trades_is"] = is.n;
  out["trades_oos"] = oos.n;
  return out;
}

}  // namespace

py::Json metricas_por_fatia(const BacktestRun& run, int64_t n_bars, const fn::FunnelConfig& cfg,
                            double capital, const Barras& ohlcv, const std::optional<ExecConfig>& exec_cfg) {
  py::Json out = py::Json::object();
  if (run.trades.empty()) return out;
  const auto [is_cut, oos_end] = fn::cortes(n_bars, cfg.is_fraction, cfg.oos2_fraction);
  const auto& t = ohlcv.time;
  const struct {
    const char* sufixo;
    int64_t lo, hi;
  } fatias[] = {{"is", 0, is_cut}, {"oos", is_cut, oos_end}};
  for (const auto& f : fatias) {
    std::vector<double> R;
    BacktestRun sub;
    for (const auto& tr : run.trades) {
      // The entry bar alone decides the slice, and the upper limit is excluded. With a cut at 700,
      // a trade entered at 699 and closed at 705 stays in "is", while an entry at 700 goes to
      // "oos".
      if (tr.entry_idx < f.lo || tr.entry_idx >= f.hi) continue;
      R.push_back(tr.r);
      Trade c = tr;
      // Indices are shifted so that 0 is the slice's first bar, matching the times cut out below.
      // The copy keeps the original run unchanged.
      c.entry_idx -= f.lo;
      c.exit_idx -= f.lo;
      sub.trades.push_back(std::move(c));
    }
    py::Json m = factory::backtest::score(R);
    // Without times reaching the slice's end only the R score is kept; this also keeps subspan
    // within bounds.
    if (t && f.hi <= static_cast<int64_t>(t->size())) {
      const auto tempos = t->subspan(static_cast<std::size_t>(f.lo), static_cast<std::size_t>(f.hi - f.lo));
      const auto dinheiro = money_metrics(sub, capital, Barras::so_tempo(tempos), exec_cfg);
      // Money values replace score values of the same name, so this must follow the score.
      for (const auto& [k, v] : dinheiro.items()) m[k] = v;
      add_frequency(m, span_dias(tempos));
    }
    m["n_trades"] = m.contains("n") ? m["n"] : py::Json(0);
    for (auto& [k, v] : m.items()) {
      if (k == PF_EM_DOLAR) continue;
      std::string chave = k + "_" + f.sufixo;
      // Compared after the suffix is added, so DO_PORTAO is matched against names of the form
      // "pf_is".
      if (std::find(DO_PORTAO.begin(), DO_PORTAO.end(), chave) != DO_PORTAO.end()) continue;
      out[chave] = v;
    }
  }
  return out;
}

std::pair<fn::Lado, fn::Lado> isoos_lados(const BacktestRun& run, int64_t n_bars,
                                          const fn::FunnelConfig& cfg) {
  const auto [is_cut, oos_end] = fn::cortes(n_bars, cfg.is_fraction, cfg.oos2_fraction);
  const auto f = fn::fatias_da_corrida(run.trades, is_cut, oos_end);
  return {fn::medir_lado(f.is), fn::medir_lado(f.oos)};
}

std::optional<py::Json> isoos_accept(const BacktestRun& run, int64_t n_bars, const fn::FunnelConfig& cfg) {
  const auto [is, oos] = isoos_lados(run, n_bars, cfg);
  // An empty optional comes back when julgar_isoos tests true; otherwise the numbers do, with a
  // factor rather than null for a side without trades.
  if (fn::julgar_isoos(is, oos, cfg.gates)) return std::nullopt;
  return numeros(is, oos, false);
}

py::Json isoos_numeros(const BacktestRun& run, int64_t n_bars, const fn::FunnelConfig& cfg) {
  const auto [is, oos] = isoos_lados(run, n_bars, cfg);
  return numeros(is, oos, true);
}

bool a_corretora_recusaria(const BacktestRun& run, const fn::Gates& gates) {
  const int64_t ilegais = run.n_pendente_ilegal;
  const int64_t total = ilegais + run.n_pendente_armada;
  // No pending orders means no refusal, and avoids dividing by zero. The limit itself passes: 5
  // illegal and 15 armed make 25 %, which is refused only when the maximum is below 25.
  if (total == 0) return false;
  return 100.0 * static_cast<double>(ilegais) / static_cast<double>(total) > gates.pendente_ilegal_max_pct;
}

}  // namespace quarnet::factory::medidas

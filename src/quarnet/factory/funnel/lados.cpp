/*
 * Splits a run's trades into in-sample, out-of-sample and later slices, measures a slice, and
 * judges the first two against the gates. Profit factor is taken from money, while net and return
 * over drawdown are taken from r. Raw figures decide; rounding is only for the texts shown.
 */
#include "quarnet/factory/funnel/lados.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quarnet/factory/backtest/drawdown.hpp"
#include "quarnet/factory/backtest/ladder_groups.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::funnel {

double pf_cru(std::span<const double> rs) {
  if (rs.empty()) return 0.0;
  // numpy sums of the two sides (pairwise), so the quotient agrees with the reference bit for bit.
  std::vector<double> gan, per;
  for (double x : rs) {
    if (x > 0.0) gan.push_back(x);
    else if (x < 0.0) per.push_back(x);
  }
  const double gain = py::np_sum(gan);
  const double loss = -py::np_sum(per);
  // Without losses the factor is infinite if something was gained and 0 otherwise. Zero results
  // join neither side: 3, -1.5 and 0 give 2.0.
  if (loss <= 0.0) return gain > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;
  return gain / loss;
}

double pf_de_tela(double pf) {
  // NaN passes through, and the cap below turns infinity into 99.0.
  if (std::isnan(pf)) return pf;
  return py::round(std::min(pf, 99.0), 3);
}

// The entry bar alone places a trade. With cuts at 100 and 150, entry 99 is in-sample even if it
// closes later, 100 is out-of-sample and 150 falls in the last slice.
Fatias fatias_da_corrida(std::span<const backtest::Trade> trades, int64_t is_cut, int64_t oos_end) {
  Fatias f;
  for (const auto& t : trades) {
    if (t.entry_idx < is_cut) f.is.push_back(t);
    else if (t.entry_idx < oos_end) f.oos.push_back(t);
    else f.oos2.push_back(t);
  }
  return f;
}

py::Json Lado::to_json() const {
  py::Json j = py::Json::object();
  j["n"] = n;
  j["armacoes"] = armacoes;
  j["pf"] = pf;
  j["net"] = net;
  j["retdd"] = retdd;
  return j;
}

Lado medir_lado(std::span<const backtest::Trade> trades) {
  Lado l;
  std::vector<double> r, money, acumulado;
  r.reserve(trades.size());
  money.reserve(trades.size());
  acumulado.reserve(trades.size());
  double running = 0.0;
  for (const auto& t : trades) {
    r.push_back(t.r);
    money.push_back(t.pnl_money);
    running += t.r;
    acumulado.push_back(running);
  }
  l.n = static_cast<int64_t>(trades.size());
  l.armacoes = backtest::n_armacoes(trades);
  l.pf = pf_cru(money);
  l.net = py::np_sum(r);
  const double dd = backtest::queda_maxima(acumulado);
  // With practically no drawdown the division would explode, so net itself is returned.
  l.retdd = dd > 1e-9 ? l.net / dd : l.net;
  return l;
}

// Returns the first failing reason, or none for a pass. Sample size is checked before profit
// factors, which mean little on few trades.
std::optional<std::string> julgar_isoos(const Lado& lado_is, const Lado& lado_oos, const Gates& gates) {
  const int64_t total = lado_is.armacoes + lado_oos.armacoes;
  if (total < gates.min_trades) {
    return i18n::congelar_frase("motivo.is_oos.poucos_trades", {{"total", total}, {"minimo", gates.min_trades}});
  }
  if (lado_is.n == 0 || lado_oos.n == 0) return i18n::congelar_frase("motivo.is_oos.um_lado_vazio");
  if (lado_oos.armacoes < gates.min_trades_oos) {
    return i18n::congelar_frase("motivo.is_oos.poucos_trades_oos",
                                {{"oos", lado_oos.armacoes}, {"minimo", gates.min_trades_oos}, {"total", total}});
  }
  // A factor of 1.1996 fails a minimum of 1.2 although the text shows 1.2.
  if (lado_is.pf < gates.min_pf_is) {
    return i18n::congelar_frase("motivo.is_oos.pf_treino",
                                {{"pf", pf_de_tela(lado_is.pf)}, {"minimo", static_cast<double>(gates.min_pf_is)}});
  }
  if (lado_oos.pf < gates.min_pf_oos) {
    return i18n::congelar_frase("motivo.is_oos.pf_validacao",
                                {{"pf", pf_de_tela(lado_oos.pf)}, {"minimo", static_cast<double>(gates.min_pf_oos)}});
  }
  return std::nullopt;
}

}  // namespace quarnet::factory::funnel

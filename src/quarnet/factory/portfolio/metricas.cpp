#include "quarnet/factory/portfolio/metricas.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/portfolio/montecarlo.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::portfolio {

namespace {

// A section of a mapping: the member when it is a non-empty mapping, else an empty one.
const py::Json& secao(const py::Json& m, const char* k) {
  static const py::Json vazio = py::Json::object();
  const py::Json& v = py::member(m, k);
  return v.is_object() ? v : vazio;
}

// float(v or 0): a missing, null or false value gives 0.0.
double numero(const py::Json& m, const char* k) {
  const py::Json& v = py::member(m, k);
  return py::truthy(v) ? py::float_or_raise(v) : 0.0;
}

// int(v or 0).
int64_t inteiro(const py::Json& m, const char* k) {
  const py::Json& v = py::member(m, k);
  return py::truthy(v) ? py::int_or_raise(v) : 0;
}

// float(m.get(k, 0)) and int(m.get(k, 0)): only a missing key takes the default; a null raises.
double numero_presente(const py::Json& m, const char* k) {
  if (!m.is_object() || !m.contains(k)) return 0.0;
  return py::float_or_raise(m.at(k));
}
int64_t inteiro_presente(const py::Json& m, const char* k) {
  if (!m.is_object() || !m.contains(k)) return 0;
  return py::int_or_raise(m.at(k));
}

// m.get(k, padrao): the value unchanged when the key is there.
py::Json copiado(const py::Json& m, const char* k, py::Json padrao) {
  if (!m.is_object()) return padrao;
  const auto it = m.find(k);
  return it == m.end() ? padrao : *it;
}

}  // namespace

py::Json spark(std::span<const double> eq, std::size_t pontos) { return downsample(eq, pontos); }

double estabilidade(std::span<const double> y) {
  const std::size_t n = y.size();
  if (n < 3) return 0.0;
  std::vector<double> x(n);
  std::iota(x.begin(), x.end(), 0.0);
  const py::LineFit reta = py::polyfit1(x, y);
  const double media = py::np_mean(y);
  std::vector<double> tot(n), res(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double d = y[i] - media;
    const double r = y[i] - (reta.slope * x[i] + reta.intercept);
    tot[i] = d * d;
    res[i] = r * r;
  }
  const double ss_tot = py::np_sum(tot);
  if (!(ss_tot > 1e-12)) return 0.0;
  return std::max(0.0, 1.0 - py::np_sum(res) / ss_tot);
}

py::Json metricas_do_portfolio(const py::Json& rep, std::optional<double> capital, const py::Json& contexto) {
  const double cap = capital && *capital != 0.0 ? *capital : 1000.0;
  const py::Json& stats = secao(rep, "stats");
  const py::Json& perf = secao(stats, "performance");
  const py::Json& wl = secao(stats, "win_loss");
  const py::Json& adv = secao(stats, "advanced");
  const py::Json& money = secao(rep, "money");
  const py::Json& summary = secao(rep, "summary");
  const py::Json& bs = secao(rep, "buy_sell");

  const py::Json& dada = py::member(rep, "conta");
  py::Json calculada;
  if (!(dada.is_object() && !dada.empty())) {
    const py::Json& trades = py::member(rep, "trades");
    calculada = backtest::conta_compartilhada(py::truthy(trades) ? trades : py::Json::array(), cap);
  }
  const py::Json& conta = dada.is_object() && !dada.empty() ? dada : calculada;

  std::vector<double> eq;
  const py::Json& curva = py::member(conta, "equity_money");
  if (curva.is_array() && !curva.empty()) {
    eq.reserve(curva.size() + 1);
    eq.push_back(0.0);
    for (const py::Json& v : curva) eq.push_back(py::float_or_raise(v));
  }

  const double net = numero(money, "net");
  const double dd = numero(conta, "max_dd_money");
  py::Json out = py::Json::object();
  out["net_money"] = py::round(net, 2);
  out["final_equity"] = py::round(cap + net, 2);
  out["return_pct"] = cap > 0 ? py::round(100.0 * net / cap, 2) : 0.0;
  out["max_dd_money"] = py::round(dd, 2);
  out["max_dd_pct"] = numero(conta, "max_dd_pct");
  out["retdd_money"] = dd > 1e-9 ? py::round(net / dd, 2) : 0.0;
  out["ulcer"] = numero(adv, "ulcer");
  out["cagr"] = numero(adv, "cagr_pct");
  out["sharpe"] = numero(perf, "sharpe");
  out["sqn"] = numero(perf, "sqn");
  out["stability"] = py::round(estabilidade(eq), 3);
  out["max_consec_losses"] = inteiro(wl, "max_consec_losses");
  out["avg_bars"] = numero(summary, "avg_bars");
  out["expectancy"] = py::round(numero(perf, "expectancy"), 2);
  out["long_n"] = inteiro_presente(secao(bs, "long"), "n");
  out["short_n"] = inteiro_presente(secao(bs, "short"), "n");
  out["max_dd_flutuante_money"] = numero_presente(conta, "max_dd_flutuante_money");
  out["max_dd_flutuante_pct"] = numero_presente(conta, "max_dd_flutuante_pct");
  out["max_simultaneas"] = inteiro_presente(conta, "max_simultaneas");
  out["trades_sobrepostos_pct"] = numero_presente(conta, "trades_sobrepostos_pct");
  out["eq_spark"] = spark(eq);
  out["pf_em_dolar"] = 1;
  out["n_membros"] = inteiro(contexto, "n_membros");
  const py::Json& membros = py::member(contexto, "membros");
  out["membros"] = py::truthy(membros) ? membros : py::Json::array();
  out["janela"] = py::Json{{"date_from", copiado(contexto, "date_from", "")},
                           {"date_to", copiado(contexto, "date_to", "")},
                           {"dias", copiado(contexto, "dias", 0)},
                           {"dias_descartados", copiado(contexto, "dias_descartados", 0)}};
  const py::Json& symbols = py::member(contexto, "symbols");
  const py::Json& bh = py::member(money, "buy_hold_net");
  if (symbols.is_array() && symbols.size() == 1 && !bh.is_null()) out["buy_hold_net"] = numero(money, "buy_hold_net");
  return out;
}

}  // namespace quarnet::factory::portfolio

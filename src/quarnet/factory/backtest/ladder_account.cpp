// The shared money account of trades that may be open at the same time, and the ladder run's
// account rows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::backtest {

namespace {

// Text of a row's time: a text as it is, null/missing as empty, anything else in its JSON form.
std::string texto_do_tempo(const py::Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
  if (it->is_number_float()) return py::repr(it->get<double>());
  return it->dump();
}

py::Json conta_vazia() {
  py::Json out = py::Json::object();
  out["equity_money"] = py::Json::array();
  out["saldos"] = py::Json::array();
  out["max_dd_money"] = 0.0;
  out["max_dd_pct"] = 0.0;
  out["max_dd_flutuante_money"] = 0.0;
  out["max_dd_flutuante_pct"] = 0.0;
  out["max_simultaneas"] = 0;
  out["trades_sobrepostos_pct"] = 0.0;
  return out;
}

}  // namespace

py::Json conta_compartilhada(const py::Json& rows, std::optional<double> capital) {
  const double cap = capital && *capital != 0.0 ? *capital : 0.0;
  struct Linha {
    std::string entrada, saida, saida_ordem;
    double pnl, mae;
  };
  std::vector<Linha> linhas;
  if (rows.is_array()) {
    linhas.reserve(rows.size());
    for (const auto& row : rows) {
      if (row.is_null()) continue;
      Linha l;
      l.entrada = texto_do_tempo(row, "entry_time");
      l.saida_ordem = texto_do_tempo(row, "exit_time");
      l.saida = l.saida_ordem.empty() ? l.entrada : l.saida_ordem;
      l.pnl = record_number(row, "pnl");
      l.mae = record_number(row, "mae");
      linhas.push_back(std::move(l));
    }
  }
  const std::size_t n = linhas.size();
  if (n == 0) return conta_vazia();

  struct Evento {
    const std::string* tempo;
    int tipo;  // 0 entry, 1 exit
    std::size_t i;
  };
  std::vector<Evento> eventos;
  eventos.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    eventos.push_back({&linhas[i].entrada, 0, i});
    eventos.push_back({&linhas[i].saida, 1, i});
  }
  std::stable_sort(eventos.begin(), eventos.end(), [](const Evento& a, const Evento& b) {
    const int c = a.tempo->compare(*b.tempo);
    if (c != 0) return c < 0;
    return a.tipo < b.tipo;
  });

  // Open trades in the order they were opened (the floating sum adds them in that order).
  std::vector<std::pair<std::size_t, double>> abertos;
  double saldo = cap, pico = cap;
  int64_t max_sim = 0, sobrepostos = 0;
  double dd_m = 0.0, dd_p = 0.0, ddf_m = 0.0, ddf_p = 0.0;
  std::vector<double> excs;
  for (const auto& ev : eventos) {
    const Linha& l = linhas[ev.i];
    if (ev.tipo == 0) {
      const double exc = std::min(0.0, l.mae);
      auto it = std::find_if(abertos.begin(), abertos.end(), [&](const auto& p) { return p.first == ev.i; });
      if (it != abertos.end()) {
        it->second = exc;
      } else {
        abertos.emplace_back(ev.i, exc);
      }
      if (abertos.size() > 1) ++sobrepostos;
      max_sim = std::max<int64_t>(max_sim, static_cast<int64_t>(abertos.size()));
    } else {
      saldo += l.pnl;
      auto it = std::find_if(abertos.begin(), abertos.end(), [&](const auto& p) { return p.first == ev.i; });
      if (it != abertos.end()) abertos.erase(it);
      pico = std::max(pico, saldo);
    }
    excs.clear();
    for (const auto& p : abertos) excs.push_back(p.second);
    const double flutuante = saldo + py::py_sum(excs);
    dd_m = std::max(dd_m, pico - saldo);
    ddf_m = std::max(ddf_m, pico - flutuante);
    if (pico > 0) {
      dd_p = std::max(dd_p, 100.0 * (pico - saldo) / pico);
      ddf_p = std::max(ddf_p, 100.0 * (pico - flutuante) / pico);
    }
  }

  std::vector<std::size_t> ordem(n);
  std::iota(ordem.begin(), ordem.end(), std::size_t{0});
  std::stable_sort(ordem.begin(), ordem.end(),
                   [&](std::size_t a, std::size_t b) { return linhas[a].saida_ordem < linhas[b].saida_ordem; });

  py::Json out = py::Json::object();
  py::Json jordem = py::Json::array(), jeq = py::Json::array(), jsaldos = py::Json::array();
  double acc = 0.0;
  for (std::size_t k : ordem) {
    jordem.push_back(static_cast<int64_t>(k));
    acc += linhas[k].pnl;
    jeq.push_back(py::round(acc, 2));
    jsaldos.push_back(py::round(cap + acc, 2));
  }
  out["ordem_fechamento"] = std::move(jordem);
  out["equity_money"] = std::move(jeq);
  out["saldos"] = std::move(jsaldos);
  out["max_dd_money"] = py::round(dd_m, 2);
  out["max_dd_pct"] = py::round(dd_p, 2);
  out["max_dd_flutuante_money"] = py::round(ddf_m, 2);
  out["max_dd_flutuante_pct"] = py::round(ddf_p, 2);
  out["max_simultaneas"] = max_sim;
  out["trades_sobrepostos_pct"] = py::round(100.0 * static_cast<double>(sobrepostos) / static_cast<double>(n), 1);
  return out;
}

std::string _carimbo(BarTimes t, int64_t idx) {
  if (t) return py::format_utc_stamp((*t)[static_cast<std::size_t>(idx)]);
  char buf[32];
  std::snprintf(buf, sizeof buf, "bar %09lld", static_cast<long long>(idx));
  return buf;
}

py::Json _conta_da_cesta(const BacktestRun& run, const indicators::IndicatorCache& cache, const ExecConfig& cfg) {
  return _conta_da_cesta(run, cache.t, cfg);
}

py::Json _conta_da_cesta(const BacktestRun& run, BarTimes tempos, const ExecConfig& cfg) {
  py::Json rows = py::Json::array();
  for (const auto& t : run.trades) {
    const double mae = -std::fabs(t.mae_r * t.risk_price) * cfg.point_value * t.lot;
    py::Json row = py::Json::object();
    row["entry_time"] = _carimbo(tempos, t.entry_idx);
    row["exit_time"] = _carimbo(tempos, t.exit_idx);
    row["pnl"] = t.pnl_money;
    row["mae"] = mae;
    rows.push_back(std::move(row));
  }
  py::Json out = conta_compartilhada(rows, cfg.capital);
  out["carimbos"] = std::move(rows);
  return out;
}

}  // namespace quarnet::factory::backtest

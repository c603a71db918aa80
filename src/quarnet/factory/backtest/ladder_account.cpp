// The shared money account of trades that may be open at the same time, and the ladder run's
// account rows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/py/json_writer.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::backtest {

std::string texto_do_tempo(const py::Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  // Booleans and floats take Python's spelling rather than JSON's, so true becomes "True". These
  // texts are later compared byte by byte, so their form decides the order of events.
  if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
  if (it->is_number_float()) return py::repr(it->get<double>());
  return it->dump();
}

TradeRow TradeRow::from(const py::Json& row) {
  TradeRow l;
  l.entry_time = texto_do_tempo(row, "entry_time");
  l.exit_time = texto_do_tempo(row, "exit_time");
  l.pnl = record_number(row, "pnl");
  l.mae = record_number(row, "mae");
  return l;
}

py::Json conta_compartilhada(const py::Json& rows, std::optional<double> capital) {
  std::vector<TradeRow> linhas;
  if (rows.is_array()) {
    linhas.reserve(rows.size());
    for (const auto& row : rows) {
      // Null entries leave no gap: positions in the account count the kept rows, so in [a, null,
      // b] the row b is position 1.
      if (!row.is_null()) linhas.push_back(TradeRow::from(row));
    }
  }
  return conta_compartilhada(std::span<const TradeRow>(linhas), capital && *capital != 0.0 ? *capital : 0.0);
}

namespace {

// The measures over rows of either kind (their times as texts).
template <class Row>
ResumoDaConta resumo_de(std::span<const Row> linhas, double cap) {
  // Each row becomes an entry event and an exit event, and one pass over them in time order
  // replays the account. The balance moves only on exits; open trades weigh in through their
  // adverse excursions alone.
  const std::size_t n = linhas.size();
  ResumoDaConta r;
  if (n == 0) return r;

  struct Evento {
    ChaveDeTexto tempo;
    int tipo;  // 0 entry, 1 exit
    std::size_t i;
  };
  const auto evento = [](std::string_view t, int tipo, std::size_t i) { return Evento{ChaveDeTexto(t), tipo, i}; };
  std::vector<Evento> eventos;
  eventos.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const Row& l = linhas[i];
    eventos.push_back(evento(l.entry_time, 0, i));
    // A row without exit time closes at its entry in the replay.
    eventos.push_back(evento(l.exit_time.empty() ? std::string_view(l.entry_time) : std::string_view(l.exit_time), 1, i));
  }
  // At equal times entries go before exits. A trade that opens and closes on one stamp needs this:
  // its exit would otherwise find nothing to remove, and its entry would then stay open until the
  // end. It also means that a trade opening on the stamp where another closes counts as
  // simultaneous with it. The stable sort leaves the remaining ties in row order.
  std::stable_sort(eventos.begin(), eventos.end(), [](const Evento& a, const Evento& b) {
    const int c = a.tempo.compare(b.tempo);
    if (c != 0) return c < 0;
    return a.tipo < b.tipo;
  });

  // Open trades in the order they were opened (the floating sum adds them in that order): their
  // positions and, beside them, their excursions.
  std::vector<std::size_t> abertos;
  std::vector<double> excs;
  double saldo = cap, pico = cap;
  int64_t max_sim = 0, sobrepostos = 0;
  double dd_m = 0.0, dd_p = 0.0, ddf_m = 0.0, ddf_p = 0.0;
  for (const auto& ev : eventos) {
    const Row& l = linhas[ev.i];
    const auto it = std::find(abertos.begin(), abertos.end(), ev.i);
    if (ev.tipo == 0) {
      // A positive excursion counts as zero, so an open trade can lower the floating balance but
      // never raise it.
      const double exc = std::min(0.0, l.mae);
      if (it != abertos.end()) {
        excs[static_cast<std::size_t>(it - abertos.begin())] = exc;
      } else {
        abertos.push_back(ev.i);
        excs.push_back(exc);
      }
      // Only the later trade of an overlap is counted: two trades open together give 1 of 2, or
      // 50.0 percent.
      if (abertos.size() > 1) ++sobrepostos;
      max_sim = std::max<int64_t>(max_sim, static_cast<int64_t>(abertos.size()));
    } else {
      saldo += l.pnl;
      if (it != abertos.end()) {
        // The offset is read from `it` before abertos.erase invalidates it, and both vectors must
        // lose the same position to stay paired.
        excs.erase(excs.begin() + (it - abertos.begin()));
        abertos.erase(it);
      }
      pico = std::max(pico, saldo);
    }
    // Takes every open trade at its worst at once: with balance and peak at 1000 and excursions of
    // -30 and -50, the floating balance is 920 and its drawdown 80, or 8 percent.
    const double flutuante = saldo + py::py_sum(excs);
    dd_m = std::max(dd_m, pico - saldo);
    ddf_m = std::max(ddf_m, pico - flutuante);
    // Percentages need a positive peak; with zero capital and only losses they stay 0 while the
    // money drawdowns grow. Each is measured against the peak of its moment, so the largest
    // percentage and the largest amount may come from different events.
    if (pico > 0) {
      dd_p = std::max(dd_p, 100.0 * (pico - saldo) / pico);
      ddf_p = std::max(ddf_p, 100.0 * (pico - flutuante) / pico);
    }
  }

  r.max_dd_money = py::round(dd_m, 2);
  r.max_dd_pct = py::round(dd_p, 2);
  r.max_dd_flutuante_money = py::round(ddf_m, 2);
  r.max_dd_flutuante_pct = py::round(ddf_p, 2);
  r.max_simultaneas = max_sim;
  r.trades_sobrepostos_pct = py::round(100.0 * static_cast<double>(sobrepostos) / static_cast<double>(n), 1);
  return r;
}

template <class W>
void write_conta_em(W& w, const ContaTipada& c) {
  const ResumoDaConta& r = c.resumo;
  w.begin_object(9);
  // An account without rows has no closing order.
  if (!c.ordem.empty()) {
    w.key("ordem_fechamento");
    w.begin_array(c.ordem.size());
    for (const int64_t k : c.ordem) w.integer(k);
    w.end_array();
  }
  w.key("equity_money");
  w.reals(c.equity_money.data(), c.equity_money.size());
  w.key("saldos");
  w.reals(c.saldos.data(), c.saldos.size());
  w.key("max_dd_money");
  w.real(r.max_dd_money);
  w.key("max_dd_pct");
  w.real(r.max_dd_pct);
  w.key("max_dd_flutuante_money");
  w.real(r.max_dd_flutuante_money);
  w.key("max_dd_flutuante_pct");
  w.real(r.max_dd_flutuante_pct);
  w.key("max_simultaneas");
  w.integer(r.max_simultaneas);
  w.key("trades_sobrepostos_pct");
  w.real(r.trades_sobrepostos_pct);
  w.end_object();
}

}  // namespace

ResumoDaConta resumo_da_conta(std::span<const TradeRow> linhas, double cap) { return resumo_de(linhas, cap); }
ResumoDaConta resumo_da_conta(std::span<const TradeRowView> linhas, double cap) { return resumo_de(linhas, cap); }

ContaTipada conta_tipada(std::span<const TradeRowView> linhas, double cap) {
  const std::size_t n = linhas.size();
  ContaTipada c;
  if (n == 0) return c;
  c.resumo = resumo_da_conta(linhas, cap);
  std::vector<std::size_t> ordem(n);
  std::iota(ordem.begin(), ordem.end(), std::size_t{0});
  // Rows without an exit time compare lowest and come first in this order, while the replay closes
  // them at their entry.
  const auto antes = [&](std::size_t a, std::size_t b) { return linhas[a].exit_time < linhas[b].exit_time; };
  // Rows often come in exit order already (a merged portfolio's always do): nothing to move then.
  if (!std::is_sorted(ordem.begin(), ordem.end(), antes)) std::stable_sort(ordem.begin(), ordem.end(), antes);
  c.ordem.reserve(n);
  c.equity_money.reserve(n);
  c.saldos.reserve(n);
  double acc = 0.0;
  for (std::size_t k : ordem) {
    c.ordem.push_back(static_cast<int64_t>(k));
    // The running sum stays unrounded and only the stored copies are rounded. Three results of
    // 0.004 give 0.0, 0.01 and 0.01, where adding rounded values would stay at 0.0.
    acc += linhas[k].pnl;
    c.equity_money.push_back(py::round(acc, 2));
    c.saldos.push_back(py::round(cap + acc, 2));
  }
  return c;
}

void write_conta(py::JsonWriter& w, const ContaTipada& conta) { write_conta_em(w, conta); }
void write_conta(py::JsonBuilder& w, const ContaTipada& conta) { write_conta_em(w, conta); }

py::Json conta_compartilhada(std::span<const TradeRow> linhas, double cap) {
  std::vector<TradeRowView> vistas;
  vistas.reserve(linhas.size());
  for (const TradeRow& l : linhas) vistas.push_back({l.entry_time, l.exit_time, l.pnl, l.mae});
  py::JsonBuilder b;
  write_conta(b, conta_tipada(vistas, cap));
  return b.take();
}

std::string _carimbo(BarTimes t, int64_t idx) {
  if (t) return py::format_utc_stamp((*t)[static_cast<std::size_t>(idx)]);
  char buf[32];
  // Zero padding makes text order match bar order: "bar 000000009" sorts before "bar 000000010",
  // whereas an unpadded 10 would sort before 9.
  std::snprintf(buf, sizeof buf, "bar %09lld", static_cast<long long>(idx));
  return buf;
}

py::Json _conta_da_cesta(const BacktestRun& run, const indicators::IndicatorCache& cache, const ExecConfig& cfg) {
  return _conta_da_cesta(run, cache.t, cfg);
}

py::Json _conta_da_cesta(const BacktestRun& run, BarTimes tempos, const ExecConfig& cfg) {
  py::Json rows = py::Json::array();
  for (const auto& t : run.trades) {
    // mae_r times risk_price restores the price distance, then point value and lot turn it into
    // money. The sign is forced negative because the replay ignores positive excursions: 0.5 of a
    // risk of 10, at point value 2 and lot 3, gives -30.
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

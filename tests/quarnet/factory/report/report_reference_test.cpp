// Strategy reports of recorded runs against the numpy reference (fixture made by
// tests/fixtures/report/make_report_reference.py): the JSON text byte for byte, less the sections
// the statistics and Monte Carlo modules compute, which are checked here against those modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quarnet/factory/analytics/stats.hpp"
#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/report/report.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/json_writer.hpp"
#include "quarnet/py/time.hpp"
#include "support/testing.hpp"

namespace bt = quarnet::factory::backtest;
namespace data = quarnet::factory::data;
namespace rp = quarnet::factory::report;
using quarnet::py::Json;

namespace {

std::vector<double> column(const Json& o, const char* k) {
  std::vector<double> v;
  if (!o.contains(k)) return v;
  for (const auto& x : o[k]) v.push_back(x.is_number() ? x.get<double>() : std::nan(""));
  return v;
}

data::Ohlcv series_of(const Json& o) {
  data::Ohlcv s;
  s.open = column(o, "open");
  s.high = column(o, "high");
  s.low = column(o, "low");
  s.close = column(o, "close");
  s.volume.assign(s.close.size(), 1.0);
  if (o.contains("spread")) s.spread = column(o, "spread");
  if (o.contains("time")) {
    s.time.emplace();
    for (const auto& t : o["time"]) s.time->push_back(*quarnet::py::parse_iso(t.get<std::string>()));
  }
  return s;
}

bt::BacktestRun run_of(const Json& r) {
  bt::BacktestRun run;
  for (const auto& t : r["trades"]) {
    bt::Trade x;
    x.entry_idx = t["entry_idx"];
    x.exit_idx = t["exit_idx"];
    x.side = t["side"];
    x.entry_price = t["entry_price"];
    x.exit_price = t["exit_price"];
    x.exit_reason = t["exit_reason"];
    x.bars = t["bars"];
    x.r = t["r"];
    x.pnl_money = t["pnl_money"];
    x.lot = t["lot"];
    x.cesta_id = t["cesta_id"];
    run.trades.push_back(x);
  }
  auto count = [&](const char* k) { return r.contains(k) ? r[k].get<int64_t>() : int64_t{0}; };
  run.n_escada_armacoes = count("n_escada_armacoes");
  run.escada_degraus_pedidos = count("escada_degraus_pedidos");
  run.n_degraus_max = count("n_degraus_max");
  run.n_escada_encolhida = count("n_escada_encolhida");
  run.n_risk_skipped = count("n_risk_skipped");
  run.n_pendente_armada = count("n_pendente_armada");
  run.n_pendente_ilegal = count("n_pendente_ilegal");
  run.escada_risco_degrau_soma = r.value("escada_risco_degrau_soma", 0.0);
  run.escada_risco_pedido_soma = r.value("escada_risco_pedido_soma", 0.0);
  return run;
}

const Json& cases() {
  static const Json c = quarnet::py::loads(
      quarnet::testing::read_text(quarnet::testing::fixture("report/report_reference.json")));
  return c;
}

// One recorded case: its series, run and settings, and the report they give.
struct Caso {
  explicit Caso(const Json& c)
      : s(series_of(c["ohlcv"])), run(run_of(c["run"])), cfg(bt::ExecConfig::from_dict(c["cfg"])) {
    rp::ReportOptions opt;
    opt.is_frac = c["is_frac"];
    opt.oos2_frac = c["oos2_frac"];
    rel = rp::report_of_run(run, s, cfg, opt);
  }
  data::Ohlcv s;
  bt::BacktestRun run;
  bt::ExecConfig cfg;
  Json rel;
};

TEST(ReportReference, MatchesNumpyTextForText) {
  ASSERT_GE(cases().size(), 10u);
  for (const auto& c : cases()) {
    SCOPED_TRACE(c["name"].get<std::string>());
    Json rel = Caso(c).rel;
    ASSERT_EQ(rel.size(), 19u);
    for (const char* k : {"stats", "stats_fatia", "montecarlo"}) rel.erase(k);
    EXPECT_EQ(quarnet::py::dumps(rel), c["expected"].get<std::string>());
  }
}

// `stats` is the statistics of all trades; each slice's entry those of its own trades only, over
// the bars of its stretch, and an empty object for a slice without trades.
TEST(ReportReference, StatisticsOfTheRunAndOfEachSlice) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const Caso caso(c);
    const auto& [s, run, cfg, rel] = caso;
    const Json& rows = rel["trades"];
    std::vector<double> pnl;
    for (const auto& t : run.trades) pnl.push_back(t.pnl_money);
    if (run.trades.empty()) {
      EXPECT_EQ(rel["stats"], Json::parse(R"({"win_loss":{},"performance":{},"drawdown":{},"advanced":{}})"));
      for (const char* k : {"is", "oos", "oos2"}) EXPECT_EQ(rel["stats_fatia"][k], Json::object()) << k;
      continue;
    }
    std::vector<double> mae, mfe;
    for (const auto& r : rows) {
      mae.push_back(r["mae"]);
      mfe.push_back(r["mfe"]);
    }
    quarnet::factory::analytics::StatsInputs in;
    if (s.time) in.tindex = *s.time;
    in.n_bars = static_cast<int64_t>(s.size());
    in.mae = mae;
    in.mfe = mfe;
    in.bar_hours = c["bar_hours"];
    EXPECT_EQ(rel["stats"], quarnet::factory::analytics::compute(run.trades, pnl, cfg, in));
    const int64_t n = static_cast<int64_t>(s.size()), c1 = c["cuts"][0], c2 = c["cuts"][1];
    const int64_t barras[3] = {c1, c2 - c1, n - c2};
    const char* nomes[3] = {"is", "oos", "oos2"};
    int com_trades = 0;
    for (int f = 0; f < 3; ++f) {
      const char* k = nomes[f];
      std::vector<bt::Trade> ts;
      std::vector<double> p, a, m;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i]["slice"] != k) continue;
        ts.push_back(run.trades[i]);
        p.push_back(pnl[i]);
        a.push_back(mae[i]);
        m.push_back(mfe[i]);
      }
      if (ts.empty()) {
        EXPECT_EQ(rel["stats_fatia"][k], Json::object()) << k;
        continue;
      }
      ++com_trades;
      quarnet::factory::analytics::StatsInputs fin = in;
      fin.n_bars = std::max<int64_t>(1, barras[f]);
      fin.mae = a;
      fin.mfe = m;
      EXPECT_EQ(rel["stats_fatia"][k], quarnet::factory::analytics::compute(ts, p, cfg, fin)) << k;
    }
    EXPECT_GE(com_trades, 1);
  }
}

// NaN and the infinities as null, as an answer writes them.
void sem_nao_finitos(Json& v) {
  if (v.is_number_float() && !std::isfinite(v.get<double>())) v = nullptr;
  if (v.is_structured())
    for (auto& x : v) sem_nao_finitos(x);
}

// The report written directly as text is the text of the report's value, every section included, in
// both forms a text is written in; and the value built through the same steps is the one compared
// with numpy above.
TEST(ReportReference, WrittenTextIsTheTextOfTheReport) {
  const quarnet::py::DumpOptions python{}, answer{.ensure_ascii = false, .compact = true};
  for (const auto& c : cases()) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const Caso caso(c);
    rp::ReportOptions opt;
    opt.is_frac = c["is_frac"];
    opt.oos2_frac = c["oos2_frac"];
    for (const bool nulls : {false, true}) {
      const auto& o = nulls ? answer : python;
      std::string t;
      quarnet::py::JsonWriter w(t, o, nulls);
      w.begin_object();
      rp::write_report_of_run(w, caso.run, caso.s, caso.cfg, opt);
      w.end_object();
      Json v = caso.rel;
      if (nulls) sem_nao_finitos(v);
      EXPECT_EQ(t, quarnet::py::dumps(v, o));
    }
  }
}

}  // namespace

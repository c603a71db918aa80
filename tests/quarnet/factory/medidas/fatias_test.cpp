/*
 * Checks how a run is divided into in-sample and out-of-sample parts, and what is reported or
 * decided for each. With 1000 bars the in-sample part ends before bar 600, and an optional last
 * fraction belongs to neither part. The tests cover the per-slice metrics, the accept decision
 * with the four numbers behind it, and the limit on illegal pending orders.
 */
#include "quarnet/factory/medidas/fatias.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/time.hpp"

namespace md = quarnet::factory::medidas;
namespace bt = quarnet::factory::backtest;
namespace fn = quarnet::factory::funnel;
namespace py = quarnet::py;
using py::Json;

namespace {

// Leaves one bar after entry and carries an r of a tenth of the money; tests that need a longer
// trade change exit_idx afterwards.
bt::Trade at(int64_t entry, double pnl) {
  bt::Trade t;
  t.entry_idx = entry;
  t.exit_idx = entry + 1;
  t.pnl_money = pnl;
  t.r = pnl / 10.0;
  return t;
}

std::vector<py::TimeNs> hourly(std::size_t n) {
  std::vector<py::TimeNs> t;
  const auto t0 = *py::parse_iso("2020-01-01");
  // One hour is 3.6e12 nanoseconds. The index is made signed first, so the sum stays in the signed
  // 64-bit arithmetic of the timestamps.
  for (std::size_t i = 0; i < n; ++i) t.push_back(t0 + static_cast<int64_t>(i) * 3'600'000'000'000LL);
  return t;
}

}  // namespace

TEST(PerSlice, TradesBelongToTheSliceOfTheirEntryBar) {
  struct Case {
    int64_t entry;
    double oos2;
    int64_t n_is, n_oos;
  };
  // Entry 599 exits on bar 600 and still counts in-sample. With a fraction of 0.2 the last 200
  // bars are held back, so an entry at 800 is in neither count; with 0.0 the out-of-sample part
  // runs to the end and takes it.
  const Case cases[] = {{599, 0.2, 1, 0}, {600, 0.2, 0, 1}, {800, 0.2, 0, 0}, {800, 0.0, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.entry) + " oos2 " + std::to_string(c.oos2));
    bt::BacktestRun run;
    run.trades = {at(c.entry, 10.0)};
    fn::FunnelConfig cfg;
    cfg.oos2_fraction = c.oos2;
    const auto m = md::metricas_por_fatia(run, 1000, cfg, 1000.0, {});
    EXPECT_EQ(m["n_trades_is"], c.n_is);
    EXPECT_EQ(m["n_trades_oos"], c.n_oos);
    EXPECT_EQ(m["n_is"], c.n_is);
  }
}

TEST(PerSlice, KeysOfTheGateAndTheMarkerAreNeverStored) {
  bt::BacktestRun run;
  // Entries divisible by 20 lose: in-sample has two wins and a loss, out-of-sample a win and a
  // loss, so both parts have a real profit factor that could have been stored.
  for (int64_t e : {10, 50, 100, 650, 700}) run.trades.push_back(at(e, e % 20 ? 12.0 : -4.0));
  const auto t = hourly(1000);
  const auto m = md::metricas_por_fatia(run, 1000, fn::FunnelConfig{}, 1000.0, md::Barras::so_tempo(t));
  for (const char* k : {"pf_is", "pf_oos", "trades_is", "trades_oos", "pf_em_dolar_is", "pf_em_dolar_oos"}) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(m.contains(k));
  }
  // Money metrics and frequency on the slice's own times (600 hourly bars: 24 whole days).
  EXPECT_TRUE(m.contains("net_money_is"));
  EXPECT_TRUE(m.contains("trades_per_day_oos"));
  // 600 hourly bars span 599 hours, 24 days and 23 hours, and the unfinished day is not counted.
  EXPECT_EQ(m["trades_per_day_is"], py::round(3.0 / 24.0, 2));
  EXPECT_EQ(m["n_trades_oos"], 2);
}

TEST(PerSlice, WithoutTimesOnlyTheRScoreAndTradeCount) {
  bt::BacktestRun run;
  run.trades = {at(10, 5.0)};
  // money_metrics itself works without times, but the per-slice record leaves the money keys out
  // when there are none.
  const auto m = md::metricas_por_fatia(run, 1000, fn::FunnelConfig{}, 1000.0, {});
  EXPECT_TRUE(m.contains("net_is"));
  EXPECT_FALSE(m.contains("net_money_is"));
  EXPECT_FALSE(m.contains("trades_per_day_is"));
  // The empty out-of-sample slice still has its score keys.
  EXPECT_EQ(m["n_oos"], 0);
  EXPECT_EQ(m["n_trades_oos"], 0);
  // An empty run gives an empty object, unlike an empty slice of a run that has trades.
  EXPECT_EQ(md::metricas_por_fatia(bt::BacktestRun{}, 1000, fn::FunnelConfig{}, 1000.0, {}), Json::object());
}

TEST(PerSlice, ATradeLeavingItsSliceDropsThatSlicesReportMetrics) {
  bt::BacktestRun run;
  auto t = at(590, 5.0);
  t.exit_idx = 700;  // exits beyond the in-sample times
  // The second trade, on bars 620 to 621, stays inside its own slice. Dropping the report metrics
  // is decided per slice, so the out-of-sample ones survive.
  run.trades = {t, at(620, -3.0)};
  const auto times = hourly(1000);
  const auto m = md::metricas_por_fatia(run, 1000, fn::FunnelConfig{}, 1000.0, md::Barras::so_tempo(times));
  EXPECT_TRUE(m.contains("net_money_is"));
  EXPECT_FALSE(m.contains("sortino_is"));
  EXPECT_TRUE(m.contains("sortino_oos"));
}

TEST(IsOosNumbers, FourNumbersWithOrWithoutVerdict) {
  bt::BacktestRun vazio;
  EXPECT_EQ(md::isoos_numeros(vazio, 1000, fn::FunnelConfig{}),
            Json::parse(R"({"pf_is": null, "pf_oos": null, "trades_is": 0, "trades_oos": 0})"));
  EXPECT_FALSE(md::isoos_accept(vazio, 1000, fn::FunnelConfig{}).has_value());

  // 30 in-sample winners and 10 out-of-sample trades (one loss): accepted, pf_is infinite.
  bt::BacktestRun run;
  for (int i = 0; i < 30; ++i) run.trades.push_back(at(i * 10, 5.0));
  // Nine wins of 6 against one loss of 2 give 54 / 2 = 27.
  for (int i = 0; i < 10; ++i) run.trades.push_back(at(600 + i * 10, i ? 6.0 : -2.0));
  const auto ok = md::isoos_accept(run, 1000, fn::FunnelConfig{});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)["pf_is"].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ((*ok)["pf_oos"], 27.0);
  EXPECT_EQ((*ok)["trades_is"], 30);
  EXPECT_EQ((*ok)["trades_oos"], 10);

  fn::FunnelConfig strict;
  // Ten out-of-sample trades now miss the minimum of 11. The verdict goes away, but isoos_numeros
  // still returns the figures, so a refused run can be reported.
  strict.gates.min_trades_oos = 11;
  EXPECT_FALSE(md::isoos_accept(run, 1000, strict).has_value());
  EXPECT_EQ(md::isoos_numeros(run, 1000, strict)["trades_oos"], 10);
}

TEST(BrokerCheck, RefusesOnlyAboveTheShare) {
  struct Case {
    int64_t ilegal, armada;
    double max_pct;
    bool recusa;
  };
  // The share is illegal / (illegal + armed): 1 of 20 is exactly 5 % and passes, 1 of 19 is 5.26 %
  // and is refused. With no orders of either kind there is nothing to divide, and the run passes.
  const Case cases[] = {{1, 19, 5.0, false}, {1, 18, 5.0, true},  {0, 0, 5.0, false},
                        {3, 0, 5.0, true},   {1, 3, 25.0, false}, {1, 3, 24.9, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ilegal) + "/" + std::to_string(c.armada) + " max " +
                 std::to_string(c.max_pct));
    bt::BacktestRun run;
    run.n_pendente_ilegal = c.ilegal;
    run.n_pendente_armada = c.armada;
    fn::Gates g;
    g.pendente_ilegal_max_pct = c.max_pct;
    EXPECT_EQ(md::a_corretora_recusaria(run, g), c.recusa);
  }
}

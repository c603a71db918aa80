/*
 * Turns lists of trades into events and replays them through the what-if scenarios, checking
 * verdict, net and reason down to the exact JSON text. Trades sharing a basket become one event; a
 * scenario then keeps, drops or rescales events and compares what is left with the original net.
 * The tests run in that order: building events from trades or a genome, the shared verdict rule,
 * the scenarios one by one, then the runner that joins their metrics. A scenario that cannot be
 * judged is marked skipped and still passes, while an empty list fails.
 */
#include <gtest/gtest.h>

#include <optional>

#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/funnel/cenarios.hpp"
#include "quarnet/factory/funnel/funnel_support.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"

namespace fn = quarnet::factory::funnel;
namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;
namespace py = quarnet::py;
using py::Json;
using namespace quarnet::testing::funnel;

namespace {

// Builds a time in March 2024 from a day and an hour, in nanoseconds since 1970, so a test can
// place events on the same day or on neighbouring days.
py::TimeNs at(int day, int hour) { return py::days_from_civil(2024, 3, day) * py::kNsPerDay + hour * py::kNsPerHour; }

// The trailing 1 is the number of trades merged into the event. The defaults give a long event of
// 0.1 lot without an entry time, which the per-day scenario cannot place on a day.
fn::Evento ev(double pnl, int64_t side = 1, std::optional<py::TimeNs> t = std::nullopt, double lot = 0.1) {
  return fn::Evento{pnl, side, t, lot, 1};
}

// These events carry no entry time, so in scenarios that sort by time their list order is what
// counts.
std::vector<fn::Evento> pnls(std::initializer_list<double> xs) {
  std::vector<fn::Evento> out;
  for (double x : xs) out.push_back(ev(x));
  return out;
}

}  // namespace

TEST(WhatIfEvents, FromTrades) {
  const std::vector<py::TimeNs> axis = {at(1, 0), at(1, 1), at(1, 2), at(1, 3)};
  // A (basket 1), B (no basket), C (basket 1), D (basket 2).
  const std::vector<bt::Trade> ts = {trade(1, 0, 10.0, 1, -1, 0.2), trade(2, 0, 5.0), trade(3, 0, -4.0, 1),
                                     trade(7, 0, 2.5, 2, 0, 0.0)};
  // Four trades give three events because A and C share basket 1: 10.0 - 4.0 = 6.0. The merged
  // event stands in A's place and takes A's side, entry time and lot (0.2, not the sum of the two
  // lots); its last field counts 2 trades.
  const auto e = fn::eventos_de_trades(ts, std::span<const py::TimeNs>(axis));
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0], (fn::Evento{6.0, -1, at(1, 1), 0.2, 2}));
  EXPECT_EQ(e[1], (fn::Evento{5.0, 1, at(1, 2), 0.01, 1}));
  EXPECT_EQ(e[2], (fn::Evento{2.5, 1, std::nullopt, 0.0, 1}));  // bar outside the axis; side 0 reads long
  // Without a time axis an event still forms but has no entry time; the next check shows the same
  // for an entry index of -1.
  EXPECT_FALSE(fn::eventos_de_trades(ts, std::nullopt)[0].entrada.has_value());
  EXPECT_FALSE(fn::eventos_de_trades(std::vector<bt::Trade>{trade(-1, 0, 1)}, std::span<const py::TimeNs>(axis))[0].entrada.has_value());
  EXPECT_TRUE(fn::eventos_de_trades({}, std::nullopt).empty());
}

TEST(WhatIfEvents, OncePerGenomeObject) {
  const auto bars = walk(2000);
  const auto g = rsi_genome();
  fn::FunnelConfig cfg;
  auto ctx = fn::make_context(*g, bars, cfg);
  const auto a = fn::eventos_do_genoma(*g, ctx);
  // The function returns a handle, so this compares identity, not contents; a second backtest with
  // equal results would fail here.
  EXPECT_EQ(fn::eventos_do_genoma(*g, ctx), a);  // the same list, no new backtest
  const auto run = bt::backtest_tier2(*g, bars.view(), cfg.exec_cfg);
  // Compares contents with a direct backtest on the same bars and execution settings, so the
  // stored list must match what the engine gives now.
  EXPECT_EQ(*a, fn::eventos_de_trades(run.trades, bars.view().time));
  // Another genome on the same context gets its own events, not the first genome's.
  const auto other = rsi_genome(7, 60.0);
  const auto b = fn::eventos_do_genoma(*other, ctx);
  EXPECT_EQ(*b, fn::eventos_de_trades(bt::backtest_tier2(*other, bars.view(), cfg.exec_cfg).trades, bars.view().time));
  EXPECT_NE(*b, *a);
  // A genome that never trades stores its empty list too.
  const auto idle = gn::make_genome(gn::make_compare(gn::make_num(0), "GT", gn::make_num(1)), "both", 1.5, 2.0, 10);
  // The condition 0 > 1 is never true, so the genome opens no trade. The identity check below then
  // shows that an empty list counts as a stored result and is not computed again.
  const auto none = fn::eventos_do_genoma(*idle, ctx);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(fn::eventos_do_genoma(*idle, ctx), none);
}

TEST(WhatIfOutcome, ReducedListRule) {
  struct Case {
    std::vector<double> kept;
    bool passou;
    double net;
  };
  // The verdict reads the unrounded sum and the net is rounded to cents, so 0.004 passes with a
  // net of 0.0. Adding 1e16, 1 and -1e16 from left to right in doubles would lose the 1, so the
  // sum must be exact. 2.675 gives 2.67 because its double lies just below the tie; 0.125 is an
  // exact tie and goes to the even 0.12.
  const Case cases[] = {
      {{}, false, 0.0}, {{1e16, 1.0, -1e16}, true, 1.0}, {{0.004}, true, 0.0},  {{0.0}, false, 0.0},
      {{-12.345}, false, -12.35}, {{2.675}, true, 2.67}, {{0.125}, true, 0.12},
  };
  const auto all = pnls({1.0, 2.0, 3.0});
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.kept));
    std::vector<fn::Evento> kept;
    for (double x : c.kept) kept.push_back(ev(x));
    // The removed count is the difference in list sizes, so the kept events need not come from the
    // original list.
    const auto r = fn::resultado("x", all, kept, "motivo.cen.alternados", Json{{"extra", 1}});
    EXPECT_EQ(r.passou, c.passou);
    EXPECT_EQ(r.net, c.net);
    EXPECT_EQ(r.net_original, 6.0);
    EXPECT_EQ(r.removidos, 3 - static_cast<int64_t>(kept.size()));
    if (c.passou) {
      EXPECT_FALSE(r.motivo.has_value());
    } else {
      // Comparing dumped text also fixes the key order: the net first, then the extra values.
      EXPECT_EQ(phrase(r.motivo)["v"].dump(), Json({{"net_d", c.net}, {"extra", 1}}).dump());
    }
  }
  // The net's key is reserved: an extra value under the same name throws instead of overwriting
  // it.
  EXPECT_THROW(fn::resultado("x", all, {}, "k", Json{{"net_d", 1}}), py::ValueError);
}

TEST(WhatIfScenarios, NoEvents) {
  const std::vector<fn::Evento> none;
  // The empty check comes before a scenario's own skip rules. The one-side scenario would
  // otherwise skip here, since zero events per side is below its minimum of 10.
  for (const auto& c : {fn::cen_sem_melhores(none, 5), fn::cen_um_lado(none, "both", 10), fn::cen_por_dia(none, 1),
                        fn::cen_alternados(none), fn::cen_lote_fixo(none, "risk", 0.1)}) {
    SCOPED_TRACE(c.chave);
    EXPECT_FALSE(c.passou);
    EXPECT_FALSE(c.pulado);
    EXPECT_EQ(phrase(c.motivo).dump(), R"({"k":"motivo.cen.sem_trades","v":{}})");
    EXPECT_EQ(c.net, 0.0);
    EXPECT_EQ(c.net_original, 0.0);
    EXPECT_EQ(c.removidos, 0);
    EXPECT_TRUE(c.extra.empty());
  }
}

TEST(WhatIfScenarios, WithoutTheBest) {
  const auto ten = pnls({50, -20, 30, 30, 10, -5, 40, 0, 25, -10});
  // 5 per cent of 10 events is 0.5, rounded up to 1. Dropping the 50 leaves 100 of 150, so 66.7
  // per cent is kept.
  auto c = fn::cen_sem_melhores(ten, 5);
  EXPECT_TRUE(c.passou);
  EXPECT_EQ(c.net, 100.0);
  EXPECT_EQ(c.net_original, 150.0);
  EXPECT_EQ(c.removidos, 1);
  EXPECT_EQ(c.extra.dump(), R"({"guarda_pct":66.7})");
  // A minimum share of 70 fails the run although the net is still positive. The reason shows the
  // share as a whole number, 67, while the metric keeps 66.7.
  c = fn::cen_sem_melhores(ten, 5, 70);
  EXPECT_FALSE(c.passou);
  EXPECT_EQ(phrase(c.motivo).dump(),
            R"({"k":"motivo.cen.sem_melhores_guarda","v":{"pct":5,"quantos":1,"guarda":67,"minimo":70}})");
  EXPECT_EQ(c.net, 100.0);
  EXPECT_EQ(c.extra.dump(), R"({"guarda_pct":66.7})");
  // Ties at the cut: the earlier of two equal results goes first.
  std::vector<fn::Evento> tie = {ev(30, 1), ev(30, -1), ev(10)};
  // 30 per cent of 3 is 0.9, rounded up to 1; the remaining net is 70 - 30 = 40.
  c = fn::cen_sem_melhores(tie, 30);
  EXPECT_EQ(c.removidos, 1);
  EXPECT_EQ(c.net, 40.0);
  // 100 per cent removes everything; 0 nothing; 2.5 is stored as 2.
  c = fn::cen_sem_melhores(ten, 100);
  EXPECT_FALSE(c.passou);
  EXPECT_EQ(phrase(c.motivo).dump(), R"({"k":"motivo.cen.sem_melhores","v":{"net_d":0.0,"pct":100,"quantos":10}})");
  EXPECT_TRUE(fn::cen_sem_melhores(ten, 0).passou);
  EXPECT_EQ(fn::cen_sem_melhores(ten, 0).removidos, 0);
  EXPECT_EQ(phrase(fn::cen_sem_melhores(pnls({-1, 5}), 2.5).motivo)["v"]["pct"], 2);
  // The original net is -4, against which a kept share has no meaning, so it is written as null.
  EXPECT_EQ(fn::cen_sem_melhores(pnls({-5, 1}), 5).extra.dump(), R"({"guarda_pct":null})");
  // 5 per cent of 21 removes 2.
  std::vector<fn::Evento> many(21, ev(1.0));
  EXPECT_EQ(fn::cen_sem_melhores(many, 5).removidos, 2);
}

TEST(WhatIfScenarios, OneSide) {
  // Puts the longs first and then the shorts, each side with its own count and result per event.
  auto sides = [](int nl, double each_l, int ns, double each_s) {
    std::vector<fn::Evento> out;
    for (int i = 0; i < nl; ++i) out.push_back(ev(each_l, 1));
    for (int i = 0; i < ns; ++i) out.push_back(ev(each_s, -1));
    return out;
  };
  // A strategy limited to one side has nothing to compare, so the scenario is skipped and passes;
  // an empty direction is treated the same way. The original net is still reported.
  for (const char* d : {"long", "short", ""}) {
    SCOPED_TRACE(d);
    const auto c = fn::cen_um_lado(sides(10, 1, 10, 1), d, 10);
    EXPECT_TRUE(c.pulado);
    EXPECT_TRUE(c.passou);
    EXPECT_EQ(phrase(c.motivo)["k"], "motivo.cen.pulado_um_lado");
    EXPECT_TRUE(c.extra.empty());
    EXPECT_EQ(c.net_original, 20.0);
  }
  // The direction is matched without regard to case. Nine shorts are below the minimum of 10, so
  // the scenario skips, but the nets of both sides are still written.
  auto c = fn::cen_um_lado(sides(12, 1, 9, 1), "Both", 10);
  EXPECT_TRUE(c.pulado);
  EXPECT_EQ(phrase(c.motivo).dump(), R"({"k":"motivo.cen.pulado_amostra","v":{"minimo":10}})");
  EXPECT_EQ(c.extra.dump(), R"({"net_comprado":12.0,"net_vendido":9.0})");
  // Even with a minimum of 0, a side without events cannot be judged, so the scenario skips and
  // the reason repeats the configured 0.
  c = fn::cen_um_lado(sides(3, 1, 0, 1), "both", 0);
  EXPECT_TRUE(c.pulado);
  EXPECT_EQ(phrase(c.motivo)["v"]["minimo"], 0);
  // The net reported is the worse side's: longs make 120, shorts lose 30, and the shorts fail the
  // scenario. No events are dropped, as each side is judged on its own.
  c = fn::cen_um_lado(sides(10, 12, 10, -3), "both", 10);
  EXPECT_FALSE(c.passou);
  EXPECT_EQ(phrase(c.motivo).dump(), R"({"k":"motivo.cen.um_lado","v":{"lado":"vendido","net_d":-30.0,"quantos":10}})");
  EXPECT_EQ(c.net, -30.0);
  // Both sides lose 10, and on a tie the long side is named.
  EXPECT_EQ(phrase(fn::cen_um_lado(sides(10, -1, 10, -1), "both", 10).motivo)["v"]["lado"], "comprado");
  c = fn::cen_um_lado(sides(10, 12, 10, 4.5), "both", 10);
  EXPECT_TRUE(c.passou);
  EXPECT_FALSE(c.pulado);
  EXPECT_EQ(c.net, 45.0);
  EXPECT_EQ(c.removidos, 0);
  // Here the verdict follows the rounded net, unlike the shared rule, where a kept sum of 0.004
  // passes.
  EXPECT_EQ(fn::cen_um_lado(sides(10, 0.0004, 10, 1), "both", 10).passou, false);  // 0.004 rounds to 0.00
}

TEST(WhatIfScenarios, PerDayAlternateAndFixedLot) {
  std::vector<fn::Evento> day = {ev(2, 1, at(6, 9)), ev(5, 1, at(5, 9)), ev(-3, 1, at(5, 10))};
  // With one event a day, the earliest by entry time stays, whatever the list order: on day 5 the
  // 5 at 9h is kept and the -3 at 10h dropped, and day 6 adds 2, giving 7.
  auto c = fn::cen_por_dia(day, 1);
  EXPECT_TRUE(c.passou);
  EXPECT_EQ(c.net, 7.0);
  EXPECT_EQ(c.removidos, 1);
  // No event has an entry time, so days cannot be told apart and even a losing list is skipped
  // rather than failed.
  c = fn::cen_por_dia(pnls({-1.0}), 0);
  EXPECT_TRUE(c.pulado);
  EXPECT_EQ(phrase(c.motivo)["k"], "motivo.cen.pulado_sem_tempo");
  std::vector<fn::Evento> losing = {ev(-5, 1, at(5, 9)), ev(9, 1, at(5, 10))};
  // A daily maximum of 0 is raised to 1, as the reason shows; the first event, -5, is kept and the
  // later 9 dropped.
  c = fn::cen_por_dia(losing, 0);
  EXPECT_EQ(phrase(c.motivo).dump(), R"({"k":"motivo.cen.por_dia","v":{"net_d":-5.0,"maximo":1}})");
  EXPECT_EQ(fn::dia(at(5, 0)), fn::dia(at(5, 23)));
  EXPECT_NE(fn::dia(at(5, 23)), fn::dia(at(6, 0)));
  EXPECT_EQ(fn::dia(-1), -1);  // before 1970: floored, not truncated

  // Every second event by entry time; events without a time go last.
  std::vector<fn::Evento> alt = {ev(1, 1, std::nullopt), ev(10, 1, at(5, 3)), ev(100, 1, at(5, 1)), ev(1000, 1, at(5, 2)),
                                 ev(10000, 1, std::nullopt)};
  // By time the results run 100, 1000, 10, then the two untimed ones in list order, 1 and 10000.
  // Keeping the first, third and fifth drops 1000 and 1.
  c = fn::cen_alternados(alt);
  EXPECT_EQ(c.removidos, 2);
  EXPECT_EQ(c.net, 100.0 + 10.0 + 10000.0);
  EXPECT_EQ(fn::cen_alternados(pnls({-1})).removidos, 0);
  EXPECT_EQ(phrase(fn::cen_alternados(pnls({-1, 5})).motivo).dump(), R"({"k":"motivo.cen.alternados","v":{"net_d":-1.0}})");

  std::vector<fn::Evento> lots = {ev(50, 1, std::nullopt, 0.5), ev(-20, 1, std::nullopt, 0.2), ev(7, 1, std::nullopt, 0.0)};
  // Each result is scaled to 0.1 lot: 50 at 0.5 becomes 10 and -20 at 0.2 becomes -10, a net of 0,
  // which fails. The event with lot 0 cannot be scaled, so it is left out and counted under
  // "sem_lote", though its 7 stays in the original net of 37.
  c = fn::cen_lote_fixo(lots, "Risk", 0.1);
  EXPECT_FALSE(c.passou);
  EXPECT_EQ(c.net, 0.0);
  EXPECT_EQ(c.net_original, 37.0);
  EXPECT_EQ(phrase(c.motivo).dump(), R"({"k":"motivo.cen.lote_fixo","v":{"lote":0.1,"net_d":0.0}})");
  EXPECT_EQ(c.extra.dump(), R"({"lote":0.1,"sem_lote":1})");
  // A lot of 0 falls back to 0.01, which avoids scaling every result to nothing.
  EXPECT_EQ(fn::cen_lote_fixo(lots, "risk", 0.0).extra["lote"], 0.01);
  EXPECT_EQ(phrase(fn::cen_lote_fixo(lots, "fixed", 0.1).motivo)["k"], "motivo.cen.pulado_lote_fixo");
  EXPECT_EQ(phrase(fn::cen_lote_fixo(std::vector<fn::Evento>{ev(1, 1, std::nullopt, 0)}, "risk", 0.1).motivo)["k"], "motivo.cen.pulado_sem_lote");
}

TEST(WhatIfRunner, PlanMetricsAndFirstReason) {
  fn::Gates g;
  // No events.
  auto a = fn::rodar_cenarios({}, g, "both", "fixed");
  EXPECT_FALSE(a.passou);
  EXPECT_EQ(a.metrics.dump(), R"({"trades":0})");
  EXPECT_EQ(phrase(a.motivo)["k"], "motivo.cen.sem_trades");
  // Defaults: the removal scenario alone, then the summary keys.
  const auto ten = pnls({50, -20, 30, 30, 10, -5, 40, 0, 25, -10});
  a = fn::rodar_cenarios(ten, g, "both", "fixed");
  EXPECT_TRUE(a.passou);
  EXPECT_FALSE(a.motivo.has_value());
  EXPECT_EQ(a.metrics.dump(),
            R"({"sem_melhores.passou":true,"sem_melhores.pulado":false,"sem_melhores.net":100.0,)"
            R"("sem_melhores.net_original":150.0,"sem_melhores.removidos":1,"sem_melhores.guarda_pct":66.7,)"
            R"("removed":1,"whatif_net":100.0,"still_profitable":true})");
  // All off.
  fn::Gates off = g;
  off.cen_sem_melhores = false;
  // With no scenario enabled the run passes and writes no metrics, not even the trade count.
  a = fn::rodar_cenarios(ten, off, "both", "fixed");
  EXPECT_TRUE(a.passou);
  EXPECT_TRUE(a.metrics.empty());
  // Per-day only: no summary keys.
  off.cen_por_dia = true;
  std::vector<fn::Evento> timed;
  for (int i = 0; i < 4; ++i) timed.push_back(ev(1, 1, at(5 + i, 9)));
  a = fn::rodar_cenarios(timed, off, "both", "fixed");
  EXPECT_FALSE(a.metrics.contains("removed"));
  EXPECT_TRUE(a.metrics.contains("por_dia.passou"));
  // Two failures: both reasons kept, the first one returned.
  fn::Gates both = g;
  // Removing 100 per cent leaves no events, and the fixed lot keeps a loss of 3, so two scenarios
  // fail. The direction "long" makes the one-side scenario skip.
  both.whatif_remove_pct = 100;
  both.cen_lote_fixo = true;
  both.cen_um_lado = true;
  const auto losing = std::vector<fn::Evento>{ev(-1, 1, std::nullopt, 0.1), ev(-2, 1, std::nullopt, 0.1)};
  a = fn::rodar_cenarios(losing, both, "long", "risk", 0.1);
  EXPECT_FALSE(a.passou);
  EXPECT_TRUE(a.metrics.contains("sem_melhores.motivo"));
  EXPECT_TRUE(a.metrics.contains("lote_fixo.motivo"));
  // The removal scenario comes before the fixed lot in the plan, so its reason is the one
  // returned.
  EXPECT_EQ(phrase(a.motivo)["k"], "motivo.cen.sem_melhores");
  // The skipped one-side scenario writes its reason but never fails the run.
  EXPECT_EQ(a.metrics["um_lado.pulado"], true);
  EXPECT_EQ(a.metrics["um_lado.net"], 0.0);
  // Reasons are stored in the metrics as strings, so they are read back as text before being
  // parsed.
  EXPECT_EQ(phrase(a.metrics["um_lado.motivo"].get<std::string>())["k"], "motivo.cen.pulado_um_lado");
  // The fixed lot: the configured value, else the minimum lot, else 0.01.
  fn::Gates lot = off;
  // The copied gates had the per-day scenario switched on above; turning it off leaves the fixed
  // lot as the one scenario that runs.
  lot.cen_por_dia = false;
  lot.cen_lote_fixo = true;
  const auto sized = std::vector<fn::Evento>{ev(1, 1, std::nullopt, 0.5)};
  EXPECT_EQ(fn::rodar_cenarios(sized, lot, "both", "risk", 0.1).metrics["lote_fixo.lote"], 0.1);
  EXPECT_EQ(fn::rodar_cenarios(sized, lot, "both", "risk", 0.0).metrics["lote_fixo.lote"], 0.01);
  lot.cen_lote_fixo_valor = 0.5;
  EXPECT_EQ(fn::rodar_cenarios(sized, lot, "both", "risk", 0.1).metrics["lote_fixo.lote"], 0.5);
}

// Ladder price primitives, risk budget and the close of a basket into trades.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quarnet/factory/backtest/ladder.hpp"

namespace bt = quarnet::factory::backtest;
using quarnet::py::Json;

namespace {

// Ordered comparisons with NaN are false, so feeding it in shows which value a price rule falls
// back to when a price is absent.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LadderPrices, NewStepMeasuresItsRiskToTheGivenStop) {
  auto d = bt::_novo_degrau(7, 100.0, 1, 0.5, 98.5);
  // The risk is the distance from entry to stop, 100.0 - 98.5 = 1.5, and both excursions start at
  // 0.
  EXPECT_EQ(d, (bt::Degrau{7, 100.0, 1, 0.5, 1.5, 0.0, 0.0}));
  EXPECT_EQ(bt::_novo_degrau(7, 100.0, -1, 0.5, 101.5).risco, 1.5);
  EXPECT_EQ(bt::_novo_degrau(7, 100.0, 1, 0.5, 100.0).risco, 0.0);
  EXPECT_EQ(bt::_novo_degrau(7, 100.0, 1, 0.5, 101.0).risco, 1.0);  // stop on the wrong side: still positive
}

TEST(LadderPrices, ExcursionsAreRunningMaxima) {
  // A long and a short from the same price see one bar in mirror image. With high 101.0 and low
  // 99.25 the long has 0.75 against it and 1.0 in its favour, and the short has the reverse.
  std::vector<bt::Degrau> cesta{bt::_novo_degrau(0, 100.0, 1, 0.5, 98.0), bt::_novo_degrau(0, 100.0, -1, 0.5, 102.0)};
  bt::_marca_excursao(cesta, 101.0, 99.25);
  EXPECT_EQ(cesta[0].mae, 0.75);
  EXPECT_EQ(cesta[0].mfe, 1.0);
  EXPECT_EQ(cesta[1].mae, 1.0);
  EXPECT_EQ(cesta[1].mfe, 0.75);
  // A narrower bar must not lower what an earlier bar recorded.
  bt::_marca_excursao(cesta, 100.5, 99.5);
  EXPECT_EQ(cesta[0].mae, 0.75);
  EXPECT_EQ(cesta[0].mfe, 1.0);
  bt::_marca_excursao(cesta, kNaN, kNaN);  // NaN never raises
  EXPECT_EQ(cesta[0].mfe, 1.0);

  std::vector<bt::Degrau> alto{bt::_novo_degrau(0, 100.0, 1, 0.5, 98.0)};
  // The whole bar lies above the entry. Entry minus low is -0.5 here, and the adverse excursion
  // has to stay at 0 instead of going negative.
  bt::_marca_excursao(alto, 101.0, 100.5);
  EXPECT_EQ(alto[0].mae, 0.0);
  std::vector<bt::Degrau> vazia;
  // An empty basket is accepted; the call only has to return.
  bt::_marca_excursao(vazia, 1.0, 0.0);
}

TEST(LadderPrices, StopEntryTouchAndFill) {
  struct Touch {
    double nivel, alta, baixa;
    int lado;
    bool expect;
  };
  // A long stop entry looks at the high and a short one at the low. Reaching the level exactly is
  // already a touch, and a NaN high is not.
  for (const auto& c : std::vector<Touch>{{100.0, 100.0, 99.0, 1, true},
                                          {100.0, 99.99, 99.0, 1, false},
                                          {100.0, 101.0, 100.0, -1, true},
                                          {100.0, 101.0, 100.01, -1, false},
                                          {100.0, kNaN, 99.0, 1, false}}) {
    EXPECT_EQ(bt::_toca_stop_entrada(c.nivel, c.alta, c.baixa, c.lado), c.expect) << c.nivel << " " << c.lado;
  }
  struct Fill {
    double nivel, o, lado, expect;
  };
  // An entry gets the open when the bar opens beyond the level, otherwise the level itself. A long
  // at 100.0 with an open of 100.5 pays 100.5, and with an open of 99.5 pays 100.0. A NaN open
  // leaves the level.
  for (const auto& c : std::vector<Fill>{{100.0, 100.5, 1, 100.5},
                                         {100.0, 99.5, 1, 100.0},
                                         {100.0, 99.5, -1, 99.5},
                                         {100.0, 100.5, -1, 100.0},
                                         {100.0, 100.0, 1, 100.0},
                                         {100.0, kNaN, 1, 100.0}}) {
    EXPECT_EQ(bt::_preco_da_stop(c.nivel, c.o, static_cast<int>(c.lado)), c.expect) << c.o << " " << c.lado;
  }
}

TEST(LadderPrices, ExitFillsThroughAGap) {
  struct Case {
    double nivel, o;
    int lado;
    bool stop;
    double expect;
  };
  // An open past the level replaces it, for better or worse: a long's stop at 98.0 with an open of
  // 97.0 fills at 97.0, and its target at 102.0 with an open of 103.0 fills at 103.0. Which
  // direction counts as past depends on the side and the stop flag together, so a short's stop
  // behaves like a long's target.
  for (const auto& c : std::vector<Case>{{98.0, 97.0, 1, true, 97.0},
                                         {98.0, 99.0, 1, true, 98.0},
                                         {102.0, 103.0, 1, false, 103.0},
                                         {102.0, 101.0, 1, false, 102.0},
                                         {102.0, 103.0, -1, true, 103.0},
                                         {102.0, 101.0, -1, true, 102.0},
                                         {98.0, 97.0, -1, false, 97.0},
                                         {98.0, 99.0, -1, false, 98.0},
                                         {98.0, kNaN, 1, true, 98.0}}) {
    EXPECT_EQ(bt::_fill_gap(c.nivel, c.o, c.lado, c.stop), c.expect) << c.nivel << " " << c.o << " " << c.lado;
  }
}

TEST(LadderRisk, AggregatedRiskPerAnchor) {
  bt::ExecConfig cfg({.point_value = 10.0});
  // With the stop tied to the first step, every further step lies 0.75 farther from it. Step risks
  // are 1.5 * 0.5 * 10 = 7.5, then 2.25 * 5 = 11.25, then 3.0 * 5 = 15, which add up to 7.5,
  // 18.75, 33.75 and so on.
  const std::vector<double> primeiro{7.5, 18.75, 33.75, 52.5, 75.0};
  // With the stop tied to the last step, that step risks 7.5, the one before it 3.75 and older
  // ones nothing. Steps already past break-even count as 0, not as negative risk, so the total
  // stays at 11.25 from the second step on.
  const std::vector<double> ultimo{7.5, 11.25, 11.25, 11.25, 11.25};
  for (int m = 1; m <= 5; ++m) {
    EXPECT_DOUBLE_EQ(bt::_risco_agregado(m, 1.5, 0.75, 0.5, cfg), primeiro[m - 1]) << m;
    EXPECT_DOUBLE_EQ(bt::_risco_agregado(m, 1.5, 0.75, 0.5, cfg, "ultimo"), ultimo[m - 1]) << m;
  }
}

TEST(LadderRisk, StepsThatFitTheCap) {
  struct Case {
    double cap;
    int64_t teto;
    const char* ancora;
    int64_t expect;
  };
  // The counts follow from the totals of the previous test: under a cap of 50.0 three steps cost
  // 33.75 and a fourth would make 52.5. A total equal to the cap still fits. If even one step
  // costs more than the cap, the answer is 0, which means no ladder at all.
  for (const auto& c : std::vector<Case>{{50.0, 5, "primeiro", 3},
                                         {50.0, 5, "ultimo", 5},
                                         {33.75, 5, "primeiro", 3},
                                         {7.5, 5, "primeiro", 1},
                                         {7.5, 5, "ultimo", 1},
                                         {7.0, 5, "primeiro", 0},
                                         {7.0, 5, "ultimo", 0},
                                         {1000.0, 0, "primeiro", 0}}) {
    bt::ExecConfig cfg({.point_value = 10.0, .max_risk_money = c.cap});
    EXPECT_EQ(bt::_degraus_que_cabem(c.teto, 1.5, 0.75, 0.5, cfg, c.ancora), c.expect) << c.cap << " " << c.ancora;
  }
  bt::ExecConfig cfg({.point_value = 10.0, .max_risk_money = 100.0});
  EXPECT_EQ(bt::_degraus_que_cabem(5, kNaN, 0.75, 0.5, cfg), 0);  // NaN never fits
}

TEST(LadderRisk, StopOnlyTightens) {
  // For a long the higher stop wins, for a short the lower one.
  EXPECT_EQ(bt::_aperta_stop(100.0, 101.0, 1), 101.0);
  EXPECT_EQ(bt::_aperta_stop(100.0, 99.0, 1), 100.0);
  EXPECT_EQ(bt::_aperta_stop(100.0, 99.0, -1), 99.0);
  EXPECT_EQ(bt::_aperta_stop(100.0, 101.0, -1), 100.0);
  EXPECT_EQ(bt::_aperta_stop(100.0, 100.0, 1), 100.0);
  // A NaN proposal is ignored, but a NaN that is already the current stop stays. Swapping the
  // operands of the comparison would change one of these two results.
  EXPECT_EQ(bt::_aperta_stop(100.0, kNaN, 1), 100.0);
  EXPECT_TRUE(std::isnan(bt::_aperta_stop(kNaN, 101.0, 1)));
}

// The state of an open basket as the closing code receives it. Its id 4 is the key under which the
// tests look up the exit record.
bt::EstadoCesta basket(int lado, const char* modo, double lot = 0.1) {
  bt::EstadoCesta est;
  est.lado = lado;
  est.lot = lot;
  est.sl = 97.0;
  est.cesta_id = 4;
  est.modo = modo;
  return est;
}

TEST(LadderClose, OneTradePerStepWithItsOwnRiskAndCosts) {
  bt::ExecConfig cfg({.commission_per_lot = 7.0, .point_value = 100.0});
  // The step is measured to a stop at 98.0 while the basket's stop is 97.0. The trade must report
  // 97.0 as its stop price but keep the step's own risk of 2.0.
  auto d = bt::_novo_degrau(10, 100.0, 1, 0.5, 98.0);
  d.mae = 0.5;
  d.mfe = 3.5;
  auto z = bt::_novo_degrau(12, 97.0, 1, 0.5, 97.0);  // filled at the stop: zero risk
  std::vector<bt::Degrau> cesta{d, z};
  bt::BacktestRun run;
  bt::_fecha_cesta(run, cesta, 12, 103.0, "saldo", cfg, basket(1, "saldo"), std::nullopt);
  ASSERT_EQ(run.trades.size(), 2u);
  const auto& t = run.trades[0];
  EXPECT_EQ(t.entry_idx, 10);
  EXPECT_EQ(t.exit_idx, 12);
  EXPECT_EQ(t.bars, 2);
  EXPECT_EQ(t.exit_price, 103.0);
  EXPECT_EQ(t.sl_price, 97.0);
  EXPECT_EQ(t.tp_price, 0.0);
  EXPECT_EQ(t.risk_price, 2.0);
  EXPECT_EQ(t.exit_reason, "saldo");
  // Money is 3.0 * 100 * 0.1 = 30.0 less 7.0 * 0.1 = 0.7 commission. The risk in money is 2.0 *
  // 100 * 0.1 = 20, so r is 29.3 / 20 = 1.465; the excursions are divided by the price risk of
  // 2.0.
  EXPECT_NEAR(t.pnl_money, 29.3, 1e-9);
  EXPECT_NEAR(t.r, 1.465, 1e-12);
  EXPECT_EQ(t.mae_r, 0.25);
  EXPECT_EQ(t.mfe_r, 1.75);
  EXPECT_EQ(t.lot, 0.1);
  EXPECT_EQ(t.cesta_id, 4);
  const auto& u = run.trades[1];
  EXPECT_EQ(u.bars, 0);
  // Zero risk leaves the ratios at 0 instead of dividing by it, while the money result is still
  // booked in full.
  EXPECT_EQ(u.r, 0.0);
  EXPECT_EQ(u.mae_r, 0.0);
  EXPECT_NEAR(u.pnl_money, 6.0 * 100.0 * 0.1 - 0.7, 1e-9);
  EXPECT_EQ(run.cestas, (Json{{"4", {{"modo", "saldo"}, {"pico", nullptr}, {"gatilho", nullptr}}}}));
}

TEST(LadderClose, EveryStepPaysItsOwnSwap) {
  // Day numbers: bars 0..4 on days 1..5 (1970-01-02 Friday .. 1970-01-06 Tuesday).
  const std::vector<int64_t> days{1, 2, 3, 4, 5};
  bt::ExecConfig cfg({.swap_long_points = -10.0});
  // Entries and exit share the price 100.0, so each trade's money is its swap alone, counted from
  // its own entry bar and not from the basket's first.
  std::vector<bt::Degrau> cesta{bt::_novo_degrau(0, 100.0, 1, 0.5, 98.0), bt::_novo_degrau(3, 100.0, 1, 0.5, 98.0),
                                bt::_novo_degrau(4, 100.0, 1, 0.5, 98.0)};
  bt::BacktestRun run;
  bt::_fecha_cesta(run, cesta, 4, 100.0, "time", cfg, basket(1, "saldo", 0.01), std::span<const int64_t>(days));
  const std::span<const int64_t> dn(days);
  EXPECT_EQ(run.trades[0].pnl_money, bt::swap_money(cfg, dn, 0, 4, 1, 0.01));
  EXPECT_EQ(run.trades[1].pnl_money, bt::swap_money(cfg, dn, 3, 4, 1, 0.01));
  EXPECT_LT(run.trades[0].pnl_money, run.trades[1].pnl_money);
  EXPECT_EQ(run.trades[2].pnl_money, 0.0);  // same day
}

TEST(LadderClose, ExitRecordFollowsTheMode) {
  bt::ExecConfig cfg;
  // Closes a new basket with one step per price and returns its exit record. At least one price is
  // needed, since the first also serves as the exit price.
  auto close = [&](bt::EstadoCesta est, std::vector<double> precos) {
    std::vector<bt::Degrau> cesta;
    for (double p : precos) cesta.push_back(bt::_novo_degrau(1, p, est.lado, 1.0, est.sl));
    bt::BacktestRun run;
    bt::_fecha_cesta(run, cesta, 5, precos[0], "sl", cfg, est, std::nullopt);
    return run.cestas["4"];
  };
  auto rl = basket(1, "rastro");
  // The best result 6.0 is summed over the steps. The mean entry is 101.0, so two steps put the
  // peak at 101.0 + 6.0 / 2 = 104.0. The trail of 0.5 keeps half of that gain, which sets the
  // trigger at 102.5. For the short the same sums run downwards from 99.0.
  rl.melhor = 6.0;
  rl.trail = 0.5;
  rl.armado = true;
  EXPECT_EQ(close(rl, {100.0, 102.0}), (Json{{"modo", "rastro"}, {"pico", 104.0}, {"gatilho", 102.5}}));
  auto rs = rl;
  rs.lado = -1;
  EXPECT_EQ(close(rs, {100.0, 98.0}), (Json{{"modo", "rastro"}, {"pico", 96.0}, {"gatilho", 97.5}}));
  // Until the trail is armed the peak is recorded without a trigger; with no gain at all the peak
  // is null too.
  rl.armado = false;
  EXPECT_EQ(close(rl, {100.0, 102.0}), (Json{{"modo", "rastro"}, {"pico", 104.0}, {"gatilho", nullptr}}));
  rl.melhor = 0.0;
  EXPECT_EQ(close(rl, {100.0}), (Json{{"modo", "rastro"}, {"pico", nullptr}, {"gatilho", nullptr}}));
  auto um = basket(1, "rastro");
  um.melhor = 1.5;
  EXPECT_EQ(close(um, {100.0})["pico"], 101.5);
  auto es = basket(1, "estrutura");
  EXPECT_EQ(close(es, {100.0}), (Json{{"modo", "estrutura"}, {"pico", nullptr}, {"gatilho", nullptr}}));
  // In this mode the trigger is the floor itself, and it is null while no floor has been set.
  es.piso = 98.25;
  EXPECT_EQ(close(es, {100.0}), (Json{{"modo", "estrutura"}, {"pico", nullptr}, {"gatilho", 98.25}}));
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "funnel_support.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/funnel/cenarios.hpp"
#include "quarnet/factory/funnel/robustness.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "support/testing.hpp"

namespace fn = quarnet::factory::funnel;
namespace bt = quarnet::factory::backtest;
using quarnet::py::Json;
using namespace quarnet::testing::funnel;

namespace {

const fn::Stress& row(std::string_view label) {
  for (const auto& r : fn::STRESSES) {
    if (r.label == label) return r;
  }
  throw std::out_of_range(std::string(label));
}

}  // namespace

// Extra cost of one trade: spread at its entry bar times (m - 1), added slippage and commission,
// per lot, never negative.
TEST(CostStress, ExtraCostPerTrade) {
  bt::ExecConfig ec({.spread_points = 20, .commission_per_lot = 7.0, .tick_size = 0.01, .point_value = 100.0});
  const std::vector<bt::Trade> trades = {trade(0, 1, 10.0, 0, 1, 0.5), trade(2, 1, 10.0, 0, 1, 2.0)};
  const std::vector<double> real_spread = {30.0, kNaN, 50.0};
  struct Case {
    const char* label;
    bool real;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      // 20 pts x 0.01 x 0.5 x 100 x lot: spread 0.2 price, x1.0 extra = 0.2 x 100 x lot
      {"spread x2", false, {10.0, 40.0}},
      {"spread x1.5", false, {5.0, 20.0}},
      {"slippage +5 pts", false, {2.5, 10.0}},
      {"comissao x2", false, {3.5, 14.0}},
      {"combo custo+skip", false, {0.5 * (5 * 0.01 * 100) + 3.5 * 0.5, 2.0 * (5 * 0.01 * 100) + 3.5 * 2.0}},
      {"pula 10% dos trades", false, {0.0, 0.0}},
      // Measured spread at the entry bar: 30 and 50 points.
      {"spread x2", true, {15.0, 100.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + (c.real ? " real" : ""));
    const auto got = fn::custo_extra_por_trade(trades, ec, row(c.label),
                                               c.real ? std::optional<std::span<const double>>(real_spread) : std::nullopt);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-9);
  }
  // A factor below 1 never lowers the cost.
  const fn::Stress cheaper{"spread x0.5", {{{"spread_mult", 0.5}}}, 1};
  EXPECT_EQ(fn::custo_extra_por_trade(trades, ec, cheaper, std::nullopt), (std::vector<double>{0.0, 0.0}));
}

TEST(CostStress, PerArmingAndSkipPercentile) {
  // A ladder basket counts once; plain trades by themselves, in order of first appearance.
  const std::vector<bt::Trade> trades = {trade(0, 1, 1, 7), trade(1, 1, 1, 0), trade(2, 1, 1, 7), trade(3, 1, 1, 9)};
  EXPECT_EQ(fn::por_armacao(trades, std::vector<double>{1, 2, 4, 8}), (std::vector<double>{5, 2, 8}));
  EXPECT_TRUE(fn::por_armacao({}, {}).empty());

  // The percentile of 1,000 skip totals matches numpy's draws (tests/fixtures/funnel/
  // make_montecarlo_reference.py), 1,000 x n uniforms in row order.
  const auto ref = Json::parse(quarnet::testing::read_text(quarnet::testing::fixture("funnel/montecarlo_reference.json")));
  for (const auto& c : ref["skip"]) {
    SCOPED_TRACE(c["seed"].get<int>());
    const auto ev = c["eventos"].get<std::vector<double>>();
    quarnet::py::Generator rng(c["seed"].get<uint64_t>());
    std::vector<quarnet::py::Generator::Draw> trace;
    rng.trace = &trace;
    EXPECT_DOUBLE_EQ(fn::percentil_do_pulo(ev, c["pulo_pct"].get<double>(), rng), c["percentil"].get<double>());
    EXPECT_EQ(trace.size(), 1000 * ev.size());
  }
}

// The stage on an account without commission: two inert rows, seven that run, the metrics in
// their order, a repeatable verdict.
TEST(CostStress, StageWithoutCommission) {
  Candidate c = winner();
  auto ctx = fn::make_context(*c.g, c.bars, c.cfg);
  const auto sr = fn::stage_stress(*c.g, ctx);
  const auto& m = sr.metrics;
  EXPECT_EQ(m["inertes"], Json::array({"comissao x1.5", "comissao x2"}));
  EXPECT_EQ(m["total"], 7);
  EXPECT_EQ(m["total_cenarios"], 9);
  EXPECT_TRUE(m["comissao x1.5"].is_null());
  EXPECT_FALSE(m.contains("guarda.comissao x2"));
  EXPECT_FALSE(m.contains("motor.comissao x2"));
  EXPECT_FALSE(m.contains("motor.pula 10% dos trades"));
  EXPECT_TRUE(m.contains("motor.combo custo+skip"));
  const std::vector<std::string> head = {"survival_rate_pct", "survived", "total", "total_cenarios", "inertes"};
  const auto k = keys_of(m);
  EXPECT_EQ(std::vector<std::string>(k.begin(), k.begin() + 5), head);
  for (std::size_t i = 0; i < fn::STRESSES.size(); ++i) EXPECT_EQ(k[5 + i], fn::STRESSES[i].label);
  EXPECT_EQ(std::vector<std::string>(k.begin() + 14, k.begin() + 18),
            (std::vector<std::string>{"base_net", "modelo", "sorteios_pulo", "percentil_pulo"}));
  EXPECT_EQ(k[18], "guarda.slippage +5 pts");
  EXPECT_EQ(m["modelo"], "custo_calculado");

  // The engine re-run of "spread x2" is the run with the doubled spread, rounded.
  const auto doubled = c.cfg.exec_cfg.with([](bt::ExecFields& f) { f.spread_mult *= 2.0; });
  EXPECT_EQ(m["motor.spread x2"], quarnet::py::round(bt::backtest_tier2(*c.g, *ctx.cache_full, doubled).pnl_money(), 2));

  const int64_t survived = m["survived"].get<int64_t>();
  const double rate = 100.0 * static_cast<double>(survived) / 7.0;
  EXPECT_EQ(m["survival_rate_pct"], quarnet::py::round(rate, 1));
  const auto reason = phrase(sr.reason);
  EXPECT_EQ(reason["k"], sr.passed ? "motivo.stress.sobrevivem.com_inertes" : "motivo.stress.poucos_sobrevivem.com_inertes");
  EXPECT_EQ(reason["v"]["fora"], 2);
  // Rows 5, 6 and 9 draw from the stage's one generator in table order.
  const auto run = bt::backtest_tier2(*c.g, *ctx.cache_full, c.cfg.exec_cfg);
  std::vector<double> pnl;
  for (const auto& t : run.trades) pnl.push_back(t.pnl_money);
  auto rng = fn::rng_da_ea(*c.g, ctx, "stress");
  for (const char* label : {"pula 10% dos trades", "pula 25% dos trades", "combo custo+skip"}) {
    SCOPED_TRACE(label);
    const auto extra = fn::custo_extra_por_trade(run.trades, c.cfg.exec_cfg, row(label), std::nullopt);
    std::vector<double> net(pnl.size());
    for (std::size_t i = 0; i < pnl.size(); ++i) net[i] = pnl[i] - extra[i];
    const double want = fn::percentil_do_pulo(fn::por_armacao(run.trades, net), row(label).skip_pct(), rng);
    EXPECT_EQ(m[label], quarnet::py::round(want, 2));
  }
  // A second call repeats them.
  auto ctx2 = fn::make_context(*c.g, c.bars, c.cfg);
  EXPECT_EQ(fn::stage_stress(*c.g, ctx2).metrics, m);
}

// The decision: survival share against its gate (unrounded), then the doubled-spread guard.
TEST(CostStress, Decisions) {
  Candidate c = winner();
  c.cfg.exec_cfg = c.cfg.exec_cfg.with([](bt::ExecFields& f) { f.commission_per_lot = 3.0; });
  auto ctx = fn::make_context(*c.g, c.bars, c.cfg);
  const auto base = fn::stage_stress(*c.g, ctx);
  ASSERT_EQ(base.metrics["total"], 9);
  ASSERT_EQ(base.metrics["inertes"], Json::array());
  const double base_net = base.metrics["base_net"].get<double>();
  ASSERT_GT(base_net, 0);
  const double survived = base.metrics["survived"].get<double>();
  const double rate = 100.0 * survived / 9.0;
  const double s2 = base.metrics["spread x2"].get<double>();

  struct Case {
    const char* name;
    double survival, guard;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"rate just above", rate + 1e-9, 0, "motivo.stress.poucos_sobrevivem"},
      {"rate equal", rate, 0, "motivo.stress.sobrevivem"},
      {"guard fails", 0, 100.0 * s2 / base_net + 1.0, "motivo.stress.spread2_guarda"},
      {"guard off", 0, 0, "motivo.stress.sobrevivem"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fn::Gates g;
    g.rob_survival_pct = k.survival;
    g.stress_spread2_guarda_pct = k.guard;
    fn::FunnelConfig cfg = c.cfg;
    cfg.gates = g;
    auto cx = fn::make_context(*c.g, c.bars, cfg);
    const auto sr = fn::stage_stress(*c.g, cx);
    const auto reason = phrase(sr.reason);
    EXPECT_EQ(reason["k"], k.key);
    EXPECT_EQ(sr.passed, std::string(k.key) == "motivo.stress.sobrevivem");
    if (std::string(k.key) == "motivo.stress.poucos_sobrevivem") {
      EXPECT_EQ(reason["v"], (Json{{"pct", quarnet::py::round0(rate)}, {"minimo", quarnet::py::round0(k.survival)}, {"fora", 0}}));
    }
    if (std::string(k.key) == "motivo.stress.spread2_guarda") {
      EXPECT_EQ(reason["v"]["minimo"], quarnet::py::round0(k.guard));
    }
    EXPECT_EQ(sr.metrics.size(), base.metrics.size());
  }

  // A strategy without trades: no row survives, no guard entries; with the survival gate off and
  // the guard on, the base has no profit to measure against.
  auto never = quarnet::factory::genome::make_genome(
      quarnet::factory::genome::make_compare(quarnet::factory::genome::make_indicator("RSI", {14}), "GT",
                                             quarnet::factory::genome::make_num(101.0)),
      "long", 1.5, 2.0, 12);
  fn::FunnelConfig cfg = c.cfg;
  cfg.gates.rob_survival_pct = 0;
  cfg.gates.stress_spread2_guarda_pct = 10;
  auto cx = fn::make_context(*never, c.bars, cfg);
  const auto none = fn::stage_stress(*never, cx);
  EXPECT_FALSE(none.passed);
  EXPECT_EQ(phrase(none.reason), (Json{{"k", "motivo.robustez.sem_lucro_base"}, {"v", {{"net_d", 0.0}}}}));
  EXPECT_EQ(none.metrics["survived"], 0);
  EXPECT_EQ(none.metrics["pula 10% dos trades"], 0.0);
}

// What-if: the runner's verdict with the stage's own trade count last; events once per context.
TEST(WhatIf, StageOverTheRunner) {
  Candidate c = winner();
  auto ctx = fn::make_context(*c.g, c.bars, c.cfg);
  const auto ev = fn::eventos_do_genoma(*c.g, ctx);
  const auto sr = fn::stage_whatif(*c.g, ctx);
  EXPECT_EQ(sr.name, "whatif");
  EXPECT_TRUE(sr.metrics.contains("removed"));
  EXPECT_TRUE(sr.metrics.contains("still_profitable"));
  EXPECT_EQ(keys_of(sr.metrics).back(), "trades");
  EXPECT_EQ(sr.metrics["trades"], static_cast<int64_t>(ev->size()));
  EXPECT_EQ(sr.passed, sr.metrics["sem_melhores.passou"].get<bool>() || sr.metrics["sem_melhores.pulado"].get<bool>());
  if (sr.passed) EXPECT_EQ(sr.reason, "");

  // Every scenario off: passed with the count alone; the cached events serve whatever the gates.
  fn::Gates off;
  off.cen_sem_melhores = false;
  ctx.active_gates = &off;
  const auto quiet = fn::stage_whatif(*c.g, ctx);
  EXPECT_TRUE(quiet.passed);
  EXPECT_EQ(quiet.metrics, (Json{{"trades", static_cast<int64_t>(ev->size())}}));
  ctx.active_gates = nullptr;

  // Two failing scenarios: the first one's reason. A lot of 0 on the account replays at 0.01.
  fn::Gates all;
  all.cen_sem_melhores = false;
  all.cen_um_lado = true;
  all.cen_um_lado_min_trades = 1;
  all.cen_alternados = true;
  all.cen_lote_fixo = true;
  fn::FunnelConfig cfg = c.cfg;
  cfg.gates = all;
  cfg.exec_cfg = cfg.exec_cfg.with([](bt::ExecFields& f) {
    f.min_lot = 0;
    f.sizing = "risk";
  });
  auto cx = fn::make_context(*c.g, c.bars, cfg);
  const auto direto = fn::rodar_cenarios(*fn::eventos_do_genoma(*c.g, cx), all, "long", "risk", 0.01);
  const auto staged = fn::stage_whatif(*c.g, cx);
  EXPECT_EQ(staged.passed, direto.passou);
  EXPECT_EQ(staged.reason, direto.passou ? "" : direto.motivo.value_or(""));
  Json want = direto.metrics;
  want["trades"] = static_cast<int64_t>(fn::eventos_do_genoma(*c.g, cx)->size());
  EXPECT_EQ(staged.metrics, want);

  // No trades: failed with the runner's reason and the count alone.
  auto never = quarnet::factory::genome::make_genome(
      quarnet::factory::genome::make_compare(quarnet::factory::genome::make_indicator("RSI", {14}), "GT",
                                             quarnet::factory::genome::make_num(101.0)),
      "long", 1.5, 2.0, 12);
  auto cn = fn::make_context(*never, c.bars, c.cfg);
  const auto empty = fn::stage_whatif(*never, cn);
  EXPECT_FALSE(empty.passed);
  EXPECT_EQ(empty.metrics, (Json{{"trades", 0}}));
  EXPECT_EQ(phrase(empty.reason)["k"], "motivo.cen.sem_trades");
}

TEST(CostStress, ThroughTheFunnel) {
  Candidate c = winner();
  c.cfg.pipeline = Json::array({lenient_is_oos(), Json{{"key", "whatif"}, {"params", {{"cen_sem_melhores", false}}}},
                                Json{{"key", "stress"}, {"params", {{"rob_survival_pct", 0}}}}});
  const auto r = fn::run_funnel(*c.g, c.bars, &c.cfg);
  EXPECT_TRUE(r.approved) << r.reason;
  ASSERT_EQ(r.stages.size(), 3u);
  EXPECT_EQ(r.metrics["stress.total_cenarios"], 9);
  EXPECT_TRUE(r.metrics.contains("whatif.trades"));
}

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/funnel/funnel_support.hpp"
#include "quarnet/factory/funnel/robustness.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/factory/funnel/walkforward.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"

namespace fn = quarnet::factory::funnel;
namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;
using quarnet::py::Json;
using namespace quarnet::testing::funnel;

TEST(IsOosMeasures, ProfitFactor) {
  struct Case {
    std::vector<double> rs;
    double pf;
  };
  const Case cases[] = {
      {{}, 0.0}, {{2.0, 1.0}, kInf}, {{0.0, 0.0}, 0.0}, {{-1.0}, 0.0}, {{3.0, -1.0, -2.0}, 1.0}, {{3.0, kNaN, -1.5}, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.rs));
    EXPECT_EQ(fn::pf_cru(c.rs), c.pf);
  }
  const std::pair<double, double> tela[] = {{kInf, 99.0}, {150.0, 99.0}, {1.23456, 1.235}, {2.0625, 2.062}, {0.0, 0.0}};
  for (const auto& [pf, shown] : tela) {
    SCOPED_TRACE(pf);
    EXPECT_EQ(fn::pf_de_tela(pf), shown);
  }
  EXPECT_TRUE(std::isnan(fn::pf_de_tela(kNaN)));
}

TEST(IsOosMeasures, SplitByEntryBarAndLosingStreak) {
  const std::vector<bt::Trade> ts = {trade(9, 1, 1), trade(10, 1, 1), trade(19, 1, 1), trade(20, 1, 1), trade(3, 1, 1)};
  const auto f = fn::fatias_da_corrida(ts, 10, 20);
  ASSERT_EQ(f.is.size(), 2u);
  EXPECT_EQ(f.is[1].entry_idx, 3);  // input order kept
  ASSERT_EQ(f.oos.size(), 2u);
  EXPECT_EQ(f.oos[0].entry_idx, 10);  // at is_cut: out-of-sample
  ASSERT_EQ(f.sealed.size(), 1u);
  EXPECT_EQ(f.sealed[0].entry_idx, 20);  // at oos_end: sealed
  EXPECT_TRUE(fn::fatias_da_corrida({}, 10, 20).is.empty());

  const std::pair<std::vector<double>, int64_t> streaks[] = {
      {{1, -1, 0, -2, 3, -1}, 3}, {{}, 0}, {{-1, kNaN, -1}, 1}, {{0, 0}, 2}};
  for (const auto& [r, n] : streaks) {
    SCOPED_TRACE(::testing::PrintToString(r));
    EXPECT_EQ(fn::max_consecutive_losses(r), n);
  }
  // A basket of three legs (-0.5, -0.5, +2.0) is one winning arming.
  bt::BacktestRun run;
  run.trades = {trade(1, -1, -1), trade(2, -0.5, -5, 7), trade(3, -0.5, -5, 7), trade(4, 2.0, 20, 7), trade(5, -1, -1)};
  EXPECT_EQ(fn::max_consecutive_losses_por_armacao(run), 1);
}

TEST(IsOosMeasures, SideMeasures) {
  // Ladder legs: three trades, one arming; pf per leg in money; net and retdd in R.
  const std::vector<bt::Trade> basket = {trade(1, -0.5, -5, 3), trade(2, -0.5, -5, 3), trade(3, 2.0, 20, 3)};
  const auto l = fn::medir_lado(basket);
  EXPECT_EQ(l.n, 3);
  EXPECT_EQ(l.armacoes, 1);
  EXPECT_EQ(l.pf, 2.0);
  EXPECT_EQ(l.net, 1.0);
  EXPECT_EQ(l.retdd, 1.0);  // drawdown 1.0 R below the starting peak 0
  EXPECT_EQ(l.to_json().dump(), R"({"n":3,"armacoes":1,"pf":2.0,"net":1.0,"retdd":1.0})");
  // All winners: no drawdown, retdd equals net.
  const auto w = fn::medir_lado(std::vector<bt::Trade>{trade(1, 1.5, 10), trade(2, 0.5, 5)});
  EXPECT_EQ(w.retdd, w.net);
  EXPECT_EQ(w.pf, kInf);
  const auto e = fn::medir_lado({});
  EXPECT_EQ(e.to_json().dump(), R"({"n":0,"armacoes":0,"pf":0.0,"net":0.0,"retdd":0.0})");
}

TEST(IsOosMeasures, VerdictChecksInOrder) {
  const auto lado = [](int64_t n, int64_t arm, double pf) { return fn::Lado{n, arm, pf, 0.0, 0.0}; };
  fn::Gates g;  // 30 trades, 10 out of sample, pf 1.2 / 1.1
  struct Case {
    const char* name;
    fn::Lado is, oos;
    const char* key;  // nullptr: passes
    Json values;
  };
  const Case cases[] = {
      {"29 groups, one side empty", lado(29, 29, 2), lado(0, 0, 0), "motivo.is_oos.poucos_trades", {{"total", 29}, {"minimo", 30}}},
      {"empty in-sample side", lado(0, 0, 0), lado(30, 30, 2), "motivo.is_oos.um_lado_vazio", Json::object()},
      {"few out-of-sample groups", lado(40, 40, 2), lado(9, 9, 2), "motivo.is_oos.poucos_trades_oos",
       {{"oos", 9}, {"minimo", 10}, {"total", 49}}},
      {"in-sample pf just under", lado(40, 40, 1.19996), lado(10, 10, 2), "motivo.is_oos.pf_treino", {{"pf", 1.2}, {"minimo", 1.2}}},
      {"in-sample pf at the threshold", lado(40, 40, 1.2), lado(10, 10, 1.1), nullptr, {}},
      {"out-of-sample pf under", lado(40, 40, kInf), lado(10, 10, 1.0), "motivo.is_oos.pf_validacao", {{"pf", 1.0}, {"minimo", 1.1}}},
      {"no losing trade passes", lado(40, 40, kInf), lado(10, 10, kInf), nullptr, {}},
      {"basket legs count once", lado(90, 29, 2), lado(3, 1, 2), "motivo.is_oos.poucos_trades", {{"total", 30}, {"minimo", 30}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = fn::julgar_isoos(c.is, c.oos, g);
    if (!c.key) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value());
    if (std::string(c.name) == "basket legs count once") {
      // 30 groups pass the count; the out-of-sample side has 1 group.
      EXPECT_EQ(phrase(*r)["k"], "motivo.is_oos.poucos_trades_oos");
      continue;
    }
    EXPECT_EQ(phrase(*r)["k"], c.key);
    EXPECT_EQ(phrase(*r)["v"].dump(), c.values.dump());
  }
}

TEST(IsOosStage, FullRunOncePerGenomeObject) {
  Candidate c;
  fn::FunnelConfig cfg;
  auto ctx = fn::make_context(*c.g, c.bars, cfg);
  const auto a = fn::corrida_cheia(*c.g, ctx);
  EXPECT_EQ(fn::corrida_cheia(*c.g, ctx), a);  // the same run, no new backtest
  EXPECT_EQ(*a, bt::backtest_tier2(*c.g, c.bars.view(), cfg.exec_cfg));
  // An equal but distinct genome object runs anew and takes the slot.
  const auto twin = gn::with(*c.g, [](gn::Genome&) {});
  const auto b = fn::corrida_cheia(*twin, ctx);
  EXPECT_NE(b, a);
  EXPECT_EQ(*b, *a);
  EXPECT_NE(fn::corrida_cheia(*c.g, ctx), a);
}

TEST(IsOosStage, SlotKeepsItsGenomeAlive) {
  Candidate c;
  fn::FunnelConfig cfg;
  auto ctx = fn::make_context(*c.g, c.bars, cfg);
  std::weak_ptr<const gn::Genome> watch;
  {
    auto temp = rsi_genome(9);
    watch = temp;
    fn::corrida_cheia(*temp, ctx);
  }
  // The slot still owns the genome it ran: no later genome can take its address.
  EXPECT_FALSE(watch.expired());
  fn::corrida_cheia(*c.g, ctx);
  EXPECT_TRUE(watch.expired());
}

TEST(IsOosStage, MetricsAndVerdictThroughTheFunnel) {
  Candidate c;
  fn::FunnelConfig cfg;
  cfg.enabled = {"is_oos", "oos2"};
  cfg.gates.min_trades = 1;
  cfg.gates.min_trades_oos = 1;
  cfg.gates.min_pf_is = 0.0;
  cfg.gates.min_pf_oos = 0.0;
  const auto r = fn::run_funnel(*c.g, c.bars, &cfg);
  // The pipeline tests of this program register a stand-in "is_oos" after the program's stages; an
  // enabled list runs every registered stage of the name, so the stand-in may follow.
  ASSERT_GE(r.stages.size(), 2u);
  EXPECT_EQ(r.stages[1].name, "oos2");
  EXPECT_TRUE(r.approved) << r.reason;
  const auto& m = r.stages[0].metrics;
  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"trades", "trades_is", "trades_oos", "armacoes", "armacoes_is", "armacoes_oos",
                                            "pf_is", "pf_oos", "net_is", "net_oos", "retdd_is", "retdd_oos",
                                            "max_consec_losses"}));
  // The sides are slices of the one full run: they add up to the run's trades before the sealed window.
  const auto run = bt::backtest_tier2(*c.g, c.bars.view(), cfg.exec_cfg);
  const auto [is_cut, oos_end] = fn::cortes(3000, 0.6, 0.2);
  const auto f = fn::fatias_da_corrida(run.trades, is_cut, oos_end);
  EXPECT_EQ(m["trades_is"], f.is.size());
  EXPECT_EQ(m["trades_oos"], f.oos.size());
  EXPECT_GT(f.is.size(), 10u);
  EXPECT_EQ(r.metrics["oos2.trades_oos2"], f.sealed.size());
  EXPECT_EQ(r.metrics["oos2.sealed_report_only"], true);
  EXPECT_EQ(r.metrics["oos2.pf_oos2"], fn::pf_de_tela(fn::medir_lado(f.sealed).pf));
  const auto k = phrase(r.stages[1].reason)["k"].get<std::string>();
  EXPECT_EQ(k, r.metrics["oos2.net_oos2"].get<double>() > 0 ? "motivo.oos2.positivo" : "motivo.oos2.negativo");

  // With the default gates the same candidate fails somewhere and still carries all 13 metrics.
  fn::FunnelConfig strict;
  strict.enabled = {"is_oos"};
  strict.gates.min_trades = 100000;
  const auto fail = fn::run_funnel(*c.g, c.bars, &strict);
  EXPECT_FALSE(fail.approved);
  EXPECT_EQ(fail.failed_at, "is_oos");
  EXPECT_EQ(fail.stages[0].metrics.size(), 13u);
  EXPECT_EQ(phrase(fail.reason)["k"], "motivo.is_oos.poucos_trades");
}

TEST(IsOosStage, SealedStageWithoutSealedWindowRunsNothing) {
  Candidate c;
  fn::FunnelConfig cfg;
  cfg.oos2_fraction = 0.0;
  auto ctx = fn::make_context(*c.g, c.bars, cfg);
  const auto r = fn::stage_oos2(*c.g, ctx);
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(r.reason, "");
  EXPECT_TRUE(r.metrics.empty());
  EXPECT_EQ(ctx.shared.count("corrida_cheia"), 0u);
}

TEST(IsOosStage, ContextWithoutSeriesIsAClearError) {
  Candidate c;
  fn::FunnelConfig cfg;
  auto ctx = fn::make_context(*c.g, c.bars, cfg);
  ctx.shared.erase("ohlcv");
  EXPECT_THROW(fn::serie_do_contexto(ctx), quarnet::py::KeyError);
  // The stages that read the window fail before they keep anything on the context.
  for (const auto& stage : {fn::stage_look_ahead, fn::stage_pendente_legal, fn::stage_walk_forward}) {
    EXPECT_THROW(stage(*c.g, ctx), quarnet::py::KeyError);
    EXPECT_TRUE(ctx.shared.empty());
  }
}

// One side's figures as the stage stores them, byte for byte.
TEST(Lado, FullRecordByteForByte) {
  const fn::Lado l{12, 3, 1.75, -20.5, 0.0};
  EXPECT_EQ(quarnet::py::dumps(l.to_json()), R"({"n": 12, "armacoes": 3, "pf": 1.75, "net": -20.5, "retdd": 0.0})");
}

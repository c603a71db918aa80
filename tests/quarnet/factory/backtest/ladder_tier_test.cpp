// The ladder road of the tier-1 screen and of the tier-2 door.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "backtest_testing.hpp"
#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/backtest/ladder_groups.hpp"
#include "quarnet/factory/backtest/tier1.hpp"
#include "quarnet/factory/backtest/tier2.hpp"

namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;
using quarnet::factory::data::Ohlcv;
using quarnet::factory::indicators::IndicatorCache;

using quarnet::bttest::random_walk;

namespace {

gn::GenomePtr ladder_genome(const char* direction) {
  auto rule = gn::make_compare(gn::make_indicator("EMA", {5}), "CROSS_UP", gn::make_indicator("EMA", {12}));
  return gn::with(*gn::make_genome(rule, direction, 1.5, 2.0, 20), [](gn::Genome& g) { g.escada_degraus = 3; });
}

TEST(LadderTier1, OneRValuePerArming) {
  IndicatorCache cache(random_walk(3000, 5));
  for (const char* dir : {"both", "long", "short"}) {
    SCOPED_TRACE(dir);
    auto g = ladder_genome(dir);
    const auto R = bt::backtest_tier1(*g, cache, 0.5);  // the cost in R plays no part here
    const auto run = bt::run_escada_do_genoma(*g, cache, bt::ExecConfig());
    ASSERT_TRUE(R);
    EXPECT_EQ(*R, bt::soma_por_armacao(run.trades, "r"));
    EXPECT_EQ(static_cast<int64_t>(R->size()), bt::n_armacoes(run.trades));
    EXPECT_LT(R->size(), run.trades.size());  // baskets of several steps count once
    // An empty context and one with the stop mode only both mean the default context.
    EXPECT_EQ(bt::_escada_tier1(*g, cache, bt::RiskContext{}), R);
    EXPECT_EQ(bt::_escada_tier1(*g, cache, bt::RiskContext{std::string("atr"), {}, {}, {}}), R);
    // Another point value changes nothing in R, another stop mode does.
    EXPECT_NE(bt::_escada_tier1(*g, cache, bt::RiskContext{std::string("pips"), 0.01, 100.0, 0.01}), R);
  }
  // Too few armings on a short series.
  IndicatorCache small(random_walk(200, 6));
  EXPECT_FALSE(bt::backtest_tier1(*ladder_genome("both"), small));
}

TEST(LadderTier1, OneSidedLaddersOfBothSidesAreDropped) {
  // A steady rise: crossings up above the long average are many, their mirror (crossings down
  // below it) few.
  auto s = std::make_shared<Ohlcv>();
  std::mt19937_64 rng(3);
  std::normal_distribution<double> step(0.05, 0.3);
  double price = 100.0;
  for (int i = 0; i < 4000; ++i) {
    const double open = price;
    price = open + step(rng);
    s->open.push_back(open);
    s->close.push_back(price);
    s->high.push_back(std::max(open, price) + 0.2);
    s->low.push_back(std::min(open, price) - 0.2);
    s->volume.push_back(1.0);
  }
  IndicatorCache cache{std::shared_ptr<const Ohlcv>(s)};
  auto cross = gn::make_compare(gn::make_indicator("EMA", {5}), "CROSS_UP", gn::make_indicator("EMA", {12}));
  auto trend = gn::make_compare(gn::make_indicator("PRICE"), "GT", gn::make_indicator("EMA", {100}));
  auto rule = gn::make_logic("AND", {cross, trend});
  auto g = gn::with(*gn::make_genome(rule, "both", 1.5, 2.0, 20), [](gn::Genome& c) { c.escada_degraus = 2; });
  const auto run = bt::run_escada_do_genoma(*g, cache, bt::ExecConfig());
  ASSERT_GE(bt::n_armacoes(run.trades), 30);
  ASSERT_TRUE(bt::lados_desbalanceados(run.trades, bt::MIN_SIDE_BALANCE));
  EXPECT_FALSE(bt::backtest_tier1(*g, cache));
}

TEST(LadderTier2, DoorRunsTheLadderAndRecomputesItsAccount) {
  IndicatorCache cache(random_walk(1500, 9));
  auto g = ladder_genome("both");
  EXPECT_EQ(bt::motor_do_genoma(*g)(*g, cache, bt::ExecConfig()), bt::run_escada_do_genoma(*g, cache));
  const auto run = bt::backtest_tier2(*g, cache);
  const auto score = bt::score_tier2(run);
  EXPECT_EQ(score["dd_unidade"], "dinheiro");
  EXPECT_EQ(score["n_armacoes"], bt::n_armacoes(run.trades));
  const auto other = bt::conta_do_run(run, 5000.0);
  ASSERT_TRUE(other.is_object());
  EXPECT_EQ(other["equity_money"], run.conta["equity_money"]);
  EXPECT_NE(other["saldos"], run.conta["saldos"]);
  EXPECT_FALSE(other.contains("carimbos"));
}

}  // namespace

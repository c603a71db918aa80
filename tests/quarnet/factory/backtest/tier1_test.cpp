// Tier-1 screen: entry map, side R-multiples, the driver, fitness kinds and the score record.
#include "backtest_testing.hpp"
#include "quarnet/factory/backtest/tier1.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/eval/evaluator.hpp"
#include "quarnet/py/errors.hpp"

namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;
using quarnet::factory::data::Ohlcv;
using quarnet::factory::indicators::IndicatorCache;

namespace {

// Flat bars (close 100, range 1.0, so ATR 1.0 after its warm-up). The open carries the signals:
// above 100 on long signal bars, below 100 on short ones.
struct Flat {
  std::shared_ptr<Ohlcv> s;
  explicit Flat(int n) : s(quarnet::bttest::flat_bars(n)) {}
  Flat& bar(int i, double h, double l, double c) {
    s->high[i] = h;
    s->low[i] = l;
    s->close[i] = c;
    return *this;
  }
  Flat& longs(std::initializer_list<int> bars) {
    for (int i : bars) s->open[i] = 101.0;
    return *this;
  }
  Flat& shorts(std::initializer_list<int> bars) {
    for (int i : bars) s->open[i] = 99.0;
    return *this;
  }
  std::unique_ptr<IndicatorCache> cache() const {
    return std::make_unique<IndicatorCache>(std::shared_ptr<const Ohlcv>(s));
  }
};

gn::GenomePtr genome(const char* direction = "long", double sl = 1.0, double rr = 2.0, int max_bars = 10) {
  auto rule = gn::make_compare(gn::make_indicator("PRICE", {}, "open"), "GT", gn::make_num(100.0));
  return gn::make_genome(rule, direction, sl, rr, max_bars);
}

gn::GenomePtr pending(const char* order, double dist, int expiry, int max_bars = 10) {
  return gn::with(*genome("long", 1.0, 2.0, max_bars), [&](gn::Genome& c) {
    c.entry_order = order;
    c.entry_dist_atr = dist;
    c.entry_expiry = expiry;
  });
}

std::vector<uint8_t> mask_at(int n, std::initializer_list<int> bars) {
  std::vector<uint8_t> m(n, 0);
  for (int i : bars) m[i] = 1;
  return m;
}

TEST(Tier1, Edges) {
  using V = std::vector<uint8_t>;
  EXPECT_EQ(bt::_edge(V{0, 1, 1, 0, 1}), (V{0, 1, 0, 0, 1}));
  EXPECT_EQ(bt::_edge(V{1, 1}), (V{1, 0}));
  EXPECT_TRUE(bt::_edge(V{}).empty());
}

TEST(Tier1, MarketEntriesAtTheNextClose) {
  Flat f(100);
  f.bar(88, 100.5, 99.5, 100.25);
  auto cache = f.cache();
  auto em = bt::_entry_map(mask_at(100, {3, 87, 88}), 1, *genome(), *cache);
  ASSERT_EQ(em.ebar, (std::vector<int64_t>{4, 88}));
  EXPECT_EQ(em.price[1], 100.25);
  EXPECT_TRUE(std::isnan(em.atr_at[0]));  // kept here; the risk filter drops it
  EXPECT_EQ(bt::_side_R(mask_at(100, {3}), 1, *genome(), *cache, 0.0).r.size(), 0u);
}

TEST(Tier1, PendingEntries) {
  // Expiry 3: signal on 30, trigger 100 + 0.5 = 100.5 (the flat high touches it at once), so use a
  // wider distance and lift one bar.
  Flat f(80);
  f.bar(33, 101.0, 99.5, 100.0);  // third bar after the signal reaches 100.8
  f.bar(44, 101.0, 99.5, 100.0);  // fourth bar after signal 40
  auto cache = f.cache();
  auto g = pending("stop", 0.8, 3);
  auto em = bt::_entry_map(mask_at(80, {30, 40, 5}), 1, *g, *cache);
  ASSERT_EQ(em.ebar, (std::vector<int64_t>{33}));  // 5 is in the ATR warm-up; 40 expires
  EXPECT_DOUBLE_EQ(em.price[0], 100.8);

  // A gap through the trigger still enters at the trigger; distance 0 fills on the first bar
  // whose high reaches the signal close.
  Flat gap(80);
  gap.bar(31, 103.0, 102.0, 102.5);
  auto gc = gap.cache();
  auto ge = bt::_entry_map(mask_at(80, {30}), 1, *pending("stop", 0.8, 0), *gc);
  ASSERT_EQ(ge.ebar, (std::vector<int64_t>{31}));
  EXPECT_DOUBLE_EQ(ge.price[0], 100.8);
  auto z = bt::_entry_map(mask_at(80, {30}), 1, *pending("stop", 0.0, 0), *gc);
  ASSERT_EQ(z.ebar, (std::vector<int64_t>{31}));
  EXPECT_EQ(z.price[0], 100.0);

  // Signals are mapped independently: two orders whose windows overlap both fill, here on the
  // same bar.
  Flat twice(80);
  twice.bar(33, 101.0, 99.5, 100.0);
  auto both = bt::_entry_map(mask_at(80, {30, 31}), 1, *pending("stop", 0.8, 5), *twice.cache());
  EXPECT_EQ(both.ebar, (std::vector<int64_t>{33, 33}));
  EXPECT_EQ(both.price, (std::vector<double>{100.8, 100.8}));

  // Limit orders on the short side watch the high.
  auto lim = bt::_entry_map(mask_at(80, {30}), -1, *pending("limit", 0.8, 0), *gc);
  ASSERT_EQ(lim.ebar, (std::vector<int64_t>{31}));

  // Eligible signals end at n - horizon - E - 3: expiry 0 with horizon 10 gives E 10.
  auto late = bt::_entry_map(mask_at(80, {57, 58}), 1, *pending("stop", 0.0, 0), *gc);
  ASSERT_EQ(late.ebar, (std::vector<int64_t>{58}));  // 57 is the last eligible, filled on 58
  Flat tiny(20);
  EXPECT_TRUE(bt::_entry_map(mask_at(20, {2}), 1, *pending("stop", 0.0, 0), *tiny.cache()).ebar.empty());
}

TEST(Tier1, SideOutcomes) {
  struct Case {
    const char* what;
    int side;
    std::vector<std::tuple<int, double, double, double>> bars;  // index, high, low, close
    double want;
  };
  // Entry on bar 31 at its close 100 (signal 30), risk 1 (ATR), rr 2: long stop 99, target 102.
  const Case cases[] = {
      {"target first", 1, {{33, 102.0, 99.5, 101}}, 2.0},
      {"same bar: stop", 1, {{33, 102.0, 99.0, 101}}, -1.0},
      {"target on 3rd, stop on 5th", 1, {{34, 102.0, 99.5, 101}, {36, 100.5, 98.0, 99}}, 2.0},
      {"horizon close", 1, {{41, 100.6, 99.6, 100.5}}, 0.5},
      {"short horizon close", -1, {{41, 100.6, 99.6, 100.5}}, -0.5},
      {"entry bar range ignored", 1, {{31, 103.0, 97.0, 100.0}}, 0.0},
  };
  for (const auto& c : cases) {
    Flat f(60);
    for (auto [i, h, l, cl] : c.bars) f.bar(i, h, l, cl);
    auto cache = f.cache();
    auto g = genome(c.side == 1 ? "long" : "short");
    auto r = bt::_side_R(mask_at(60, {30}), c.side, *g, *cache, 0.04);
    ASSERT_EQ(r.r.size(), 1u) << c.what;
    EXPECT_EQ(r.ebar[0], 31) << c.what;
    // The flat ATR drifts where bars were lifted, so compare the fixed outcomes exactly and the
    // horizon closes loosely.
    EXPECT_NEAR(r.r[0], c.want - 0.04, 0.02) << c.what;
  }
}

TEST(Tier1, RiskContexts) {
  auto g = genome("long", 50.0);
  std::vector<double> entry = {200.0, 100.0};
  std::vector<double> atr = {2.0, std::nan("")};
  EXPECT_EQ(bt::_risk_array(*g, entry, atr, std::nullopt)[0], 100.0);
  EXPECT_EQ(bt::_risk_array(*g, entry, atr, bt::RiskContext{})[0], 100.0);
  EXPECT_TRUE(std::isnan(bt::_risk_array(*g, entry, atr, std::nullopt)[1]));
  EXPECT_EQ(bt::_risk_array(*g, entry, atr, bt::RiskContext{std::string("pips")}), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(bt::_risk_array(*g, entry, atr, bt::RiskContext{std::string("money")}), (std::vector<double>{50.0, 50.0}));
  auto pct = bt::_risk_array(*genome("long", 0.5), entry, atr, bt::RiskContext{std::string("pct")});
  EXPECT_EQ(pct, (std::vector<double>{1.0, 0.5}));
  bt::RiskContext zero{std::string("money"), std::nullopt, 0.0};
  EXPECT_TRUE(std::isnan(bt::_risk_array(*g, entry, atr, zero)[0]));
  EXPECT_EQ(bt::_risk_array(*g, entry, atr, bt::RiskContext{std::string("weird")})[0], 100.0);

  Flat f(60);
  auto cache = f.cache();
  EXPECT_TRUE(bt::_side_R(mask_at(60, {30}), 1, *g, *cache, 0.04, zero).r.empty());
}

// n signals every 5 bars from bar 20; each long trade ends at the horizon (flat: R = -cost).
Flat many(int n_long, int n_short, int n = 600) {
  Flat f(n);
  int bar = 20;
  for (int k = 0; k < n_long; ++k, bar += 5) f.s->open[bar] = 101.0;
  for (int k = 0; k < n_short; ++k, bar += 5) f.s->open[bar] = 99.0;
  return f;
}

TEST(Tier1, DriverGatesAndOrder) {
  auto g = genome();
  // Series too short for the horizon.
  Flat shortf(12);
  EXPECT_FALSE(bt::backtest_tier1(*g, *shortf.cache()));
  Flat edge(13);
  EXPECT_FALSE(bt::backtest_tier1(*g, *edge.cache()));  // screened, but no trades
  // Too short is decided before the rule is evaluated: a rule that fails to evaluate only fails
  // on a series one bar longer.
  auto broken = gn::make_genome(gn::make_compare(gn::make_num(1.0), "EQ", gn::make_num(1.0)), "long", 1.0, 2.0, 10);
  EXPECT_FALSE(bt::backtest_tier1(*broken, *shortf.cache()));
  EXPECT_THROW(bt::backtest_tier1(*broken, *edge.cache()), quarnet::py::ValueError);

  auto c29 = many(29, 0).cache();
  EXPECT_FALSE(bt::backtest_tier1(*g, *c29));
  auto c30 = many(30, 0).cache();
  auto r30 = bt::backtest_tier1(*g, *c30);
  ASSERT_TRUE(r30);
  EXPECT_EQ(r30->size(), 30u);
  EXPECT_NEAR((*r30)[0], -0.04, 1e-12);

  auto both = genome("both");
  EXPECT_FALSE(bt::backtest_tier1(*both, *many(40, 9).cache()));
  auto ok = bt::backtest_tier1(*both, *many(40, 10).cache());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 50u);
  EXPECT_FALSE(bt::backtest_tier1(*both, *Flat(600).cache()));

  // Short-only reads the rule as written: the open above 100 opens shorts.
  auto sh = bt::backtest_tier1(*genome("short"), *many(30, 0).cache());
  ASSERT_TRUE(sh);
  EXPECT_EQ(sh->size(), 30u);

  // Ladder strategies go through the ladder engine.
  auto ladder = gn::with(*g, [](gn::Genome& c) { c.escada_degraus = 1; });
  EXPECT_NO_THROW(bt::backtest_tier1(*ladder, *c30));
}

TEST(Tier1, BothSidesJoinByEntryBarLongFirst) {
  // Pairs of signals, long on bar b and short on b + 1, as stop orders 0.8 ATR away. Bar b + 2
  // reaches both triggers, so both fill on it; bar b + 3 then takes the long's target (rr 0.1)
  // and the short's stop.
  Flat f(400);
  for (int b = 40; b < 40 + 300; b += 10) {
    f.s->open[b] = 101.0;
    f.s->open[b + 1] = 99.0;
    f.bar(b + 2, 101.0, 99.0, 100.0);
    f.bar(b + 3, 101.5, 99.5, 100.0);
  }
  auto g = gn::with(*genome("both", 200.0, 0.1), [](gn::Genome& c) {
    c.entry_order = "stop";
    c.entry_dist_atr = 0.8;
    c.entry_expiry = 3;
  });
  auto r = bt::backtest_tier1(*g, *f.cache(), 0.0, bt::RiskContext{std::string("pips")});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 60u);
  for (std::size_t k = 0; k < 60; k += 2) {
    EXPECT_EQ((*r)[k], 0.1) << k;
    EXPECT_EQ((*r)[k + 1], -1.0) << k;
  }
}

TEST(Tier1, EntriesFromRawSignalsAcrossWordsOfBars) {
  // The screen takes its entries from the rule's signals as they are; runs of signals that start,
  // end or go on at the 64-bar words it reads them by, and a run in the last, partial word, must
  // enter where their rising edges do.
  Flat f(700);
  const int runs[][2] = {{0, 3},     {20, 64},  {70, 128}, {130, 131}, {191, 192}, {193, 194}, {255, 257},
                         {300, 320}, {383, 385}, {448, 449}, {500, 512}, {513, 514}, {576, 640}, {641, 642}};
  int rising = 0;
  for (const auto& r : runs) {
    for (int i = r[0]; i < r[1]; ++i) f.s->open[i] = 101.0;
    ++rising;
  }
  for (int b = 650; b < 700 - 12; b += 2) {
    f.s->open[b] = 101.0;  // single bars in the partial word at the end
    ++rising;
  }
  const auto cache = f.cache();
  for (const char* order : {"market", "stop"}) {
    SCOPED_TRACE(order);
    auto g = gn::with(*genome("long", 1.0, 2.0, 5), [&](gn::Genome& c) {
      c.entry_order = order;
      c.entry_dist_atr = 0.0;
      c.entry_expiry = 1;
    });
    const auto sig = quarnet::factory::eval::evaluate(g->entry, *cache).to_flags();
    const auto edges = bt::_edge(sig);
    const auto want = bt::_side_R(edges, 1, *g, *cache, 0.04);
    const auto got = bt::backtest_tier1(*g, *cache, 0.04);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want.r);
    if (std::string(order) == "market") {
      // Every rising edge but the first, whose entry falls in the ATR's warm-up (no risk to price).
      EXPECT_EQ(static_cast<int>(got->size()), rising - 1);
      EXPECT_EQ(want.ebar[0], 21);
      EXPECT_EQ(want.ebar[1], 71);  // the run from 70 goes on over the next word: one entry
      EXPECT_EQ(want.ebar[2], 131);
    }
  }
}

TEST(Tier1, FitnessKinds) {
  const std::vector<double> R = {1.0, -1.0, 2.0};
  EXPECT_EQ(bt::fitness(R, "net"), 2.0);
  EXPECT_EQ(bt::fitness(R, "ret_dd"), 2.0);
  EXPECT_NEAR(bt::fitness(R, "calmar"), 2.0 / 3.0, 1e-15);
  EXPECT_NEAR(bt::fitness(R, "sharpe"), 0.75593, 1e-5);
  EXPECT_EQ(bt::fitness(R, "sortino"), 0.0);
  EXPECT_NEAR(bt::fitness(R, "stable_return"), 0.5, 1e-12);
  EXPECT_EQ(bt::fitness(std::vector<double>{-1.0, 2.0}, "stable_return"), 1.0);
  EXPECT_NEAR(bt::fitness(std::vector<double>{1.0, 1.0, 1.0}, "stable_return"), 3.0, 1e-12);
  EXPECT_EQ(bt::fitness(std::vector<double>{1.0, 1.0, 1.0}, "sharpe"), 0.0);
  EXPECT_EQ(bt::fitness(std::vector<double>{1.0, 1.0, 1.0}), 3.0);
  EXPECT_GT(bt::fitness(std::vector<double>{1.0, -1.0, -2.0, 3.0}, "sortino"), 0.0);
  EXPECT_EQ(bt::fitness(std::vector<double>{}, "pf"), 0.0);
  try {
    bt::fitness(R, "pf");
    FAIL();
  } catch (const quarnet::py::KeyError& e) {
    EXPECT_STREQ(e.what(), "fitness desconhecida: pf");
  }
}

TEST(Tier1, ScoreRecord) {
  auto s = bt::score(std::vector<double>{1.0, -1.0, 2.0});
  const quarnet::py::Json want = {{"n", 3},           {"net", 2.0},        {"pf", 3.0},          {"win", 66.7},
                                  {"dd", 1.0},        {"retdd", 2.0},      {"expectancy", 0.6667}, {"avg_win", 1.5},
                                  {"avg_loss", -1.0}, {"payoff", 1.5},     {"sharpe", 0.436},    {"sqn", 0.756},
                                  {"stability", 0.25}, {"max_consec_losses", 1}, {"max_consec_wins", 1}};
  EXPECT_EQ(s, want);

  auto e = bt::score(std::vector<double>{});
  EXPECT_EQ(e["n"], 0);
  EXPECT_EQ(e["pf"], 99.0);
  EXPECT_EQ(e["win"], 0.0);
  EXPECT_EQ(e["max_consec_wins"], 0);

  auto w = bt::score(std::vector<double>{1.0, 1.0, 1.0});
  EXPECT_EQ(w["pf"], 99.0);
  EXPECT_EQ(w["payoff"], 99.0);
  EXPECT_EQ(w["win"], 100.0);
  EXPECT_EQ(w["sharpe"], 0.0);
  EXPECT_EQ(w["stability"], 1.0);
  EXPECT_EQ(w["max_consec_wins"], 3);

  auto z = bt::score(std::vector<double>{1.0, 0.0, 1.0, -1.0, -1.0});
  EXPECT_EQ(z["max_consec_wins"], 1);
  EXPECT_EQ(z["max_consec_losses"], 2);
  EXPECT_EQ(z["avg_loss"], -0.667);
  EXPECT_EQ(bt::score(std::vector<double>{150.0, 150.0, -1.0})["pf"], 300.0);
  EXPECT_EQ(bt::score(std::vector<double>{-1.0, 2.0})["stability"], 0.0);
}

TEST(Tier1, ScoreCutIsTheRecordsProfitFactorAndNet) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> cases[] = {
      {},  {1.0, -1.0, 2.0}, {1.0, 1.0, 1.0}, {-1.0, -0.04}, {1.0, -1.0, 2.0, nan, -0.5, 0.7},
      {0.1, 0.2, 0.30000000000000004, -0.6, 1e-10, -1e-10, 2.0 / 3.0, -1.0 / 3.0}, {150.0, 150.0, -1.0}};
  for (const auto& R : cases) {
    SCOPED_TRACE(::testing::Message() << R.size() << " results");
    const auto record = bt::score(R);
    const auto cut = bt::score_cut(R);
    // The same number (a NaN result makes the net NaN in both).
    auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    EXPECT_PRED2(same, cut.pf, record["pf"].get<double>());
    EXPECT_PRED2(same, cut.net, record["net"].get<double>());
  }
}

// A NaN result sits in neither mask (numpy: R[R > 0], R[R <= 0]); values from numpy.
TEST(Tier1, ScoreLeavesNanOutOfWinsAndLosses) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto s = bt::score(std::vector<double>{1.0, -1.0, 2.0, nan, -0.5, 0.7});
  EXPECT_EQ(s["pf"], 2.467);
  EXPECT_EQ(s["avg_win"], 1.233);
  EXPECT_EQ(s["avg_loss"], -0.75);
  EXPECT_EQ(s["payoff"], 1.644);
  EXPECT_EQ(s["win"], 50.0);
}

}  // namespace

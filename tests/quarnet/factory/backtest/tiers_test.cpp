// Where the screen and the bar-by-bar engine part ways on the same bars and rule.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "backtest_testing.hpp"
#include "quarnet/factory/backtest/tier1.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/eval/evaluator.hpp"

namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;
using quarnet::factory::data::Ohlcv;
using quarnet::factory::indicators::IndicatorCache;

namespace {

// Flat bars; the rule fires where the open is above 100.
struct Bars {
  std::shared_ptr<Ohlcv> s = quarnet::bttest::flat_bars(60);
  Bars& open(int i, double v) {
    s->open[i] = v;
    return *this;
  }
  Bars& range(int i, double h, double l) {
    s->high[i] = h;
    s->low[i] = l;
    return *this;
  }
};

struct Both {
  std::vector<double> tier1;
  std::vector<bt::Trade> tier2;
};

// Stop 100 ticks (1.0) in both tiers, target 2 R, horizon 10; no costs in money, 0.04 R in tier 1.
// `side` -1 runs a short-only strategy (the rule as written opens shorts); `edit` changes the
// strategy's entry settings.
Both run_both(const Bars& b, int side = 1, const std::function<void(gn::Genome&)>& edit = {}) {
  auto rule = gn::make_compare(gn::make_indicator("PRICE", {}, "open"), "GT", gn::make_num(100.0));
  auto g = gn::make_genome(rule, side == 1 ? "long" : "short", 100.0, 2.0, 10);
  if (edit) g = gn::with(*g, edit);
  IndicatorCache cache{std::shared_ptr<const Ohlcv>(b.s)};
  const bt::ExecConfig cfg({.spread_points = 0, .slippage_points = 0, .point_value = 1.0, .lot_size = 1.0,
                            .sl_mode = "pips"});
  auto edges = bt::_edge(quarnet::factory::eval::evaluate(g->entry, cache).to_flags());
  Both out;
  out.tier1 = bt::_side_R(edges, side, *g, cache, 0.04, bt::RiskContext::of(cfg)).r;
  out.tier2 = bt::run_backtest(*g, cache, cfg).trades;
  return out;
}

TEST(Tiers, EntryAtNextCloseVersusNextOpen) {
  Bars b;
  b.open(30, 101).open(31, 100.2).range(33, 102.1, 99.6);
  auto r = run_both(b);
  ASSERT_EQ(r.tier1.size(), 1u);
  EXPECT_DOUBLE_EQ(r.tier1[0], 2.0 - 0.04);  // entry 100 (close of bar 31): target 102 reached
  ASSERT_EQ(r.tier2.size(), 1u);
  EXPECT_DOUBLE_EQ(r.tier2[0].entry_price, 100.2);  // open of bar 31: target 102.2 not reached
  EXPECT_EQ(r.tier2[0].exit_reason, "time");
  EXPECT_NEAR(r.tier2[0].r, -0.2, 1e-12);
}

TEST(Tiers, EntryBarRangeCountsOnlyInTier2) {
  Bars b;
  b.open(30, 101).range(31, 100.5, 98.9);
  auto r = run_both(b);
  ASSERT_EQ(r.tier1.size(), 1u);
  EXPECT_DOUBLE_EQ(r.tier1[0], -0.04);  // closed at the horizon, unchanged
  ASSERT_EQ(r.tier2.size(), 1u);
  EXPECT_EQ(r.tier2[0].exit_reason, "sl");
  EXPECT_EQ(r.tier2[0].bars, 0);
  EXPECT_DOUBLE_EQ(r.tier2[0].r, -1.0);
}

TEST(Tiers, OverlappingSignalsCountOnlyInTier1) {
  Bars b;
  b.open(30, 101).open(33, 101);
  auto r = run_both(b);
  EXPECT_EQ(r.tier1.size(), 2u);
  EXPECT_EQ(r.tier2.size(), 1u);
}

TEST(Tiers, GappedStopOrderFillsAtTheTriggerOnlyInTier1) {
  // Sell stop 0.5 ATR below the signal close 100: 99.5. Bar 31 stays above it; bar 32 opens at 99
  // (a gap through the trigger). Tier 1 enters at the trigger, tier 2 at the open; both place the
  // stop at 100.5 from the trigger, which bar 33 reaches.
  Bars b;
  b.open(30, 101).range(31, 100.4, 99.6).open(32, 99.0).range(32, 99.2, 98.8);
  auto r = run_both(b, -1, [](gn::Genome& x) {
    x.entry_order = "stop";
    x.entry_dist_atr = 0.5;
  });
  ASSERT_EQ(r.tier1.size(), 1u);
  EXPECT_DOUBLE_EQ(r.tier1[0], -1.0 - 0.04);
  ASSERT_EQ(r.tier2.size(), 1u);
  EXPECT_EQ(r.tier2[0].entry_idx, 32);
  EXPECT_DOUBLE_EQ(r.tier2[0].entry_price, 99.0);
  EXPECT_DOUBLE_EQ(r.tier2[0].sl_price, 100.5);
  EXPECT_NEAR(r.tier2[0].r, -1.5, 1e-12);
}

TEST(Tiers, PendingExpiryZeroIsTheHorizonOnlyInTier1) {
  // The trigger 99.5 is first reached 12 bars after the signal: past tier 1's window of
  // max_bars (10) bars, while tier 2's order waits as long as the data lasts.
  Bars b;
  b.open(30, 101);
  for (int i = 31; i < 60; ++i) b.range(i, 100.4, 99.6);
  b.range(42, 100.0, 99.4);
  auto r = run_both(b, -1, [](gn::Genome& x) {
    x.entry_order = "stop";
    x.entry_dist_atr = 0.5;
    x.entry_expiry = 0;
  });
  EXPECT_TRUE(r.tier1.empty());
  ASSERT_EQ(r.tier2.size(), 1u);
  EXPECT_EQ(r.tier2[0].entry_idx, 42);
}

}  // namespace

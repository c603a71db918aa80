// The bar loop over hand-built bars: entries, exits, costs, management and pending orders.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "backtest_testing.hpp"
#include "quarnet/factory/backtest/engine.hpp"

namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;

using quarnet::bttest::Bar;
using quarnet::bttest::split_bars;

namespace {

const double kNaN = std::nan("");

// Bars, one ATR value for every bar (bar 0 NaN), signals by bar index.
struct Book {
  std::vector<double> o, h, l, c, atr;
  std::vector<uint8_t> lsig, ssig, xl, xs;
  std::vector<double> hours, dows, anchor_l, anchor_s, range;
  std::vector<int64_t> days;

  Book(const std::vector<Bar>& bars, double atr_value = 1.0) {
    split_bars(bars, o, h, l, c);
    atr.assign(bars.size(), atr_value);
    atr[0] = kNaN;
    lsig.assign(bars.size(), 0);
    ssig.assign(bars.size(), 0);
  }
  Book& long_at(std::initializer_list<int> bars) {
    for (int i : bars) lsig[i] = 1;
    return *this;
  }
  Book& short_at(std::initializer_list<int> bars) {
    for (int i : bars) ssig[i] = 1;
    return *this;
  }
  bt::Tier2Inputs inputs() const {
    bt::Tier2Inputs in;
    in.o = o;
    in.h = h;
    in.l = l;
    in.c = c;
    in.atr = atr;
    in.long_sig = lsig;
    in.short_sig = ssig;
    in.exit_long = xl;
    in.exit_short = xs;
    in.hours = hours;
    in.dows = dows;
    in.anchor_long = anchor_l;
    in.anchor_short = anchor_s;
    in.range_series = range;
    in.day_num = days;
    return in;
  }
};

// sl 1 ATR, target 2 R, horizon 10 bars.
gn::GenomePtr genome(const char* direction = "long", double sl = 1.0, double rr = 2.0, int max_bars = 10) {
  auto entry = gn::make_compare(gn::make_num(1.0), "GT", gn::make_num(0.0));
  return gn::make_genome(entry, direction, sl, rr, max_bars);
}

// No costs, fixed lot 1.0, point value 1: pnl equals the price move.
bt::ExecFields clean() {
  bt::ExecFields f;
  f.spread_points = 0.0;
  f.slippage_points = 0.0;
  f.point_value = 1.0;
  f.lot_size = 1.0;
  return f;
}

bt::BacktestRun run(const gn::Genome& g, const bt::ExecFields& f, const Book& b) {
  auto in = b.inputs();
  return bt::run_prepared(g, bt::ExecConfig(f), in);
}

const Bar flat{100, 100.5, 99.5, 100};

TEST(Tier2Loop, MarketEntryAtNextOpenWithCosts) {
  Book b({flat, flat, {100, 100.5, 99.5, 100}, flat, flat});
  b.long_at({1});
  auto f = clean();
  f.spread_points = 25;  // 0.25
  f.slippage_points = 5; // 0.05
  auto r = run(*genome(), f, b);
  ASSERT_EQ(r.trades.size(), 1u);
  const auto& t = r.trades[0];
  EXPECT_EQ(r.n_signals, 1);
  EXPECT_EQ(r.n_bars, 5);
  EXPECT_EQ(t.entry_idx, 2);
  EXPECT_DOUBLE_EQ(t.entry_price, 100.30);
  EXPECT_DOUBLE_EQ(t.sl_price, 99.25);   // quoted ask 100.25 minus 1 ATR
  EXPECT_DOUBLE_EQ(t.tp_price, 102.25);
  EXPECT_EQ(t.exit_reason, "eod");
  EXPECT_EQ(t.exit_idx, 4);
  EXPECT_DOUBLE_EQ(t.pnl_money, 100.0 - 100.30);
  EXPECT_DOUBLE_EQ(t.r, (100.0 - 100.30) / 1.0);
}

TEST(Tier2Loop, ShortPaysTheEntrySpreadOnce) {
  Book b({flat, flat, flat, flat, flat});
  b.short_at({1});
  auto f = clean();
  f.spread_points = 25;
  auto r = run(*genome("short"), f, b);
  ASSERT_EQ(r.trades.size(), 1u);
  const auto& t = r.trades[0];
  EXPECT_EQ(t.side, -1);
  EXPECT_DOUBLE_EQ(t.entry_price, 99.75);  // sold at 100, stored net of the spread
  EXPECT_DOUBLE_EQ(t.sl_price, 100.75);    // ask-side 101.0 less the entry spread
  EXPECT_DOUBLE_EQ(t.exit_price, 100.0);
  EXPECT_DOUBLE_EQ(t.pnl_money, -0.25);
}

TEST(Tier2Loop, StopAndTargetInsideTheRange) {
  struct Case {
    const char* what;
    Bar exit_bar;
    const char* reason;
    double px;
  };
  // Long entry at 100 (bar 2), stop 99, target 102.
  const Case cases[] = {
      {"stop first when both touched", {100, 102.5, 98.5, 100}, "sl", 99.0},
      {"stop gap fills at open", {98.0, 98.5, 97.0, 98.0}, "sl", 98.0},
      {"target at level", {100, 102.5, 99.5, 102}, "tp", 102.0},
      {"target gap fills at better open", {103, 104, 102.5, 103}, "tp", 103.0},
  };
  for (const auto& c : cases) {
    Book b({flat, flat, flat, c.exit_bar, flat, flat});
    b.long_at({1});
    auto r = run(*genome(), clean(), b);
    ASSERT_EQ(r.trades.size(), 1u) << c.what;
    EXPECT_EQ(r.trades[0].exit_reason, c.reason) << c.what;
    EXPECT_DOUBLE_EQ(r.trades[0].exit_price, c.px) << c.what;
    EXPECT_EQ(r.trades[0].exit_idx, 3) << c.what;
  }
}

TEST(Tier2Loop, FillBarStopAndTarget) {
  // Market entry: the entry bar's own range closes the trade, stop first.
  Book both({flat, flat, {100, 102.5, 98.5, 100}, flat, flat});
  both.long_at({1});
  auto r = run(*genome(), clean(), both);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].exit_reason, "sl");
  EXPECT_EQ(r.trades[0].bars, 0);

  Book tp({flat, flat, {100, 102.5, 99.5, 100}, flat, flat});
  tp.long_at({1});
  r = run(*genome(), clean(), tp);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].exit_reason, "tp");
  EXPECT_EQ(r.trades[0].exit_idx, 2);
}

TEST(Tier2Loop, SignalsNearTheEndAndTimeExit) {
  Book late({flat, flat, flat, flat, flat, flat});
  late.long_at({4, 5});
  EXPECT_TRUE(run(*genome(), clean(), late).trades.empty());

  Book ok({flat, flat, flat, flat, flat, flat});
  ok.long_at({3});  // n-3: enters at the open of bar 4, closes eod on bar 5
  auto r = run(*genome(), clean(), ok);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].entry_idx, 4);
  EXPECT_EQ(r.trades[0].exit_reason, "eod");

  Book timed({flat, flat, flat, flat, {101, 101.5, 99.5, 101}, flat, flat});
  timed.long_at({1});
  r = run(*genome("long", 1.0, 2.0, 2), clean(), timed);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].exit_reason, "time");
  EXPECT_EQ(r.trades[0].exit_idx, 4);
  EXPECT_DOUBLE_EQ(r.trades[0].exit_price, 101.0);

  auto no_time = gn::with(*genome("long", 1.0, 2.0, 2), [](gn::Genome& c) { c.use_time_exit = false; });
  r = run(*no_time, clean(), timed);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].exit_reason, "eod");
}

TEST(Tier2Loop, ExitSignalAndOneBarPause) {
  Book b({flat, flat, flat, flat, flat, flat, flat});
  b.long_at({1, 3});
  b.xl.assign(7, 0);
  b.xl[3] = 1;
  auto r = run(*genome(), clean(), b);
  ASSERT_EQ(r.trades.size(), 1u);  // the entry signal of bar 3 is lost on the closing bar
  EXPECT_EQ(r.trades[0].exit_reason, "signal");
  EXPECT_EQ(r.trades[0].exit_idx, 4);
  EXPECT_EQ(r.n_signals, 2);
}

TEST(Tier2Loop, OppositeSignalDoesNotReverse) {
  Book b({flat, flat, flat, flat, flat});
  b.long_at({1});
  b.short_at({2});
  auto r = run(*genome("both"), clean(), b);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].side, 1);
  EXPECT_EQ(r.trades[0].exit_reason, "eod");
}

TEST(Tier2Loop, FridayCloseSessionAndFridayNoEntry) {
  // Bars on Thursday 18h, 19h, 20h, then Friday 19h, 20h (closes at open even with a stop hit), 21h.
  Book b({flat, flat, flat, flat, {100, 100.5, 98.0, 100}, flat});
  b.hours = {18, 19, 20, 19, 20, 21};
  b.dows = {3, 3, 3, 4, 4, 4};
  b.long_at({1});
  auto f = clean();
  f.friday_close = true;
  auto r = run(*genome(), f, b);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].exit_reason, "friday");
  EXPECT_EQ(r.trades[0].exit_idx, 4);
  EXPECT_DOUBLE_EQ(r.trades[0].exit_price, 100.0);

  // Session 20..24: the signal of bar 0 would enter on bar 1 (19h): refused.
  Book s({flat, flat, flat, flat, flat, flat});
  s.hours = {18, 19, 20, 19, 20, 21};
  s.long_at({0, 3});
  auto fs = clean();
  fs.session_start_hour = 20;
  r = run(*genome(), fs, s);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].entry_idx, 4);

  // Friday no-entry from 20h.
  Book fr({flat, flat, flat, flat, flat, flat});
  fr.hours = {18, 19, 20, 19, 20, 21};
  fr.dows = {3, 3, 3, 4, 4, 4};
  fr.long_at({3});
  auto fn = clean();
  fn.friday_no_entry_hour = 20;
  EXPECT_TRUE(run(*genome(), fn, fr).trades.empty());
  fn.friday_no_entry_hour = 21;
  EXPECT_EQ(run(*genome(), fn, fr).trades.size(), 1u);
}

TEST(Tier2Loop, MaxHoldAndSwap) {
  Book b({flat, flat, flat, flat, flat, flat});
  // Monday 2024-03-04 .. Saturday 2024-03-09.
  b.days = {19786, 19787, 19788, 19789, 19790, 19791};
  b.atr[0] = 1.0;
  b.long_at({0});
  auto f = clean();
  f.max_hold_days = 2;
  f.swap_long_points = -10;  // 10 points a night = 0.10 a lot
  auto r = run(*genome("long", 1.0, 2.0, 50), f, b);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].exit_reason, "maxhold");
  EXPECT_EQ(r.trades[0].exit_idx, 3);
  // Entered Tuesday, out Thursday: Wednesday counts three nights, Thursday one.
  EXPECT_NEAR(r.trades[0].pnl_money, -0.10 * 4, 1e-12);
}

TEST(Tier2Loop, BreakEvenThenStopAtEntry) {
  // Entry 100 on bar 2; ATR 2; stop 98; bar 3 reaches 103.1 (move 3.1 >= 1.5 x 2) and closes 102.5.
  Book b({flat, flat, flat, {100.5, 103.1, 100.2, 102.5}, {101, 101.5, 99.0, 100}, flat}, 2.0);
  b.long_at({1});
  auto f = clean();
  f.use_break_even = true;
  auto r = run(*genome("long", 1.0, 3.0), f, b);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].exit_reason, "be");
  EXPECT_DOUBLE_EQ(r.trades[0].sl_price, 100.0);
  EXPECT_DOUBLE_EQ(r.trades[0].exit_price, 100.0);
  EXPECT_EQ(r.trades[0].exit_idx, 4);
}

TEST(Tier2Loop, TrailingFollowsTheBestPrice) {
  // Entry 100, ATR 2, stop 98, target far. Bar 3 high 102.5 (move 2.5 >= 2): best 102.5, stop 99.5.
  Book b({flat, flat, flat, {100.5, 102.5, 100.2, 102}, {101, 101.5, 99.4, 100}, flat}, 2.0);
  b.long_at({1});
  auto f = clean();
  f.use_trailing = true;
  auto r = run(*genome("long", 1.0, 10.0), f, b);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].exit_reason, "trail");
  EXPECT_DOUBLE_EQ(r.trades[0].sl_price, 99.5);
  EXPECT_DOUBLE_EQ(r.trades[0].exit_price, 99.5);

  // Without the switch nothing moves.
  r = run(*genome("long", 1.0, 10.0), clean(), b);
  EXPECT_EQ(r.trades[0].exit_reason, "eod");
}

TEST(Tier2Loop, ExcursionsSkipTheFillBar) {
  Book b({flat, flat, {100, 100.9, 99.1, 100}, {100, 100.6, 99.7, 100}, flat});
  b.long_at({1});
  auto r = run(*genome(), clean(), b);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_NEAR(r.trades[0].mfe_r, 0.6, 1e-12);
  EXPECT_NEAR(r.trades[0].mae_r, 0.5, 1e-12);  // the last bar (eod) counts
}

TEST(Tier2Loop, MoneyRiskCap) {
  Book b({flat, flat, flat, flat, flat});
  b.long_at({1});
  auto f = clean();
  f.max_risk_money = 0.99;  // risk 1.0 x 1 x 1.0 exceeds it
  auto r = run(*genome(), f, b);
  EXPECT_TRUE(r.trades.empty());
  EXPECT_EQ(r.n_risk_skipped, 1);
  f.max_risk_money = 1.0;  // equal opens
  EXPECT_EQ(run(*genome(), f, b).trades.size(), 1u);
}

TEST(Tier2Loop, NanAtrPreventsEntry) {
  Book b({flat, flat, flat, flat, flat});
  b.long_at({0});  // ATR of bar 0 is NaN
  auto f = clean();
  f.sl_mode = "pips";
  auto r = run(*genome("long", 100.0), f, b);
  EXPECT_TRUE(r.trades.empty());
  EXPECT_EQ(r.n_risk_skipped, 0);
}

gn::GenomePtr pending_genome(const char* order, double dist, int expiry, const char* direction = "long") {
  return gn::with(*genome(direction, 1.0, 2.0, 20), [&](gn::Genome& c) {
    c.entry_order = order;
    c.entry_dist_atr = dist;
    c.entry_expiry = expiry;
  });
}

TEST(Tier2Loop, PendingStopFillsAtTriggerLater) {
  // Signal bar 1 closes at 100; buy stop 0.5 ATR above: 100.5. Bar 2 stays below, bar 3 gaps to 101.
  Book b({flat, flat, {100, 100.4, 99.6, 100}, {101, 101.5, 100.8, 101.2}, flat, flat});
  b.long_at({1});
  auto r = run(*pending_genome("stop", 0.5, 0), clean(), b);
  EXPECT_EQ(r.n_pendente_armada, 1);
  ASSERT_EQ(r.trades.size(), 1u);
  const auto& t = r.trades[0];
  EXPECT_EQ(t.entry_idx, 3);
  EXPECT_DOUBLE_EQ(t.entry_price, 101.0);  // gap: filled at the open
  EXPECT_DOUBLE_EQ(t.sl_price, 99.5);      // levels from the trigger
  EXPECT_DOUBLE_EQ(t.tp_price, 102.5);
}

TEST(Tier2Loop, PendingExpiryAndIllegalOrders) {
  // Expiry 2: placed on bar 2, tested on bars 2 and 3, dropped at bar 4 (which would fill).
  Book b({flat, flat, flat, flat, {101, 101.5, 100.8, 101.2}, flat});
  b.long_at({1});
  auto r = run(*pending_genome("stop", 0.7, 2), clean(), b);
  EXPECT_EQ(r.n_pendente_armada, 1);
  EXPECT_TRUE(r.trades.empty());
  r = run(*pending_genome("stop", 0.7, 3), clean(), b);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].entry_idx, 4);

  // Distance 0: trigger at the market is refused.
  r = run(*pending_genome("stop", 0.0, 0), clean(), b);
  EXPECT_EQ(r.n_pendente_ilegal, 1);
  EXPECT_EQ(r.n_pendente_armada, 0);
}

TEST(Tier2Loop, PendingLimitSameBarFillHasNoTargetTest) {
  // Sell limit 0.3 above the close 100 = 100.3, filled on bar 2 whose low also reaches the target.
  Book b({flat, flat, {100, 100.6, 97.0, 98}, flat, flat});
  b.short_at({1});
  auto r = run(*pending_genome("limit", 0.3, 0, "short"), clean(), b);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].entry_idx, 2);
  EXPECT_DOUBLE_EQ(r.trades[0].entry_price, 100.3);
  EXPECT_NE(r.trades[0].exit_idx, 2);  // the target is not taken in the fill bar
}

TEST(Tier2Loop, PendingFillOnLastBarClosesAtEndOfData) {
  Book b({flat, flat, flat, flat, {100, 100.9, 99.9, 100.6}});
  b.long_at({2});
  auto r = run(*pending_genome("stop", 0.8, 0), clean(), b);
  ASSERT_EQ(r.trades.size(), 1u);
  const auto& t = r.trades[0];
  EXPECT_EQ(t.entry_idx, 4);
  EXPECT_EQ(t.exit_idx, 4);
  EXPECT_EQ(t.exit_reason, "eod");
  EXPECT_DOUBLE_EQ(t.exit_price, 100.6);
  EXPECT_NEAR(t.pnl_money, 100.6 - 100.8, 1e-12);
}

TEST(Tier2Loop, AnchorAndRangeReplaceCloseAndAtr) {
  Book b({flat, flat, {100, 101.2, 99.5, 101}, flat, flat});
  b.long_at({1});
  b.anchor_l = {0, 100.5, 0, 0, 0};
  b.range = {0, 2.0, 0, 0, 0};
  // trigger = 100.5 + 0.25 x 2.0 = 101.0
  auto r = run(*pending_genome("stop", 0.25, 0), clean(), b);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_DOUBLE_EQ(r.trades[0].entry_price, 101.0);
  b.range[1] = 0.0;  // a range of 0 places nothing
  r = run(*pending_genome("stop", 0.25, 0), clean(), b);
  EXPECT_EQ(r.n_pendente_armada, 0);
  EXPECT_TRUE(r.trades.empty());
}

TEST(Tier2Loop, OpeningPricesAndLevels) {
  // Long market fill: spread 20 points, slippage 3, stop 500 points, target 1000 points, open 1.2.
  const Bar fx{1.2, 1.2004, 1.1996, 1.2};
  Book b({fx, fx, fx, fx, fx});
  b.long_at({1});
  bt::ExecFields f;
  f.spread_points = 20;
  f.slippage_points = 3;
  f.tick_size = 0.00001;
  f.point_value = 100000.0;
  f.sl_mode = "pips";
  f.tp_mode = "pips";
  auto g = genome("long", 500, 1000);
  auto r = run(*g, f, b);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_NEAR(r.trades[0].entry_price, 1.20023, 1e-12);
  EXPECT_NEAR(r.trades[0].sl_price, 1.19520, 1e-12);
  EXPECT_NEAR(r.trades[0].tp_price, 1.21020, 1e-12);
  EXPECT_NEAR(r.trades[0].risk_price, 0.0050, 1e-12);

  // Short stop order, trigger 1.19900 (1 ATR of 0.001 below the close 1.2), placed on bar 2 and
  // gapped through on bar 3, which opens at 1.19880.
  Book s({fx, fx, fx, {1.1988, 1.1990, 1.1985, 1.1987}, fx, fx}, 0.001);
  s.short_at({1});
  auto gs = gn::with(*genome("short", 500, 1000), [](gn::Genome& c) {
    c.entry_order = "stop";
    c.entry_dist_atr = 1.0;
  });
  r = run(*gs, f, s);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_NEAR(r.trades[0].entry_price, 1.19857, 1e-12);
  EXPECT_NEAR(r.trades[0].sl_price, 1.20380, 1e-12);
  EXPECT_NEAR(r.trades[0].tp_price, 1.18880, 1e-12);
}

TEST(Tier2Loop, PendingFillPrices) {
  struct Case {
    const char* what;
    const char* order;
    const char* direction;
    Bar fill_bar;
    double entry;  // entry price of the position (no costs, spread 0.25 in the table's bars)
  };
  // Signal close 100; distance 1 ATR: buy stop 101, buy limit 99, sell stop 99, sell limit 101.
  const Case cases[] = {
      {"buy stop at trigger", "stop", "long", {100.0, 101.0, 99.5, 100.5}, 101.0},
      {"buy stop gap", "stop", "long", {101.25, 101.5, 101.0, 101.25}, 101.5},
      {"buy limit opened below", "limit", "long", {98.0, 98.5, 97.5, 98.0}, 99.0},
      {"sell stop gap", "stop", "short", {98.625, 98.8, 98.5, 98.6}, 98.625 - 0.25},
      {"sell limit opened above", "limit", "short", {101.75, 102.0, 101.5, 101.6}, 101.0 - 0.25},
  };
  for (const auto& c : cases) {
    Book b({flat, flat, {100, 100.2, 99.8, 100}, c.fill_bar, flat, flat});
    if (std::string(c.direction) == "long") {
      b.long_at({1});
    } else {
      b.short_at({1});
    }
    auto g = gn::with(*genome(c.direction, 5.0, 5.0), [&](gn::Genome& x) {
      x.entry_order = c.order;
      x.entry_dist_atr = 1.0;
    });
    auto f = clean();
    f.spread_points = 25;
    auto r = run(*g, f, b);
    ASSERT_EQ(r.trades.size(), 1u) << c.what;
    EXPECT_EQ(r.trades[0].entry_idx, 3) << c.what;
    EXPECT_DOUBLE_EQ(r.trades[0].entry_price, c.entry) << c.what;
  }
}

TEST(Tier2Loop, RangeOrderWithNanAtrIsPlacedThenDropped) {
  Book b({flat, flat, {100, 101.2, 99.5, 101}, flat, flat});
  b.atr[1] = kNaN;
  b.long_at({1});
  b.range = {1, 1, 1, 1, 1};
  auto r = run(*pending_genome("stop", 0.5, 0), clean(), b);
  EXPECT_EQ(r.n_pendente_armada, 1);
  EXPECT_TRUE(r.trades.empty());
}

TEST(Tier2Loop, WaitingOrderIgnoresSignalsAndExpiryBarTakesNoEntry) {
  // Buy stop 0.7 above the close 100, never reached by the flat bars; expiry 3: placed on bar 2,
  // tested on bars 2 to 4, dropped at the start of bar 5.
  struct Case {
    const char* what;
    std::initializer_list<int> signals;
    int64_t placed;
  };
  const Case cases[] = {
      {"signal while waiting is lost", {1, 3}, 1},
      {"signal acting on the expiry bar is lost", {1, 4}, 1},
      {"signal acting after the expiry bar places again", {1, 5}, 2},
  };
  for (const auto& c : cases) {
    Book b({flat, flat, flat, flat, flat, flat, flat, flat, flat});
    b.long_at(c.signals);
    auto r = run(*pending_genome("stop", 0.7, 3), clean(), b);
    EXPECT_EQ(r.n_pendente_armada, c.placed) << c.what;
    EXPECT_TRUE(r.trades.empty()) << c.what;
  }
}

TEST(Tier2Loop, RefusedFillDropsTheOrderAndAFreshSignalEntersOnTheSameBar) {
  // The order of signal 1 carries a NaN ATR (its range comes from the range series), so its fill
  // on bar 4 is refused; the signal of bar 3 then places an order on bar 4 that fills at once.
  const Bar reach{100, 101, 99.5, 100};
  for (bool fresh : {false, true}) {
    Book b({flat, flat, flat, flat, reach, flat, flat});
    b.atr[1] = kNaN;
    b.range.assign(7, 1.0);
    if (fresh) {
      b.long_at({1, 3});
    } else {
      b.long_at({1});
    }
    auto r = run(*pending_genome("stop", 0.7, 0), clean(), b);
    if (!fresh) {
      EXPECT_EQ(r.n_pendente_armada, 1);
      EXPECT_TRUE(r.trades.empty());
      continue;
    }
    EXPECT_EQ(r.n_pendente_armada, 2);
    ASSERT_EQ(r.trades.size(), 1u);
    EXPECT_EQ(r.trades[0].entry_idx, 4);
    EXPECT_DOUBLE_EQ(r.trades[0].entry_price, 100.7);
    EXPECT_EQ(r.trades[0].exit_reason, "sl");  // stop 99.7, reached by the next flat bar
  }
}

TEST(Tier2Loop, PendingMoneyRiskPreCheck) {
  // Risk 1 ATR = 1.0 at lot 1 and point value 1: 1.0 in money.
  const Bar reach{100, 101, 99.5, 100};
  Book b({flat, flat, reach, flat, flat});
  b.long_at({1});
  auto f = clean();
  f.max_risk_money = 0.5;
  auto r = run(*pending_genome("stop", 0.7, 0), f, b);
  EXPECT_EQ(r.n_risk_skipped, 1);
  EXPECT_EQ(r.n_pendente_armada, 0);
  EXPECT_EQ(r.n_pendente_ilegal, 0);
  EXPECT_TRUE(r.trades.empty());

  f.max_risk_money = 1.0;  // equal is allowed
  r = run(*pending_genome("stop", 0.7, 0), f, b);
  EXPECT_EQ(r.n_risk_skipped, 0);
  EXPECT_EQ(r.trades.size(), 1u);

  // A NaN ATR on the signal bar (range from the range series) fails the pre-check silently.
  b.atr[1] = kNaN;
  b.range.assign(5, 1.0);
  r = run(*pending_genome("stop", 0.7, 0), f, b);
  EXPECT_EQ(r.n_risk_skipped, 0);
  EXPECT_EQ(r.n_pendente_armada, 0);
  EXPECT_TRUE(r.trades.empty());
}

TEST(Tier2Loop, MinimumStopWidensButNeverNarrows) {
  struct Case {
    double sl_points;  // the genome's stop in points of 0.01
    double min_stop;
    double risk;
  };
  const Case cases[] = {{5, 0, 0.05}, {5, 10, 0.10}, {25, 10, 0.25}};
  for (const auto& c : cases) {
    Book b({flat, flat, flat, flat, flat});
    b.long_at({1});
    auto f = clean();
    f.sl_mode = "pips";
    f.min_stop_points = c.min_stop;
    auto r = run(*genome("long", c.sl_points, 100.0), f, b);
    ASSERT_EQ(r.trades.size(), 1u) << c.sl_points << " " << c.min_stop;
    EXPECT_DOUBLE_EQ(r.trades[0].risk_price, c.risk) << c.sl_points << " " << c.min_stop;
    EXPECT_DOUBLE_EQ(r.trades[0].sl_price, 100.0 - c.risk) << c.sl_points << " " << c.min_stop;
  }
}

TEST(Tier2Loop, StrategyTrailingDistanceSwitchesTrailingOn) {
  // Entry 100, ATR 2, stop 98. Bar 3 high 102.5 (move 2.5 >= the settings' 1.0 x 2): with the
  // strategy's 2.0 ATR the stop goes to 102.5 - 4.0 = 98.5, which bar 4 reaches.
  Book b({flat, flat, flat, {100.5, 102.5, 100.2, 102}, {101, 101.5, 98.4, 100}, flat}, 2.0);
  b.long_at({1});
  auto own = gn::with(*genome("long", 1.0, 10.0), [](gn::Genome& x) { x.trail_atr = 2.0; });
  auto r = run(*own, clean(), b);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].exit_reason, "trail");
  EXPECT_DOUBLE_EQ(r.trades[0].sl_price, 98.5);
  EXPECT_DOUBLE_EQ(r.trades[0].exit_price, 98.5);
  r = run(*genome("long", 1.0, 10.0), clean(), b);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].exit_reason, "eod");
}

TEST(Tier2Loop, BrokerDistanceBlocksBreakEven) {
  // As BreakEvenThenStopAtEntry, but the next open (101) is not more than 2.0 above the new stop.
  Book b({flat, flat, flat, {100.5, 103.1, 100.2, 102.5}, {101, 101.5, 99.0, 100}, flat}, 2.0);
  b.long_at({1});
  auto f = clean();
  f.use_break_even = true;
  f.min_stop_points = 100;  // 1.0: 100 < 101 - 1.0 fails
  auto r = run(*genome("long", 1.0, 3.0), f, b);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].exit_reason, "eod");
  EXPECT_DOUBLE_EQ(r.trades[0].sl_price, 98.0);
}

TEST(Tier2Loop, ShortTrailingAddsTheEntrySpreadBack) {
  // Short entry at 100 with spread 0.25 (entry stored 99.75), ATR 2, trailing 1.5 ATR from 1 ATR.
  Book b({flat, flat, flat, {99.5, 99.8, 97.5, 98.0}, {98.5, 99.6, 98.2, 99.0}, flat}, 2.0);
  b.short_at({1});
  auto f = clean();
  f.spread_points = 25;
  f.use_trailing = true;
  auto r = run(*genome("short", 1.0, 10.0), f, b);
  ASSERT_EQ(r.trades.size(), 1u);
  // best 97.5; new stop 97.5 + 3.0 - 0.25 = 100.25 (record terms), below the first stop 101.75;
  // the last bar's high 100.5 reaches it.
  EXPECT_EQ(r.trades[0].exit_reason, "trail");
  EXPECT_DOUBLE_EQ(r.trades[0].sl_price, 100.25);
  EXPECT_DOUBLE_EQ(r.trades[0].exit_price, 100.25);
  EXPECT_EQ(r.trades[0].exit_idx, 5);
}

TEST(Tier2Loop, CommissionOncePerTradeAndRInPlannedRisk) {
  Book b({flat, flat, flat, {100, 100.5, 99.5, 100.4}});
  b.long_at({1});
  auto f = clean();
  f.lot_size = 0.5;
  f.commission_per_lot = 7.0;
  f.point_value = 10.0;
  auto r = run(*genome(), f, b);
  ASSERT_EQ(r.trades.size(), 1u);
  const auto& t = r.trades[0];
  EXPECT_EQ(t.exit_reason, "eod");
  EXPECT_NEAR(t.pnl_money, 0.4 * 10.0 * 0.5 - 3.5, 1e-12);
  EXPECT_NEAR(t.r, t.pnl_money / (1.0 * 10.0 * 0.5), 1e-12);
  EXPECT_EQ(t.lot, 0.5);
}

TEST(Tier2Loop, TooShortSeries) {
  Book one({flat});
  one.long_at({0});
  auto r = run(*genome(), clean(), one);
  EXPECT_TRUE(r.trades.empty());
  EXPECT_EQ(r.n_bars, 1);
}

}  // namespace

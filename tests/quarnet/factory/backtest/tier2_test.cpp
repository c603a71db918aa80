// Tier-2 runs through the indicator cache, the score and the drawdown helpers.
#include "quarnet/factory/backtest/tier2.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <memory>
#include <vector>

#include "quarnet/factory/backtest/drawdown.hpp"
#include "quarnet/factory/backtest/tier1.hpp"
#include "quarnet/factory/eval/evaluator.hpp"
#include "quarnet/factory/genome/mirror.hpp"

namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;
namespace ev = quarnet::factory::eval;
using quarnet::factory::data::Ohlcv;
using quarnet::factory::indicators::IndicatorCache;
using quarnet::py::Json;

namespace {

// Bars of a slow zig-zag with a constant range of 1.0, hourly from Monday 2024-03-04 00:00.
std::shared_ptr<Ohlcv> zigzag(int n) {
  // The mid price swings between 97 and 103 and repeats about every 38 bars (2 * pi * 6), so 300
  // bars hold nearly eight full swings and give moving averages repeated crossings both ways. Each
  // close sits 0.1 above its open.
  auto s = std::make_shared<Ohlcv>();
  std::vector<quarnet::py::TimeNs> t;
  for (int i = 0; i < n; ++i) {
    const double mid = 100.0 + 3.0 * std::sin(i / 6.0);
    s->open.push_back(mid);
    s->high.push_back(mid + 0.5);
    s->low.push_back(mid - 0.5);
    s->close.push_back(mid + 0.1);
    s->volume.push_back(1.0);
    t.push_back(19786 * quarnet::py::kNsPerDay + i * quarnet::py::kNsPerHour);
  }
  s->time = t;
  return s;
}

// The fast average crosses upward about once per swing of the zig-zag. The last three numbers are
// the stop, the reward ratio and the bar limit, in make_genome's order.
gn::GenomePtr cross_genome(const char* direction) {
  auto fast = gn::make_indicator("SMA", {3});
  auto slow = gn::make_indicator("SMA", {8});
  return gn::make_genome(gn::make_compare(fast, "CROSS_UP", slow), direction, 1.5, 2.0, 24);
}

// Builds a run whose trades differ only in their result: r in R and ten times that in money, so
// {2.0, -1.0} pays 20 and -10. The Trade is filled by position, so a change in its field order has
// to be followed here. Fields after the money result, cesta_id among them, keep their defaults.
bt::BacktestRun run_with(const std::vector<double>& rs, const Json& conta = Json::object()) {
  bt::BacktestRun run;
  for (double r : rs) run.trades.push_back(bt::Trade{0, 1, 1, 1, 1, 1, 1, 1, "sl", 1, r, r * 10});
  run.conta = conta;
  return run;
}

TEST(Tier2, RunsThroughTheCacheAndKeepsItsMemo) {
  auto s = zigzag(300);
  IndicatorCache cache{std::shared_ptr<const Ohlcv>(s)};
  auto g = cross_genome("both");
  auto run = bt::backtest_tier2(*g, cache);
  EXPECT_EQ(run.n_bars, 300);
  EXPECT_GT(run.n_signals, 4);
  ASSERT_FALSE(run.trades.empty());
  int longs = 0, shorts = 0;
  for (const auto& t : run.trades) {
    (t.side == 1 ? longs : shorts)++;
    // A signal is acted on at a later bar than the one that raised it, so no entry can fall on bar
    // 0. An exit on the entry bar itself is allowed.
    EXPECT_GT(t.entry_idx, 0);
    EXPECT_GE(t.exit_idx, t.entry_idx);
  }
  EXPECT_GT(longs, 0);
  EXPECT_GT(shorts, 0);
  const double p[] = {14.0};
  EXPECT_TRUE(cache.test_memo_has("ATR", p, "close"));  // the default settings' ATR stays memoised

  // The same data as a price series gives the same run.
  auto again = bt::backtest_tier2(*g, s->view());
  EXPECT_EQ(again, run);
  EXPECT_EQ(bt::motor_do_genoma(*g), &bt::run_backtest);

  // No settings means every default; a one-bar series runs and visits no bar.
  EXPECT_EQ(bt::backtest_tier2(*g, cache, bt::ExecConfig()), run);
  auto one = std::make_shared<Ohlcv>(*zigzag(1));
  IndicatorCache one_cache{std::shared_ptr<const Ohlcv>(one)};
  auto single = bt::backtest_tier2(*g, one_cache);
  EXPECT_EQ(single.n_bars, 1);
  EXPECT_TRUE(single.trades.empty());

  // Short-only: the rule as written, every trade short.
  auto shorts_only = bt::backtest_tier2(*cross_genome("short"), cache);
  for (const auto& t : shorts_only.trades) EXPECT_EQ(t.side, -1);
}

TEST(Tier2, PreparationEdgesCalendarAndDirections) {
  // Flat 12-hour bars from Monday 00:00; the rule fires where the open is above 100.
  auto s = std::make_shared<Ohlcv>();
  const int n = 40;
  s->open.assign(n, 100.0);
  s->high.assign(n, 100.5);
  s->low.assign(n, 99.5);
  s->close.assign(n, 100.0);
  s->volume.assign(n, 1.0);
  // A signal is the first bar of a stretch where the rule holds. Bars 0, 1 form one stretch, 5, 6,
  // 7 another and 9 a third, which leaves three signals out of six true bars.
  for (int i : {0, 1, 5, 6, 7, 9}) s->open[i] = 101.0;
  std::vector<quarnet::py::TimeNs> t;
  for (int i = 0; i < n; ++i) t.push_back(19786 * quarnet::py::kNsPerDay + i * 12 * quarnet::py::kNsPerHour);
  s->time = t;
  auto rule = gn::make_compare(gn::make_indicator("PRICE", {}, "open"), "GT", gn::make_num(100.0));
  // The wide stop and far target are there to stay out of reach on flat bars, which leaves the
  // time limits to close the trade.
  auto g = gn::make_genome(rule, "long", 300.0, 50.0, 30);
  const bt::ExecConfig cfg(
      {.spread_points = 0, .slippage_points = 0, .sl_mode = "pips", .atr_period = 1, .max_hold_days = 3});
  IndicatorCache cache{std::shared_ptr<const Ohlcv>(s)};
  auto run = bt::run_backtest(*g, cache, cfg);
  EXPECT_EQ(run.n_signals, 3);  // bars 0, 5 and 9
  // The signal of bar 0 gives no trade, so the first one comes from bar 5. At two bars a day,
  // three days are six bars: 6 + 6 = 12, well before the limit of 30 bars.
  ASSERT_FALSE(run.trades.empty());
  // The signal of bar 5 enters on bar 6 (Thursday 00:00) and the maximum hold of three days
  // closes it at the open of bar 12.
  EXPECT_EQ(run.trades[0].entry_idx, 6);
  EXPECT_EQ(run.trades[0].exit_reason, "maxhold");
  EXPECT_EQ(run.trades[0].exit_idx, 12);

  // Without times the calendar rules do nothing.
  auto bare = std::make_shared<Ohlcv>(*s);
  // Only the copy loses its times; the first series and its cache are used again for the
  // short-only run below.
  bare->time.reset();
  IndicatorCache bare_cache{std::shared_ptr<const Ohlcv>(bare)};
  const bt::ExecConfig friday(
      {.spread_points = 0, .sl_mode = "pips", .atr_period = 1, .friday_close = true, .max_hold_days = 3});
  auto r2 = bt::run_backtest(*g, bare_cache, friday);
  ASSERT_FALSE(r2.trades.empty());
  // With no times to measure days by, the trade lasts until the 30-bar limit. An entry on bar 6
  // reaches it within the 40 bars, so the series must not be made much shorter.
  EXPECT_EQ(r2.trades[0].exit_reason, "time");

  // Short-only strategies read the rule as written; long signals stay empty.
  auto sg = gn::make_genome(rule, "short", 300.0, 50.0, 30);
  auto r3 = bt::run_backtest(*sg, cache, cfg);
  EXPECT_EQ(r3.n_signals, 3);
  for (const auto& tr : r3.trades) EXPECT_EQ(tr.side, -1);
}

TEST(Tier2, PreparationWiresAnchorsRangeAndExitsPerSide) {
  // The run through the cache equals the loop over inputs built by hand: for "both" the short
  // side takes the mirrored entry, anchor and exit rule and the same range; a short-only strategy
  // takes all of them as written.
  auto s = zigzag(400);
  IndicatorCache cache{std::shared_ptr<const Ohlcv>(s)};
  auto fast = gn::make_indicator("SMA", {3});
  auto slow = gn::make_indicator("SMA", {8});
  auto entry = gn::make_compare(fast, "CROSS_UP", slow);
  auto exit = gn::make_compare(gn::make_indicator("PRICE", {}, "close"), "LT", gn::make_indicator("SMA", {5}));
  auto anchor = gn::make_indicator("PRICE", {}, "high");
  auto range = gn::make_indicator("STDDEV", {10});
  const bt::ExecConfig cfg({.spread_points = 10, .slippage_points = 0, .sl_mode = "pips", .atr_period = 5});
  for (const char* direction : {"both", "short", "long"}) {
    auto g = gn::with(*gn::make_genome(entry, direction, 80.0, 2.0, 30), [&](gn::Genome& x) {
      x.entry_order = "stop";
      x.entry_dist_atr = 0.5;
      x.entry_expiry = 4;
      x.entry_anchor = anchor;
      x.entry_range = range;
      x.exit_rule = exit;
    });
    const std::string d = direction;
    // Both helpers evaluate through the same cache as the engine run, so a difference in the
    // results comes from the wiring and not from the indicator values.
    auto flags = [&](const gn::NodePtr& rule) { return ev::evaluate(rule, cache).to_flags(); };
    auto values = [&](const gn::NodePtr& node) { return ev::evaluate(node, cache).to_float(); };
    // A side that isn't traded still gets a full-length signal series of zeros, while its anchor
    // and exit series stay empty.
    std::vector<uint8_t> ls(cache.n, 0), ss(cache.n, 0), xl, xs;
    std::vector<double> al, as;
    if (d != "short") {
      // Only the entry is reduced to the first bar of each true stretch. The exit rule keeps its
      // flag on every bar where it holds.
      ls = bt::_edge(flags(entry));
      al = values(anchor);
      xl = flags(exit);
    }
    if (d == "both") {
      ss = bt::_edge(flags(gn::mirror(entry)));
      as = values(gn::mirror_anchor(anchor));
      xs = flags(gn::mirror(exit));
    } else if (d == "short") {
      ss = bt::_edge(flags(entry));
      as = values(anchor);
      xs = flags(exit);
    }
    const std::vector<double> rg = values(range);
    // The period has to equal atr_period in cfg; otherwise the two runs would work from different
    // ATR series.
    const auto atr = cache.get("ATR", {5.0}, "close");
    // The calendar and spread series stay unset although the bars carry times, so the equality
    // below also requires that cfg's settings don't depend on them.
    bt::Tier2Inputs in;
    in.o = cache.o;
    in.h = cache.h;
    in.l = cache.l;
    in.c = cache.c;
    in.atr = *atr;
    in.long_sig = ls;
    in.short_sig = ss;
    in.anchor_long = al;
    in.anchor_short = as;
    in.range_series = rg;
    in.exit_long = xl;
    in.exit_short = xs;
    const auto want = bt::run_prepared(*g, cfg, in);
    const auto got = bt::run_backtest(*g, cache, cfg);
    // Compares whole runs with no tolerance: both take the same arithmetic path, so even the last
    // digit has to agree.
    EXPECT_EQ(got, want) << direction;
    int shorts = 0;
    for (const auto& t : got.trades) shorts += t.side == -1;
    // Two runs that never placed an order would also be equal. At least one pending order, armed
    // or illegal, shows that the anchor and range were put to use.
    EXPECT_EQ(got.n_pendente_armada + got.n_pendente_ilegal > 0, true) << direction;
    if (d == "both") {
      EXPECT_GT(shorts, 0);  // the mirrored anchor is used by placed sell orders
    }
  }
}

TEST(Tier2, LadderRoadRunsTheLadderEngine) {
  // Setting escada_degraus to 2 is the only change from the plain crossing genome, and it is
  // enough to select another engine.
  auto g = gn::with(*cross_genome("long"), [](gn::Genome& c) { c.escada_degraus = 2; });
  auto s = zigzag(50);
  IndicatorCache cache{std::shared_ptr<const Ohlcv>(s)};
  EXPECT_NE(bt::motor_do_genoma(*g), &bt::run_backtest);
  auto run = bt::backtest_tier2(*g, cache);
  ASSERT_FALSE(run.trades.empty());
  // Each trade of a ladder run belongs to a basket, marked by a positive cesta_id.
  for (const auto& t : run.trades) EXPECT_GT(t.cesta_id, 0);
  EXPECT_TRUE(run.conta.contains("carimbos"));

  // The trades-only engine: the same run without the shared account and the basket records; a
  // plain genome keeps run_backtest.
  auto sem_conta = bt::motor_das_trades(*g)(*g, cache, bt::ExecConfig());
  EXPECT_EQ(sem_conta.conta, Json::object());
  EXPECT_EQ(sem_conta.cestas, Json::object());
  // Had the full run no baskets either, the empty cestas above would show no difference between
  // the engines.
  ASSERT_FALSE(run.cestas.empty());
  // The two fields known to differ are copied over, so the single comparison that follows covers
  // everything else in the run.
  sem_conta.conta = run.conta;
  sem_conta.cestas = run.cestas;
  EXPECT_EQ(sem_conta, run);
  EXPECT_EQ(bt::motor_das_trades(*cross_genome("long")), &bt::run_backtest);

  // The account is rebuilt from the stamped rows for the capital asked, not the run's own.
  const Json small = bt::conta_do_run(run, 1000.0);
  const Json big = bt::conta_do_run(run, 5000.0);
  ASSERT_TRUE(small.is_object());
  ASSERT_TRUE(big.is_object());
  EXPECT_TRUE(small.contains("max_dd_flutuante_money"));
  // A drawdown is a difference between balances, so the starting capital cancels out and both
  // accounts show the same figure.
  EXPECT_EQ(small["max_dd_money"], big["max_dd_money"]);
  ASSERT_EQ(small["saldos"].size(), big["saldos"].size());
  ASSERT_FALSE(small["saldos"].empty());
  // The balances themselves do carry the capital: the first one differs by 5000 - 1000 = 4000.
  EXPECT_NEAR(big["saldos"][0].get<double>() - small["saldos"][0].get<double>(), 4000.0, 1e-9);
}

TEST(Tier2, ScoreInR) {
  // The running sum is 2, 1, 1, 2.5, so the deepest drop is 1 and net over drawdown is 2.5 / 1.
  // Gains of 3.5 against a loss of 1 give pf 3.5. The zero trade counts in n but is no win, hence
  // 2 of 4, or 50 percent.
  auto sc = bt::score_tier2(run_with({2.0, -1.0, 0.0, 1.5}));
  EXPECT_EQ(sc["n"], 4);
  EXPECT_EQ(sc["n_armacoes"], 4);
  EXPECT_EQ(sc["net"], 2.5);
  EXPECT_EQ(sc["pf"], 3.5);
  EXPECT_EQ(sc["win"], 50.0);
  EXPECT_EQ(sc["dd"], 1.0);
  EXPECT_EQ(sc["retdd"], 2.5);
  EXPECT_EQ(sc["pnl"], 25.0);
  EXPECT_EQ(sc["dd_unidade"], "R");
  EXPECT_TRUE(sc["dd_money"].is_null());
  EXPECT_TRUE(sc["dd_realizado_money"].is_null());
  // Checks the order of the keys as well as their names, so adding or moving a field of the score
  // fails here.
  std::vector<std::string> keys;
  for (auto it = sc.begin(); it != sc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"n", "n_armacoes", "net", "pf", "win", "dd", "retdd", "pnl", "dd_unidade",
                                            "dd_money", "dd_realizado_money"}));

  // A NaN result sits in neither wins nor losses: gross win 3.5, gross loss 1.
  EXPECT_EQ(bt::score_tier2(run_with({2.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 1.5}))["pf"], 3.5);
  // The sum goes -1, 2. The peak starts at 0 and not at the first value, so the opening loss
  // already counts as a drop of 1, and 2 / 1 gives the ratio below.
  EXPECT_EQ(bt::score_tier2(run_with({-1.0, 3.0}))["dd"], 1.0);
  EXPECT_EQ(bt::score_tier2(run_with({-1.0, 3.0}))["retdd"], 2.0);
  auto winners = bt::score_tier2(run_with({1.0, 2.0}));
  // With no losing trade there is nothing to divide by and pf is set to 99. With a drawdown of 0,
  // retdd comes out as the net result, 3.
  EXPECT_EQ(winners["pf"], 99.0);
  EXPECT_EQ(winners["dd"], 0.0);
  EXPECT_EQ(winners["retdd"], 3.0);
  // The 99 is no ceiling: once a loss exists, the true ratio of 150 / 1 is reported.
  EXPECT_EQ(bt::score_tier2(run_with({150.0, -1.0}))["pf"], 150.0);
}

TEST(Tier2, ScoreOfEmptyAndAccountRuns) {
  auto empty = bt::score_tier2(run_with({}));
  EXPECT_EQ(empty["n"], 0);
  EXPECT_EQ(empty["pf"], 0.0);
  EXPECT_EQ(empty["dd_unidade"], "R");
  // A non-empty account switches the unit to money even without trades, but the drawdown amount
  // stays null.
  auto empty_acct = bt::score_tier2(run_with({}, Json{{"max_dd_money", 1.0}}));
  EXPECT_EQ(empty_acct["dd_unidade"], "dinheiro");
  EXPECT_TRUE(empty_acct["dd_money"].is_null());

  // When both drawdowns are present the floating one leads: (300 + 200) / 250 = 2.0, whereas the
  // realised 180 would give about 2.78. The realised figure is still reported in its own field,
  // and net stays in R.
  auto ladder = run_with({1.0, 1.0}, Json{{"max_dd_flutuante_money", 250.0}, {"max_dd_money", 180.0}});
  ladder.trades[0].pnl_money = 300.0;
  ladder.trades[1].pnl_money = 200.0;
  // Two trades sharing a basket count as one setup, so n is 2 and n_armacoes 1. Trades left with
  // the default cesta_id count one by one, as in ScoreInR.
  ladder.trades[0].cesta_id = 7;
  ladder.trades[1].cesta_id = 7;
  auto sc = bt::score_tier2(ladder);
  EXPECT_EQ(sc["n"], 2);
  EXPECT_EQ(sc["n_armacoes"], 1);
  EXPECT_EQ(sc["dd"], 250.0);
  EXPECT_EQ(sc["retdd"], 2.0);
  EXPECT_EQ(sc["pnl"], 500.0);
  EXPECT_EQ(sc["dd_unidade"], "dinheiro");
  EXPECT_EQ(sc["dd_money"], 250.0);
  EXPECT_EQ(sc["dd_realizado_money"], 180.0);
  EXPECT_EQ(sc["net"], 2.0);
}

TEST(Tier2, AccountOfPlainRunsIsNone) {
  EXPECT_TRUE(bt::conta_do_run(run_with({1.0}), 1000.0).is_null());
  // An account whose list of carimbos is empty has no rows to rebuild from and gives null too, the
  // same as no account at all.
  EXPECT_TRUE(bt::conta_do_run(run_with({1.0}, Json{{"carimbos", Json::array()}}), 1000.0).is_null());
}

TEST(Drawdown, PeakStartsAtInicio) {
  EXPECT_EQ(bt::queda_maxima(std::vector<double>{}), 0.0);
  EXPECT_EQ(bt::queda_maxima(std::vector<double>{2.0, 1.0, 1.0, 2.5}), 1.0);
  EXPECT_EQ(bt::queda_maxima(std::vector<double>{-1.0, 2.0}), 1.0);
  // Starting from -5, the values -1 and 2 only rise, so there is no drop. The same values measured
  // from 0 drop by 1.
  EXPECT_EQ(bt::queda_maxima(std::vector<double>{-1.0, 2.0}, -5.0), 0.0);
  // From 100 the first value is 10 down, then 120 becomes the new peak and 100 lies 20 below it;
  // the larger drop wins.
  EXPECT_EQ(bt::queda_maxima(std::vector<double>{90.0, 120.0, 100.0}, 100.0), 20.0);
  // The starting value seeds the peak but is not output itself, so the result is as long as the
  // input, and empty input gives an empty result.
  EXPECT_EQ(bt::pico_corrido(std::vector<double>{90.0, 120.0, 100.0}, 100.0),
            (std::vector<double>{100.0, 120.0, 120.0}));
  EXPECT_TRUE(bt::pico_corrido(std::vector<double>{}).empty());
}

}  // namespace

// The strategy report over real backtest runs, its inner rules and the inputs it must survive.
#include "quarnet/factory/report/report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quarnet/factory/backtest/backtest_testing.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/portfolio/montecarlo.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"

namespace bt = quarnet::factory::backtest;
namespace data = quarnet::factory::data;
namespace gn = quarnet::factory::genome;
namespace rp = quarnet::factory::report;
using quarnet::py::Json;

namespace {

// The shared entry rule: EMA(5) crossing above EMA(12), with a stop of 1.5, a target of 2.0 and 30
// bars at most. It reads a single market, which the peer check below relies on.
gn::GenomePtr crossing(const char* direction = "both") {
  return gn::make_genome(
      gn::make_compare(gn::make_indicator("EMA", {5}), "CROSS_UP", gn::make_indicator("EMA", {12})),
      direction, 1.5, 2.0, 30);
}

// Pins down what counts as a win or a loss. A result of exactly 0 is a loss: in {0, -1, 0.0, 3}
// the first three form a losing streak of 3 and the win streak is 1. A NaN is neither and breaks a
// streak: {1, nan, 1} gives 1 win, not 2, and 0 losses.
TEST(MaxStreak, WinsAndLosses) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> r;
    int64_t wins, losses;
  };
  const std::vector<Case> cases = {
      {{}, 0, 0},
      {{0.5, 1.2, -1, 2, 2, 2}, 3, 1},
      {{0, -1, 0.0, 3}, 1, 3},
      {{1, nan, 1}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Json(c.r).dump());
    EXPECT_EQ(rp::max_streak(c.r, true), c.wins);
    EXPECT_EQ(rp::max_streak(c.r, false), c.losses);
  }
}

TEST(BuildReport, RealRunHasTheMembersInOrderAndAgreesWithItsRun) {
  const auto s = quarnet::bttest::random_walk(1500, 7, true);
  const bt::ExecConfig cfg;
  const Json rel = rp::build_report(*crossing(), *s, cfg);
  // The keys are gathered as the report yields them, so comparing vectors checks the order of the
  // members as well as their presence. Adding or moving a section means changing this list.
  std::vector<std::string> keys;
  for (const auto& [k, v] : rel.items()) keys.push_back(k);
  const std::vector<std::string> want = {"escada",   "pendente",      "summary",    "equity",  "equity_money",
                                         "money",    "mae_curve",     "mfe_curve",  "stats",   "stats_fatia",
                                         "monthly",  "monthly_money", "trades",     "by_hour", "by_dow",
                                         "buy_sell", "r_hist",        "montecarlo", "n_trades"};
  EXPECT_EQ(keys, want);
  // The same genome, series and settings are run again outside the report, giving an independent
  // source for the trade count, the score and the slices. The minimum of 20 trades keeps the
  // comparisons from passing on a nearly empty run.
  const bt::BacktestRun run = bt::backtest_tier2(*crossing(), *s, cfg);
  ASSERT_GT(run.trades.size(), 20u);
  EXPECT_EQ(rel["n_trades"], run.trades.size());
  EXPECT_EQ(rel["trades"].size(), run.trades.size());
  // Both entry points must agree: building from a genome equals running the backtest first and
  // reporting on that run.
  EXPECT_EQ(rel, rp::report_of_run(run, *s, cfg));
  Json score = bt::score_tier2(run);
  // Every score member must reach the summary unchanged. The size is checked apart, since this
  // loop would not notice extra summary members.
  for (const auto& [k, v] : score.items()) EXPECT_EQ(rel["summary"][k], v) << k;
  EXPECT_EQ(rel["summary"].size(), 21u);
  EXPECT_EQ(rel["trades"][0].size(), 17u);
  // This plain entry leaves the ladder section null rather than an object of zeros.
  EXPECT_TRUE(rel["escada"].is_null());
  // Every row's slice follows its entry bar and the cuts of the default fractions.
  int64_t n_is = 0;
  // With 1500 bars the first cut falls at bar 900, or 0.6 of the series. Entry bar 899 still
  // belongs to "is" and bar 900 does not; the exit bar plays no part in the count.
  for (const auto& t : run.trades) n_is += t.entry_idx < 900;
  int64_t got_is = 0;
  for (const auto& row : rel["trades"]) got_is += row["slice"] == "is";
  EXPECT_EQ(got_is, n_is);
  // The same strategy with a peer: a second market the rule does not read changes nothing.
  rp::ReportOptions opt;
  opt.peer = quarnet::bttest::random_walk(1500, 8, true);
  EXPECT_EQ(rp::build_report(*crossing(), *s, cfg, opt), rel);
}

TEST(BuildReport, TheMonteCarloSectionTestsTheRunsTradesWithTheRunsAskedFor) {
  const auto s = quarnet::bttest::random_walk(800, 13, true);
  const bt::BacktestRun run = bt::backtest_tier2(*crossing(), *s, bt::ExecConfig());
  ASSERT_GE(run.trades.size(), 5u);
  rp::ReportOptions opt;
  // An unusual count, so that a report ignoring the option would differ from the direct simulation
  // below. The equality also needs the simulation to give the same result for the same trades and
  // count.
  opt.mc_runs = 37;
  const Json mc = rp::build_report(*crossing(), *s, bt::ExecConfig(), opt)["montecarlo"];
  EXPECT_EQ(mc, quarnet::factory::portfolio::simulate(run.trades, {.n_sims = 37}));
  EXPECT_LE(mc["sims"].get<int64_t>(), 37);
  // Fewer than five trades: not available, with the reason.
  bt::BacktestRun poucos;
  // Four is the largest count still below the minimum. The section stays in the report, marked
  // unavailable, instead of being left out.
  poucos.trades.assign(run.trades.begin(), run.trades.begin() + 4);
  const Json sem = rp::report_of_run(poucos, *s, bt::ExecConfig())["montecarlo"];
  EXPECT_EQ(sem["available"], false);
  EXPECT_TRUE(sem.contains("reason"));
}

TEST(BuildReport, NoSettingsAndNoMonteCarloCountMeanTheDefaults) {
  const auto s = quarnet::bttest::random_walk(600, 11, true);
  rp::ReportOptions zero;
  // A count of 0 stands for "use the default", not for "run no simulations"; likewise an absent
  // config gives the same report as a default ExecConfig.
  zero.mc_runs = 0;
  EXPECT_EQ(rp::build_report(*crossing(), *s, std::nullopt, zero),
            rp::build_report(*crossing(), *s, bt::ExecConfig()));
}

// Builds a trade by hand. The exit price equals the entry price while r and pnl are given freely,
// so the three need not agree; tests here must not expect r to follow from the prices.
bt::Trade trade(int64_t a, int64_t b, int side, double entry, double r, double pnl) {
  bt::Trade t;
  t.entry_idx = a;
  t.exit_idx = b;
  t.side = side;
  t.entry_price = entry;
  t.exit_price = entry;
  t.bars = b - a;
  t.r = r;
  t.pnl_money = pnl;
  t.exit_reason = "sl";
  return t;
}

// Series the report must survive: no times, no highs, no lows, three bars, a side of 0.
TEST(ReportOfRun, ThinSeriesAndOddTrades) {
  const auto full = quarnet::bttest::random_walk(40, 3, true);
  bt::BacktestRun run;
  // Three odd shapes in one run: a winner over bars 1 to 5, a trade of side 0 that opens and
  // closes on bar 2, and a short with a result of exactly 0.
  run.trades = {trade(1, 5, 1, 100.0, 1.0, 10.0), trade(2, 2, 0, 100.0, -1.0, -10.0),
                trade(2, 3, -1, 100.0, 0.0, 0.0)};
  struct Case {
    const char* nome;
    data::Ohlcv s;
  };
  std::vector<Case> cases;
  cases.push_back({"whole", *full});
  data::Ohlcv sem_tempo = *full;
  sem_tempo.time.reset();
  cases.push_back({"no time", sem_tempo});
  data::Ohlcv sem_high = *full;
  sem_high.high.clear();
  cases.push_back({"no high", sem_high});
  data::Ohlcv sem_low = *full;
  sem_low.low.clear();
  cases.push_back({"no low", sem_low});
  cases.push_back({"three bars", full->view().slice(0, 3).to_owned()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    // Works on a copy because the three-bar case pulls the exits back to its last bar, 2: exits 5,
    // 2 and 3 all become 2. The entries, 1, 2 and 2, already fit.
    bt::BacktestRun r = run;
    if (c.s.size() <= 3)
      for (auto& t : r.trades) t.exit_idx = std::min<int64_t>(t.exit_idx, 2);
    const Json rel = rp::report_of_run(r, c.s, bt::ExecConfig());
    // The trade of side 0 is written as "short" in its row, yet the sides 0 and -1 together add
    // one to the short count, so the two sides of buy_sell sum to 2 for three trades.
    EXPECT_EQ(rel["trades"][1]["side"], "short");
    EXPECT_EQ(rel["buy_sell"]["long"]["n"], 1);
    EXPECT_EQ(rel["buy_sell"]["short"]["n"], 1);
    // Entered and left on one bar: no excursion.
    EXPECT_EQ(rel["trades"][1]["mae"], 0.0);
    EXPECT_EQ(rel["trades"][1]["mfe"], 0.0);
    const bool times = c.s.has_time();
    EXPECT_EQ(rel["trades"][0].contains("entry_time"), times);
    EXPECT_EQ(rel["monthly"].empty(), !times);
    EXPECT_EQ(rel["by_hour"].empty(), !times);
    if (c.s.high.empty() || c.s.low.empty()) {
      for (const auto& row : rel["trades"]) EXPECT_EQ(row["mae"], 0.0);
      EXPECT_EQ(rel["mae_curve"], rel["mfe_curve"]);
    }
    if (c.s.size() <= 3) {
      // Entry bar 1 is already in the last slice here, so on so short a series "is" has no trades
      // and its statistics are an empty object.
      for (const auto& row : rel["trades"]) EXPECT_EQ(row["slice"], "oos2");
      EXPECT_EQ(rel["stats_fatia"]["is"], Json::object());
    }
  }
}

TEST(ReportOfRun, ExamplesOfTheDistributionsAndTheLadder) {
  const auto s = quarnet::bttest::random_walk(60, 5, true);
  bt::BacktestRun run;
  const double rs[] = {-1.0, 0.4, 2.3};
  for (int i = 0; i < 3; ++i) run.trades.push_back(trade(i, i + 2, 1, 100.0, rs[i], 1.0));
  Json rel = rp::report_of_run(run, *s, bt::ExecConfig());
  // Bins are 0.5 wide and start at a whole R: -1.0 falls in the first, 0.4 in the one from 0.0 and
  // 2.3 in the one from 2.0. Ten edges make nine counts.
  EXPECT_EQ(rel["r_hist"]["edges"], Json::parse("[-1.0, -0.5, 0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5]"));
  EXPECT_EQ(rel["r_hist"]["counts"], Json::parse("[1, 0, 1, 0, 0, 0, 1, 0, 0]"));
  run.trades = {trade(0, 1, 1, 100.0, 1.0, 1.0), trade(1, 2, 1, 100.0, 1.0, 1.0)};
  rel = rp::report_of_run(run, *s, bt::ExecConfig());
  // Equal results still get a bin of full width, 1.0 to 1.5, holding both trades.
  EXPECT_EQ(rel["r_hist"], Json::parse(R"({"edges": [1.0, 1.5], "counts": [2]})"));
  run.trades = {trade(0, 1, 1, 100.0, 3.0, 1.0), trade(1, 2, 1, 100.0, 0.2, 1.0)};
  rel = rp::report_of_run(run, *s, bt::ExecConfig());
  EXPECT_EQ(rel["r_hist"]["counts"].back(), 1) << "a whole largest R lands in the bin starting at it";

  run.trades.clear();
  // Seven trades carry three distinct ids, in groups of 2, 3 and 2. The mean is 7 / 3 = 2.333...,
  // reported as 2.33.
  const int cestas[] = {1, 1, 2, 2, 2, 3, 3};
  for (int c : cestas) {
    run.trades.push_back(trade(c, c + 1, 1, 100.0, 0.5, 5.0));
    run.trades.back().cesta_id = c;
  }
  run.n_escada_armacoes = 3;
  rel = rp::report_of_run(run, *s, bt::ExecConfig());
  EXPECT_EQ(rel["escada"]["cestas"], 3);
  EXPECT_EQ(rel["escada"]["degraus"], 7);
  EXPECT_EQ(rel["escada"]["media"], 2.33);
  run.n_pendente_ilegal = 4;
  EXPECT_EQ(rp::report_of_run(run, *s, bt::ExecConfig())["pendente"]["pct_recusadas"], 100.0);
}

TEST(ReportOfRun, AMissingBarTimeOfATradeIsAnError) {
  auto s = *quarnet::bttest::random_walk(20, 5, true);
  (*s.time)[4] = quarnet::py::NaT;
  bt::BacktestRun run;
  // The trade leaves on bar 4, the bar whose time was just blanked. The report must throw rather
  // than write a row with an unusable time.
  run.trades = {trade(1, 4, 1, 100.0, 1.0, 1.0)};
  EXPECT_THROW(rp::report_of_run(run, s, bt::ExecConfig()), quarnet::py::ValueError);
}

}  // namespace

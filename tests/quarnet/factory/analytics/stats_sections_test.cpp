// Trade statistics: the four sections, their rounding, fallbacks and key order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quarnet/factory/analytics/stats.hpp"
#include "quarnet/py/time.hpp"

namespace an = quarnet::factory::analytics;
namespace bt = quarnet::factory::backtest;
namespace py = quarnet::py;
using py::Json;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Trades i entered on bar entries[i] and closed on bar exits[i] (bar k = k-th element of a time index).
std::vector<bt::Trade> trades_on(const std::vector<int64_t>& entries, const std::vector<int64_t>& exits) {
  // The loop runs over exits, so entries must be at least as long. A trade that opens and closes
  // on the same bar gets a bar count of 0.
  std::vector<bt::Trade> out;
  for (std::size_t i = 0; i < exits.size(); ++i) {
    bt::Trade t;
    t.entry_idx = entries[i];
    t.exit_idx = exits[i];
    t.bars = exits[i] - entries[i];
    out.push_back(t);
  }
  return out;
}
// Trade i opens and closes on bar i, which gives n trades with a bar count of 0 for tests where
// only the results matter.
std::vector<bt::Trade> n_trades(std::size_t n) {
  std::vector<int64_t> e(n), x(n);
  for (std::size_t i = 0; i < n; ++i) e[i] = x[i] = static_cast<int64_t>(i);
  return trades_on(e, x);
}

// Midnight of a civil date in nanoseconds; tests add hours to it for a time within the day.
py::TimeNs day(int y, int m, int d) { return py::days_from_civil(y, m, d) * py::kNsPerDay; }

// Keys in iteration order, so that comparing the result with a list checks the order as well as
// the names.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Rounding goes by the stored binary value: 2.675 lies just below its decimal form and gives 2.67,
// while 0.125 and 0.375 are exact ties and go to the even digit, 0.12 and 0.38. Values that are
// not finite become 0.0.
TEST(StatsRounding, RoundAndStreaks) {
  EXPECT_EQ(an::_f(kNaN), 0.0);
  EXPECT_EQ(an::_f(kInf), 0.0);
  EXPECT_EQ(an::_f(-kInf), 0.0);
  EXPECT_EQ(an::_f(2.675), 2.67);
  EXPECT_EQ(an::_f(0.125), 0.12);
  EXPECT_EQ(an::_f(0.375), 0.38);
  EXPECT_EQ(an::_f(1.2345, 3), 1.234);
  EXPECT_EQ(an::_f(1234.5678, 1), 1234.6);
  EXPECT_EQ(an::_f(3), 3.0);

  // A streak record is the longest run and the mean run length. The winning runs are {5, 3} and
  // {1}, the losing runs {-2, 0} and {-4}, so both give 2 and (2 + 1) / 2 = 1.5. A result of 0
  // belongs to the losing side.
  const std::vector<double> p{5, 3, -2, 0, 1, -4};
  EXPECT_EQ(an::_streaks(p, true), (std::pair<int64_t, double>{2, 1.5}));
  EXPECT_EQ(an::_streaks(p, false), (std::pair<int64_t, double>{2, 1.5}));
  EXPECT_EQ(an::_streaks(std::vector<double>{}, true), (std::pair<int64_t, double>{0, 0.0}));
  EXPECT_EQ(an::_streaks(std::vector<double>{0, 0, 0}, false), (std::pair<int64_t, double>{3, 3.0}));
  // NaN is not above 0, so it ends a winning run: two runs of length 1 instead of one of 2.
  EXPECT_EQ(an::_streaks(std::vector<double>{1, kNaN, 1}, true), (std::pair<int64_t, double>{1, 1.0}));
}

TEST(StatsRecord, EmptyAndKeyOrder) {
  const auto tr = n_trades(3);
  // The results decide whether there is anything to report: without them the sections stay present
  // but empty, even though three trades are passed.
  const Json empty = an::compute(tr, std::vector<double>{}, 1000.0);
  EXPECT_EQ(empty.dump(), R"({"win_loss":{},"performance":{},"drawdown":{},"advanced":{}})");

  // Here the execution settings take the place of the capital number, which exercises the other
  // way of calling compute.
  const Json s = an::compute(tr, std::vector<double>{10.0, 0.0, -5.0}, bt::ExecConfig());
  EXPECT_EQ(keys(s), (std::vector<std::string>{"win_loss", "performance", "drawdown", "advanced"}));
  EXPECT_EQ(keys(s["win_loss"]),
            (std::vector<std::string>{"wins", "losses", "win_rate", "loss_rate", "gross_win", "gross_loss", "avg_win",
                                      "avg_loss", "largest_win", "largest_loss", "max_consec_wins",
                                      "max_consec_losses", "avg_consec_wins", "avg_consec_losses", "avg_hold_win_h",
                                      "avg_hold_loss_h", "total_trades", "net"}));
  EXPECT_EQ(keys(s["performance"]),
            (std::vector<std::string>{"profit_factor", "expectancy", "reward_risk", "positive_months_pct",
                                      "recovery_factor", "sharpe", "sqn", "ahpr", "ahpr_pct", "ghpr", "ghpr_pct",
                                      "avg_daily", "avg_monthly", "months"}));
  EXPECT_EQ(keys(s["drawdown"]),
            (std::vector<std::string>{"max_dd_money", "max_dd_pct", "max_dd_money_pct", "max_dd_pct_money",
                                      "avg_dd_money", "avg_dd_pct", "stagnation_trades", "stagnation_pct",
                                      "stagnation_days", "exposure_pct", "mae_avg", "mae_worst", "mfe_avg",
                                      "mfe_best", "mfe_devolvido_pct"}));
  EXPECT_EQ(keys(s["advanced"]),
            (std::vector<std::string>{"z_score", "z_probability", "deviation", "sortino", "calmar", "ulcer",
                                      "k_ratio", "capability", "cagr_pct", "return_pct"}));
}

TEST(StatsWinLoss, ThreeTrades) {
  // The result of 0 counts as a loss, so there are two losses with a mean of -5 / 2 = -2.5 and a
  // losing streak of 2. Hold times are null because no bar length is given.
  const Json s = an::compute(n_trades(3), std::vector<double>{10.0, 0.0, -5.0}, 1000.0);
  const Json expect = {{"wins", 1},
                       {"losses", 2},
                       {"win_rate", 33.3},
                       {"loss_rate", 66.7},
                       {"gross_win", 10.0},
                       {"gross_loss", -5.0},
                       {"avg_win", 10.0},
                       {"avg_loss", -2.5},
                       {"largest_win", 10.0},
                       {"largest_loss", -5.0},
                       {"max_consec_wins", 1},
                       {"max_consec_losses", 2},
                       {"avg_consec_wins", 1.0},
                       {"avg_consec_losses", 2.0},
                       {"avg_hold_win_h", nullptr},
                       {"avg_hold_loss_h", nullptr},
                       {"total_trades", 3},
                       {"net", 5.0}};
  // Comparing the text checks the key order too, and tells the integer 1 from the double 1.0,
  // which a comparison of JSON values would treat as equal.
  EXPECT_EQ(s["win_loss"].dump(), expect.dump());
}

TEST(StatsWinLoss, WinnersOnlyCapitalAndHoldTimes) {
  // Without losing trades the loss figures are plain zeros, not null or NaN.
  const Json w = an::compute(n_trades(2), std::vector<double>{4.0, 6.0}, 0.0)["win_loss"];
  EXPECT_EQ(w["losses"], 0);
  EXPECT_EQ(w["loss_rate"], 0.0);
  EXPECT_EQ(w["gross_loss"], 0.0);
  EXPECT_EQ(w["avg_loss"], 0.0);
  EXPECT_EQ(w["largest_loss"], 0.0);
  EXPECT_EQ(w["max_consec_losses"], 0);
  EXPECT_EQ(w["avg_consec_losses"], 0.0);
  // Capital 0 counts as 1000.
  EXPECT_EQ(an::compute(n_trades(2), std::vector<double>{4.0, 6.0}, 0.0)["advanced"]["return_pct"], 1.0);
  // A missing capital takes the same fallback as 0: a net of 10 on 1000 is 1.0 percent.
  EXPECT_EQ(an::compute(n_trades(2), std::vector<double>{4.0, 6.0}, std::nullopt)["advanced"]["return_pct"], 1.0);

  an::StatsInputs in;
  in.bar_hours = 4.0;
  // The winner spans 3 bars of 4 hours, 12 hours in all. The loser leaves on its entry bar and
  // gives a measured 0.0, which differs from the null reported when no bar length is known.
  const auto held = trades_on({0, 5}, {3, 5});
  const Json h = an::compute(held, std::vector<double>{1.0, -1.0}, 1000.0, in)["win_loss"];
  EXPECT_EQ(h["avg_hold_win_h"], 12.0);
  EXPECT_EQ(h["avg_hold_loss_h"], 0.0);
  EXPECT_TRUE(w["avg_hold_loss_h"].is_null());
  // Three trades, two results: no hold times, the rest over the two results.
  const Json m = an::compute(n_trades(3), std::vector<double>{1.0, -1.0}, 1000.0, in)["win_loss"];
  // With unequal counts a result cannot be matched to its trade, so both hold times are null even
  // though bar_hours is set.
  EXPECT_TRUE(m["avg_hold_win_h"].is_null());
  EXPECT_TRUE(m["avg_hold_loss_h"].is_null());
  EXPECT_EQ(m["total_trades"], 2);
}

TEST(StatsPerformance, ThreeTradesWithoutTimes) {
  // Profit factor is 10 / 5, reward to risk 10 / 2.5 and recovery 5 / 5. The mean 1.667 over the
  // sample deviation 7.638 (divisor n - 1) gives sharpe 0.218, and times the root of 3 gives sqn
  // 0.38. The growth factors use the running balance: the returns 10/1000, 0 and -5/1010 average
  // 0.168 percent, while the cube root of 1.005 gives 0.166 percent.
  const Json p = an::compute(n_trades(3), std::vector<double>{10.0, 0.0, -5.0}, 1000.0)["performance"];
  const Json expect = {{"profit_factor", 2.0},     {"expectancy", 1.67}, {"reward_risk", 4.0},
                       {"positive_months_pct", 0.0}, {"recovery_factor", 1.0}, {"sharpe", 0.218},
                       {"sqn", 0.38},              {"ahpr", 1.0017},     {"ahpr_pct", 0.168},
                       {"ghpr", 1.0017},           {"ghpr_pct", 0.166},  {"avg_daily", 0.0},
                       {"avg_monthly", 0.0},       {"months", 0}};
  EXPECT_EQ(p.dump(), expect.dump());
  // With a single result below zero, sortino is 0.0 although the mean is positive.
  EXPECT_EQ(an::compute(n_trades(3), std::vector<double>{10.0, 0.0, -5.0}, 1000.0)["advanced"]["sortino"], 0.0);
}

TEST(StatsPerformance, MonthsDaysAndFallbacks) {
  // January totals 10 and February -5, so one month of two is positive and the monthly mean is 5 /
  // 2 = 2.5. The exits fall on three different days, hence 5 / 3 = 1.67 a day.
  const std::vector<py::TimeNs> t{day(2024, 1, 15) + 14 * py::kNsPerHour, day(2024, 1, 20), day(2024, 2, 3)};
  an::StatsInputs in;
  in.tindex = std::span<const py::TimeNs>(t);
  const Json p = an::compute(trades_on({0, 1, 2}, {0, 1, 2}), std::vector<double>{10.0, 0.0, -5.0}, 1000.0, in)
                     ["performance"];
  EXPECT_EQ(p["positive_months_pct"], 50.0);
  EXPECT_EQ(p["avg_monthly"], 2.5);
  EXPECT_EQ(p["months"], 2);
  EXPECT_EQ(p["avg_daily"], 1.67);
  // A month whose total is 0 is not positive.
  const Json z = an::compute(trades_on({0, 1}, {0, 1}), std::vector<double>{5.0, -5.0}, 1000.0, in)["performance"];
  EXPECT_EQ(z["positive_months_pct"], 0.0);
  // A bar outside the time index stops the computation.
  EXPECT_THROW(an::compute(trades_on({0}, {7}), std::vector<double>{1.0}, 1000.0, in), std::out_of_range);

  // Without a gross loss there is nothing to divide by: the profit factor takes the fixed value
  // 99.0 and reward to risk 0.0.
  const Json wins = an::compute(n_trades(2), std::vector<double>{1.0, 2.0}, 1000.0)["performance"];
  EXPECT_EQ(wins["profit_factor"], 99.0);
  EXPECT_EQ(wins["reward_risk"], 0.0);
  const Json losses = an::compute(n_trades(2), std::vector<double>{0.0, -2.0}, 1000.0)["performance"];
  EXPECT_EQ(losses["profit_factor"], 0.0);
  // One result has no sample deviation, so both ratios fall back to 0.0.
  const Json one = an::compute(n_trades(1), std::vector<double>{3.0}, 1000.0)["performance"];
  EXPECT_EQ(one["sharpe"], 0.0);
  EXPECT_EQ(one["sqn"], 0.0);
  // A fall of 0.004 reports a drawdown of 0.0 and so no recovery factor.
  const Json tiny = an::compute(n_trades(2), std::vector<double>{1.0, -0.004}, 1000.0);
  EXPECT_EQ(tiny["drawdown"]["max_dd_money"], 0.0);
  EXPECT_EQ(tiny["performance"]["recovery_factor"], 0.0);
  // Balance at or below 0 drops trades from the growth factors.
  const Json broke = an::compute(n_trades(2), std::vector<double>{-150.0, 10.0}, 100.0)["performance"];
  // The balance runs 100, -50, -40, which leaves no usable growth factor; the means then take the
  // neutral 1.0, or 0.0 as a percentage.
  EXPECT_EQ(broke["ahpr"], 1.0);
  EXPECT_EQ(broke["ahpr_pct"], 0.0);
  EXPECT_EQ(broke["ghpr"], 1.0);
  // A profit factor is not capped.
  EXPECT_EQ(an::compute(n_trades(2), std::vector<double>{150.0, -1.0}, 1000.0)["performance"]["profit_factor"],
            150.0);
}

TEST(StatsDrawdown, CurveMeasures) {
  // An empty curve still gives the full record of eight keys, the same ones that open the drawdown
  // section, with the trade count as an integer.
  const Json z = an::_drawdowns(std::vector<double>{}, 100.0);
  EXPECT_EQ(z.dump(),
            R"({"max_dd_money":0.0,"max_dd_pct":0.0,"max_dd_money_pct":0.0,"max_dd_pct_money":0.0,)"
            R"("avg_dd_money":0.0,"avg_dd_pct":0.0,"stagnation_trades":0,"stagnation_pct":0.0})");
  // The peak starts at the capital, not at the first balance, so a single balance of 95 is already
  // a fall of 5 from 100.
  EXPECT_EQ(an::_drawdowns(std::vector<double>{95.0}, 100.0),
            (Json{{"max_dd_money", 5.0},
                  {"max_dd_pct", 5.0},
                  {"max_dd_money_pct", 5.0},
                  {"max_dd_pct_money", 5.0},
                  {"avg_dd_money", 5.0},
                  {"avg_dd_pct", 5.0},
                  {"stagnation_trades", 1},
                  {"stagnation_pct", 100.0}}));
  EXPECT_EQ(an::_drawdowns(std::vector<double>{110.0}, 100.0)["max_dd_money"], 0.0);
  // The deepest fall in money and the deepest in percent are separate points: 15 from the peak 200
  // is 7.5 percent, 10 from the peak 100 is 10 percent. Each cross value belongs to its own point.
  // The mean fall is (10 + 15) / 2 = 12.5, and its percentage is taken on the capital of 100, not
  // on the peaks.
  EXPECT_EQ(an::_drawdowns(std::vector<double>{90.0, 200.0, 185.0}, 100.0),
            (Json{{"max_dd_money", 15.0},
                  {"max_dd_pct", 10.0},
                  {"max_dd_money_pct", 7.5},
                  {"max_dd_pct_money", 10.0},
                  {"avg_dd_money", 12.5},
                  {"avg_dd_pct", 12.5},
                  {"stagnation_trades", 1},
                  {"stagnation_pct", 33.33}}));
  // Returning exactly to the peak closes the episode, so the depths 10 and 5 average 7.5. Were it
  // left open, there would be one episode of depth 10.
  const Json back = an::_drawdowns(std::vector<double>{90.0, 100.0, 95.0}, 100.0);
  EXPECT_EQ(back["avg_dd_money"], 7.5);
  EXPECT_EQ(back["stagnation_trades"], 1);
  // A fall of at most 1e-12 is not under water and closes an open episode.
  const Json eps = an::_drawdowns(std::vector<double>{90.0, 100.0 - 1e-13, 95.0}, 100.0);
  EXPECT_EQ(eps["avg_dd_money"], 7.5);
  // Equal deepest falls: the first one gives the cross value.
  EXPECT_EQ(an::_drawdowns(std::vector<double>{90.0, 200.0, 190.0}, 100.0)["max_dd_money_pct"], 10.0);
  // Negative capital that never turns positive: no percentages.
  const Json neg = an::_drawdowns(std::vector<double>{-60.0, -80.0}, -50.0);
  // The peak stays at -50, and a percentage of a peak that is not positive has no meaning; the
  // money figures are still measured.
  EXPECT_EQ(neg["max_dd_pct"], 0.0);
  EXPECT_EQ(neg["max_dd_money_pct"], 0.0);
  EXPECT_EQ(neg["avg_dd_pct"], 0.0);
  EXPECT_EQ(neg["max_dd_pct_money"], neg["max_dd_money"]);
}

TEST(StatsDrawdown, StagnationDaysExposureAndExcursions) {
  // Bars are days 0..40; trade k enters on bar entries[k] and exits on bar exits[k].
  std::vector<py::TimeNs> t;
  for (int d = 0; d <= 40; ++d) t.push_back(d * py::kNsPerDay);
  an::StatsInputs in;
  in.tindex = std::span<const py::TimeNs>(t);
  // The balances are 105, 102, 103 and 113. The peak of day 2 is last missed by the exit on day
  // 25, which gives 23 days; the recovery on day 40 does not extend the count.
  const Json s = an::compute(trades_on({0, 3, 11, 26}, {2, 10, 25, 40}), std::vector<double>{5.0, -3.0, 1.0, 10.0},
                             100.0, in)["drawdown"];
  EXPECT_EQ(s["stagnation_days"], 23);
  // A balance exactly back at the peak (day 12) restarts the count: the exit on day 20 below it
  // is 8 days from day 12, not 18 from day 2.
  const Json eq = an::compute(trades_on({0, 3, 11, 13}, {2, 10, 12, 20}), std::vector<double>{5.0, -5.0, 5.0, -1.0},
                              100.0, in)["drawdown"];
  EXPECT_EQ(eq["stagnation_days"], 8);
  // A loss on the first trade is counted from day 0, so the exit on day 5 gives 5 days before any
  // new peak exists.
  const Json f = an::compute(trades_on({0, 6}, {5, 8}), std::vector<double>{-5.0, 20.0}, 100.0, in)["drawdown"];
  EXPECT_EQ(f["stagnation_days"], 5);
  // A lone trade reports 0 days, even though it closes below the capital on day 5.
  EXPECT_EQ(an::compute(trades_on({0}, {5}), std::vector<double>{-5.0}, 100.0, in)["drawdown"]["stagnation_days"], 0);
  // The same trades without a time index have no days to count and report 0, not null.
  EXPECT_EQ(an::compute(trades_on({0, 6}, {5, 8}), std::vector<double>{-5.0, 20.0}, 100.0)["drawdown"]
                ["stagnation_days"],
            0);

  an::StatsInputs bars;
  // Entry and exit bars both count: 1 bar for the first trade and 10 for bars 20 to 29, so 11 of
  // 100. The bar count stored in the trade would give 0 and 9 instead.
  bars.n_bars = 100;
  EXPECT_EQ(an::compute(trades_on({10, 20}, {10, 29}), std::vector<double>{1.0, 1.0}, 100.0, bars)["drawdown"]
                ["exposure_pct"],
            11.0);
  EXPECT_TRUE(an::compute(trades_on({10}, {10}), std::vector<double>{1.0}, 100.0)["drawdown"]["exposure_pct"]
                  .is_null());

  // Adverse excursions are negative, so the worst one is the minimum, while the best favourable
  // one is the maximum.
  const std::vector<double> mae{-1.0, -3.0}, mfe{150.0, 50.0};
  an::StatsInputs ex;
  ex.mae = std::span<const double>(mae);
  ex.mfe = std::span<const double>(mfe);
  const Json d50 = an::compute(n_trades(2), std::vector<double>{40.0, 10.0}, 1000.0, ex)["drawdown"];
  EXPECT_EQ(d50["mae_avg"], -2.0);
  EXPECT_EQ(d50["mae_worst"], -3.0);
  EXPECT_EQ(d50["mfe_avg"], 100.0);
  EXPECT_EQ(d50["mfe_best"], 150.0);
  // The share given back is computed on totals: (200 - 50) / 200 = 75 percent. Averaging the two
  // trades' own shares would give about 76.7.
  EXPECT_EQ(d50["mfe_devolvido_pct"], 75.0);
  // A losing trade gives back more than its best excursion: the net is -20, so (200 + 20) / 200 =
  // 110 percent. The share is not capped at 100.
  EXPECT_EQ(an::compute(n_trades(2), std::vector<double>{-30.0, 10.0}, 1000.0, ex)["drawdown"]["mfe_devolvido_pct"],
            110.0);
  const Json none = an::compute(n_trades(2), std::vector<double>{-30.0, 10.0}, 1000.0)["drawdown"];
  // Without excursion series these five keys hold 0.0, unlike exposure_pct, which is null when its
  // input is absent.
  for (const char* k : {"mae_avg", "mae_worst", "mfe_avg", "mfe_best", "mfe_devolvido_pct"}) EXPECT_EQ(none[k], 0.0);
}

// The z score compares the number of win and loss runs with the number expected by chance. For two
// wins and two losses the expected count is 3 and the deviation 0.816, so 4 runs give 1.22 and 2
// runs give -1.22. The probability is two-sided and ignores the sign. A deviation of 0, as for one
// win and one loss, or results on one side only give 0.0 for both.
TEST(StatsAdvanced, RunsTestUlcerKRatio) {
  struct Runs {
    std::vector<double> pnl;
    double z, zprob;
  };
  for (const auto& c : std::vector<Runs>{{{1, -1, 1, -1}, 1.22, 77.9},
                                         {{1, 1, -1, -1}, -1.22, 77.9},
                                         {{5, 0, -3}, -0.71, 52.0},
                                         {{1, -1}, 0.0, 0.0},
                                         {{1, 2, 3}, 0.0, 0.0},
                                         {{-1, 0, -3}, 0.0, 0.0}}) {
    const Json a = an::compute(n_trades(c.pnl.size()), c.pnl, 1000.0)["advanced"];
    EXPECT_EQ(a["z_score"], c.z) << c.pnl.size();
    EXPECT_EQ(a["z_probability"], c.zprob) << c.pnl.size();
  }
  // Falls of 10 and 0 percent after the two trades: the root of (100 + 0) / 2 is 7.07.
  EXPECT_EQ(an::compute(n_trades(2), std::vector<double>{-10.0, 10.0}, 100.0)["advanced"]["ulcer"], 7.07);
  // Slope of a line fitted through the cumulative results, divided by its standard error: the
  // curve 10, 5, 15, 10, 20 has slope 2.5 and error 1.5, hence 1.67.
  const Json k = an::compute(n_trades(5), std::vector<double>{10, -5, 10, -5, 10}, 100.0)["advanced"];
  EXPECT_EQ(k["k_ratio"], 1.67);
  // Two points fit a line exactly and leave no degrees of freedom for the error, so the ratio is
  // 0.0.
  EXPECT_EQ(an::compute(n_trades(2), std::vector<double>{10, -5}, 100.0)["advanced"]["k_ratio"], 0.0);
  // Equal results make a perfectly straight curve: the spread and the slope's error are both 0,
  // and the ratios built on them give 0.0 instead of infinity.
  const Json flat = an::compute(n_trades(4), std::vector<double>{2.5, 2.5, 2.5, 2.5}, 100.0)["advanced"];
  EXPECT_EQ(flat["k_ratio"], 0.0);
  EXPECT_EQ(flat["deviation"], 0.0);
  EXPECT_EQ(flat["capability"], 0.0);
  EXPECT_EQ(flat["ulcer"], 0.0);
}

TEST(StatsAdvanced, GrowthAndCalmar) {
  // A time index of two bars, the second the given number of days and one hour after the first.
  // Callers keep the vector in a named variable, because the span in the inputs only points into
  // it.
  auto span_of = [](int days) { return std::vector<py::TimeNs>{0, days * py::kNsPerDay + py::kNsPerHour}; };
  const auto four_years = span_of(1461);
  an::StatsInputs in;
  in.tindex = std::span<const py::TimeNs>(four_years);
  // Capital 100: -5 (a 5 % fall) then +51.41, final balance 146.41.
  const Json a = an::compute(trades_on({0, 0}, {1, 1}), std::vector<double>{-5.0, 51.41}, 100.0, in)["advanced"];
  // 1461 days are four years of 365.25 days, and 1.4641 is 1.1 to the fourth power, hence 10
  // percent a year. Calmar divides that by the 5 percent fall: 2.0.
  EXPECT_EQ(a["cagr_pct"], 10.0);
  EXPECT_EQ(a["return_pct"], 46.4);
  EXPECT_EQ(a["calmar"], 2.0);

  // Brackets the shortest period that is annualised: an index of 36 days and an hour gives 0.0 for
  // both figures, one of 37 days and an hour gives values.
  for (int days : {36, 37}) {
    const auto t = span_of(days);
    an::StatsInputs s;
    s.tindex = std::span<const py::TimeNs>(t);
    const Json g = an::compute(trades_on({0, 0}, {1, 1}), std::vector<double>{-5.0, 51.41}, 100.0, s)["advanced"];
    EXPECT_EQ(g["cagr_pct"] != 0.0, days == 37) << days;
    EXPECT_EQ(g["calmar"] != 0.0, days == 37) << days;
  }
  // Without a time index there is no period to annualise over, but the total return needs no dates
  // and stays at 46.4.
  const Json none = an::compute(trades_on({0, 0}, {1, 1}), std::vector<double>{-5.0, 51.41}, 100.0)["advanced"];
  EXPECT_EQ(none["cagr_pct"], 0.0);
  EXPECT_EQ(none["calmar"], 0.0);
  EXPECT_EQ(none["return_pct"], 46.4);
  // A final balance of 0 has no meaningful yearly growth rate, so the result is 0.0 even with a
  // long enough index.
  const Json bust = an::compute(trades_on({0}, {1}), std::vector<double>{-100.0}, 100.0, in)["advanced"];
  EXPECT_EQ(bust["cagr_pct"], 0.0);
}

}  // namespace

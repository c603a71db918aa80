/*
 * Checks the money and trade-quality figures computed from a backtest run, by hand-worked examples
 * and against a stored reference of NumPy results. Small builders turn profit lists or reference
 * records into runs, which go through money_metrics or extra_metrics with whatever bar times or
 * closes the test supplies. Comparisons are exact after rounding, so the order of floating-point
 * operations matters as much as the formula. Other tests pin which keys disappear when the data
 * cannot support them.
 */
#include "quarnet/factory/medidas/dinheiro.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/time.hpp"
#include "support/testing.hpp"

namespace md = quarnet::factory::medidas;
namespace bt = quarnet::factory::backtest;
namespace py = quarnet::py;
using py::Json;

namespace {

bt::Trade trade(double pnl, double r = 0.0) {
  bt::Trade t;
  t.pnl_money = pnl;
  t.r = r;
  return t;
}

// Gives each trade an r of its money divided by 50, so a profit of 100 carries 2.0. Bar positions
// keep their defaults.
bt::BacktestRun run_of(std::initializer_list<double> pnl) {
  bt::BacktestRun run;
  for (double p : pnl) run.trades.push_back(trade(p, p / 50.0));
  return run;
}

// Parsed once, on first use, and kept for the whole program, so the references handed out stay
// valid. Its "cases" feed two tests and its "slopes" a third.
const Json& reference() {
  static const Json j =
      Json::parse(quarnet::testing::read_text(quarnet::testing::fixture("medidas/medidas_reference.json")));
  return j;
}

bt::BacktestRun run_from(const Json& c) {
  bt::BacktestRun run;
  for (const auto& t : c["trades"]) {
    bt::Trade x;
    x.pnl_money = t["pnl_money"];
    x.r = t["r"];
    x.bars = t["bars"];
    x.side = t["side"];
    x.mae_r = t["mae_r"];
    x.mfe_r = t["mfe_r"];
    x.risk_price = t["risk_price"];
    x.lot = t["lot"];
    // The record's bar positions are not read; each trade gets the same exit bar instead.
    x.exit_idx = 1;
    run.trades.push_back(x);
  }
  return run;
}

// The money keys of a record without the fourteen report keys.
Json money_part(const Json& m) {
  Json out = Json::object();
  for (const auto& [k, v] : m.items()) {
    // Relies on the record keeping insertion order, with sortino as the first report key. A money
    // key written after it would be cut off and go uncompared.
    if (k == "sortino") break;
    out[k] = v;
  }
  return out;
}

}  // namespace

TEST(MoneyMetrics, WorkedExample) {
  const auto run = run_of({100.0, -50.0});
  const std::vector<py::TimeNs> t = {*py::parse_iso("2021-01-01"), *py::parse_iso("2021-07-01"),
                                     *py::parse_iso("2022-01-01")};
  const auto m = md::money_metrics(run, 1000.0, md::Barras::so_tempo(t));
  // The equity runs 1000, 1100, 1050, with the start as a point of its own. The drawdown is 50 /
  // 1100 = 4.55 %, and the ulcer sqrt((0 + 0 + 4.545^2) / 3) = 2.624. The angle is atan(0.05) =
  // 2.86 degrees, as the slope is taken over a span of 1, not per trade. upi divides the unrounded
  // values, 5.0035 / 2.6243 = 1.907; the rounded ones would give 1.906.
  const Json expected = Json::parse(R"({"upi": 1.907, "equity_angle": 2.86, "net_money": 50.0,
      "final_equity": 1050.0, "return_pct": 5.0, "max_dd_pct": 4.55, "max_dd_money": 50.0, "retdd_money": 1.0,
      "expectancy_money": 25.0, "pf": 2.0, "pf_em_dolar": 1, "ulcer": 2.624, "cagr": 5.0})");
  EXPECT_EQ(money_part(m), expected);
  // The report metrics follow, in their order; a series of times only has no close, so no exposure.
  ASSERT_TRUE(m.contains("stagnation_days"));
  EXPECT_TRUE(m["exposure_pct"].is_null());
  EXPECT_EQ(m["mae_avg"], 0.0);
}

TEST(MoneyMetrics, MatchesNumpyOnRandomRuns) {
  for (const auto& c : reference()["cases"]) {
    const auto run = run_from(c);
    std::vector<py::TimeNs> t;
    if (!c["times"].is_null()) {
      for (const auto& s : c["times"]) t.push_back(*py::parse_iso(s.get<std::string>()));
    }
    SCOPED_TRACE(c["times"].dump() + " n=" + std::to_string(run.trades.size()));
    // Cases without times get an empty series, so the reference also covers the record computed
    // with no dates at all.
    const auto barras = c["times"].is_null() ? md::Barras{} : md::Barras::so_tempo(t);
    EXPECT_EQ(money_part(md::money_metrics(run, c["capital"], barras)), c["money"]);
  }
}

TEST(MoneyMetrics, EdgeRecords) {
  // No trades or no capital gives an empty object, not a record of zeros; callers must expect the
  // keys to be absent.
  EXPECT_EQ(md::money_metrics(bt::BacktestRun{}, 1000.0, {}), Json::object());
  EXPECT_EQ(md::money_metrics(run_of({10.0}), 0.0, {}), Json::object());

  const auto one = md::money_metrics(run_of({10.0}), 1000.0, {});
  EXPECT_FALSE(one.contains("equity_angle"));
  EXPECT_FALSE(one.contains("upi"));  // no drawdown, so no ulcer
  // Gains without a loss are written as 99, since the ratio would divide by zero. The in-sample
  // check in isoos_accept reports infinity for the same situation.
  EXPECT_EQ(one["pf"], 99.0);

  const auto winners = md::money_metrics(run_of({10.0, 5.0, 1.0}), 1000.0, {});
  // With three winners the drawdown keys are present and zero; retdd_money is zero too, not a
  // division by a zero drawdown.
  for (const char* k : {"max_dd_pct", "max_dd_money", "ulcer", "retdd_money"}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(winners[k], 0.0);
  }
  const auto zeros = md::money_metrics(run_of({0.0, 0.0}), 1000.0, {});
  // With neither gains nor losses the ratio is 0, not the 99 of a run that only wins.
  EXPECT_EQ(zeros["pf"], 0.0);
  EXPECT_EQ(zeros["net_money"], 0.0);

  // Below zero: the drawdown passes 100 % of the (positive) peak, and no growth rate.
  const std::vector<py::TimeNs> t = {*py::parse_iso("2020-01-01"), *py::parse_iso("2021-01-01")};
  // The equity goes 1000, 200, -200: a fall of 1200 from the peak of 1000 is 120 %. A negative
  // final equity has no real fractional power, so the growth rate, and upi with it, is set to 0.
  const auto broke = md::money_metrics(run_of({-800.0, -400.0}), 1000.0, md::Barras::so_tempo(t));
  EXPECT_EQ(broke["max_dd_pct"], 120.0);
  EXPECT_EQ(broke["cagr"], 0.0);
  EXPECT_EQ(broke["upi"], 0.0);
}

TEST(MoneyMetrics, GrowthRateNeedsMoreThanEighteenWholeDays) {
  struct Case {
    const char *de, *ate;
    bool grows;
  };
  // Partial days are dropped before the comparison: 19 January 23:59 is 18 whole days after the
  // start and gives no rate, while 20 January is 19 and does.
  const Case cases[] = {{"2021-01-01", "2021-01-19 23:59", false},
                        {"2021-01-01", "2021-01-20", true},
                        {"2021-01-01 00:00", "2021-12-31 23:59", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ate);
    const std::vector<py::TimeNs> t = {*py::parse_iso(c.de), *py::parse_iso(c.ate)};
    const auto m = md::money_metrics(run_of({100.0, -10.0}), 1000.0, md::Barras::so_tempo(t));
    EXPECT_EQ(m["cagr"].get<double>() != 0.0, c.grows);
  }
  // 364 whole days: (1.09)^(365.25/364) - 1.
  const std::vector<py::TimeNs> t = {*py::parse_iso("2021-01-01 00:00"), *py::parse_iso("2021-12-31 23:59")};
  // The final equity is 1000 + 100 - 10 = 1090. Using 364 days gives 9.03, while the full 364 days
  // 23:59 would give 9.01, so the test tells truncated days from elapsed time.
  const auto m = md::money_metrics(run_of({100.0, -10.0}), 1000.0, md::Barras::so_tempo(t));
  EXPECT_EQ(m["cagr"], py::round((std::pow(1.09, 365.25 / 364.0) - 1.0) * 100.0, 2));
}

TEST(MoneyMetrics, ReportMetricsAreLeftOutWhenATradeLiesOutsideTheSeries) {
  auto run = run_of({10.0, -5.0});
  // Bars 5 and 9 do not exist in a series of three. One such trade removes the report metrics of
  // the whole run, while cagr stays because it needs just the equity and the series' dates.
  run.trades[1].entry_idx = 5;
  run.trades[1].exit_idx = 9;
  const std::vector<py::TimeNs> t = {*py::parse_iso("2021-01-01"), *py::parse_iso("2021-01-02"),
                                     *py::parse_iso("2021-01-03")};
  const auto m = md::money_metrics(run, 1000.0, md::Barras::so_tempo(t));
  EXPECT_TRUE(m.contains("cagr"));
  EXPECT_FALSE(m.contains("sortino"));
}

TEST(EquitySlope, MatchesNumpyPolyfitAfterRounding) {
  int mismatches = 0;
  for (const auto& s : reference()["slopes"]) {
    // Each entry holds the capital, the expected angle in degrees and the trade results in
    // hundredths.
    const double cap = s[0];
    std::vector<double> y{cap};
    double soma = 0.0;
    for (const auto& c : s[2]) {
      // The results are summed on their own and the capital added to each partial sum. Adding them
      // straight to the capital could change the last bits and so, now and then, the rounded
      // angle.
      soma += c.get<double>() / 100.0;
      y.push_back(cap + soma);
    }
    for (auto& v : y) v /= cap;
    const double angle = py::round(std::atan(py::inclinacao(y)) / (3.141592653589793 / 180.0), 2);
    if (angle != s[1].get<double>()) {
      ++mismatches;
      // Reports the mismatch and carries on, so one run lists each differing curve with its size;
      // the total is checked after the loop.
      ADD_FAILURE() << "capital " << cap << " points " << y.size() << ": " << angle << " vs " << s[1];
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ExtraMetrics, MatchesNumpyOnRandomRuns) {
  for (const auto& c : reference()["cases"]) {
    SCOPED_TRACE("n=" + std::to_string(c["trades"].size()));
    const auto run = run_from(c);
    const bt::ExecConfig cfg = bt::ExecConfig().with([&](auto& f) {
      f.point_value = c["point_value"];
      f.lot_size = c["lot_size"];
    });
    std::vector<double> cl = c["closes"];
    // Closes alone are enough here: no bar times are set, unlike in the money tests.
    md::Barras b;
    b.close = cl;
    EXPECT_EQ(md::extra_metrics(run, cfg, b), c["extra"]);
  }
}

TEST(ExtraMetrics, FragileWinnersAndRCurve) {
  bt::BacktestRun run;
  auto w = trade(30.0, 1.0);
  w.mae_r = 0.9;
  w.risk_price = 2.0;
  w.lot = 0.1;
  auto l = trade(-20.0, -0.5);
  auto l2 = trade(-20.0, -0.5);
  auto w2 = trade(40.0, 2.0);
  w2.mae_r = 0.79;
  run.trades = {w, l, l2, w2};
  const bt::ExecConfig cfg = bt::ExecConfig().with([](auto& f) { f.point_value = 100.0; });
  // The share is taken over winners, not trades: one of the two winners scrapes, hence 50 %. Both
  // losers stay out of the count.
  const auto m = md::extra_metrics(run, cfg, {});
  EXPECT_EQ(m["ganhadores_raspando"], 1);  // 0.79 does not scrape
  EXPECT_EQ(m["ganhadores_raspando_pct"], 50.0);
  // 30 - 20 - 20 + 40 = 30, minus the fragile winner's 30 + 2.0 * 100 * 0.1 = 50.
  EXPECT_EQ(m["net_se_raspados_perdessem"], -20.0);
  // R 1, -0.5, -0.5, 2: eq 0, 1, 0.5, 0, 2.
  EXPECT_EQ(m["net_r"], 2.0);
  EXPECT_EQ(m["expectancy_r"], 0.5);
  EXPECT_EQ(m["max_dd_r"], 1.0);
  EXPECT_EQ(m["retdd_r"], 2.0);
  EXPECT_FALSE(m.contains("buy_hold_net"));

  // A run without trades: the sparklines only, and buy and hold when there are closes.
  std::vector<double> cl = {1.10000, 1.10250, 1.10500};
  md::Barras b;
  b.close = cl;
  const bt::ExecConfig fx = bt::ExecConfig().with([](auto& f) {
    f.point_value = 100000.0;
    f.lot_size = 0.01;
  });
  // Buy and hold is the last close minus the first, times point value and lot size: 0.005 * 100000
  // * 0.01 = 5.0. The lot comes from the configuration, as there is no trade to take it from.
  EXPECT_EQ(md::extra_metrics(bt::BacktestRun{}, fx, b),
            Json::parse(R"({"buy_hold_net": 5.0, "eq_spark": [], "eq_spark_money": []})"));
}

TEST(EqSpark, ThinsTheCurveToFortyPoints) {
  // A non-empty curve starts with an added zero, so n values make n + 1 points; an empty one stays
  // empty. Values are rounded to four decimals.
  EXPECT_EQ(md::eq_spark(std::vector<double>{}), Json::array());
  EXPECT_EQ(md::eq_spark(std::vector<double>{1.5}), Json::parse("[0.0, 1.5]"));
  EXPECT_EQ(md::eq_spark(std::vector<double>{0.123456}), Json::parse("[0.0, 0.1235]"));
  struct Case {
    std::size_t values;
    std::vector<int> first;  // the first positions kept
    int second_last, last;
  };
  // Position k of the 40 kept is k * values / 39, cut down to a whole number. For 100 values the
  // step is 2.56, giving 0, 2, 5, 7, 10 and, at k = 38, 97. With 40 values there are 41 points and
  // just point 39 is dropped. The last point is kept in each case, so the curve ends on the final
  // result.
  const Case cases[] = {{39, {0, 1, 2}, 38, 39}, {40, {0, 1, 2}, 38, 40}, {100, {0, 2, 5, 7, 10}, 97, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    const std::vector<double> ones(c.values, 1.0);  // the curve's point i is i
    const auto s = md::eq_spark(ones);
    ASSERT_EQ(s.size(), std::min<std::size_t>(c.values + 1, 40));
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(s[i], c.first[i]);
    EXPECT_EQ(s[s.size() - 2], c.second_last);
    EXPECT_EQ(s.back(), c.last);
  }
}

/*
 * Checks the edge budget, which sets the mean true range of a price series against its trading
 * cost, on small series whose results can be worked out by hand. Two builders make the input: one
 * takes explicit prices without times, the other makes hourly bars with times for the grouping
 * tests. The tests go from the whole-series budget, with its fallbacks and rounding, to the rows
 * by hour and by year with their minimum bar counts, and end with the exact JSON of a row.
 */
#include "quarnet/factory/data/edge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarnet/py/time.hpp"

namespace quarnet::factory::data {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Leaves time and spread unset, so the budget falls back to the spread argument. Open and volume
// are filled after the moves because they are taken from the stored closes.
Ohlcv bars(std::vector<double> h, std::vector<double> l, std::vector<double> c) {
  Ohlcv s;
  s.high = std::move(h);
  s.low = std::move(l);
  s.close = std::move(c);
  s.open = s.close;
  s.volume.assign(s.close.size(), 1.0);
  return s;
}

// n flat-ish hourly bars from 2024-01-01 00:00 with high - low = 1.
Ohlcv hourly(std::size_t n) {
  Ohlcv s;
  // The optional time column has to exist before the loop, or a later append, pushes into it.
  s.time.emplace();
  for (std::size_t i = 0; i < n; ++i) {
    const double c = 100.0 + static_cast<double>(i % 7);
    s.open.push_back(c);
    s.high.push_back(c + 0.5);
    s.low.push_back(c - 0.5);
    s.close.push_back(c);
    s.volume.push_back(1.0);
    s.time->push_back(py::ns_from_civil({2024, 1, 1}) + static_cast<int64_t>(i) * py::kNsPerHour);
  }
  return s;
}

TEST(EdgeBudget, EmptySeries) {
  const auto r = edge_budget(Ohlcv{});
  EXPECT_EQ(r.atr, 0.0);
  EXPECT_EQ(r.spread_points, 0.0);
  // With no spread, the cost is the default slippage in points times the default tick size.
  EXPECT_EQ(r.cost_price, 0.03);
  EXPECT_FALSE(r.ratio);
  EXPECT_FALSE(r.breakeven_pct);
  EXPECT_EQ(r.bars, 0);
  EXPECT_EQ(r.spread_cobertura_pct, 0.0);
  EXPECT_EQ(r.to_json().dump(),
            R"({"atr":0.0,"spread_points":0.0,"cost_price":0.03,"ratio":null,"breakeven_pct":null,"bars":0,"spread_bars":0,"spread_cobertura_pct":0.0})");
  EXPECT_TRUE(edge_budget_by_hour(Ohlcv{}).empty());
  EXPECT_TRUE(edge_budget_by_year(Ohlcv{}).empty());
  for (auto c : hour_bar_counts(Ohlcv{})) EXPECT_EQ(c, 0);
}

TEST(EdgeBudget, TrueRangeWithGapsAndMissingCloses) {
  auto s = bars({10, 12, 11.5}, {8, 10.5, 10}, {9, 11, 10.5});
  // The ranges are 2, 3 (high 12 less previous close 9) and 1.5, so the mean is 6.5 / 3.
  EXPECT_EQ(edge_budget(s).atr, 2.1667);
  s.close[1] = kNaN;  // the third bar loses its previous close; the second keeps its range
  const auto r = edge_budget(s);
  // The third bar leaves the mean, (2 + 3) / 2, but still counts in bars.
  EXPECT_EQ(r.atr, 2.5);
  EXPECT_EQ(r.bars, 3);
}

TEST(EdgeBudget, FallbackSpreadAndRatios) {
  const auto r = edge_budget(bars({2.0}, {0.5}, {1.0}), {.tick_size = 0.01, .slippage_points = 3.0, .spread_points = 35});
  EXPECT_EQ(r.atr, 1.5);
  EXPECT_EQ(r.spread_points, 35.0);
  // Cost is (35 + 3) * 0.01 = 0.38; the ratio is 1.5 / 0.38 and the breakeven its inverse as a
  // percentage.
  EXPECT_EQ(r.cost_price, 0.38);
  EXPECT_EQ(*r.ratio, 3.947368);
  EXPECT_EQ(*r.breakeven_pct, 25.333333);
  EXPECT_EQ(r.spread_bars, 0);
}

TEST(EdgeBudget, SeriesSpread) {
  auto s = bars(std::vector<double>(7, 2.0), std::vector<double>(7, 1.0), std::vector<double>(7, 1.5));
  s.spread = std::vector<double>{0, 12, kNaN, 10, -1, 0, 14};
  auto r = edge_budget(s, {.spread_points = 99});
  // Only the positive values 12, 10 and 14 count, so the fallback of 99 is ignored and coverage is
  // 3 of 7 bars.
  EXPECT_EQ(r.spread_points, 12.0);
  EXPECT_EQ(r.spread_bars, 3);
  EXPECT_EQ(r.spread_cobertura_pct, 42.8571);
  s.spread = std::vector<double>(7, 0.0);
  r = edge_budget(s, {.spread_points = 5});
  // Without a positive spread in the series the argument is used, and coverage stays at zero.
  EXPECT_EQ(r.spread_points, 5.0);
  EXPECT_EQ(r.spread_bars, 0);
  EXPECT_EQ(r.spread_cobertura_pct, 0.0);
  s.spread = std::vector<double>{2.675, 0, 0, 0, 0, 0, 0};
  r = edge_budget(s, {.tick_size = 1.0, .slippage_points = 0.0});
  // The double nearest 2.675 lies just below it, so two decimals give 2.67 and not 2.68.
  EXPECT_EQ(r.spread_points, 2.67);
  EXPECT_EQ(r.cost_price, 2.675);  // the cost uses the unrounded spread
}

TEST(EdgeBudget, FlatBarsAndOddTickSizes) {
  auto flat = bars({5, 5, 5}, {5, 5, 5}, {5, 5, 5});
  auto r = edge_budget(flat);
  EXPECT_EQ(r.atr, 0.0);
  // A zero range still gives a ratio, 0 over the cost, while the breakeven would divide by zero
  // and is left empty.
  EXPECT_EQ(*r.ratio, 0.0);
  EXPECT_FALSE(r.breakeven_pct);

  auto s = bars({1.00001234}, {1.0}, {1.0});
  r = edge_budget(s, {.tick_size = 0.0});
  EXPECT_EQ(r.atr, 0.0000123);  // d = 5: seven decimals
  EXPECT_EQ(r.cost_price, 0.0);
  // A zero cost turns this round: the ratio has no divisor and the breakeven is 0.
  EXPECT_FALSE(r.ratio);
  EXPECT_EQ(*r.breakeven_pct, 0.0);
  r = edge_budget(s, {.tick_size = 0.00001});
  EXPECT_EQ(r.atr, 0.0000123);
  r = edge_budget(bars({1.123456}, {1.0}, {1.0}), {.tick_size = 1.0});
  // A tick size of 1.0 still keeps four decimals of the range.
  EXPECT_EQ(r.atr, 0.1235);
  EXPECT_EQ(edge_budget(s, {.tick_size = kNaN}).ratio, std::nullopt);
}

TEST(EdgeBudget, ByHourThresholdAndShape) {
  // 30 days of hourly bars, plus hour 5 removed on one day: hour 5 has 29 bars.
  auto s = hourly(30 * 24);
  // A bar without a time belongs to no hour, so the total below is 719.
  s.time->at(5) = py::NaT;
  const auto counts = hour_bar_counts(s);
  EXPECT_EQ(counts[5], 29);
  EXPECT_EQ(counts[6], 30);
  int64_t total = 0;
  for (auto c : counts) total += c;
  EXPECT_EQ(total, 30 * 24 - 1);
  const auto rows = edge_budget_by_hour(s);
  // An hour needs 30 bars for a row. Hour 5 is dropped, so from there on a row's index is no
  // longer its hour.
  ASSERT_EQ(rows.size(), 23u);
  EXPECT_EQ(*rows[4].hour, 4);
  EXPECT_EQ(*rows[5].hour, 6);
  EXPECT_EQ(rows[5].bars, 30);
  const auto j = rows[0].to_json();
  EXPECT_EQ(j.size(), 9u);
  EXPECT_EQ(std::prev(j.end()).key(), "hour");
  // The counts keep all 24 hours, including the one without a row.
  EXPECT_EQ(hour_bar_counts_json(s).size(), 24u);
}

TEST(EdgeBudget, ByHourUsesPreviousSelectedClose) {
  // Hourly bars: within hour 10 the previous close is the 10:00 close of the previous day.
  auto s = hourly(40 * 24);
  for (std::size_t i = 0; i < s.size(); ++i) s.close[i] = (i % 24 == 10) ? 100.0 + static_cast<double>(i / 24) * 10 : 100.0;
  // With high equal to low, only the gap from the previous close adds range.
  for (std::size_t i = 0; i < s.size(); ++i) s.high[i] = s.low[i] = s.close[i];
  const auto rows = edge_budget_by_hour(s, {.tick_size = 1.0});
  const auto& h10 = rows[10];
  ASSERT_EQ(*h10.hour, 10);
  // 40 bars: the first is its own previous close (range 0), each later one moves 10 from the day before.
  EXPECT_EQ(h10.atr, 9.75);
}

TEST(EdgeBudget, ByYearThreshold) {
  // Zero bars still give a series with a time column, which the lambda appends to.
  Ohlcv s = hourly(0);
  auto add = [&](int y, int n) {
    for (int i = 0; i < n; ++i) {
      s.open.push_back(1);
      s.high.push_back(2);
      s.low.push_back(1);
      s.close.push_back(1.5);
      s.volume.push_back(1);
      s.time->push_back(py::ns_from_civil({y, 3, 1}) + i * py::kNsPerHour);
    }
  };
  add(2021, 199);
  add(2022, 200);
  add(2023, 250);
  const auto rows = edge_budget_by_year(s);
  // 199 bars fall one short of a year row and 200 are enough.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*rows[0].year, 2022);
  EXPECT_EQ(rows[0].bars, 200);
  EXPECT_EQ(*rows[1].year, 2023);
  EXPECT_EQ(std::prev(rows[1].to_json().end()).key(), "year");
}

TEST(EdgeBudget, StoredClockAndNoTime) {
  auto s = hourly(1);
  s.time->at(0) = py::ns_from_civil({2024, 1, 1, 23, 30});
  // The hour is read from the time as stored, and 23:30 belongs to hour 23.
  EXPECT_EQ(hour_bar_counts(s)[23], 1);
  auto untimed = bars({2, 3}, {1, 1}, {1.5, 2});
  // Without times there is nothing to group by, yet the whole-series budget still works.
  EXPECT_TRUE(edge_budget_by_hour(untimed).empty());
  EXPECT_TRUE(edge_budget_by_year(untimed).empty());
  EXPECT_EQ(edge_budget(untimed).bars, 2);
}

// The rows as the routes send them, byte for byte: an hour row, a year row without its ratios.
TEST(EdgeRow, FullRowsByteForByte) {
  // The values are positional, so reordering the fields of the struct changes their meaning here.
  // Of the last two, hour and year, only the one that is set is written, whereas an empty ratio is
  // written as null.
  EdgeRow h{1.5, 20.25, 0.0023, 652.173913, 0.153333, 100, 90, 90.0, 7, std::nullopt};
  EXPECT_EQ(py::dumps(h.to_json()), R"({"atr": 1.5, "spread_points": 20.25, "cost_price": 0.0023, "ratio": 652.173913, )"
                                    R"("breakeven_pct": 0.153333, "bars": 100, "spread_bars": 90, )"
                                    R"("spread_cobertura_pct": 90.0, "hour": 7})");
  EdgeRow y{0.0, 0.0, 0.0, std::nullopt, std::nullopt, 0, 0, 0.0, std::nullopt, 2024};
  EXPECT_EQ(py::dumps(y.to_json()), R"({"atr": 0.0, "spread_points": 0.0, "cost_price": 0.0, "ratio": null, )"
                                    R"("breakeven_pct": null, "bars": 0, "spread_bars": 0, )"
                                    R"("spread_cobertura_pct": 0.0, "year": 2024})");
}

}  // namespace
}  // namespace quarnet::factory::data

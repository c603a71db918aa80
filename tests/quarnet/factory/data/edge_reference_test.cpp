// Edge budgets against a numpy reference (tests/fixtures/instruments/edge_reference.py builds the
// same series from integer formulas).
#include <gtest/gtest.h>

#include <cmath>

#include "quarnet/factory/data/edge.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::data {
namespace {

// The integer remainders give the same doubles on each run, so a changed formula here needs the
// same change in the fixture's script. The 14000 hours end on 2024-01-05, which leaves 2024 with
// 104 bars, fewer than the 200 a year row needs.
Ohlcv reference_series() {
  Ohlcv s;
  s.spread.emplace();
  s.time.emplace();
  const TimeNs start = py::ns_from_civil({2022, 6, 1});
  for (int64_t i = 0; i < 14000; ++i) {
    const double high = 100 + static_cast<double>(i * 37 % 101) / 100;
    const double low = high - 1 - static_cast<double>(i * 11 % 13) / 10;
    double close = low + static_cast<double>(i * 7 % 17) / 20;
    // A missing close also takes the next bar's range out of the mean, because that range needs
    // its previous close.
    if (i % 97 == 0) close = std::nan("");
    s.open.push_back(close);
    s.high.push_back(high);
    s.low.push_back(low);
    s.close.push_back(close);
    s.volume.push_back(1.0);
    // Zeros, which fall on multiples of 7, and NaN both count as no measured spread.
    s.spread->push_back(i % 50 == 0 ? std::nan("") : static_cast<double>(i * 13 % 7));
    // The half-hour shift leaves a bar in its clock hour and the times still ascending.
    s.time->push_back(start + i * py::kNsPerHour + (i % 61 == 0 ? 30 * py::kNsPerMinute : 0));
  }
  return s;
}

TEST(EdgeReference, WholeByHourAndByYear) {
  const auto ref = py::loads(testing::read_text(testing::fixture("instruments/edge_reference.json")));
  const Ohlcv s = reference_series();
  struct Case { const char* name; EdgeArgs args; } cases[] = {
      {"t001", {.tick_size = 0.01, .slippage_points = 3.0, .spread_points = 0.0}},
      {"t00001", {.tick_size = 0.00001, .slippage_points = 2.5, .spread_points = 12.0}},
  };
  for (const auto& c : cases) {
    const auto& want = ref.at(c.name);
    // Rounded JSON is compared without tolerance, so the rounding has to match too.
    EXPECT_EQ(edge_budget(s, c.args).to_json(), want.at("whole")) << c.name;
    const auto hours = edge_budget_by_hour(s, c.args);
    // A size mismatch ends the test here, before the loop indexes both lists by position.
    ASSERT_EQ(hours.size(), want.at("hours").size()) << c.name;
    for (std::size_t i = 0; i < hours.size(); ++i)
      EXPECT_EQ(hours[i].to_json(), want.at("hours")[i]) << c.name << " hour row " << i;
    const auto years = edge_budget_by_year(s, c.args);
    ASSERT_EQ(years.size(), want.at("years").size()) << c.name;
    for (std::size_t i = 0; i < years.size(); ++i)
      EXPECT_EQ(years[i].to_json(), want.at("years")[i]) << c.name << " year row " << i;
  }
}

}  // namespace
}  // namespace quarnet::factory::data

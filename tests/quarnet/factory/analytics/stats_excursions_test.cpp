// Trade excursions in money from the bar highs and lows.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "quarnet/factory/analytics/stats.hpp"

namespace an = quarnet::factory::analytics;
namespace bt = quarnet::factory::backtest;

namespace {

bt::Trade trade(int64_t entry, int64_t exit, int side, double price, double lot = 0.01) {
  bt::Trade t;
  t.entry_idx = entry;
  t.exit_idx = exit;
  t.side = side;
  t.entry_price = price;
  t.lot = lot;
  return t;
}

TEST(StatsExcursions, LongAndShortOverTheirBars) {
  std::vector<double> hi(14, 101.0), lo(14, 99.5);
  hi[11] = 103.0;
  lo[12] = 98.5;
  hi[13] = 110.0;  // after the exit: not seen
  const std::vector<bt::Trade> trades{trade(10, 12, 1, 100.0), trade(10, 12, -1, 100.0), trade(10, 10, 1, 100.0),
                                      trade(10, 11, 1, 100.0)};
  const auto [mae, mfe] = an::mae_mfe(trades, hi, lo, bt::ExecConfig({.point_value = 100.0}));
  EXPECT_EQ(mae, (std::vector<double>{-1.5, -3.0, 0.0, -0.5}));
  EXPECT_EQ(mfe, (std::vector<double>{3.0, 1.5, 0.0, 3.0}));  // one bar after entry: two bars measured

  // Without settings the excursion is price distance x lot.
  const auto [m1, f1] = an::mae_mfe(trades, hi, lo);
  EXPECT_DOUBLE_EQ(m1[0], -0.015);
  EXPECT_DOUBLE_EQ(f1[0], 0.03);
}

TEST(StatsExcursions, MissingSeriesNaNAndBounds) {
  const std::vector<bt::Trade> trades{trade(0, 2, 1, 100.0)};
  std::vector<double> hi{100.5, 101.0, 100.8}, lo{100.2, 100.4, 100.1};
  auto [m0, f0] = an::mae_mfe(trades, std::nullopt, lo);
  EXPECT_EQ(m0, std::vector<double>{0.0});
  EXPECT_EQ(f0, std::vector<double>{0.0});
  EXPECT_TRUE(an::mae_mfe(std::vector<bt::Trade>{}, hi, lo).first.empty());

  // Lows never below the entry: a (negated) zero MAE; the MFE still counts.
  auto [m1, f1] = an::mae_mfe(trades, hi, lo, bt::ExecConfig());
  EXPECT_EQ(m1[0], 0.0);
  EXPECT_TRUE(std::signbit(m1[0]));  // a negated zero
  EXPECT_DOUBLE_EQ(f1[0], 1.0);

  // A NaN high in the segment: MFE 0, MAE measured.
  hi[1] = std::nan("");
  lo[1] = 99.0;
  auto [m2, f2] = an::mae_mfe(trades, hi, lo, bt::ExecConfig());
  EXPECT_DOUBLE_EQ(m2[0], -1.0);
  EXPECT_EQ(f2[0], 0.0);

  // A segment past the last bar uses the bars that exist; an entry past the end fails.
  auto [m3, f3] = an::mae_mfe(std::vector<bt::Trade>{trade(1, 9, -1, 100.0)}, hi, lo, bt::ExecConfig());
  EXPECT_EQ(f3[0], 1.0);
  EXPECT_THROW(an::mae_mfe(std::vector<bt::Trade>{trade(3, 5, 1, 100.0)}, hi, lo), std::out_of_range);
}

}  // namespace

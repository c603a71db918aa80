/*
 * Checks the engine's helper functions one at a time with hand-computed numbers, without running
 * the bar loop. Settings are built from designated initialisers, so a field a case leaves out
 * keeps its default, and several expected values rest on those defaults, such as a point of 0.01
 * and a spread of 35 points. Strategies come from one small builder, and the break-even tests
 * derive changed copies from it. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quarnet/factory/backtest/engine.hpp"
#include "quarnet/py/errors.hpp"

namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;

namespace {

const double kNaN = std::nan("");

// The entry compares 1 with 0, so it is a constant condition; the tests vary the stop and the
// ratio. Their unit depends on the mode: rr is a multiple of risk by default, but a number of
// points under tp_mode pips.
gn::GenomePtr plain_genome(double sl, double rr) {
  auto entry = gn::make_compare(gn::make_num(1.0), "GT", gn::make_num(0.0));
  return gn::make_genome(entry, "long", sl, rr, 10);
}

TEST(InSession, MaskAndWindow) {
  struct Case {
    const char* what;
    bt::ExecFields f;
    std::vector<int> in, out;
  };
  const std::string mask = "000000001111111111000000";  // hours 8..17
  // A mask counts when it has exactly 24 characters of 0 and 1, and then hour 20 is refused
  // although the window 20 to 21 would admit it. Otherwise the window decides, start included and
  // end excluded. A start after the end wraps midnight, and equal hours mean the whole day.
  const Case cases[] = {
      {"usable mask decides alone", {.session_start_hour = 20, .session_end_hour = 21, .session_hours = mask},
       {8, 12, 17}, {7, 18, 20}},
      {"23 chars ignored", {.session_start_hour = 9, .session_end_hour = 10, .session_hours = mask.substr(1)}, {9}, {8, 12}},
      {"25 chars ignored", {.session_start_hour = 9, .session_end_hour = 10, .session_hours = mask + "1"}, {9}, {8, 12}},
      {"other characters ignored",
       {.session_start_hour = 9, .session_end_hour = 10, .session_hours = "00000000111111111100000x"}, {9}, {8}},
      {"wraps midnight", {.session_start_hour = 22, .session_end_hour = 6}, {22, 23, 0, 5}, {6, 12, 21}},
      {"start equals end", {.session_start_hour = 9, .session_end_hour = 9}, {0, 9, 23}, {}},
      {"all day", {.session_start_hour = 0, .session_end_hour = 30}, {0, 23}, {}},
      {"8 to 24", {.session_start_hour = 8, .session_end_hour = 24}, {8, 23}, {0, 7}},
  };
  for (const auto& c : cases) {
    bt::ExecConfig cfg(c.f);
    for (int h : c.in) EXPECT_TRUE(bt::_in_session(cfg, h)) << c.what << " hour " << h;
    for (int h : c.out) EXPECT_FALSE(bt::_in_session(cfg, h)) << c.what << " hour " << h;
  }
}

TEST(Distances, StopAndTarget) {
  // 0.5 percent of 2000 is 10; the NaN ATR shows that this mode does not depend on it.
  EXPECT_DOUBLE_EQ(bt::_risk_distance(bt::ExecConfig({.sl_mode = "pct"}), *plain_genome(0.5, 2), 2000.0, kNaN), 10.0);
  // 300 points of 0.01 make 3.0.
  EXPECT_DOUBLE_EQ(bt::_risk_distance(bt::ExecConfig({.sl_mode = "pips"}), *plain_genome(300, 2), 1.0, 1.0), 3.0);
  EXPECT_DOUBLE_EQ(bt::_risk_distance(bt::ExecConfig({.sl_mode = "money"}), *plain_genome(50, 2), 1.0, 1.0), 50.0);
  EXPECT_DOUBLE_EQ(bt::_risk_distance(bt::ExecConfig(), *plain_genome(1.5, 2), 1.0, 2.0), 3.0);
  bt::ExecFields zero_lot{.sl_mode = "money"};
  bt::ExecConfig money_zero(zero_lot);
  money_zero.lot_size = 0.0;  // plain record: set after construction to reach the guard
  // A zero lot leaves no money per price unit to divide by, so the distance is NaN instead of
  // infinite.
  EXPECT_TRUE(std::isnan(bt::_risk_distance(money_zero, *plain_genome(50, 2), 1.0, 1.0)));
  try {
    bt::_risk_distance(bt::ExecConfig({.sl_mode = "ticks"}), *plain_genome(1, 2), 1.0, 1.0);
    FAIL();
  } catch (const quarnet::py::KeyError& e) {
    EXPECT_STREQ(e.what(), "sl_mode desconhecido: ticks");
  }
  EXPECT_DOUBLE_EQ(bt::_tp_distance(bt::ExecConfig(), *plain_genome(1, 2.0), 1.0, 1.0, 3.0), 6.0);
  // An unknown target mode falls back to the risk multiple, 2.0 x 3.0 = 6, whereas an unknown stop
  // mode throws.
  EXPECT_DOUBLE_EQ(bt::_tp_distance(bt::ExecConfig({.tp_mode = "weird"}), *plain_genome(1, 2.0), 1.0, 1.0, 3.0), 6.0);
  EXPECT_DOUBLE_EQ(bt::_tp_distance(bt::ExecConfig({.tp_mode = "atr"}), *plain_genome(1, 2.0), 1.0, 1.5, 3.0), 3.0);
  EXPECT_DOUBLE_EQ(bt::_tp_distance(bt::ExecConfig({.tp_mode = "pips"}), *plain_genome(1, 200), 1.0, 1.5, 3.0), 2.0);
}

TEST(Calendar, DowCountAndDayNumbers) {
  // A range whose start is after its end counts 0; the next line shows that both ends are
  // included.
  EXPECT_EQ(bt::_dow_count(19724, 19723, 1), 0);
  EXPECT_EQ(bt::_dow_count(19723, 19723, 1), 1);
  // Fourteen days hold each weekday twice. Monday is 1 in this numbering, unlike the bar weekday
  // series, where Thursday is 3 and Friday 4.
  EXPECT_EQ(bt::_dow_count(19723, 19736, 3), 2);
  EXPECT_EQ(bt::_dow_count(19723, 19729, 3), 1);
  EXPECT_EQ(bt::_dow_count(19723, 19729, 6), 1);
  EXPECT_EQ(bt::_dow_count(0, 6, 4), 1);  // day 0 is a Thursday

  using quarnet::py::kNsPerDay;
  using quarnet::py::kNsPerHour;
  std::vector<quarnet::py::TimeNs> t = {19723 * kNsPerDay, 19723 * kNsPerDay + 23 * kNsPerHour, 19724 * kNsPerDay};
  EXPECT_FALSE(bt::day_numbers(std::span<const quarnet::py::TimeNs>(t), false));
  EXPECT_FALSE(bt::day_numbers(std::nullopt, true));
  auto d = bt::day_numbers(std::span<const quarnet::py::TimeNs>(t), true);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (std::vector<int64_t>{19723, 19723, 19724}));
}

TEST(Spread, SeriesAndPrice) {
  std::vector<double> col = {12.0, kNaN, -3.0, INFINITY};
  std::span<const double> s(col);
  bt::ExecConfig real({.spread_source = "real", .spread_delta_points = 5.0, .spread_floor_points = 10.0});
  EXPECT_TRUE(bt::spread_series_for(real, s));
  EXPECT_FALSE(bt::spread_series_for(real, std::nullopt));
  EXPECT_FALSE(bt::spread_series_for(bt::ExecConfig({.spread_source = "Real"}), s));
  // 12 less the delta of 5 is 7, which the floor lifts to 10 points.
  EXPECT_DOUBLE_EQ(bt::spread_price_at(real, s, 0), 10.0 * 0.01);
  bt::ExecConfig no_delta({.spread_source = "real", .spread_floor_points = 20.0});
  // Without a delta the floor of 20 does not apply, and the recorded 12 stands.
  EXPECT_DOUBLE_EQ(bt::spread_price_at(no_delta, s, 0), 12.0 * 0.01);
  // NaN and infinity fall back to the fixed 35 points, while a negative reading becomes 0.
  EXPECT_DOUBLE_EQ(bt::spread_price_at(no_delta, s, 1), 35.0 * 0.01);
  EXPECT_EQ(bt::spread_price_at(no_delta, s, 2), 0.0);
  EXPECT_DOUBLE_EQ(bt::spread_price_at(no_delta, s, 3), 35.0 * 0.01);
  bt::ExecConfig fixed({.spread_mult = 1.5});
  EXPECT_DOUBLE_EQ(bt::spread_price_at(fixed, std::nullopt, 7), 0.525);
}

TEST(PendingOrders, LegalityAndMinimumDistance) {
  EXPECT_TRUE(bt::pendente_legal("stop", 1, 101.0, 100.25, 0.5));
  // The trigger must be strictly beyond price plus distance: 100.25 + 0.75 is exactly 101, so it
  // is refused, while 0.5 leaves room. These values are exact in binary, so rounding cannot blur
  // the boundary.
  EXPECT_FALSE(bt::pendente_legal("stop", 1, 101.0, 100.25, 0.75));
  EXPECT_FALSE(bt::pendente_legal("stop", 1, 100.25, 100.25, 0.0));
  EXPECT_FALSE(bt::pendente_legal("stop", 1, kNaN, 100.25, 0.0));
  EXPECT_FALSE(bt::pendente_legal("stop", 1, 101.0, kNaN, 0.0));
  EXPECT_TRUE(bt::pendente_legal("stop", -1, 99.0, 100.0, 0.5));
  EXPECT_TRUE(bt::pendente_legal("limit", 1, 99.0, 100.0, 0.5));
  EXPECT_FALSE(bt::pendente_legal("limit", 1, 101.0, 100.0, 0.5));
  EXPECT_TRUE(bt::pendente_legal("limit", -1, 101.0, 100.0, 0.5));
  EXPECT_EQ(bt::folga_da_pendente(bt::ExecConfig({.min_stop_points = -5})), 0.0);
  EXPECT_DOUBLE_EQ(bt::folga_da_pendente(bt::ExecConfig({.min_stop_points = 30})), 0.3);
}

TEST(Swap, NightsAndModes) {
  // Day numbers: 2024-03-04 (Mon) .. 2024-03-11 (Mon).
  std::vector<int64_t> days = {19786, 19787, 19788, 19789, 19790, 19791, 19792, 19793};
  std::span<const int64_t> d(days);
  // Rate 1 money per lot per night, lot 1: the result counts the nights.
  bt::ExecConfig cfg({.swap_long_points = 1.0, .swap_short_points = -2.0, .swap_mode = "dinheiro"});
  struct Case {
    const char* what;
    int64_t e, x;
    double nights;
  };
  // The two numbers are positions in the day list, 0 being the first Monday. Nights are counted
  // from the day after entry through the exit day: Wednesday weighs three, Saturday and Sunday
  // nothing. Tuesday to Thursday is therefore 3 + 1 = 4.
  const Case cases[] = {
      {"same day", 0, 0, 0},        {"Friday to Monday", 4, 7, 1}, {"Tuesday to Wednesday", 1, 2, 3},
      {"Tuesday to Thursday", 1, 3, 4}, {"Monday to Monday", 0, 7, 7}, {"Friday to Saturday", 4, 5, 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(bt::swap_money(cfg, d, c.e, c.x, 1, 1.0), c.nights) << c.what;
    EXPECT_DOUBLE_EQ(bt::swap_money(cfg, d, c.e, c.x, -1, 1.0), -2.0 * c.nights) << c.what;
  }
  bt::ExecConfig pontos({.tick_size = 0.00001, .point_value = 100000.0, .swap_long_points = -5.2});
  // -5.2 points x 0.00001 x 100000 x 0.1 lot is -0.52 a night, times three for Wednesday.
  EXPECT_NEAR(bt::swap_money(pontos, d, 1, 2, 1, 0.1), -1.56, 1e-12);
  bt::ExecConfig dinheiro({.swap_long_points = -0.8, .swap_mode = "dinheiro"});
  EXPECT_DOUBLE_EQ(bt::swap_money(dinheiro, d, 1, 3, 1, 0.5), -1.6);
  EXPECT_EQ(bt::swap_money(cfg, std::nullopt, 0, 7, 1, 1.0), 0.0);
}

TEST(BreakEven, AtrAndRModes) {
  auto g = plain_genome(1.5, 2);
  bt::ExecConfig off;
  EXPECT_FALSE(bt::stop_do_break_even(*g, off, 1, 100.0, 3.0, 2.0, 3.1, 97.0, 0, 102.5).first);

  bt::ExecConfig on({.use_break_even = true});
  // The move of 3.1 passes 1.5 ATR = 3.0, so the stop goes from 97 to the entry price. The
  // returned count must be passed back on the next call, since a count of 1 blocks a second move.
  auto [stop, k] = bt::stop_do_break_even(*g, on, 1, 100.0, 3.0, 2.0, 3.1, 97.0, 0, 102.5);
  ASSERT_TRUE(stop);
  EXPECT_DOUBLE_EQ(*stop, 100.0);
  EXPECT_EQ(k, 1);
  EXPECT_TRUE(bt::stop_do_break_even(*g, on, 1, 100.0, 3.0, 2.0, 3.0, 97.0, 0, 102.5).first);  // equal move
  EXPECT_FALSE(bt::stop_do_break_even(*g, on, 1, 100.0, 3.0, 2.0, 2.9, 97.0, 0, 102.5).first);
  EXPECT_FALSE(bt::stop_do_break_even(*g, on, 1, 100.0, 3.0, 2.0, 3.1, 97.0, 1, 102.5).first);   // once only
  EXPECT_FALSE(bt::stop_do_break_even(*g, on, 1, 100.0, 3.0, 2.0, 3.1, 100.5, 0, 102.5).first);  // behind stop
  EXPECT_FALSE(bt::stop_do_break_even(*g, on, 1, 100.0, 3.0, 2.0, 3.1, 97.0, 0, 100.0).first);   // wrong side of close

  // With its own trigger set, the strategy moves the stop even though the settings have break-even
  // off.
  auto stepped = gn::with(*g, [](gn::Genome& c) {
    c.be_gatilho = "r";
    c.be_degrau = true;
    c.be_ativ = 1.0;
    c.be_buf = 0.1;
  });
  auto s2 = bt::stop_do_break_even(*stepped, off, 1, 100.0, 2.0, 1.0, 4.5, 97.0, 0, 110.0);
  ASSERT_TRUE(s2.first);
  // 4.5 / 2.0 gives two whole steps. The stop trails one step behind plus the buffer: 100 + 1 x 2
  // + 0.1 x 2.
  EXPECT_DOUBLE_EQ(*s2.first, 102.2);
  EXPECT_EQ(s2.second, 2);
  auto s3 = bt::stop_do_break_even(*stepped, off, 1, 100.0, 2.0, 1.0, 6.1, 102.2, 2, 110.0);
  ASSERT_TRUE(s3.first);
  EXPECT_DOUBLE_EQ(*s3.first, 104.2);
  EXPECT_EQ(s3.second, 3);
  // 5.9 is still two whole steps, already counted, so nothing moves.
  EXPECT_FALSE(bt::stop_do_break_even(*stepped, off, 1, 100.0, 2.0, 1.0, 5.9, 102.2, 2, 110.0).first);
  // Skipped steps are taken in one call, from 0 straight to 3.
  EXPECT_EQ(bt::stop_do_break_even(*stepped, off, 1, 100.0, 2.0, 1.0, 6.1, 97.0, 0, 110.0).second, 3);

  // A step far below the move: the count passes the int64 range and the stop still moves.
  auto huge = bt::stop_do_break_even(*stepped, off, 1, 100.0, 1e-20, 1.0, 1.0, 97.0, 3, 110.0);
  ASSERT_TRUE(huge.first);
  EXPECT_NEAR(*huge.first, 101.0, 1e-9);
  // 1.0 / 1e-20 is 1e20 steps, beyond int64, where a plain cast would be undefined; the count
  // saturates instead.
  EXPECT_EQ(huge.second, std::numeric_limits<int64_t>::max());

  auto once = gn::with(*stepped, [](gn::Genome& c) { c.be_degrau = false; });
  // Without steps the same 4.5 move counts once, and for a short the buffer lies below the entry,
  // at 99.8.
  auto s4 = bt::stop_do_break_even(*once, off, -1, 100.0, 2.0, 1.0, 4.5, 103.0, 0, 90.0);
  ASSERT_TRUE(s4.first);
  EXPECT_DOUBLE_EQ(*s4.first, 100.0 - 0.1 * 2.0);
  EXPECT_EQ(s4.second, 1);
}

}  // namespace

// Swing pivots, level events and the structure state on small hand-made series.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "kernels1_support.hpp"
#include "quarnet/factory/indicators/kernels/levels.hpp"
#include "quarnet/factory/indicators/kernels/structure.hpp"
#include "quarnet/factory/indicators/kernels/swings.hpp"
#include "quarnet/py/errors.hpp"

namespace k = quarnet::factory::indicators::kernels;
using quarnet::k1test::flags;
using quarnet::k1test::minus;
using quarnet::k1test::NaN;
using quarnet::k1test::same_series;
using V = std::vector<double>;

namespace {

bool all_nan(const V& x) {
  for (double v : x)
    if (!std::isnan(v)) return false;
  return true;
}

}  // namespace

TEST(Kernels1Swings, WorkedExample) {
  const V h{1, 3, 2, 5, 4};
  const auto s = k::swings(h, minus(h, 1), 1);
  EXPECT_TRUE(same_series(s.high, V{NaN, NaN, 3, 3, 5}));
  EXPECT_TRUE(same_series(s.prev_high, V{NaN, NaN, NaN, NaN, 3}));
  EXPECT_TRUE(same_series(flags(k::confirmacoes(h, 1, true)), V{0, 0, 1, 0, 1}));
  const auto piv = k::pivos(h, 1, true);
  EXPECT_EQ(piv.pos, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(piv.val, (V{3, 5}));
  // low = high - 1: pivot low at bar 2 (value 1), confirmed on bar 3.
  EXPECT_TRUE(same_series(s.low, V{NaN, NaN, NaN, 1, 1}));
  EXPECT_TRUE(all_nan(s.prev_low));
  EXPECT_EQ(k::SwingLevels::keys[2], "prev_high");
  EXPECT_EQ(s.line("low"), &s.low);
}

TEST(Kernels1Swings, NoPivotCases) {
  const struct {
    const char* what;
    V h;
    double k;
  } rows[] = {
      {"flat top", {1, 3, 3, 1, 0}, 1},
      {"rising", {1, 2, 3, 4, 5, 6, 7}, 2},
      {"falling", {9, 8, 7, 6, 5}, 1},
      {"n = 2k", {1, 5, 1, 0}, 2},
      {"single bar", {4}, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const auto s = k::swings(r.h, r.h, r.k);
    EXPECT_TRUE(all_nan(s.high) && all_nan(s.low) && all_nan(s.prev_high) && all_nan(s.prev_low));
    for (auto f : k::confirmacoes(r.h, r.k, true)) EXPECT_EQ(f, 0);
  }
  const auto e = k::swings(V{}, V{}, 3);
  EXPECT_TRUE(e.high.empty() && e.prev_low.empty());
  EXPECT_TRUE(k::confirmacoes(V{}, 3, false).empty());
}

TEST(Kernels1Swings, WidthNormalisationAndEdges) {
  // n = 2k + 1: only bar k, confirmed on the last bar.
  const V five{1, 2, 9, 2, 1};
  EXPECT_TRUE(same_series(k::swings(five, five, 2).high, V{NaN, NaN, NaN, NaN, 9}));
  EXPECT_TRUE(same_series(k::swings(five, five, 2.9).high, k::swings(five, five, 2).high));
  const V h{1, 3, 2, 5, 4};
  for (double kk : {0.0, -3.0, 1.7})
    EXPECT_TRUE(same_series(k::swings(h, h, kk).high, k::swings(h, h, 1).high)) << kk;
  // Candidates among the last k bars are never pivots.
  EXPECT_TRUE(all_nan(k::swings(V{1, 2, 3, 4, 9}, V{1, 2, 3, 4, 9}, 1).high));
  EXPECT_THROW(k::swings(h, h, NaN), quarnet::py::ValueError);
}

TEST(Kernels1Swings, NaNBlocksNearbyPivotsOnly) {
  // Pivot highs at bars 2, 6 and 10 (k = 2); a NaN on bar 5 blocks bar 6 (and 3..7) only.
  V h{0, 1, 5, 1, 0, 1, 6, 1, 0, 1, 7, 1, 0};
  EXPECT_EQ(k::pivos(h, 2, true).pos, (std::vector<std::size_t>{2, 6, 10}));
  h[5] = NaN;
  EXPECT_EQ(k::pivos(h, 2, true).pos, (std::vector<std::size_t>{2, 10}));
  const auto s = k::swings(h, h, 2);
  EXPECT_TRUE(same_series(s.high, V{NaN, NaN, NaN, NaN, 5, 5, 5, 5, 5, 5, 5, 5, 7}));
  EXPECT_TRUE(same_series(s.prev_high, V{NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN, 5}));
}

TEST(Kernels1Swings, PreviousLagsByOneConfirmation) {
  const V h{0, 4, 0, 5, 0, 6, 0};
  const auto s = k::swings(h, h, 1);
  EXPECT_TRUE(same_series(s.high, V{NaN, NaN, 4, 4, 5, 5, 6}));
  EXPECT_TRUE(same_series(s.prev_high, V{NaN, NaN, NaN, NaN, 4, 4, 5}));
  const auto counts = k::confirmed_counts(k::pivos(h, 1, true).pos, h.size(), 1);
  EXPECT_EQ(counts, (std::vector<std::size_t>{0, 0, 1, 1, 2, 2, 3}));
}

TEST(Kernels1Levels, Breaks) {
  const double inf = std::numeric_limits<double>::infinity();
  // Close on the level is not beyond; bar 0 already beyond is a break.
  EXPECT_TRUE(same_series(flags(k::break_close(V{11, 10, 11, 12}, V(4, 10), true)), V{1, 0, 1, 0}));
  EXPECT_TRUE(same_series(flags(k::break_close(V{9, 10, 9, 8}, V(4, 10), false)), V{1, 0, 1, 0}));
  // Beyond on bars 5..7 with the level NaN on bar 6: breaks on 5 and 7.
  V c(9, 9.0), a(9, 10.0);
  c[5] = c[6] = c[7] = 11;
  a[6] = NaN;
  EXPECT_TRUE(same_series(flags(k::break_close(c, a, true)), V{0, 0, 0, 0, 0, 1, 0, 1, 0}));
  // Infinite levels are never valid.
  EXPECT_TRUE(same_series(flags(k::break_close(V{1, 2}, V{-inf, -inf}, true)), V{0, 0}));
  EXPECT_TRUE(same_series(flags(k::sweep(V{5, 5}, V{0, 0}, V{1, 1}, V{inf, -inf}, true)), V{0, 0}));
  EXPECT_TRUE(same_series(flags(k::break_close(V{NaN, 11}, V{10, 10}, true)), V{0, 1}));
  EXPECT_THROW(k::break_close(V{}, V{}, true), std::out_of_range);
  EXPECT_THROW(k::false_break(V{}, V{}, true), std::out_of_range);
  EXPECT_THROW(k::reclaim(V{}, V{}, true), std::out_of_range);
  EXPECT_THROW(k::retest(V{}, V{}, V{}, true), std::out_of_range);
  EXPECT_THROW(k::sweep(V{}, V{}, V{}, V{}, true), std::out_of_range);
  EXPECT_TRUE(k::dist_atr(V{}, V{}, V{}).empty());
}

TEST(Kernels1Levels, FalseBreaksAndReclaims) {
  const V a(20, 100.0);
  const auto series = [](int back_at) {
    V c(20, 99.0);
    for (int i = 10; i < back_at; ++i) c[i] = 101.0;
    return c;
  };
  const auto fb13 = k::false_break(series(13), a, true, 3);
  EXPECT_EQ(fb13[13], 1);
  const auto fb14 = k::false_break(series(14), a, true, 3);
  for (auto f : fb14) EXPECT_EQ(f, 0);
  // A close on the level is passed over; the window stays open.
  V on = series(12);
  on[12] = 100.0;
  on[13] = 99.0;
  EXPECT_EQ(k::false_break(on, a, true, 3)[13], 1);
  // A break on the last bar has an empty window.
  V last(20, 99.0);
  last[19] = 101.0;
  for (auto f : k::false_break(last, a, true, 3)) EXPECT_EQ(f, 0);
  for (auto f : k::false_break(series(13), a, true, 0)) EXPECT_EQ(f, 0);
  // reclaim(cima) is false_break(not cima).
  V dn(20, 101.0);
  dn[5] = 99.0;
  dn[7] = 99.0;
  for (bool cima : {true, false})
    EXPECT_TRUE(same_series(flags(k::reclaim(dn, a, cima, 3)), flags(k::false_break(dn, a, !cima, 3))));
  EXPECT_EQ(k::reclaim(dn, a, true, 3)[6], 1);
  EXPECT_EQ(k::reclaim(dn, a, true, 3)[8], 1);
}

TEST(Kernels1Levels, Retests) {
  const V a(20, 100.0);
  V c(20, 99.0), lowx(20, 98.0);
  for (int i = 10; i < 20; ++i) {
    c[i] = 103.0;
    lowx[i] = 102.0;
  }
  auto touch_on = [&](int bar, double extreme) {
    V l = lowx;
    l[bar] = extreme;
    return l;
  };
  EXPECT_EQ(k::retest(c, touch_on(11, 100.5), a, true, 5)[12], 1);
  for (auto f : k::retest(c, touch_on(15, 100.5), a, true, 5)) EXPECT_EQ(f, 0);
  V back = c;
  back[12] = 99.0;
  for (auto f : k::retest(back, touch_on(11, 100.5), a, true, 5)) EXPECT_EQ(f, 0);
  V onlevel = c;
  onlevel[12] = 100.0;  // a close on the level ends the window
  for (auto f : k::retest(onlevel, touch_on(11, 100.5), a, true, 5)) EXPECT_EQ(f, 0);
  // Touch on the break bar does not count.
  for (auto f : k::retest(c, touch_on(10, 100.5), a, true, 5)) EXPECT_EQ(f, 0);
  // Tolerance: |level| * tol_frac, inclusive.
  EXPECT_EQ(k::retest(c, touch_on(11, 101.0), a, true, 5, 0.01)[12], 1);
  EXPECT_EQ(k::retest(c, touch_on(11, 99.0), a, true, 5, 0.01)[12], 1);
  EXPECT_EQ(k::retest(c, touch_on(11, 98.9), a, true, 5, 0.01)[12], 0);
  for (auto f : k::retest(c, touch_on(11, 100.5), a, true, 1)) EXPECT_EQ(f, 0);
  for (auto f : k::retest(c, touch_on(11, 100.5), a, true, 0)) EXPECT_EQ(f, 0);
  // Downward side: the bar highs come back up to the level.
  V cd(20, 101.0), hd(20, 102.0);
  for (int i = 10; i < 20; ++i) {
    cd[i] = 97.0;
    hd[i] = 98.0;
  }
  hd[11] = 99.5;
  EXPECT_EQ(k::retest(cd, hd, a, false, 5)[12], 1);
}

TEST(Kernels1Levels, InfiniteLevelsAndEmptyWindows) {
  const double inf = std::numeric_limits<double>::infinity();
  // Break on bar 1; an infinite level on bar 2 is no level: the close below it is not back inside and
  // the window stays open until bar 3.
  for (double bad : {inf, -inf}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(same_series(flags(k::false_break(V{9, 11, 9, 9, 9}, V{10, 10, bad, 10, 10}, true, 3)),
                            V{0, 0, 0, 1, 0}));
    EXPECT_TRUE(same_series(flags(k::reclaim(V{11, 9, 11, 11, 11}, V{10, 10, bad, 10, 10}, true, 3)),
                            V{0, 0, 0, 1, 0}));
  }
  // A retest window ends at a bar whose level is not finite, even where the close is beyond it.
  const V c{9, 11, 11, 11, 11}, lows{8, 10.05, 10.05, 10.05, 10.05};
  EXPECT_TRUE(same_series(flags(k::retest(c, lows, V(5, 10.0), true, 5)), V{0, 0, 0, 1, 0}));
  EXPECT_TRUE(same_series(flags(k::retest(c, lows, V{10, 10, -inf, 10, 10}, true, 5)), V(5, 0)));
  // A break on the last bar opens an empty window; k <= 0 opens none at all.
  const V last{9, 9, 9, 9, 11};
  EXPECT_TRUE(same_series(flags(k::retest(last, V(5, 10.0), V(5, 10.0), true, 5)), V(5, 0)));
  EXPECT_TRUE(same_series(flags(k::reclaim(V{11, 11, 11, 11, 9}, V(5, 10.0), true, 3)), V(5, 0)));
  for (k::Period kk : {0, -2}) {
    SCOPED_TRACE(kk);
    EXPECT_TRUE(same_series(flags(k::reclaim(V{11, 9, 11, 11, 11}, V(5, 10.0), true, kk)), V(5, 0)));
    EXPECT_TRUE(same_series(flags(k::retest(c, lows, V(5, 10.0), true, kk)), V(5, 0)));
  }
}

TEST(Kernels1Levels, SweepsAndDistance) {
  const V a(6, 10.0);
  // Bars 0,1,2 sweep (high above, close below), 3 plain, 4 sweep.
  const V h{11, 11, 11, 9, 11, 9}, l{8, 8, 8, 8, 8, 8}, c{9, 9, 9, 9, 9, 9};
  EXPECT_TRUE(same_series(flags(k::sweep(h, l, c, a, true)), V{1, 0, 0, 0, 1, 0}));
  const V cu{11, 11, 10, 11, 11, 11}, lu{9, 9, 9, 11, 9, 9};
  EXPECT_TRUE(same_series(flags(k::sweep(h, lu, cu, a, false)), V{1, 0, 0, 0, 1, 0}));
  EXPECT_TRUE(same_series(k::dist_atr(V{12, 12, 12, 12, NaN}, V{10, 10, 10, NaN, 10}, V{0, 1e-12, 2e-12, 1, 1}),
                          V{NaN, NaN, 2 / 2e-12, NaN, NaN}));
  EXPECT_TRUE(same_series(k::dist_atr(V{8}, V{10}, V{4}), V{-0.5}));
}

namespace {

// Falling structure with k = 1: pivot highs 12, 11, 10 (bars 1, 3, 5), pivot lows 8, 7 (bars 2, 4);
// state -1 from bar 5, latest swing high 10 from bar 6, swing low 7 from bar 5; flat afterwards.
struct Falling {
  V h, l;
  explicit Falling(std::size_t n) {
    h = {10, 12, 9, 11, 8, 10, 7};
    l = {9, 11, 8, 10, 7, 9, 6};
    h.resize(n, 7);
    l.resize(n, 6);
  }
};

}  // namespace

TEST(Kernels1Structure, State) {
  const Falling f(12);
  const V st = k::estado(f.h, f.l, 1);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(st[i])) << i;
  for (int i = 5; i < 12; ++i) EXPECT_EQ(st[i], -1.0) << i;
  // Equal highs with a higher low: 0; higher high and higher low: +1 once the later pivot confirms.
  const V l{4, 7, 3, 7, 4, 7, 7};
  EXPECT_TRUE(same_series(k::estado(V{5, 8, 6, 8, 6, 7, 7}, l, 1), V{NaN, NaN, NaN, NaN, NaN, 0, 0}));
  EXPECT_TRUE(same_series(k::estado(V{5, 8, 6, 9, 6, 7, 7}, l, 1), V{NaN, NaN, NaN, NaN, NaN, 1, 1}));
  // Until a second low exists the state stays NaN even though prev_high exists.
  EXPECT_TRUE(all_nan(k::estado(V{5, 8, 6, 9, 6}, V{4, 7, 3, 7, 8}, 1)));
  EXPECT_TRUE(all_nan(k::estado(V{1, 2, 1}, V{1, 0, 1}, 3)));  // shorter than 2k + 1
  EXPECT_TRUE(k::estado(V{}, V{}, 3).empty());
}

TEST(Kernels1Structure, ChangeOfCharacterLookBack) {
  const Falling f(30);
  const auto closes = [](std::initializer_list<int> breaks) {
    V c(30, 8.0);
    for (int b : breaks) c[b] = 11.0;  // above the swing high 10
    return c;
  };
  auto ch = k::choch(closes({12, 20}), f.h, f.l, 1, 8, true);
  EXPECT_EQ(ch[12], 1);
  EXPECT_EQ(ch[20], 0);  // the break 8 bars before suppresses it
  ch = k::choch(closes({11, 20}), f.h, f.l, 1, 8, true);
  EXPECT_EQ(ch[11], 1);
  EXPECT_EQ(ch[20], 1);  // 9 bars before: outside the look-back
  // mem 8.9 behaves as 8; mem 0 or negative as 1.
  EXPECT_TRUE(same_series(flags(k::choch(closes({12, 20}), f.h, f.l, 1, 8.9, true)),
                          flags(k::choch(closes({12, 20}), f.h, f.l, 1, 8, true))));
  EXPECT_EQ(k::choch(closes({12, 14}), f.h, f.l, 1, 0, true)[14], 1);
  EXPECT_EQ(k::choch(closes({12, 14}), f.h, f.l, 1, 2, true)[14], 0);
  // In a falling structure an upward break is never a bos; a downward one is.
  for (auto b : k::bos(closes({12, 20}), f.h, f.l, 1, true)) EXPECT_EQ(b, 0);
  V down(30, 8.0);
  down[15] = 6.5;  // below the swing low 7
  const auto bd = k::bos(down, f.h, f.l, 1, false);
  EXPECT_EQ(bd[15], 1);
  for (auto c : k::choch(down, f.h, f.l, 1, 8, false)) EXPECT_EQ(c, 0);
  // No pivots yet: nothing.
  for (auto b : k::bos(V{1, 2}, V{1, 2}, V{0, 1}, 3, true)) EXPECT_EQ(b, 0);
  EXPECT_THROW(k::bos(V{}, V{}, V{}, 3, true), std::out_of_range);
  EXPECT_THROW(k::choch(V{}, V{}, V{}, 3, 8, true), std::out_of_range);
  // Errors in the order of the steps: pivot width, the breaks' first bar, then the look-back.
  EXPECT_THROW(k::bos(V{}, V{}, V{}, NaN, true), quarnet::py::ValueError);
  EXPECT_THROW(k::choch(V{}, V{}, V{}, NaN, 8, true), quarnet::py::ValueError);
  EXPECT_THROW(k::choch(V{}, V{}, V{}, 3, NaN, true), std::out_of_range);
}

namespace {

// The mirror image of Falling: pivot highs 12, 13 (bars 2, 4), pivot lows 8, 9, 10 (bars 1, 3, 5);
// state +1 from bar 5, latest swing high 13 from bar 5, swing low 10 from bar 6.
struct Rising {
  V h, l;
  explicit Rising(std::size_t n) {
    h = {11, 9, 12, 10, 13, 11, 14};
    l = {10, 8, 11, 9, 12, 10, 13};
    h.resize(n, 14);
    l.resize(n, 13);
  }
};

}  // namespace

TEST(Kernels1Structure, RisingStructureAndEarlyBreaks) {
  const Rising r(30);
  const V st = k::estado(r.h, r.l, 1);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(st[i])) << i;
  for (int i = 5; i < 30; ++i) EXPECT_EQ(st[i], 1.0) << i;
  // Rising: a close above the swing high is a bos of the upward side, never a choch of it.
  V up(30, 12.0);
  up[12] = 13.5;
  EXPECT_EQ(k::bos(up, r.h, r.l, 1, true)[12], 1);
  for (auto c : k::choch(up, r.h, r.l, 1, 8, true)) EXPECT_EQ(c, 0);
  // A close below the swing low goes against the structure: a choch of the downward side, no bos.
  V down(30, 12.0);
  down[15] = 9.5;
  EXPECT_EQ(k::choch(down, r.h, r.l, 1, 8, false)[15], 1);
  for (auto b : k::bos(down, r.h, r.l, 1, false)) EXPECT_EQ(b, 0);
  // A break near the start looks back only as far as bar 0 (Falling: state -1 and swing high 11 on bar 5).
  const Falling f(12);
  V early(12, 8.0);
  early[5] = 11.5;
  EXPECT_TRUE(same_series(flags(k::choch(early, f.h, f.l, 1, 8, true)), V{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  // Negative mem looks back one bar; short series have no structure.
  V two(30, 8.0);
  two[12] = two[14] = 11.0;
  EXPECT_EQ(k::choch(two, Falling(30).h, Falling(30).l, 1, -5, true)[14], 1);
  for (auto c : k::choch(V{1, 2, 3}, V{1, 2, 3}, V{0, 1, 2}, 3, 8, true)) EXPECT_EQ(c, 0);
}

TEST(Kernels1Structure, MisalignedArraysFail) {
  // Arrays of one series must have one value per bar; a short one is an error, not a read past its end.
  const V five(5, 1.0), four(4, 1.0);
  EXPECT_THROW(k::swings(five, four, 1), quarnet::py::ValueError);
  EXPECT_THROW(k::break_close(five, four, true), quarnet::py::ValueError);
  EXPECT_THROW(k::sweep(five, five, five, four, true), quarnet::py::ValueError);
  EXPECT_THROW(k::retest(five, four, five, true), quarnet::py::ValueError);
  EXPECT_THROW(k::dist_atr(five, five, four), quarnet::py::ValueError);
  EXPECT_THROW(k::bos(five, four, four, 1, true), quarnet::py::ValueError);
  EXPECT_THROW(k::choch(five, five, five, 1, NaN, true), quarnet::py::ValueError);
  // Misaligned arrays fail as such even when the closes are empty.
  EXPECT_THROW(k::break_close(V{}, four, true), quarnet::py::ValueError);
  EXPECT_THROW(k::sweep(V{}, V{}, V{}, four, true), quarnet::py::ValueError);
}

// One side of the pivot dictionary alone: the same levels as swings() gives for that side.
TEST(Kernels1Swings, OneSideEqualsTheDictionary) {
  V high(80), low(80);
  for (std::size_t i = 0; i < high.size(); ++i) {
    const double m = std::sin(static_cast<double>(i) * 0.45) + 0.3 * std::sin(static_cast<double>(i) * 1.7);
    high[i] = std::round((m + 0.2) * 100) / 100;  // rounded: equal neighbours occur
    low[i] = std::round((m - 0.2) * 100) / 100;
  }
  high[40] = NaN;
  for (double kk : {1.0, 2.0, 3.0, 5.0, 39.0, 40.0}) {
    SCOPED_TRACE(kk);
    const auto both = k::swings(high, low, kk);
    EXPECT_TRUE(same_series(k::swing_level(high, kk, true), both.high));
    EXPECT_TRUE(same_series(k::swing_level(low, kk, false), both.low));
  }
  EXPECT_THROW(k::swing_level(high, NaN, true), quarnet::py::ValueError);
}

// Pivots against their definition read bar by bar: x[c] strictly beyond each of the k bars on either
// side (ties and a NaN on either side or at c give no pivot), at lengths around the groups of four bars
// the search tests at once, pivots close together and at the first and last possible bars.
TEST(Kernels1Structure, PivotsMatchTheirDefinitionBarByBar) {
  const auto plain = [](const V& x, std::size_t K, bool topo) {
    std::vector<std::size_t> pos;
    for (std::size_t c = K; c + K < x.size(); ++c) {
      bool pivot = true;
      for (std::size_t j = c - K; j <= c + K; ++j)
        if (j != c) pivot = pivot && (topo ? x[c] > x[j] : x[c] < x[j]);
      if (pivot) pos.push_back(c);
    }
    return pos;
  };
  // Small integers give ties; every 13th bar is missing in the second pattern.
  for (bool holes : {false, true}) {
    for (std::size_t length : {0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 16, 17, 40, 61}) {
      V x(length);
      for (std::size_t i = 0; i < length; ++i) x[i] = (holes && i % 13 == 5) ? NaN : double((i * 7 + i / 3) % 5);
      for (k::Period kk : {1, 2, 3, 5}) {
        for (bool topo : {true, false}) {
          SCOPED_TRACE("holes " + std::to_string(holes) + ", length " + std::to_string(length) + ", k " +
                       std::to_string(kk) + (topo ? ", highs" : ", lows"));
          const auto piv = k::pivos(x, kk, topo);
          EXPECT_EQ(piv.pos, plain(x, static_cast<std::size_t>(kk), topo));
          for (std::size_t j = 0; j < piv.pos.size(); ++j) EXPECT_EQ(piv.val[j], x[piv.pos[j]]);
        }
      }
    }
  }
}

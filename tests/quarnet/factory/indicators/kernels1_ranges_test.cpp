// Equal highs/lows, necklines, range width, inside and absorption counts, hour windows and session
// extremes on small hand-made series.
#include <gtest/gtest.h>

#include <cmath>

#include "kernels1_support.hpp"
#include "quarnet/factory/indicators/kernels/equals.hpp"
#include "quarnet/factory/indicators/kernels/ranges.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"
#include "quarnet/py/errors.hpp"

namespace k = quarnet::factory::indicators::kernels;
using quarnet::k1test::flags;
using quarnet::k1test::minus;
using quarnet::k1test::NaN;
using quarnet::k1test::same_series;
using V = std::vector<double>;

namespace {

V negate(const V& x) {
  V y(x);
  for (double& v : y) v = -v;
  return y;
}

}  // namespace

TEST(Kernels1Equals, Neckline) {
  const V h{1, 5, 3, 4, 2, 5, 1};
  EXPECT_TRUE(same_series(k::neckline(h, minus(h, 1), 1, true), V{NaN, NaN, NaN, NaN, 2, 2, 1}));
  // Pivot lows side on the mirrored series: the highest pivot high between the two latest lows.
  const V lo = negate(h);
  EXPECT_TRUE(same_series(k::neckline(minus(lo, -1), lo, 1, false), V{NaN, NaN, NaN, NaN, -2, -2, -1}));
  // No opposite pivot between the two pattern pivots (a flat pair of lows between them).
  const V h2{1, 5, 3, 3, 5, 1};
  EXPECT_TRUE(same_series(k::neckline(h2, minus(h2, 1), 1, true), V(6, NaN)));
  // Opposite pivot on the same bar as the later pattern pivot counts (high and low series differ).
  const V hh{0, 5, 0, 6, 0};
  const V ll{0, 0, 1, -3, 1};
  EXPECT_TRUE(same_series(k::neckline(hh, ll, 1, true), V{NaN, NaN, NaN, NaN, -3}));
  // Opposite pivots outside the pairs never count: before the first top and after the last.
  const V h3{3, 2, 3, 9, 3, 8, 3, 2, 3};
  const V l3{2, 1, 2, 8, 2, 7, 2, 0, 2};
  EXPECT_TRUE(same_series(k::neckline(h3, l3, 1, true), V{NaN, NaN, NaN, NaN, NaN, NaN, 2, 2, 2}));
  EXPECT_TRUE(same_series(k::neckline(V{1, 2, 1}, V{0, 1, 0}, 2, true), V(3, NaN)));
  EXPECT_TRUE(k::neckline(V{}, V{}, 3, true).empty());
}

TEST(Kernels1Equals, EqualHighsAndLows) {
  const V h{1, 5, 3, 5.2, 2};
  const V atr(5, 1.0);
  EXPECT_TRUE(same_series(flags(k::iguais(h, minus(h, 1), atr, 1, 0.25, true)), V{0, 0, 0, 0, 1}));
  // Exactly tol_atr * atr apart counts; 0 tolerance needs equal values.
  const V h25{1, 5, 3, 5.25, 2};
  EXPECT_EQ(k::iguais(h25, h25, atr, 1, 0.25, true)[4], 1);
  EXPECT_EQ(k::iguais(h25, h25, atr, 1, 0.0, true)[4], 0);
  const V heq{1, 5, 3, 5, 2};
  EXPECT_EQ(k::iguais(heq, heq, atr, 1, 0.0, true)[4], 1);
  // ATR NaN on the confirmation bar: no event.
  V atr_nan = atr;
  atr_nan[4] = NaN;
  EXPECT_EQ(k::iguais(h, h, atr_nan, 1, 0.25, true)[4], 0);
  // Equal lows on the low series.
  const V l{5, 1, 3, 1.1, 4};
  EXPECT_TRUE(same_series(flags(k::iguais(minus(l, -1), l, atr, 1, 0.25, false)), V{0, 0, 0, 0, 1}));
  EXPECT_TRUE(same_series(flags(k::iguais(V{1, 2}, V{0, 1}, V{1, 1}, 1, 0.25, true)), V{0, 0}));
}

TEST(Kernels1Ranges, RangeWidth) {
  const V h{10, 12, 11, 30}, l{9, 8, 10, 0}, atr{1, 1, 1, 2};
  // n = 3: one value on the last bar, from bars 0..2 only, with bar 3's ATR.
  EXPECT_TRUE(same_series(k::range_amp(h, l, atr, 3), V{NaN, NaN, NaN, 4.0 / (2.0 * std::sqrt(3.0))}));
  EXPECT_TRUE(same_series(k::range_amp(V{10, 12, 11}, V{9, 8, 10}, V{1, 1, 1}, 3), V(3, NaN)));
  // n of 0 or 1 behaves as 2.
  EXPECT_TRUE(same_series(k::range_amp(h, l, atr, 0), k::range_amp(h, l, atr, 2)));
  EXPECT_TRUE(same_series(k::range_amp(h, l, atr, 1.9), k::range_amp(h, l, atr, 2)));
  // Flat prices: 0 where |ATR| > 1e-12, NaN elsewhere.
  EXPECT_TRUE(same_series(k::range_amp(V(5, 1), V(5, 1), V{1, 1, 1, 1e-12, 2e-12}, 2), V{NaN, NaN, 0, NaN, 0}));
  V hn = h;
  hn[1] = NaN;
  EXPECT_TRUE(std::isnan(k::range_amp(hn, l, atr, 3)[3]));
  // The ATR of the same flat prices is 0 (NaN in its warm-up): no bar has a value.
  const V flat(30, 1.25);
  EXPECT_TRUE(same_series(k::range_amp(flat, flat, k::atr(flat, flat, flat, 14), 5), V(30, NaN)));
  EXPECT_TRUE(same_series(k::range_amp(h, l, atr, 1), k::range_amp(h, l, atr, 2)));
}

TEST(Kernels1Ranges, InsideCount) {
  const V h{10, 9, 9, 11, 11, 10}, l{5, 6, 6, 4, 3, 4};
  // inside flags: bar1 yes, bar2 yes (equal high, equal low), bar3 no, bar4 no (equal high, lower low), bar5 yes
  EXPECT_TRUE(same_series(k::inside_count(h, l, 1), V{NaN, 1, 1, 0, 0, 1}));
  EXPECT_TRUE(same_series(k::inside_count(h, l, 2), V{NaN, NaN, 2, 1, 0, 1}));
  EXPECT_TRUE(same_series(k::inside_count(V(6, 2), V(6, 1), 3), V{NaN, NaN, NaN, 3, 3, 3}));
  EXPECT_TRUE(same_series(k::inside_count(h, l, 0), k::inside_count(h, l, 1)));
  EXPECT_TRUE(same_series(k::inside_count(h, l, 6), V(6, NaN)));
  EXPECT_TRUE(k::inside_count(V{}, V{}, 8).empty());
}

TEST(Kernels1Ranges, AbsorptionCount) {
  // n_ext 2, janela 2: value from bar 3.
  const V c{10, 11, 10.5, 12, 11, 11};
  const V l{9, 10, 9.5, 9.9, 11, 10.9};  // bar 2: low 9.5 < min(10, 11) = 10, close 10.5 > 10 -> event
  const V h{11, 12, 11, 13, 12, 12};
  // bar 3: ext min(11, 10.5) = 10.5, low 9.9 < 10.5 and close 12 > 10.5 -> event; bar 4: low 11 does
  // not pierce 10.5; bar 5: close 11 is not above ext 11.
  EXPECT_TRUE(same_series(k::absorb_count(h, l, c, 2, 2, true), V{NaN, NaN, NaN, 2, 1, 0}));
  // m = n_ext + janela: exactly one value.
  EXPECT_TRUE(same_series(k::absorb_count(V(4, 2), V(4, 1), V(4, 1.5), 2, 2, true), V{NaN, NaN, NaN, 0}));
  EXPECT_TRUE(same_series(k::absorb_count(V(3, 2), V(3, 1), V(3, 1.5), 2, 2, true), V(3, NaN)));
  // A low equal to the reference extreme is no event.
  EXPECT_TRUE(same_series(k::absorb_count(V{11, 11, 11}, V{10, 10, 10}, V{10, 10, 10.5}, 2, 1, true),
                          V{NaN, NaN, 0}));
  // Highs side.
  EXPECT_TRUE(same_series(k::absorb_count(V{11, 11, 12.5}, V{9, 9, 9}, V{10, 12, 11}, 2, 1, false),
                          V{NaN, NaN, 1}));
  // A NaN close in the reference window blocks events.
  EXPECT_TRUE(same_series(k::absorb_count(V{11, 11, 12.5}, V{9, 9, 9}, V{NaN, 12, 11}, 2, 1, false),
                          V{NaN, NaN, 0}));
}

TEST(Kernels1Ranges, HourWindow) {
  V hours;
  for (int i = 0; i < 24; ++i) hours.push_back(i);
  hours.push_back(NaN);
  const auto inside = [&](double a, double b) {
    V got;
    const auto m = k::janela_hora(hours, a, b);
    for (std::size_t i = 0; i < m.size(); ++i)
      if (m[i]) got.push_back(hours[i]);
    return got;
  };
  EXPECT_TRUE(same_series(inside(22, 2), V{0, 1, 22, 23}));
  EXPECT_TRUE(same_series(inside(-1, 3), V{0, 1, 2, 23}));
  EXPECT_TRUE(same_series(inside(2, 5), V{2, 3, 4}));
  EXPECT_TRUE(same_series(inside(2.9, 5.9), V{2, 3, 4}));
  EXPECT_EQ(inside(5, 5).size(), 25u);  // NaN hour inside too
  EXPECT_EQ(inside(5, 29).size(), 25u);
  // Hours of any size reduce exactly: 3e20 and -3e20 are multiples of 24.
  EXPECT_TRUE(same_series(inside(3e20, 5), V{0, 1, 2, 3, 4}));
  const V to16 = inside(-3e20, 1e21);  // 1e21 leaves 16
  ASSERT_EQ(to16.size(), 16u);
  EXPECT_EQ(to16.front(), 0.0);
  EXPECT_EQ(to16.back(), 15.0);
  EXPECT_THROW(k::janela_hora(hours, NaN, 3), quarnet::py::ValueError);
}

TEST(Kernels1Ranges, SessionExtreme) {
  // Hourly bars over three days; window 2..10.
  V hour, high, low;
  for (int d = 0; d < 3; ++d)
    for (int hh = 0; hh < 24; ++hh) {
      hour.push_back(hh);
      high.push_back(100 * d + hh + 0.5);
      low.push_back(100 * d + hh - 0.5);
    }
  const V hi = k::sessao_extremo(high, low, hour, 2, 10, true);
  const V lo = k::sessao_extremo(high, low, hour, 2, 10, false);
  for (int t = 0; t < 10; ++t) EXPECT_TRUE(std::isnan(hi[t])) << t;
  EXPECT_EQ(hi[10], 9.5);  // hours 2..9 of day 0
  EXPECT_EQ(lo[10], 1.5);
  EXPECT_EQ(hi[24 + 9], 9.5);  // the next day's window still running
  EXPECT_EQ(hi[24 + 10], 109.5);
  EXPECT_EQ(hi[71], 209.5);
  // A series that starts inside a window does not use it; one that ends inside keeps the previous.
  const std::size_t s = 5, e = 24 + 6;
  const V part = k::sessao_extremo(V(high.begin() + s, high.begin() + e), V(low.begin() + s, low.begin() + e),
                                   V(hour.begin() + s, hour.begin() + e), 2, 10, true);
  for (double v : part) EXPECT_TRUE(std::isnan(v));
  const std::size_t s2 = 5, e2 = 48 + 6;
  const V part2 = k::sessao_extremo(V(high.begin() + s2, high.begin() + e2), V(low.begin() + s2, low.begin() + e2),
                                    V(hour.begin() + s2, hour.begin() + e2), 2, 10, true);
  EXPECT_TRUE(std::isnan(part2[24 + 10 - 5 - 1]));
  EXPECT_EQ(part2[24 + 10 - 5], 109.5);
  EXPECT_EQ(part2.back(), 109.5);
  // Daily bars (hour 0): nothing inside 2..10, everything inside 22..2.
  EXPECT_TRUE(same_series(k::sessao_extremo(V(5, 1), V(5, 0), V(5, 0), 2, 10, true), V(5, NaN)));
  EXPECT_TRUE(same_series(k::sessao_extremo(V(5, 1), V(5, 0), V(5, 0), 22, 2, true), V(5, NaN)));
  // A NaN inside a window makes its extreme NaN.
  V hn = high;
  hn[3] = NaN;
  EXPECT_TRUE(std::isnan(k::sessao_extremo(hn, low, hour, 2, 10, true)[10]));
  EXPECT_EQ(k::sessao_extremo(hn, low, hour, 2, 10, true)[34], 109.5);
  EXPECT_TRUE(k::sessao_extremo(V{}, V{}, V{}, 2, 10, true).empty());
}

TEST(Kernels1Ranges, EmptySeriesGiveEmptyResults) {
  const V e;
  EXPECT_TRUE(k::iguais(e, e, e, 3, 0.25, true).empty());
  EXPECT_TRUE(k::neckline(e, e, 3, false).empty());
  EXPECT_TRUE(k::range_amp(e, e, e, 20).empty());
  EXPECT_TRUE(k::inside_count(e, e, 8).empty());
  EXPECT_TRUE(k::absorb_count(e, e, e, 20, 8, true).empty());
  EXPECT_TRUE(k::janela_hora(e, 2, 10).empty());
  EXPECT_TRUE(k::sessao_extremo(e, e, e, 2, 10, false).empty());
  // Series shorter than the windows: all NaN, never 0.
  EXPECT_TRUE(same_series(k::absorb_count(V(27, 1), V(27, 1), V(27, 1), 20, 8, true), V(27, NaN)));
  EXPECT_TRUE(same_series(k::inside_count(V(8, 1), V(8, 1), 8), V(8, NaN)));
  EXPECT_TRUE(same_series(k::range_amp(V(20, 1), V(20, 1), V(20, 1), 20), V(20, NaN)));
}

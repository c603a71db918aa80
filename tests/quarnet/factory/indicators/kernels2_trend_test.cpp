// Vortex, Aroon, Ichimoku and the loop kernels (SAR, KAMA, VIDYA, SuperTrend).
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "quarnet/factory/indicators/kernels/adaptive.hpp"
#include "quarnet/factory/indicators/kernels/trend.hpp"
#include "quarnet/py/errors.hpp"
#include "kernels2_support.hpp"

namespace quarnet::factory::indicators::kernels {
namespace {

using k2test::all_nan;
using k2test::N;
using k2test::ramp;
using k2test::series_near;

TEST(Kernels2Trend, VortexWorkedExample) {
  const std::vector<double> h{10, 11, 12, 11}, l{8, 9, 10, 9}, c{9, 10, 11, 10};
  const auto r = vortex(h, l, c, 3);
  // At bar 2 the upward moves |high - previous low| are 3 and 3, and bar 0, having no previous
  // bar, counts its own range 2: 8 over a true range sum of 6. At bar 3 the window drops bar 0 and
  // adds 1, giving 7 / 6.
  EXPECT_TRUE(series_near(r.plus, {N, N, 8.0 / 6, 7.0 / 6}));
  EXPECT_TRUE(series_near(r.minus, {N, N, 4.0 / 6, 5.0 / 6}));
  // Flat bars have a true range sum of 0, so the ratio has no value and must come out as NaN, not
  // 0 or infinity.
  const std::vector<double> f(5, 3.0);
  const auto z = vortex(f, f, f, 2);
  EXPECT_TRUE(all_nan(z.plus));
  EXPECT_TRUE(all_nan(z.minus));
  EXPECT_TRUE(all_nan(vortex(h, l, c, 5).plus));
  EXPECT_THROW(vortex(std::vector<double>{}, std::vector<double>{}, std::vector<double>{}, 3), std::out_of_range);
}

// One missing high must blank just the windows that read it, and the lines must recover
// afterwards. With j = 8 and n = 3, plus is NaN at bars 8 to 10. Minus also reads the previous
// high, so bar 9's move is lost too and its gap runs to bar 11.
TEST(Kernels2Trend, VortexNanHigh) {
  auto h = ramp(20, 10, 0.5), l = ramp(20, 9, 0.5), c = ramp(20, 9.5, 0.5);
  const std::size_t j = 8, n = 3;
  h[j] = N;
  const auto r = vortex(h, l, c, static_cast<Period>(n));
  for (std::size_t i = n - 1; i < 20; ++i) {
    EXPECT_EQ(std::isnan(r.plus[i]), i >= j && i <= j + n - 1) << i;
    EXPECT_EQ(std::isnan(r.minus[i]), i >= j && i <= j + n) << i;
  }
}

TEST(Kernels2Trend, AroonTiesAndWindows) {
  const std::vector<double> h{5, 7, 7, 6}, l{4, 4, 5, 3};
  const auto r = aroon(h, l, 3);
  // The result is 100 * position / n, counted from 1 at the window's oldest bar, and ties go to
  // the oldest. At bar 2 the highs 5, 7, 7 give position 2, so 200 / 3; at bar 3 the highs 7, 7, 6
  // give position 1, so 100 / 3.
  EXPECT_TRUE(series_near(r.up, {N, N, 200.0 / 3, 100.0 / 3}));
  EXPECT_TRUE(series_near(r.down, {N, N, 100.0 / 3, 100}));
  EXPECT_TRUE(series_near(r.osc, {N, N, 100.0 / 3, -200.0 / 3}));
  const auto one = aroon(h, l, 1);
  EXPECT_TRUE(series_near(one.up, {100, 100, 100, 100}));
  EXPECT_TRUE(series_near(one.osc, {0, 0, 0, 0}));
  const auto full = aroon(h, l, 4);
  EXPECT_TRUE(series_near(full.up, {N, N, N, 50}));
  // A window of zero, a negative one and one longer than the four bars give NaN throughout instead
  // of an error.
  for (Period n : {0, 5, -1}) {
    const auto none = aroon(h, l, n);
    EXPECT_TRUE(all_nan(none.up) && all_nan(none.down) && all_nan(none.osc)) << n;
  }
  // A NaN in the window stands as its extreme (first NaN), for highs and lows alike.
  const std::vector<double> hn{5, N, 9, N, 4}, ln{4, 4, N, 3, 3};
  const auto rn = aroon(hn, ln, 3);
  EXPECT_TRUE(series_near(rn.up, {N, N, 200.0 / 3, 100.0 / 3, 200.0 / 3}));
  EXPECT_TRUE(series_near(rn.down, {N, N, 100, 200.0 / 3, 100.0 / 3}));
  EXPECT_TRUE(aroon(std::vector<double>{}, std::vector<double>{}, 3).up.empty());
}

TEST(Kernels2Trend, IchimokuWarmUps) {
  const auto h = ramp(100, 11, 0.1), l = ramp(100, 9, 0.1), c = ramp(100, 10, 0.1);
  const auto r = ichimoku(h, l, c, 9, 26, 52);
  // Index of the first bar with a value, or -1 when there is none.
  auto first = [](const std::vector<double>& v) {
    for (std::size_t i = 0; i < v.size(); ++i)
      if (!std::isnan(v[i])) return static_cast<long>(i);
    return -1L;
  };
  EXPECT_EQ(first(r.tenkan), 8);
  EXPECT_EQ(first(r.kijun), 25);
  // The spans are shifted forward by the kijun period: span A first exists at bar 25 and lands on
  // 25 + 26 = 51, span B at bar 51 and lands on 77.
  EXPECT_EQ(first(r.senkou_a), 51);
  EXPECT_EQ(first(r.senkou_b), 77);
  // The lagging line is returned as the unshifted closes.
  EXPECT_EQ(r.chikou, c);
  // senkou_a at bar 51 is the raw span A of bar 25.
  EXPECT_DOUBLE_EQ(r.senkou_a[51], (r.tenkan[25] + r.kijun[25]) / 2.0);
  // A shift of 100 bars pushes both spans past the end of 100 bars, while tenkan, which is not
  // shifted, keeps its values.
  const auto big_kijun = ichimoku(h, l, c, 9, 100, 52);
  EXPECT_TRUE(all_nan(big_kijun.senkou_a) && all_nan(big_kijun.senkou_b));
  EXPECT_FALSE(all_nan(big_kijun.tenkan));
  EXPECT_TRUE(all_nan(ichimoku(h, l, c, 9, 26, 101).senkou_b));
  EXPECT_THROW(ichimoku(h, l, c, 9, 0, 52), py::ValueError);
  EXPECT_TRUE(ichimoku(std::vector<double>{}, std::vector<double>{}, std::vector<double>{}, 9, 26, 52).tenkan.empty());
}

TEST(Kernels2Adaptive, SarHandChecked) {
  // Starts short at bar 0, turns long at bar 2 (SAR reset to the lowest low since bar 0) and short
  // again at bar 5 (reset to the highest high since bar 2).
  const std::vector<double> h{10, 11, 12, 13, 12.5, 11, 12}, l{9, 10, 11, 12, 11, 9, 10};
  // After the turn the SAR restarts at 9 with step 0.02 towards the high 12, giving 9.06. Bar 3's
  // new high of 13 raises the step to 0.04, so bar 4 gets 9.06 + 0.04 * 3.94 = 9.2176.
  const double s3 = 9 + 0.02 * (12 - 9);
  const double s4 = s3 + 0.04 * (13 - s3);
  EXPECT_TRUE(series_near(sar(h, l), {10, 11, 9, s3, s4, 13, 13 + 0.02 * (9 - 13)}));
  // Tolerance 0 demands equal values, so the two entry points may not differ even in rounding.
  EXPECT_TRUE(series_near(sar(h, l, 0.02, 0.2), sar_loop(h, l, 0.02, 0.2), 0.0));
  // The acceleration stops at the maximum.
  const auto up_h = ramp(30, 10, 1), up_l = ramp(30, 9, 1);
  // With the step held at 0.2 and prices rising by 1 a bar, the gap from high to SAR settles near
  // 5 (0.8 * 5 + 1 = 5), which leaves the SAR under the lows.
  const auto s = sar(up_h, up_l, 0.1, 0.2);
  for (std::size_t i = 3; i < 30; ++i) EXPECT_LT(s[i], up_l[i]) << i;
  EXPECT_TRUE(all_nan(sar(std::vector<double>{1, 2}, std::vector<double>{0, 1})));
  EXPECT_TRUE(sar(std::vector<double>{}, std::vector<double>{}).empty());
}

TEST(Kernels2Adaptive, KamaSmoothing) {
  // As many values as the period is still too few: a result needs at least one more.
  EXPECT_TRUE(all_nan(kama(ramp(10, 1, 1), 10, 2, 30)));
  EXPECT_TRUE(kama(std::vector<double>{}, 10, 2, 30).empty());
  // Straight line: efficiency 1, smoothing (2/3)^2; the average starts from x[n-1].
  const auto x = ramp(5, 1, 1);
  const double sc = (2.0 / 3.0) * (2.0 / 3.0);
  const double k2 = sc * (3 - 2) + 2, k3 = sc * (4 - k2) + k2, k4 = sc * (5 - k3) + k3;
  EXPECT_TRUE(series_near(kama(x, 2, 2, 30), {N, 2, k2, k3, k4}));
  // A flat series has no movement to divide by in the efficiency ratio; the average must stay at 4
  // and not turn NaN.
  const std::vector<double> f(8, 4.0);
  EXPECT_TRUE(series_near(kama(f, 3, 2, 30), {N, N, 4, 4, 4, 4, 4, 4}));
  // kama_loop seeds at n-1 and reads sc only after it.
  EXPECT_TRUE(series_near(kama_loop(x, std::vector<double>{N, N, 0.5, 0.5, 1.0}, 2), {N, 2, 2.5, 3.25, 5}));
}

TEST(Kernels2Adaptive, VidyaSmoothing) {
  // n = 2, cmo_period = 2: seeded at bar 2, rising prices give cmo 1 and alpha 2/3.
  const auto x = ramp(5, 1, 1);
  const double a = 2.0 / 3.0;
  // The seed is x[2] = 3, so bar 3 gives 4 * 2/3 + 3 * 1/3 = 3.667, and bar 4 builds on that in
  // the same way.
  const double v3 = 4 * a * 1 + 3 * (1 - a * 1);
  EXPECT_TRUE(series_near(vidya(x, 2, 2), {N, N, 3, v3, 5 * a * 1 + v3 * (1 - a * 1)}));
  const std::vector<double> f(30, 2.5);
  const auto vf = vidya(f, 14, 9);
  for (std::size_t i = 21; i < 30; ++i) EXPECT_EQ(vf[i], 2.5);
  EXPECT_TRUE(std::isnan(vf[20]));  // seeded at bar n + cmo_period - 2 = 21
  // The seed bar would be 21, beyond the 20 values given.
  EXPECT_TRUE(all_nan(vidya(ramp(20, 1, 1), 14, 9)));
  EXPECT_THROW(vidya(std::vector<double>{}, 14, 9), std::out_of_range);
}

TEST(Kernels2Adaptive, SupertrendLoopRules) {
  const std::vector<double> bu{12, 11, 13, 12}, bl{8, 9, 7, 9}, c{10, 13, 10, 7};
  const auto st = supertrend_loop(bu, bl, c);
  // The upper band falls freely but rises only after a close above it: 13 replaces 11 at bar 2
  // because bar 1 closed at 13. The lower band mirrors this, so 7 does not replace 9 at bar 2. The
  // close of 7 under the lower band 9 turns the direction at bar 3.
  EXPECT_TRUE(series_near(st.upper, {12, 11, 13, 12}));
  EXPECT_TRUE(series_near(st.lower, {8, 9, 9, 9}));
  EXPECT_TRUE(series_near(st.dir, {1, 1, 1, -1}));
}

TEST(Kernels2Adaptive, SupertrendWarmUp) {
  std::vector<double> h(100), l(100), c(100);
  for (std::size_t i = 0; i < 100; ++i) {
    c[i] = 100 + std::sin(static_cast<double>(i) / 5.0) * 5;
    h[i] = c[i] + 1;
    l[i] = c[i] - 1;
  }
  const auto r = supertrend(h, l, c, 10, 3.0);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(std::isnan(r.value[i]) && std::isnan(r.dir[i])) << i;
  for (std::size_t i = 10; i < 100; ++i) {
    EXPECT_TRUE(r.dir[i] == 1.0 || r.dir[i] == -1.0) << i;
    EXPECT_FALSE(std::isnan(r.value[i])) << i;
  }
  EXPECT_EQ(r.dir[10], 1.0);  // seeded upward
  // Five bars with period 5 leave no bar after the warm-up, so both lines are NaN throughout.
  const auto none = supertrend(std::vector<double>(5, 1.0), std::vector<double>(5, 1.0), std::vector<double>(5, 1.0),
                               5, 3.0);
  EXPECT_TRUE(all_nan(none.value) && all_nan(none.dir));
  EXPECT_THROW(supertrend(std::vector<double>{}, std::vector<double>{}, std::vector<double>{}, 10, 3.0),
               std::out_of_range);
}

}  // namespace
}  // namespace quarnet::factory::indicators::kernels

namespace quarnet::factory::indicators::kernels {
namespace {

// Oldest position of the extreme (first NaN when present), counted from 1, as a plain scan.
double brute_position(const std::vector<double>& x, std::size_t s, std::size_t n, bool highest) {
  std::size_t at = s;
  for (std::size_t j = s; j < s + n; ++j) {
    if (std::isnan(x[j])) return static_cast<double>(j - s + 1);
    // The strict comparison keeps the oldest of equal extremes: 5, 7, 7 gives position 2.
    if (std::isnan(x[at]) || (highest ? x[j] > x[at] : x[j] < x[at])) at = j;
  }
  return static_cast<double>(at - s + 1);
}

TEST(Kernels2Trend, AroonMatchesScanAcrossBlocks) {
  std::vector<double> h(500), l(500);
  // A fixed seed and unsigned wrap-around give the same series on each run.
  unsigned s = 99;
  for (std::size_t i = 0; i < h.size(); ++i) {
    s = s * 1103515245u + 12345u;
    h[i] = static_cast<double>((s >> 16) % 9);  // few distinct values: many ties
    l[i] = h[i] - static_cast<double>((s >> 8) % 3);
  }
  // Two adjacent gaps make some windows hold both, where the first must win, and others start on
  // the second.
  h[37] = N;
  h[38] = N;
  l[200] = N;
  // Windows run from a single bar to the whole series, where 500 leaves one bar to check.
  for (Period n : {1, 2, 3, 7, 25, 64, 499, 500}) {
    const auto r = aroon(h, l, n);
    const std::size_t w = static_cast<std::size_t>(n);
    for (std::size_t i = w - 1; i < h.size(); ++i) {
      const std::size_t st = i + 1 - w;
      // Exact equality is fair here, since the position is a whole number and the expected value
      // takes one product and one division.
      ASSERT_EQ(r.up[i], 100.0 * brute_position(h, st, w, true) / static_cast<double>(n)) << n << " " << i;
      ASSERT_EQ(r.down[i], 100.0 * brute_position(l, st, w, false) / static_cast<double>(n)) << n << " " << i;
    }
  }
}

}  // namespace
}  // namespace quarnet::factory::indicators::kernels

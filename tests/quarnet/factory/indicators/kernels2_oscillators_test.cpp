// Momentum, further and range-position oscillators on small hand-checked series.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "quarnet/factory/indicators/kernels/momentum.hpp"
#include "quarnet/factory/indicators/kernels/oscillators.hpp"
#include "quarnet/factory/indicators/kernels/rangepos.hpp"
#include "kernels2_support.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::indicators::kernels {
namespace {

using k2test::all_nan;
using k2test::N;
using k2test::ramp;
using k2test::series_near;

std::vector<double> flat(std::size_t n, double v = 5.0) { return std::vector<double>(n, v); }

TEST(Kernels2Momentum, RsiShapes) {
  EXPECT_TRUE(series_near(rsi(flat(6), 14), {50, 50, 50, 50, 50, 50}));
  EXPECT_TRUE(series_near(rsi(ramp(4, 1, 1), 3), {50, 100, 100, 100}));
  EXPECT_TRUE(series_near(rsi(ramp(4, 9, -1), 3), {50, 0, 0, 0}));
  // n = 1: rose, fell, unchanged.
  EXPECT_TRUE(series_near(rsi(std::vector<double>{1, 2, 1, 1}, 1), {50, 100, 0, 50}));
  // k missing closes at the start: 100 on bars 0 .. k, then both averages start from the first change.
  const auto r = rsi(std::vector<double>{N, N, 1, 2, 1}, 2);
  EXPECT_TRUE(series_near(r, {100, 100, 100, 100, 100 - 100 / (1 + 0.5 / 0.5)}));
}

TEST(Kernels2Momentum, AdxWarmUpAndFlat) {
  EXPECT_TRUE(series_near(adx(flat(20), flat(20), flat(20), 5), std::vector<double>(20, 0.0)));
  // No more than n bars: 0 everywhere.
  const std::vector<double> h{10, 11, 12}, l{9, 10, 11}, c{9.5, 10.5, 11.5};
  EXPECT_TRUE(series_near(adx(h, l, c, 3), {0, 0, 0}));
  // Longer: 0 on bars 0 .. n-1 and dx[n]/n at bar n (steady rise: +DM only, dx = 100).
  const auto up_h = ramp(6, 10, 1), up_l = ramp(6, 9, 1), up_c = ramp(6, 9.5, 1);
  const auto a = adx(up_h, up_l, up_c, 3);
  EXPECT_TRUE(series_near(std::vector<double>(a.begin(), a.begin() + 4), {0, 0, 0, 100.0 / 3}));
  // Equal up and down moves count for neither direction.
  const std::vector<double> eh{10, 11, 12, 13, 14}, el{9, 8, 7, 6, 5}, ec{9.5, 9.5, 9.5, 9.5, 9.5};
  EXPECT_TRUE(series_near(adx(eh, el, ec, 2), {0, 0, 0, 0, 0}));
}

TEST(Kernels2Momentum, MacdDemarkerMfiRoc) {
  EXPECT_TRUE(series_near(macd_hist(flat(5), 12), {0, 0, 0, 0, 0}));
  // DeMarker n = 1: higher high only -> 1, lower low only -> 0, inside bar -> NaN.
  const std::vector<double> dh{10, 11, 11, 10.5}, dl{9, 9, 8, 8.5};
  EXPECT_TRUE(series_near(demarker(dh, dl, 1), {N, 1, 0, N}));
  EXPECT_TRUE(all_nan(demarker(flat(6), flat(6), 3)));
  EXPECT_TRUE(series_near(mfi(flat(4), flat(4), flat(4), flat(4, 10), 2), {100, 100, 100, 100}));
  EXPECT_TRUE(series_near(mfi(ramp(3, 1, 1), ramp(3, 1, 1), ramp(3, 1, 1), flat(3), 10), {100, 100, 100}));
  // A typical price equal to the previous adds nothing; a fall adds negative flow.
  const std::vector<double> tp{3, 3, 6, 3};
  const auto m = mfi(tp, tp, tp, std::vector<double>{1, 1, 1, 1}, 2);
  EXPECT_TRUE(series_near(m, {100, 100, 100, 100 - 100 / (1 + 6.0 / 3.0)}));
  EXPECT_TRUE(series_near(roc(std::vector<double>{0, 2, 4, 5}, 1), {N, N, 100, 25}));
  EXPECT_TRUE(series_near(roc(std::vector<double>{1, 2, 3}, 3), {N, N, N}));
  EXPECT_TRUE(series_near(roc(std::vector<double>{1, 0, 3}, 0), {0, N, 0}));
  EXPECT_TRUE(series_near(roc(flat(4), 2), {N, N, 0, 0}));
}

TEST(Kernels2Momentum, MissingValuesInWindows) {
  const std::vector<double> tp{1, 2, 3, 2};
  // A missing positive flow with a positive negative flow gives NaN; a missing negative flow, 100.
  EXPECT_TRUE(series_near(mfi(tp, tp, tp, std::vector<double>{1, 1, N, 1}, 2), {100, 100, 100, N}));
  EXPECT_TRUE(series_near(mfi(tp, tp, tp, std::vector<double>{1, 1, 1, N}, 2), {100, 100, 100, 100}));
  EXPECT_TRUE(series_near(mfi(tp, tp, tp, std::vector<double>{1, N, 1, 1}, 2), {100, 100, 100, 60}));
  // ADX never turns NaN: a bar without a DX (here the ATR is NaN from the missing close on) counts 0.
  std::vector<double> h{10, 11, 12, 13, 14, 15}, l{9, 10, 11, 12, 13, 14}, c{9.5, 10.5, N, 12.5, 13.5, 14.5};
  for (double v : adx(h, l, c, 2)) EXPECT_FALSE(std::isnan(v));
  // DeMarker treats a missing high or low as no movement.
  EXPECT_TRUE(series_near(demarker(std::vector<double>{10, N, 12, 13}, std::vector<double>{9, 9, 9, 9}, 1), {N, N, N, 1}));
}

TEST(Kernels2Momentum, EmptySeries) {
  const std::vector<double> e;
  EXPECT_TRUE(macd_hist(e, 12).empty());
  EXPECT_TRUE(roc(e, 3).empty());
  EXPECT_THROW(rsi(e, 14), std::out_of_range);
  EXPECT_THROW(adx(e, e, e, 14), std::out_of_range);
  EXPECT_THROW(demarker(e, e, 14), std::out_of_range);
  EXPECT_THROW(mfi(e, e, e, e, 14), std::out_of_range);
}

TEST(Kernels2Momentum, PeriodBelowOneFails) {
  // The Wilder and exponential averages refuse such a period, and the kernels pass the error on.
  const auto x = ramp(8, 1, 1);
  EXPECT_ANY_THROW(rsi(x, 0));
  EXPECT_ANY_THROW(adx(x, x, x, 0));
  EXPECT_ANY_THROW(macd_hist(x, 0));
  EXPECT_ANY_THROW(stochrsi(x, 0, 3, 3));
  EXPECT_ANY_THROW(crsi(x, 3, 0, 3));
}

TEST(Kernels2Oscillators, RelativeChangeGuardIsStrict) {
  // A reference value of exactly 1e-12 in magnitude gives no relative change; just above it does.
  const double tiny = 1e-12, above = 2e-12;
  EXPECT_TRUE(series_near(roc(std::vector<double>{tiny, -tiny, 1, 1}, 2), {N, N, N, N}));
  EXPECT_TRUE(series_near(roc(std::vector<double>{above, 1, above}, 2), {N, N, 0}));
  EXPECT_TRUE(all_nan(trix(flat(6, tiny), 3)));
  EXPECT_TRUE(all_nan(trix(flat(6, -tiny), 3)));
  const auto tr = trix(flat(6, above), 3);
  for (std::size_t t = 1; t < tr.size(); ++t) EXPECT_EQ(tr[t], 0.0) << t;
  EXPECT_TRUE(all_nan(ppo(flat(6, tiny), 2, 3, 2).ppo));
  for (double v : ppo(flat(6, above), 2, 3, 2).ppo) EXPECT_EQ(v, 0.0);
}

TEST(Kernels2Oscillators, UltimateShortWindowWithoutRange) {
  // Bars 20 .. 26 are flat: the 3-bar true-range sums vanish on bars 23 .. 26 (bar 20 still moved
  // from the previous close) while the 5- and 7-bar windows there hold earlier ranges.
  std::vector<double> h(30), l(30), c(30);
  for (std::size_t t = 0; t < 30; ++t) {
    const bool still = t >= 20 && t <= 26;
    c[t] = still ? 50.0 : 40.0 + static_cast<double>(t % 5);
    h[t] = still ? 50.0 : c[t] + 1;
    l[t] = still ? 50.0 : c[t] - 1;
  }
  const auto u = ultosc(h, l, c, 3, 5, 7);
  EXPECT_FALSE(std::isnan(u[22]));
  for (std::size_t t = 23; t <= 26; ++t) EXPECT_TRUE(std::isnan(u[t])) << t;
  EXPECT_FALSE(std::isnan(u[27]));
  // The longer averages alone are still defined at bar 23.
  const auto long_only = ultosc(h, l, c, 5, 5, 7);
  EXPECT_FALSE(std::isnan(long_only[23]));
}

TEST(Kernels2Oscillators, FlatPrices) {
  const auto p = flat(40, 7.0);
  const auto tr = trix(p, 5);
  EXPECT_TRUE(std::isnan(tr[0]));
  for (std::size_t t = 1; t < tr.size(); ++t) EXPECT_EQ(tr[t], 0.0);
  for (double v : bulls(p, p, 5)) EXPECT_EQ(v, 0.0);
  for (double v : bears(p, p, 5)) EXPECT_EQ(v, 0.0);
  const auto pp = ppo(p, 12, 26, 9);
  for (const auto* line : pp.lines())
    for (double v : *line) EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(all_nan(rvi(p, p, p, p, 5)));
  EXPECT_TRUE(all_nan(ultosc(p, p, p, 7, 14, 28)));
  const auto cr = crsi(p, 3, 2, 10);
  for (std::size_t t = 0; t < cr.size(); ++t) EXPECT_NEAR(cr[t], t < 9 ? 50.0 : 100.0 / 3.0, 1e-12) << t;
  // A series of zeros: no relative change can be formed.
  EXPECT_TRUE(all_nan(trix(flat(5, 0.0), 3)));
  EXPECT_TRUE(all_nan(ppo(flat(5, 0.0), 2, 3, 2).ppo));
}

TEST(Kernels2Oscillators, WarmUps) {
  const auto x = ramp(60, 10, 0.5);
  const auto a = ao(x, x);
  EXPECT_TRUE(std::isnan(a[32]));
  EXPECT_FALSE(std::isnan(a[33]));
  const auto c = ac(x, x);
  EXPECT_TRUE(std::isnan(c[36]));
  EXPECT_FALSE(std::isnan(c[37]));
  EXPECT_TRUE(all_nan(ao(ramp(33, 1, 1), ramp(33, 1, 1))));
  EXPECT_TRUE(all_nan(ac(ramp(37, 1, 1), ramp(37, 1, 1))));
  const auto d = dpo(x, 20);
  EXPECT_TRUE(std::isnan(d[18]));
  double s = 0;
  for (int i = 0; i < 20; ++i) s += x[i];
  EXPECT_NEAR(d[19], x[8] - s / 20, 1e-12);
  EXPECT_TRUE(all_nan(dpo(ramp(5, 1, 1), 10)));
  EXPECT_TRUE(series_near(dpo(std::vector<double>{1, 4, 9}, 1), {N, -3, -5}));
  const auto u = ultosc(ramp(40, 11, 1), ramp(40, 9, 1), ramp(40, 10, 1), 7, 14, 28);
  EXPECT_TRUE(std::isnan(u[26]));
  EXPECT_FALSE(std::isnan(u[27]));
}

TEST(Kernels2Oscillators, PpoSlowAverageAtZero) {
  // The slow average passes through 0: ppo and hist NaN there, the signal keeps smoothing with 0.
  const std::vector<double> x{0.0, 0.0, 1.0};
  const auto r = ppo(x, 1, 2, 2);
  EXPECT_TRUE(series_near(r.ppo, {N, N, 100.0 * (1.0 - 2.0 / 3.0) / (2.0 / 3.0)}));
  EXPECT_TRUE(series_near(r.signal, {0, 0, 100.0 * (1.0 - 2.0 / 3.0) / (2.0 / 3.0) * (2.0 / 3.0)}));
  EXPECT_TRUE(std::isnan(r.hist[0]));
}

TEST(Kernels2Oscillators, ConnorsParts) {
  EXPECT_TRUE(series_near(streak(std::vector<double>{10, 11, 12, 12, 11, 10, 11}), {0, 1, 2, 0, -1, -2, 1}));
  EXPECT_TRUE(series_near(streak(std::vector<double>{1, N, 2, 3}), {0, 0, 0, 1}));
  EXPECT_TRUE(series_near(percent_rank(std::vector<double>{0, 1, 3, 2}, 4), {N, N, N, 50}));
  // Ties never count and the current value never counts itself.
  EXPECT_TRUE(series_near(percent_rank(std::vector<double>{2, 2, 2}, 3), {N, N, 0}));
  EXPECT_TRUE(all_nan(percent_rank(std::vector<double>{1, 2}, 3)));
  EXPECT_TRUE(all_nan(percent_rank(std::vector<double>{1, 2}, 0)));
  // Rank period beyond the series: the rank term is 50 throughout.
  const std::vector<double> x{10, 11, 12};
  const auto cr = crsi(x, 3, 2, 10);
  const auto r1 = rsi(x, 3), r2 = rsi(streak(x), 2);
  for (std::size_t t = 0; t < 3; ++t) EXPECT_NEAR(cr[t], (r1[t] + r2[t] + 50.0) / 3.0, 1e-12);
}

TEST(Kernels2Oscillators, EmptySeries) {
  const std::vector<double> e;
  EXPECT_THROW(trix(e, 3), std::out_of_range);
  EXPECT_THROW(ultosc(e, e, e, 7, 14, 28), std::out_of_range);
  EXPECT_THROW(crsi(e, 3, 2, 100), std::out_of_range);
  EXPECT_TRUE(rvi(e, e, e, e, 3).empty());
  EXPECT_TRUE(ao(e, e).empty());
  EXPECT_TRUE(ac(e, e).empty());
  EXPECT_TRUE(bulls(e, e, 3).empty());
  EXPECT_TRUE(bears(e, e, 3).empty());
  EXPECT_TRUE(dpo(e, 3).empty());
  EXPECT_TRUE(ppo(e, 12, 26, 9).hist.empty());
}

TEST(Kernels2RangePos, ZeroRangesAndFirstValues) {
  // Bars 0..4 share one range; a flat stretch follows.
  const std::vector<double> h{5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 10, 11};
  const std::vector<double> l{4, 5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 10};
  const std::vector<double> c{4.5, 5.5, 6.5, 7.5, 8.5, 9, 9, 9, 9, 9, 9.5, 10.5};
  const auto w = wpr(h, l, c, 3);
  EXPECT_TRUE(std::isnan(w[1]));
  EXPECT_FALSE(std::isnan(w[2]));
  EXPECT_TRUE(std::isnan(w[7]));  // bars 5..7: highest high = lowest low
  const auto k = stoch_k(h, l, c, 3);
  EXPECT_TRUE(std::isnan(k[3]));
  EXPECT_FALSE(std::isnan(k[4]));  // first value at bar n+1
  // Zero range at bar 7 (and 8, 9): NaN there and on the next two bars.
  for (std::size_t t = 7; t <= 11; ++t) EXPECT_TRUE(std::isnan(k[t])) << t;
  // Close at the highest high / lowest low.
  EXPECT_TRUE(series_near(wpr(std::vector<double>{2, 3}, std::vector<double>{1, 1}, std::vector<double>{1, 3}, 2),
                          {N, 0}));
  EXPECT_TRUE(series_near(wpr(std::vector<double>{3, 2}, std::vector<double>{1, 1.5}, std::vector<double>{2, 1}, 2),
                          {N, -100}));
}

TEST(Kernels2RangePos, StochRsiAndCci) {
  EXPECT_TRUE(all_nan(stochrsi(flat(30), 14, 14, 3)));
  EXPECT_TRUE(all_nan(stochrsi(ramp(30, 1, 1), 14, 1, 3)));
  EXPECT_THROW(stochrsi(std::vector<double>{}, 14, 14, 3), std::out_of_range);
  const std::vector<double> tp{1, 2, 3};
  EXPECT_TRUE(series_near(cci(tp, tp, tp, 3), {N, N, 100}));
  EXPECT_TRUE(all_nan(cci(tp, tp, tp, 1)));
  EXPECT_TRUE(all_nan(cci(tp, tp, tp, 4)));
  EXPECT_TRUE(all_nan(cci(flat(5), flat(5), flat(5), 3)));
  // Flat windows of values whose rounded window mean is off by an ulp: still no deviation, so NaN.
  for (double v : {0.1, 1.1, 1.2345, 100.3})
    for (Period n : {3, 14, 20, 200}) {
      auto x = flat(300, v);
      x[0] = v + 1;
      const auto r = cci(x, x, x, n);
      for (std::size_t t = static_cast<std::size_t>(n); t < x.size(); ++t)
        ASSERT_TRUE(std::isnan(r[t])) << v << " n=" << n << " bar " << t << ": " << r[t];
      EXPECT_EQ(mean_abs_dev(x, n)[299], 0.0) << v << " n=" << n;
    }
  const std::vector<double> e;
  EXPECT_TRUE(cci(e, e, e, 3).empty());
  EXPECT_TRUE(wpr(e, e, e, 3).empty());
  EXPECT_TRUE(stoch_k(e, e, e, 3).empty());
  // Mean absolute deviation: NaN windows, flat windows exactly 0.
  EXPECT_TRUE(series_near(mean_abs_dev(std::vector<double>{1, N, 3, 3, 3, 5}, 2), {N, N, N, 0, 0, 1}));
}

}  // namespace
}  // namespace quarnet::factory::indicators::kernels

namespace quarnet::factory::indicators::kernels {
namespace {

// A series with many ties and a few long flat stretches, for the long-window paths.
std::vector<double> tied_walk(std::size_t n) {
  std::vector<double> v(n);
  double p = 50;
  unsigned s = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    const int step = static_cast<int>((s >> 16) % 7) - 3;
    if (i % 700 < 650) p += step * 0.25;
    v[i] = p;
  }
  return v;
}

TEST(Kernels2LongWindows, PercentRankMatchesCounting) {
  const auto v = tied_walk(3000);
  for (Period w : {100, 512, 513, 900}) {
    const auto got = percent_rank(v, w);
    std::vector<double> want(v.size(), k2test::N);
    for (std::size_t t = static_cast<std::size_t>(w) - 1; t < v.size(); ++t) {
      int c = 0;
      for (std::size_t j = t + 1 - static_cast<std::size_t>(w); j <= t; ++j) c += v[j] < v[t];
      want[t] = 100.0 * c / static_cast<double>(w);
    }
    EXPECT_TRUE(k2test::series_near(got, want, 0.0)) << w;
  }
}

TEST(Kernels2LongWindows, MeanAbsDevMatchesDirect) {
  auto v = tied_walk(3000);
  v[1500] = k2test::N;
  for (Period w : {128, 129, 300}) {
    const auto got = mean_abs_dev(v, w);
    std::vector<double> want(v.size(), k2test::N);
    const std::size_t n = static_cast<std::size_t>(w);
    for (std::size_t t = n - 1; t < v.size(); ++t) {
      double m = 0, d = 0;
      bool nan = false;
      for (std::size_t j = t + 1 - n; j <= t; ++j) {
        nan |= std::isnan(v[j]);
        m += v[j];
      }
      if (nan) continue;
      m /= static_cast<double>(n);
      for (std::size_t j = t + 1 - n; j <= t; ++j) d += std::fabs(v[j] - m);
      want[t] = d / static_cast<double>(n);
    }
    EXPECT_TRUE(k2test::series_near(got, want, 1e-9)) << w;
    // Flat windows (inside the long flat stretches) are exactly 0.
    for (std::size_t t = 0; t < v.size(); ++t)
      if (!std::isnan(want[t]) && want[t] == 0.0) {
        EXPECT_EQ(got[t], 0.0) << t;
      }
  }
}

}  // namespace
}  // namespace quarnet::factory::indicators::kernels

namespace quarnet::factory::indicators::kernels {
namespace {

TEST(Kernels2LongWindows, PercentRankWithNaN) {
  std::vector<double> v(1200);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>((i * 7919) % 101);
  v[700] = k2test::N;
  const auto r = percent_rank(v, 600);
  EXPECT_EQ(r[700], 0.0);
  int c = 0;
  for (std::size_t j = 600; j <= 1199; ++j) c += v[j] < v[1199];
  EXPECT_EQ(r[1199], 100.0 * c / 600.0);
}

// Short windows are measured several bars at a time: every bar must keep the bits numpy's own
// order gives for its window alone (the window's mean, then the mean of the distances from it),
// whatever the window, where the bar falls among those taken together, NaN windows and flat ones.
TEST(Kernels2LongWindows, MeanAbsDevShortWindowsKeepNumpysBits) {
  auto base = tied_walk(1203);
  for (std::size_t i = 0; i < base.size(); ++i) base[i] += 1e-3 * std::sin(0.37 * static_cast<double>(i));
  base[600] = k2test::N;
  for (std::size_t i = 900; i < 960; ++i) base[i] = 51.3;
  for (std::size_t len : {1203u, 1202u, 1201u, 1200u, 9u}) {
    const std::vector<double> v(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(len));
    for (Period w : {1, 2, 5, 7, 8, 9, 14, 16, 23, 64, 127, 128}) {
      SCOPED_TRACE("len " + std::to_string(len) + " w " + std::to_string(w));
      const std::size_t n = static_cast<std::size_t>(w);
      const auto got = mean_abs_dev(v, w);
      ASSERT_EQ(got.size(), v.size());
      std::vector<double> dev(n);
      for (std::size_t t = 0; t < v.size(); ++t) {
        double want = k2test::N;
        if (t + 1 >= n) {
          const std::span<const double> row(v.data() + (t + 1 - n), n);
          bool nan = false, flat = true;
          for (double x : row) {
            nan |= std::isnan(x);
            flat &= x == row[0];
          }
          if (!nan && flat) want = 0.0;
          if (!nan && !flat) {
            const double m = py::np_mean(row);
            for (std::size_t j = 0; j < n; ++j) dev[j] = std::fabs(row[j] - m);
            want = py::np_mean(dev);
          }
        }
        ASSERT_EQ(std::bit_cast<uint64_t>(got[t]), std::bit_cast<uint64_t>(want)) << "bar " << t;
      }
    }
  }
}

}  // namespace
}  // namespace quarnet::factory::indicators::kernels

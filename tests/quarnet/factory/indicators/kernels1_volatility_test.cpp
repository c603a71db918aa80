// True range, ATR and the volatility measures on small hand-checked series.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "kernels1_support.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"
#include "quarnet/py/errors.hpp"

namespace k = quarnet::factory::indicators::kernels;
using quarnet::k1test::NaN;
using quarnet::k1test::same_series;
using V = std::vector<double>;

namespace {

struct Bars {
  V h, l, c;
};

Bars bars(std::size_t n) {
  Bars b;
  for (std::size_t i = 0; i < n; ++i) {
    const double mid = 100.0 + static_cast<double>((i * 37) % 11) - 0.5 * static_cast<double>(i % 3);
    b.h.push_back(mid + 1.0 + static_cast<double>(i % 4));
    b.l.push_back(mid - 1.0);
    b.c.push_back(mid + 0.25 * static_cast<double>(i % 5));
  }
  return b;
}

}  // namespace

TEST(Kernels1Volatility, TrueRange) {
  // First bar: its own close; later bar high 10, low 9 after a close of 12 gives 3.
  EXPECT_TRUE(same_series(k::true_range(V{10, 10}, V{8, 9}, V{9, 9.5}), V{2, 1}));
  EXPECT_TRUE(same_series(k::true_range(V{13, 10}, V{11, 9}, V{12, 9.5}), V{2, 3}));
  EXPECT_TRUE(same_series(k::true_range(V{10}, V{8}, V{12}), V{4}));  // a close outside its own bar
  EXPECT_TRUE(same_series(k::true_range(V{10, 10, 10}, V{8, NaN, 9}, V{9, 9, 9}), V{2, NaN, 1}));
  EXPECT_THROW(k::true_range(V{}, V{}, V{}), std::out_of_range);
}

TEST(Kernels1Volatility, AtrWindowsAndWarmUp) {
  const Bars b = bars(5);
  const V tr = k::true_range(b.h, b.l, b.c);
  const V a = k::atr(b.h, b.l, b.c, 3);
  EXPECT_TRUE(same_series(a, V{NaN, NaN, NaN, (tr[1] + tr[2] + tr[3]) / 3, (tr[2] + tr[3] + tr[4]) / 3}, 1e-14));
  EXPECT_TRUE(same_series(k::atr(b.h, b.l, b.c, 5), V(5, NaN)));
  // n below 1 behaves as 1; fractions are truncated.
  const V one = k::atr(b.h, b.l, b.c, 1);
  EXPECT_TRUE(std::isnan(one[0]));
  for (std::size_t i = 1; i < 5; ++i) EXPECT_NEAR(one[i], tr[i], 1e-12);
  EXPECT_TRUE(same_series(k::atr(b.h, b.l, b.c, 0), one));
  EXPECT_TRUE(same_series(k::atr(b.h, b.l, b.c, -4), one));
  EXPECT_TRUE(same_series(k::atr(b.h, b.l, b.c, 2.9), k::atr(b.h, b.l, b.c, 2)));
  EXPECT_THROW(k::atr(b.h, b.l, b.c, NaN), quarnet::py::ValueError);
  EXPECT_THROW(k::atr(V{}, V{}, V{}, 3), std::out_of_range);
}

TEST(Kernels1Volatility, AtrMissingValues) {
  Bars b = bars(20);
  const V clean = k::atr(b.h, b.l, b.c, 3);
  Bars h6 = b;
  h6.h[6] = NaN;  // poisons the running sum from bar 6 on
  const V a = k::atr(h6.h, h6.l, h6.c, 3);
  for (std::size_t i = 0; i < 20; ++i) {
    if (i < 6) EXPECT_TRUE(same_series(V{a[i]}, V{clean[i]})) << i;
    else EXPECT_TRUE(std::isnan(a[i])) << i;
  }
  Bars first = b;
  first.h[0] = NaN;
  first.l[0] = NaN;
  EXPECT_TRUE(same_series(k::atr(first.h, first.l, first.c, 3), clean));
  Bars c0 = b;
  c0.c[0] = NaN;  // bar 1's previous close
  const V a0 = k::atr(c0.h, c0.l, c0.c, 3);
  for (double v : a0) EXPECT_TRUE(std::isnan(v));
}

TEST(Kernels1Volatility, WilderAtr) {
  const Bars b = bars(6);
  const V w = k::atr_wilder(b.h, b.l, b.c, 14);
  EXPECT_EQ(w[0], b.h[0] - b.l[0]);
  for (double v : w) EXPECT_FALSE(std::isnan(v));
  EXPECT_THROW(k::atr_wilder(V{}, V{}, V{}, 14), std::out_of_range);
}

TEST(Kernels1Volatility, VolumeByHour) {
  // Two alternating slots; slot 100 has ranges 1..; slot 200 always 2.
  V rng, slot;
  for (int i = 0; i < 30; ++i) {
    rng.push_back(i % 2 == 0 ? 1.0 + i / 2 : 2.0);
    slot.push_back(i % 2 == 0 ? 100.0 : 200.75);  // slots are truncated to integers
  }
  const V out = k::vol_by_hour(rng, slot, 120);
  // The eleventh occurrence (bar 20 / 21) is the first with a value; its base excludes itself.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::isnan(out[i])) << i;
  EXPECT_DOUBLE_EQ(out[20], 11.0 / 5.5);  // mean of 1..10
  EXPECT_DOUBLE_EQ(out[21], 1.0);
  EXPECT_DOUBLE_EQ(out[22], 12.0 / 6.0);  // mean of 1..11
  // window 10: exactly the ten previous occurrences.
  const V w10 = k::vol_by_hour(rng, slot, 10);
  EXPECT_DOUBLE_EQ(w10[22], 12.0 / 6.5);  // mean of 2..11
  // window 5: a queue of five never reaches ten values.
  for (double v : k::vol_by_hour(rng, slot, 5)) EXPECT_TRUE(std::isnan(v));
  // Zero base, NaN in the history, NaN range.
  V zero(12, 0.0);
  zero[11] = 1.0;
  EXPECT_TRUE(std::isnan(k::vol_by_hour(zero, V(12, 5.0), 120)[11]));
  V holed(12, 1.0);
  holed[3] = NaN;
  const V h = k::vol_by_hour(holed, V(12, 5.0), 120);
  EXPECT_TRUE(std::isnan(h[10]) && std::isnan(h[11]));
  EXPECT_TRUE(same_series(k::vol_by_hour(holed, V(12, 5.0), 10), V(12, NaN)));  // NaN still inside
  V tail(15, 1.0);
  tail[3] = NaN;
  const V t = k::vol_by_hour(tail, V(15, 5.0), 10);
  EXPECT_TRUE(std::isnan(t[13]));  // history of bars 3 .. 12
  EXPECT_EQ(t[14], 1.0);           // bars 4 .. 13: the NaN has dropped out
  EXPECT_THROW(k::vol_by_hour(rng, slot, -1), quarnet::py::ValueError);
  EXPECT_THROW(k::vol_by_hour(V{1}, V{NaN}, 10), quarnet::py::ValueError);
  EXPECT_TRUE(k::vol_by_hour(V{}, V{}, 120).empty());
  EXPECT_TRUE(k::vol_by_hour(V{}, V{}, -1).empty());  // no bar, no queue to bound
}

TEST(Kernels1Volatility, VolatilityRegime) {
  // Rising true ranges: a rising ATR reads 100 once its windows are fully defined.
  V h, l, c;
  for (int i = 0; i < 40; ++i) {
    c.push_back(100.0);
    h.push_back(100.0 + 0.1 * i);
    l.push_back(100.0 - 0.1 * i);
  }
  const V r = k::volregime(h, l, c, 3, 5);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(r[i])) << i;
  EXPECT_EQ(r[4], 40.0);  // bars 3 and 4 defined of the window 0..4
  for (int i = 3 + 4; i < 40; ++i) EXPECT_EQ(r[i], 100.0) << i;
  // Falling ATR: the last value is the smallest of its window.
  V h2(h.rbegin(), h.rend()), l2(l.rbegin(), l.rend());
  EXPECT_EQ(k::volregime(h2, l2, c, 3, 5)[39], 20.0);
  // lookback <= atr_period: 0.0 where the ATR itself is still NaN.
  const V z = k::volregime(h, l, c, 6, 4);
  for (int i = 3; i <= 5; ++i) EXPECT_EQ(z[i], 0.0) << i;
  EXPECT_TRUE(same_series(k::volregime(h, l, c, 3, 41), V(40, NaN)));
  EXPECT_TRUE(same_series(k::volregime(h, l, c, 3, 0), V(40, NaN)));
  // Its ATR reads the first bar's close: a series without bars fails, whatever the lookback.
  EXPECT_THROW(k::volregime(V{}, V{}, V{}, 14, 100), std::out_of_range);
  EXPECT_THROW(k::volregime(V{}, V{}, V{}, 14, 0), std::out_of_range);
}

TEST(Kernels1Volatility, Hurst) {
  EXPECT_TRUE(same_series(k::hurst(V{1, 2, 3}, 1), V(3, NaN)));
  const V two = k::hurst(V{1, 2, 2, 5, 4}, 2);
  EXPECT_TRUE(std::isnan(two[0]));
  EXPECT_NEAR(two[1], 0.0, 1e-12);
  EXPECT_TRUE(std::isnan(two[2]));  // equal pair
  EXPECT_NEAR(two[3], 0.0, 1e-12);
  EXPECT_NEAR(two[4], 0.0, 1e-12);
  EXPECT_TRUE(same_series(k::hurst(V(50, 1.1), 10), V(50, NaN)));
  EXPECT_TRUE(same_series(k::hurst(V{1, 2}, 3), V(2, NaN)));
  EXPECT_TRUE(k::hurst(V{}, 3).empty());
  // A window with a NaN is NaN; the next clean window has a value again.
  const V g = k::hurst(V{1, 3, NaN, 2, 5, 4, 7}, 3);
  EXPECT_TRUE(std::isnan(g[2]) && std::isnan(g[3]) && std::isnan(g[4]));
  EXPECT_FALSE(std::isnan(g[5]));
}

TEST(Kernels1Volatility, VolumeByHourLongSeriesAndSparseSlots) {
  // The per-slot sums are kept running; over a long series they must stay the plain mean of the
  // last `window` values. Slot keys far apart (dates as keys, say) take the hashed path.
  const std::size_t n = 60000;
  V rng(n), slot(n), sparse(n);
  for (std::size_t i = 0; i < n; ++i) {
    rng[i] = 0.5 + static_cast<double>((i * 2654435761u) % 1000) * 1e-3;
    slot[i] = static_cast<double>(i % 7);
    sparse[i] = static_cast<double>(i % 7) * 1e12 - 3e12;
  }
  const V got = k::vol_by_hour(rng, slot, 25);
  const V got_sparse = k::vol_by_hour(rng, sparse, 25);
  for (std::size_t i = 0; i < n; i += 37) {
    if (i < 70) {
      EXPECT_TRUE(std::isnan(got[i])) << i;
      continue;
    }
    double s = 0;
    int cnt = 0;
    for (std::size_t j = i; j >= 7 && cnt < 25;) {
      j -= 7;
      s += rng[j];
      ++cnt;
    }
    const double want = rng[i] / (s / cnt);
    EXPECT_NEAR(got[i], want, 1e-14) << i;
    EXPECT_EQ(got_sparse[i], got[i]) << i;
  }
  // Keys beyond any machine integer are still just keys; truncation joins 7.5 and 7.
  V big_slot(n), cut_slot(n);
  for (std::size_t i = 0; i < n; ++i) {
    big_slot[i] = static_cast<double>(i % 7) * 1e300 - 3e300;
    cut_slot[i] = static_cast<double>(i % 7) + (i % 2 ? 0.5 : 0.0);
  }
  const V got_big = k::vol_by_hour(rng, big_slot, 25);
  const V got_cut = k::vol_by_hour(rng, cut_slot, 25);
  for (std::size_t i = 0; i < n; i += 37) {
    EXPECT_TRUE(same_series(V{got_big[i]}, V{got[i]})) << i;
    EXPECT_TRUE(same_series(V{got_cut[i]}, V{got[i]})) << i;
  }
}

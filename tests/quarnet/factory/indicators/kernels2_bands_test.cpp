// Bands and channels, candle transforms and patterns, volume kernels and session OHLC.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarnet/factory/indicators/kernels/bands.hpp"
#include "quarnet/factory/indicators/kernels/adaptive.hpp"
#include "quarnet/factory/indicators/kernels/candles.hpp"
#include "quarnet/factory/indicators/kernels/momentum.hpp"
#include "quarnet/factory/indicators/kernels/rangepos.hpp"
#include "quarnet/factory/indicators/kernels/trend.hpp"
#include "quarnet/factory/indicators/kernels/sessions.hpp"
#include "quarnet/factory/indicators/kernels/volume.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/time.hpp"
#include "kernels2_support.hpp"

namespace quarnet::factory::indicators::kernels {
namespace {

using k2test::all_nan;
using k2test::N;
using k2test::series_near;

TEST(Kernels2Bands, BollingerAndPosition) {
  const std::vector<double> x{1, 2, 3};
  const auto r = bb(x, 3, 2.0);
  const double sd = std::sqrt(2.0 / 3.0);
  EXPECT_TRUE(series_near(r.middle, {N, N, 2}));
  EXPECT_TRUE(series_near(r.upper, {N, N, 2 + 2 * sd}));
  EXPECT_TRUE(series_near(r.lower, {N, N, 2 - 2 * sd}));
  EXPECT_TRUE(series_near(bb_pos(x, 3), {N, N, (3 - (2 - 2 * sd)) / (4 * sd)}));
  EXPECT_NEAR(bb_pos(x, 3)[2], 0.8062, 1e-4);
  EXPECT_EQ(bb_pos(std::vector<double>{1, 1, 1, 1, 1, 10}, 6)[5], 1.0);
  EXPECT_EQ(bb_pos(std::vector<double>{10, 10, 10, 10, 10, 1}, 6)[5], 0.0);
  EXPECT_TRUE(all_nan(bb_pos(std::vector<double>{4, 4, 4}, 3)));
  EXPECT_TRUE(all_nan(bb_pos(x, 1)));
  EXPECT_TRUE(all_nan(bb(x, 4, 2.0).upper));
}

TEST(Kernels2Bands, Channels) {
  const std::vector<double> h{1, 3, 2}, l{0, 1, 1};
  const auto d = donchian(h, l, 2);
  EXPECT_TRUE(series_near(d.upper, {N, 3, 3}));
  EXPECT_TRUE(series_near(d.lower, {N, 0, 1}));
  EXPECT_TRUE(series_near(d.middle, {N, 1.5, 2}));
  const auto p = pchannel(h, l, 2);
  EXPECT_TRUE(series_near(p.upper, {N, N, 3}));
  EXPECT_TRUE(series_near(p.lower, {N, N, 0}));
  EXPECT_TRUE(all_nan(pchannel(h, l, 3).upper));
  EXPECT_TRUE(pchannel(std::vector<double>{}, std::vector<double>{}, 2).upper.empty());
}

TEST(Kernels2Bands, KeltnerAndEnvelopes) {
  std::vector<double> h(15), l(15), c(15);
  for (std::size_t i = 0; i < 15; ++i) {
    c[i] = 10 + static_cast<double>(i % 4);
    h[i] = c[i] + 1;
    l[i] = c[i] - 1;
  }
  const auto k = keltner(h, l, c, 20, 2.0, 10);
  EXPECT_FALSE(std::isnan(k.middle[0]));
  EXPECT_TRUE(std::isnan(k.upper[9]) && std::isnan(k.lower[9]));
  EXPECT_FALSE(std::isnan(k.upper[10]));
  const std::vector<double> x{2, 4, 6};
  const auto e0 = envelopes(x, 2, 0.0);
  EXPECT_TRUE(series_near(e0.upper, {N, 3, 5}));
  EXPECT_TRUE(series_near(e0.lower, {N, 3, 5}));
  const auto e100 = envelopes(x, 2, 100.0);
  EXPECT_TRUE(series_near(e100.lower, {N, 0, 0}));
  EXPECT_TRUE(series_near(e100.upper, {N, 6, 10}));
  // A series without bars: the window kernels give empty lines; Keltner's ATR reads the first bar.
  const std::vector<double> e;
  EXPECT_TRUE(bb(e, 20, 2.0).lower.empty());
  EXPECT_TRUE(bb_pos(e, 20).empty());
  EXPECT_TRUE(donchian(e, e, 20).middle.empty());
  EXPECT_TRUE(envelopes(e, 20, 1.0).upper.empty());
  EXPECT_THROW(keltner(e, e, e, 20, 2.0, 10), std::out_of_range);
  // An ATR period of L or more leaves the outer lines all NaN while the middle line has values.
  const auto kl = keltner(h, l, c, 3, 2.0, 15);
  EXPECT_TRUE(all_nan(kl.upper) && all_nan(kl.lower));
  EXPECT_FALSE(std::isnan(kl.middle[0]));
}

TEST(Kernels2Candles, HeikenAshi) {
  const auto one = heiken(std::vector<double>{2}, std::vector<double>{5}, std::vector<double>{1}, std::vector<double>{4});
  EXPECT_TRUE(series_near(one.ha_open, {3}));
  EXPECT_TRUE(series_near(one.ha_close, {3}));
  EXPECT_TRUE(series_near(one.ha_high, {5}));
  EXPECT_TRUE(series_near(one.ha_low, {1}));
  const std::vector<double> p(4, 7.0);
  const auto f = heiken(p, p, p, p);
  for (const auto* line : f.lines()) EXPECT_TRUE(series_near(*line, {7, 7, 7, 7}));
  // A NaN carries on through the open.
  const auto n = heiken(std::vector<double>{1, N, 1, 1}, p, p, p);
  EXPECT_TRUE(series_near(n.ha_open, {4, 4.75, N, N}));
  EXPECT_TRUE(series_near(n.ha_close, {5.5, N, 5.5, 5.5}));
  const std::vector<double> e;
  EXPECT_THROW(heiken(e, e, e, e), std::out_of_range);
}

TEST(Kernels2Candles, Fractals) {
  const std::vector<double> flat(5, 5.0);
  EXPECT_TRUE(series_near(fractals(std::vector<double>{1, 2, 3, 2, 1}, flat).up, {0, 0, 0, 0, 1}));
  EXPECT_TRUE(series_near(fractals(std::vector<double>{1, 2, 3, 3, 1}, flat).up, {0, 0, 0, 0, 0}));
  EXPECT_TRUE(series_near(fractals(flat, std::vector<double>{5, 4, 3, 4, 5}).down, {0, 0, 0, 0, 1}));
  EXPECT_TRUE(series_near(fractals(std::vector<double>{1, 2, 3, 2}, std::vector<double>{5, 4, 3, 4}).up, {0, 0, 0, 0}));
  EXPECT_TRUE(series_near(fractals(std::vector<double>{1, N, 3, 2, 1}, flat).up, {0, 0, 0, 0, 0}));
  const auto both = fractals(std::vector<double>{1, 2, 3, 2, 1}, std::vector<double>{5, 4, 3, 4, 5});
  EXPECT_EQ(both.up[4], 1.0);
  EXPECT_EQ(both.down[4], 1.0);
  EXPECT_TRUE(fractals(std::vector<double>{}, std::vector<double>{}).up.empty());
}

TEST(Kernels2Candles, Patterns) {
  struct Case {
    const char* name;
    std::vector<double> o, h, l, c;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      // Bar 0 is 0 even for a perfect doji; a flat bar is a doji.
      {"DOJI", {5, 5}, {6, 5}, {4, 5}, {5, 5}, {0, 1}},
      {"HAMMER", {5, 5}, {5, 5}, {5, 5}, {5, 5}, {0, 0}},
      {"SHOOTINGSTAR", {5, 5}, {5, 5}, {5, 5}, {5, 5}, {0, 0}},
      // Long lower shadow, small body at the top.
      {"HAMMER", {1, 10}, {2, 10.5}, {0, 7}, {1, 10.4}, {0, 1}},
      {"SHOOTINGSTAR", {1, 10}, {2, 13}, {0, 9.9}, {1, 10.4}, {0, 1}},
      // Engulfing with the bounds met exactly.
      {"ENGULFBULL", {5, 4}, {6, 6}, {3, 3}, {4, 5}, {0, 1}},
      {"ENGULFBEAR", {4, 5}, {6, 6}, {3, 3}, {5, 4}, {0, 1}},
      // A flat bar never engulfs and a flat previous bar allows no two-bar pattern.
      {"ENGULFBULL", {5, 5}, {6, 6}, {3, 3}, {5, 6}, {0, 0}},
      {"ENGULFBEAR", {4, 6}, {7, 7}, {3, 3}, {5, 6}, {0, 0}},  // a flat current bar is not bearish
      {"ENGULFBULL", {5, 4}, {6, 6}, {3, 3}, {4, 4}, {0, 0}},  // nor bullish
      {"DOJI", {5, N}, {6, 6}, {4, 4}, {5, 5}, {0, 0}},       // a NaN operand fails the condition
      {"DARKCLOUD", {10, 13}, {12, 13}, {9, 10}, {12, 10.5}, {0, 1}},
      {"DARKCLOUD", {10, 13}, {12, 13}, {9, 10}, {12, 11}, {0, 0}},  // close at the middle
      {"PIERCING", {12, 9}, {12, 12}, {9, 8}, {10, 11.5}, {0, 1}},
      {"PIERCING", {12, 9}, {12, 12}, {9, 8}, {10, 11}, {0, 0}},
  };
  for (const auto& k : cases) EXPECT_TRUE(series_near(candle(k.name, k.o, k.h, k.l, k.c), k.want, 0.0)) << k.name;
  const std::vector<double> one{1, 2};
  for (const char* bad : {"doji", "HAMMERS", ""}) {
    try {
      candle(bad, one, one, one, one);
      ADD_FAILURE() << bad;
    } catch (const py::KeyError& e) {
      EXPECT_EQ(std::string(e.what()), bad);
    }
  }
  const std::vector<double> e;
  EXPECT_THROW(candle("DOJI", e, e, e, e), std::out_of_range);
  EXPECT_THROW(candle("nope", e, e, e, e), py::KeyError);
}

TEST(Kernels2Volume, WorkedExamples) {
  EXPECT_TRUE(series_near(mfv(std::vector<double>{12, 12, 12, 5}, std::vector<double>{10, 10, 10, 5},
                              std::vector<double>{11.5, 12, 10, 5}, std::vector<double>{100, 100, 100, 100}),
                          {50, 100, -100, 0}));
  EXPECT_TRUE(series_near(obv(std::vector<double>{10, 11, 11, 10}, std::vector<double>{5, 7, 9, 4}), {0, 7, 7, 3}));
  EXPECT_TRUE(series_near(vwap(std::vector<double>{3, 6}, std::vector<double>{1, 4}, std::vector<double>{2, 5},
                               std::vector<double>{10, 30}, 2),
                          {N, 4.25}));
  // Zero volume: no average price, no money flow; a flat bar's volume still counts in CMF.
  const std::vector<double> h{3, 6, 6}, l{1, 4, 6}, c{2, 5, 6}, z{0, 0, 0};
  EXPECT_TRUE(all_nan(vwap(h, l, c, z, 2)));
  EXPECT_TRUE(all_nan(cmf(h, l, c, z, 2)));
  EXPECT_TRUE(series_near(cmf(h, l, c, std::vector<double>{0, 10, 10}, 2), {N, 0, 0}));
  EXPECT_TRUE(all_nan(cmf(h, l, c, z, 4)));
  EXPECT_TRUE(all_nan(vwap(h, l, c, z, 4)));
  EXPECT_TRUE(series_near(ad(h, l, std::vector<double>{3, 6, 6}, std::vector<double>{1, 2, 3}), {1, 3, 3}));
  // No volume at all: no money flow, no On-Balance change and no force.
  EXPECT_TRUE(series_near(mfv(h, l, c, z), {0, 0, 0}));
  EXPECT_TRUE(series_near(obv(std::vector<double>{1, 3, 2}, z), {0, 0, 0}));
  EXPECT_TRUE(series_near(force(std::vector<double>{1, 3, 2}, z, 3), {0, 0, 0}));
  // Unchanged closes shrink the force index towards 0 by 1 - 2/(n+1) a bar.
  const auto f = force(std::vector<double>{1, 2, 2, 2}, std::vector<double>{1, 1, 1, 1}, 3);
  EXPECT_TRUE(series_near(f, {0, 0.5, 0.25, 0.125}));
  const auto co = chaikin_osc(h, l, c, std::vector<double>{1, 1, 1}, 3, 10);
  EXPECT_EQ(co[0], 0.0);
  // A NaN in a running sum stays to the end.
  EXPECT_TRUE(series_near(obv(std::vector<double>{1, 2, N, 3, 4}, std::vector<double>{1, 1, 1, 1, 1}), {0, 1, N, N, N}));
  const std::vector<double> e;
  EXPECT_THROW(obv(e, e), std::out_of_range);
  EXPECT_THROW(force(e, e, 3), std::out_of_range);
  EXPECT_TRUE(ad(e, e, e, e).empty());
  EXPECT_TRUE(cmf(e, e, e, e, 3).empty());
  EXPECT_TRUE(vwap(e, e, e, e, 3).empty());
  EXPECT_TRUE(chaikin_osc(e, e, e, e, 3, 10).empty());
}

py::TimeNs at(int y, int m, int d, int hh, int mm) { return py::ns_from_civil({y, m, d, hh, mm, 0, 0}); }

TEST(Kernels2Sessions, DaysAndRunningValues) {
  const std::vector<double> o{1, 2, 3, 4, 5}, h{10, 12, 12, 20, 21}, l{0, -1, -1, 3, 2}, c{1.5, 2.5, 1.2345, 4.5, 5.5};
  // Friday 23:00, Friday 23:59, then Monday 00:00 and later.
  const std::vector<py::TimeNs> t{at(2024, 3, 1, 23, 0), at(2024, 3, 1, 23, 30), at(2024, 3, 1, 23, 59),
                                  at(2024, 3, 4, 0, 0), at(2024, 3, 4, 23, 59)};
  const auto r = session_ohlc(o, h, l, c, std::span<const py::TimeNs>(t));
  EXPECT_TRUE(series_near(r.open, {1, 1, 1, 4, 4}));
  EXPECT_TRUE(series_near(r.high, {10, 12, 12, 20, 21}));
  EXPECT_TRUE(series_near(r.low, {0, -1, -1, 3, 2}));
  EXPECT_TRUE(series_near(r.close, {N, N, N, 1.2345, 1.2345}));
  // A NaN high on a day's first bar stays for the day.
  const std::vector<double> hn{N, 12, 12, 20, 21};
  EXPECT_TRUE(series_near(session_ohlc(o, hn, l, c, std::span<const py::TimeNs>(t)).high, {N, N, N, 20, 21}));
  // Going back to an earlier date also starts a new day; times before 1970 keep their own date.
  const std::vector<py::TimeNs> back{at(2024, 3, 2, 1, 0), at(2024, 3, 1, 1, 0), at(1969, 12, 31, 23, 0),
                                     at(1969, 12, 31, 1, 0), at(1970, 1, 1, 0, 0)};
  EXPECT_TRUE(series_near(session_ohlc(o, h, l, c, std::span<const py::TimeNs>(back)).open, {1, 2, 3, 3, 5}));
  // A NaN open on a day's first bar stays for the day; a NaN close on a day's last bar stands as the
  // previous close for the whole next day; a NaN high or low on a later bar leaves the running value.
  const std::vector<double> on{N, 2, 3, 4, 5}, cn{1.5, 2.5, N, 4.5, 5.5}, hl{10, N, 12, 20, 21}, ll{0, -1, N, 3, 2};
  const std::span<const py::TimeNs> ts(t);
  EXPECT_TRUE(series_near(session_ohlc(on, h, l, c, ts).open, {N, N, N, 4, 4}));
  EXPECT_TRUE(series_near(session_ohlc(o, h, l, cn, ts).close, {N, N, N, N, N}));
  EXPECT_TRUE(series_near(session_ohlc(o, hl, ll, c, ts).high, {10, 10, 12, 20, 21}));
  EXPECT_TRUE(series_near(session_ohlc(o, hl, ll, c, ts).low, {0, -1, -1, 3, 2}));
  // One day only: the first open throughout, running extremes, no previous close.
  const std::vector<py::TimeNs> day{at(2024, 3, 5, 0, 0), at(2024, 3, 5, 8, 0), at(2024, 3, 5, 12, 0),
                                    at(2024, 3, 5, 16, 0), at(2024, 3, 5, 23, 59)};
  const auto d1 = session_ohlc(o, h, l, c, std::span<const py::TimeNs>(day));
  EXPECT_TRUE(series_near(d1.open, {1, 1, 1, 1, 1}));
  EXPECT_TRUE(series_near(d1.high, {10, 12, 12, 20, 21}));
  EXPECT_TRUE(series_near(d1.low, {0, -1, -1, -1, -1}));
  EXPECT_TRUE(all_nan(d1.close));
  const auto none = session_ohlc(o, h, l, c, std::nullopt);
  for (const auto* line : none.lines()) EXPECT_TRUE(all_nan(*line) && line->size() == 5);
  const std::vector<double> e;
  const std::vector<py::TimeNs> et;
  EXPECT_TRUE(session_ohlc(e, e, e, e, std::span<const py::TimeNs>(et)).open.empty());
}

}  // namespace
}  // namespace quarnet::factory::indicators::kernels

namespace quarnet::factory::indicators::kernels {
namespace {

TEST(Kernels2Inputs, MismatchedLengthsAreRefused) {
  const std::vector<double> a{1, 2, 3}, b{1, 2};
  EXPECT_THROW(adx(a, a, b, 2), py::ValueError);
  EXPECT_THROW(vortex(a, b, a, 2), py::ValueError);
  EXPECT_THROW(aroon(a, b, 2), py::ValueError);
  EXPECT_THROW(heiken(a, a, a, b), py::ValueError);
  EXPECT_THROW(candle("DOJI", a, a, b, a), py::ValueError);
  EXPECT_THROW(mfv(a, a, a, b), py::ValueError);
  EXPECT_THROW(donchian(a, b, 2), py::ValueError);
  EXPECT_THROW(cci(b, a, a, 2), py::ValueError);
  EXPECT_THROW(sar(a, b), py::ValueError);
  const std::vector<py::TimeNs> t{0, 1};
  EXPECT_THROW(session_ohlc(a, a, a, a, std::span<const py::TimeNs>(t)), std::out_of_range);
}

}  // namespace
}  // namespace quarnet::factory::indicators::kernels

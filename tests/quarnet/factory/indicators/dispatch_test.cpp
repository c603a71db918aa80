#include "quarnet/factory/indicators/dispatch.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "cache_support.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/factory/indicators/kernels/bands.hpp"
#include "quarnet/factory/indicators/kernels/primitives.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators {
namespace {

using testdata::at;
using testdata::walk;

// Element-wise equality with NaN equal to NaN.
bool same(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  return true;
}
bool all_nan(const std::vector<double>& a) {
  for (double x : a)
    if (!std::isnan(x)) return false;
  return true;
}

class Dispatch : public ::testing::Test {
 protected:
  std::shared_ptr<data::Ohlcv> s = walk(400, at(2024, 1, 1), 15);
  IndicatorCache cache{s};
  const std::vector<double>& get(std::string_view name, std::vector<double> p, std::string_view src = "close",
                                 std::string_view out = "value") {
    keep_.push_back(cache.get(name, std::span<const double>(p), src, out));
    return *keep_.back();
  }
  std::vector<Series> keep_;
};

TEST_F(Dispatch, ParameterReading) {
  EXPECT_TRUE(same(get("EMA", {14.9}), get("EMA", {14})));
  EXPECT_TRUE(same(get("EMA", {14, 99}), get("EMA", {14})));
  EXPECT_THROW(get("EMA", {}), std::out_of_range);
  EXPECT_THROW(get("EMA", {INFINITY}), py::ValueError);
  EXPECT_TRUE(same(get("KAMA", {20}), get("KAMA", {20, 2, 30})));
  EXPECT_TRUE(same(get("KAMA", {}), get("KAMA", {10, 2, 30})));
  EXPECT_TRUE(same(get("MACD", {5, 35}, "close", "hist"), get("MACD", {12, 26, 9}, "close", "hist")));
  EXPECT_TRUE(same(get("MACD", {5, 35, 5, 7}, "close", "hist"), get("MACD", {5, 35, 5}, "close", "hist")));
  EXPECT_FALSE(same(get("MACD", {5, 35, 5}, "close", "hist"), get("MACD", {}, "close", "hist")));
  EXPECT_TRUE(same(get("SAR", {0.01}), get("SAR", {0.01, 0.2})));
  EXPECT_TRUE(same(get("BB", {20, 2.5}, "close", "upper"), kernels::bb(s->close, 20, 2.5).upper));
  EXPECT_TRUE(same(get("BB", {20.7}, "close", "upper"), kernels::bb(s->close, 20, 2.0).upper));
  EXPECT_TRUE(same(get("KELTNER", {}, "close", "upper"), get("KELTNER", {20, 2.0, 10}, "close", "upper")));
  EXPECT_TRUE(same(get("KELTNER", {14}, "close", "lower"), get("KELTNER", {14, 2.0, 10}, "close", "lower")));
  EXPECT_TRUE(same(get("ENVELOPES", {}, "close", "upper"), get("ENVELOPES", {20, 1.0}, "close", "upper")));
  EXPECT_TRUE(same(get("SUPERTREND", {}, "close", "value"), get("SUPERTREND", {10, 3.0}, "close", "value")));
  EXPECT_TRUE(same(get("CHAIKINOSC", {}), get("CHAIKINOSC", {3, 10})));
  EXPECT_TRUE(same(get("VOLHOUR", {}), get("VOLHOUR", {120})));
  for (const char* name : {"DONCHIAN", "PCHANNEL", "FORCE", "CMF", "VWAP"})
    EXPECT_THROW(cache.get(name, {}), std::out_of_range) << name;
}

TEST_F(Dispatch, SameComputationUnderTwoNames) {
  EXPECT_TRUE(same(get("ADXW", {14}), get("ADX", {14})));
  EXPECT_TRUE(same(get("STOCH", {14}), get("STOCH_K", {14})));
  EXPECT_TRUE(same(get("OSMA", {12, 26, 9}), get("MACD", {12, 26, 9}, "close", "hist")));
  EXPECT_TRUE(same(get("ATR", {14}, "open"), get("ATR", {14}, "close")));
  EXPECT_THROW(get("ATR", {14}, "median"), py::KeyError);
  EXPECT_TRUE(same(get("PRICE", {7}, "volume"), s->volume));
  EXPECT_TRUE(same(get("ENVELOPES", {10}, "high", "middle"), kernels::sma(s->high, 10)));
  EXPECT_TRUE(same(get("OBV", {1, 2, 3}), get("OBV", {})));
  EXPECT_TRUE(same(get("SMMA", {9}), kernels::rma(s->close, 9)));
}

TEST_F(Dispatch, MacdShape) {
  const auto& m = get("MACD", {}, "close", "macd");
  const auto& sig = get("MACD", {}, "close", "signal");
  const auto& hist = get("MACD", {}, "close", "hist");
  auto e12 = kernels::ema(s->close, 12), e26 = kernels::ema(s->close, 26);
  for (std::size_t i = 0; i < m.size(); ++i) {
    EXPECT_EQ(m[i], e12[i] - e26[i]);
    EXPECT_EQ(hist[i], m[i] - sig[i]);
  }
}

TEST(DispatchCandles, FirstBarAndFlatDoji) {
  auto s = testdata::at_times({at(2024, 1, 1, 0), at(2024, 1, 1, 1), at(2024, 1, 1, 2)});
  for (int i = 0; i < 3; ++i) s->high[i] = s->low[i] = s->open[i] = s->close[i] = 5.0;
  IndicatorCache cache(s);
  auto doji = *cache.get("DOJI", {});
  EXPECT_EQ(doji[0], 0.0);
  EXPECT_EQ(doji[1], 1.0);
}

TEST(DispatchPeer, RatioAndRelativeStrength) {
  std::vector<py::TimeNs> t;
  for (int i = 0; i < 6; ++i) t.push_back(at(2024, 1, 1, i));
  auto base = testdata::at_times(t);
  auto peer = testdata::at_times(t);
  base->close = {2.0, 100.0, 0.0, 110.0, 2.0, 2.0};
  peer->close = {4.0, 50.0, std::nan(""), 52.5, 0.0, 3.0};
  IndicatorCache alone(base);
  EXPECT_TRUE(all_nan(*alone.get("RATIO", {})));
  EXPECT_TRUE(all_nan(*alone.get("RS", {2})));

  IndicatorCache cache(base, peer);
  auto ratio = *cache.get("RATIO", {});
  EXPECT_EQ(ratio[0], 0.5);
  EXPECT_TRUE(std::isnan(ratio[2]));  // NaN peer
  EXPECT_TRUE(std::isnan(ratio[4]));  // zero peer
  auto rs = *cache.get("RS", {2});
  EXPECT_TRUE(std::isnan(rs[0]));
  EXPECT_TRUE(std::isnan(rs[1]));
  EXPECT_DOUBLE_EQ(rs[3], 100.0 * (0.1 - 0.05));  // 100 -> 110 against 50 -> 52.5
  EXPECT_TRUE(std::isnan(rs[4]));                 // the series was 0 two bars before
  for (double k : {0.0, -3.0, 6.0}) EXPECT_TRUE(all_nan(*cache.get("RS", {k})));
  auto last_only = *cache.get("RS", {5});
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(last_only[i]));
  EXPECT_DOUBLE_EQ(last_only[5], 100.0 * (0.0 - (3.0 - 4.0) / 4.0));
}

TEST(DispatchTime, BlocksWithoutTimes) {
  IndicatorCache cache(walk(60, 0, 5, /*with_time=*/false));
  EXPECT_TRUE(all_nan(*cache.get("VOLHOUR", {})));
  Series hi = cache.get("SESSAO", {}, "close", "high");
  Series lo = cache.get("SESSAO", {}, "close", "low");
  EXPECT_NE(hi.get(), lo.get());
  EXPECT_TRUE(all_nan(*hi));
  EXPECT_TRUE(all_nan(*cache.get("SESSION", {}, "close", "open")));
}

TEST(DispatchTime, VolumeByHourAndSession) {
  auto s = walk(2000, at(2024, 1, 1), 60);
  IndicatorCache cache(s);
  EXPECT_TRUE(all_nan(*cache.get("VOLHOUR", {9})));  // no history ever reaches 10 bars
  auto vh = *cache.get("VOLHOUR", {120});
  EXPECT_TRUE(std::isnan(vh[239]));  // each hour slot has seen 9 earlier bars
  EXPECT_FALSE(std::isnan(vh[240]));

  auto day = walk(24, at(2024, 1, 1), 60);
  IndicatorCache one_day(day);
  EXPECT_TRUE(all_nan(*one_day.get("SESSION", {}, "close", "close")));
  for (double x : *one_day.get("SESSION", {}, "close", "open")) EXPECT_EQ(x, day->open[0]);
}

TEST(DispatchTable, EveryBlockAnswersOrSaysItIsNotAvailable) {
  auto s = walk(500, at(2024, 1, 1), 15);
  auto peer = walk(500, at(2024, 1, 1), 15);
  IndicatorCache cache(s, peer);
  for (auto name : dispatch::block_names()) {
    if (!dispatch::available(name)) {
      EXPECT_THROW(cache.get(name, {14}), NotYetAvailable) << name;
      continue;
    }
    Series first;
    try {
      first = cache.get(name, {14});
    } catch (const py::KeyError&) {
      // A block with named outputs: every output has one value per bar.
      continue;
    }
    EXPECT_EQ(first->size(), 500u) << name;
  }
}

TEST(DispatchRet, KBarReturn) {
  std::vector<double> x = {100, 50, 110, 0, 55};
  auto r = dispatch::ret(x, 2);
  EXPECT_TRUE(std::isnan(r[0]));
  EXPECT_TRUE(std::isnan(r[1]));
  EXPECT_DOUBLE_EQ(r[2], 0.1);
  EXPECT_EQ(r[3], (0.0 - 50.0) / 50.0);
  EXPECT_EQ(r[4], (55.0 - 110.0) / 110.0);
  std::vector<double> z = {0, 5, 3};
  EXPECT_TRUE(std::isnan(dispatch::ret(z, 2)[2]));  // a zero base gives NaN
  EXPECT_TRUE(std::isnan(dispatch::ret(z, 3)[2]));  // k out of range: all NaN
}

}  // namespace
}  // namespace quarnet::factory::indicators

namespace quarnet::factory::indicators {
namespace {

TEST(DispatchStructure, SidesDefaultsAndFlags) {
  auto s = testdata::walk(600, testdata::at(2024, 1, 1), 15);
  IndicatorCache cache(s);
  // Any source but "low" is the up side and one memo entry.
  Series hi = cache.get("BOS", {}, "high");
  EXPECT_EQ(cache.get("BOS", {}, "close").get(), hi.get());
  EXPECT_EQ(cache.get("BOS", {}, "open").get(), hi.get());
  EXPECT_NE(cache.get("BOS", {}, "low").get(), hi.get());
  EXPECT_EQ(cache.get("ESTADO", {}, "low").get(), cache.get("ESTADO", {}, "high").get());

  // Empty params take the defaults; a short tuple takes the second default.
  EXPECT_TRUE(same(*cache.get("BREAKCLOSE", {}), *cache.get("BREAKCLOSE", {3, 3})));
  EXPECT_TRUE(same(*cache.get("CHOCH", {4}), *cache.get("CHOCH", {4, 8})));
  EXPECT_TRUE(same(*cache.get("DISTATR", {}), *cache.get("DISTATR", {3, 14})));
  EXPECT_TRUE(same(*cache.get("IGUAIS", {4.9}), *cache.get("IGUAIS", {4, 0.25})));
  EXPECT_TRUE(same(*cache.get("ABSORCAO", {}, "low"), *cache.get("ABSORCAO", {20, 8}, "low")));
  EXPECT_THROW(cache.get("BREAKCLOSE", {3, NAN}), py::ValueError);  // converted though unused

  for (const char* name : {"BREAKCLOSE", "FALSEBREAK", "RECLAIM", "RETEST", "IGUAIS", "BOS", "CHOCH", "SWEEP"})
    for (const char* side : {"close", "low"})
      for (double x : *cache.get(name, {}, side)) EXPECT_TRUE(x == 0.0 || x == 1.0) << name;

  // The swing mapping comes back as the detector builds it.
  EXPECT_EQ(cache.get("SWING", {}, "close", "prev_low")->size(), 600u);
  EXPECT_THROW(cache.get("SWING", {}), py::KeyError);

  // DISTATR on the down side is positive above the last swing low.
  auto d = *cache.get("DISTATR", {}, "low");
  auto lows = *cache.get("SWING", {}, "close", "low");
  for (std::size_t i = 0; i < d.size(); ++i)
    if (!std::isnan(d[i]) && s->close[i] > lows[i]) EXPECT_GT(d[i], 0.0);
}

TEST(DispatchStructure, ShortSeries) {
  auto s = testdata::walk(5, testdata::at(2024, 1, 1), 15);
  IndicatorCache cache(s);
  EXPECT_TRUE(all_nan(*cache.get("SWING", {}, "close", "high")));
  for (double x : *cache.get("BREAKCLOSE", {})) EXPECT_EQ(x, 0.0);
  EXPECT_TRUE(all_nan(*cache.get("ESTADO", {})));
  EXPECT_TRUE(all_nan(*cache.get("NECKLINE", {})));
}

}  // namespace
}  // namespace quarnet::factory::indicators

namespace quarnet::factory::indicators {
namespace {

TEST(DispatchSessions, SessionWindowExtremes) {
  // Three days of hourly bars: the 02:00-09:59 window's high and low, known from 10:00.
  auto s = testdata::walk(72, testdata::at(2024, 1, 1), 60);
  IndicatorCache cache(s);
  auto hi = *cache.get("SESSAO", {}, "close", "high");
  auto lo = *cache.get("SESSAO", {}, "high", "low");
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(std::isnan(hi[i]));
  double want_hi = -1e300, want_lo = 1e300;
  for (int i = 2; i < 10; ++i) want_hi = std::max(want_hi, s->high[i]), want_lo = std::min(want_lo, s->low[i]);
  for (int i = 10; i < 26; ++i) {
    EXPECT_EQ(hi[i], want_hi) << i;
    EXPECT_EQ(lo[i], want_lo) << i;
  }
  EXPECT_TRUE(same(*cache.get("SESSAO", {2, 10}, "close", "high"), hi));
  for (std::vector<double> p : {std::vector<double>{5, 5}, std::vector<double>{0, 24}})
    EXPECT_TRUE(all_nan(*cache.get("SESSAO", std::span<const double>(p), "close", "high")));
  // Wrapping past midnight: 22:00 to 01:59, first complete at 02:00 of the second day.
  auto wrap = *cache.get("SESSAO", {22, 2}, "close", "high");
  EXPECT_TRUE(std::isnan(wrap[25]));
  EXPECT_EQ(wrap[26], std::max({s->high[22], s->high[23], s->high[24], s->high[25]}));
}

}  // namespace
}  // namespace quarnet::factory::indicators

namespace quarnet::factory::indicators {
namespace {

TEST(DispatchTime, VolumeByHourSkipsBarsWithoutTime) {
  auto s = testdata::walk(2000, testdata::at(2024, 1, 1), 60);
  auto holed = std::make_shared<data::Ohlcv>(*s);
  (*holed->time)[500] = py::NaT;
  IndicatorCache whole(s), with_hole(holed);
  auto a = *whole.get("VOLHOUR", {});
  auto b = *with_hole.get("VOLHOUR", {});
  EXPECT_TRUE(std::isnan(b[500]));
  EXPECT_EQ(a[499], b[499]);
  // Hour 20 lost one bar of its history: later hour-20 bars differ, other hours do not.
  EXPECT_NE(a[500 + 24 * 30], b[500 + 24 * 30]);
  EXPECT_EQ(a[501 + 24 * 30], b[501 + 24 * 30]);
}

}  // namespace
}  // namespace quarnet::factory::indicators

/*
 * Checks what the named indicator blocks compute when they are asked for through
 * IndicatorCache::get: how parameters are truncated, defaulted or ignored, which source and output
 * names count, and where values begin. A test builds a small series, hands it to a cache and
 * compares the returned array with a direct kernel call, another request or numbers worked out by
 * hand. Series that are edited get their columns changed before the cache is built, because the
 * cache views the columns instead of copying them. Undefined bars are NaN, so array comparisons go
 * through same and all_nan, while pointer comparisons show that requests share one memo entry.
 */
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
  // Lengths are compared first, so arrays of different size are unequal and the loop can index b
  // with a's positions.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  return true;
}
// An empty array also passes, since the loop then finds no number. A test that cares about the
// length has to check it separately.
bool all_nan(const std::vector<double>& a) {
  for (double x : a)
    if (!std::isnan(x)) return false;
  return true;
}

// GoogleTest builds a new fixture object for each TEST_F, so the memo starts empty in each test
// and no result carries over from another one.
class Dispatch : public ::testing::Test {
 protected:
  // Must stay declared before cache: members are initialised in declaration order, and the cache
  // is constructed from this series.
  std::shared_ptr<data::Ohlcv> s = walk(400, at(2024, 1, 1), 15);
  IndicatorCache cache{s};
  // Returns a reference into the array that the cache hands out. The handle is stored in keep_
  // first, so the array outlives the call and two results can be compared in one expression, even
  // if the memo were to drop its own entry. The reference is to the array and not to the element
  // of keep_, so later growth of keep_ does not disturb it.
  const std::vector<double>& get(std::string_view name, std::vector<double> p, std::string_view src = "close",
                                 std::string_view out = "value") {
    keep_.push_back(cache.get(name, std::span<const double>(p), src, out));
    return *keep_.back();
  }
  // Holds the handles behind the references that get returned, until the fixture is destroyed.
  std::vector<Series> keep_;
};

// Covers the rules for reading a parameter list: integer positions drop their fraction, surplus
// values are ignored, and a missing value takes its default or throws when the block has none.
TEST_F(Dispatch, ParameterReading) {
  EXPECT_TRUE(same(get("EMA", {14.9}), get("EMA", {14})));
  EXPECT_TRUE(same(get("EMA", {14, 99}), get("EMA", {14})));
  EXPECT_THROW(get("EMA", {}), std::out_of_range);
  // Infinity has no integer value, so converting the period raises ValueError. That differs from a
  // missing period, which is out_of_range.
  EXPECT_THROW(get("EMA", {INFINITY}), py::ValueError);
  EXPECT_TRUE(same(get("KAMA", {20}), get("KAMA", {20, 2, 30})));
  EXPECT_TRUE(same(get("KAMA", {}), get("KAMA", {10, 2, 30})));
  // MACD takes its parameters as a whole set of three. With only 5 and 35 given it falls back to
  // 12, 26, 9 and does not become 5, 35, 9. OSMA differs here: the kernel table below expects 5,
  // 35 to be completed with 9.
  EXPECT_TRUE(same(get("MACD", {5, 35}, "close", "hist"), get("MACD", {12, 26, 9}, "close", "hist")));
  EXPECT_TRUE(same(get("MACD", {5, 35, 5, 7}, "close", "hist"), get("MACD", {5, 35, 5}, "close", "hist")));
  // Guards the comparisons above: if MACD ignored its parameters altogether, they would still
  // pass, but this one would fail.
  EXPECT_FALSE(same(get("MACD", {5, 35, 5}, "close", "hist"), get("MACD", {}, "close", "hist")));
  EXPECT_TRUE(same(get("SAR", {0.01}), get("SAR", {0.01, 0.2})));
  // The width of BB is a double position, so 2.5 keeps its fraction, while the period 20.7 in the
  // next check is cut to 20 and the absent width becomes 2.0.
  EXPECT_TRUE(same(get("BB", {20, 2.5}, "close", "upper"), kernels::bb(s->close, 20, 2.5).upper));
  EXPECT_TRUE(same(get("BB", {20.7}, "close", "upper"), kernels::bb(s->close, 20, 2.0).upper));
  EXPECT_TRUE(same(get("KELTNER", {}, "close", "upper"), get("KELTNER", {20, 2.0, 10}, "close", "upper")));
  EXPECT_TRUE(same(get("KELTNER", {14}, "close", "lower"), get("KELTNER", {14, 2.0, 10}, "close", "lower")));
  EXPECT_TRUE(same(get("ENVELOPES", {}, "close", "upper"), get("ENVELOPES", {20, 1.0}, "close", "upper")));
  EXPECT_TRUE(same(get("SUPERTREND", {}, "close", "value"), get("SUPERTREND", {10, 3.0}, "close", "value")));
  EXPECT_TRUE(same(get("CHAIKINOSC", {}), get("CHAIKINOSC", {3, 10})));
  EXPECT_TRUE(same(get("VOLHOUR", {}), get("VOLHOUR", {120})));
  // These blocks have no default for their first position, so an empty list throws instead of
  // choosing a period.
  for (const char* name : {"DONCHIAN", "PCHANNEL", "FORCE", "CMF", "VWAP"})
    EXPECT_THROW(cache.get(name, {}), std::out_of_range) << name;
}

// Pairs of requests that must give equal values although the name, the source or the surplus
// parameters differ. Only values are compared, so the two sides may well be separate memo entries.
TEST_F(Dispatch, SameComputationUnderTwoNames) {
  EXPECT_TRUE(same(get("ADXW", {14}), get("ADX", {14})));
  EXPECT_TRUE(same(get("STOCH", {14}), get("STOCH_K", {14})));
  EXPECT_TRUE(same(get("OSMA", {12, 26, 9}), get("MACD", {12, 26, 9}, "close", "hist")));
  EXPECT_TRUE(same(get("ATR", {14}, "open"), get("ATR", {14}, "close")));
  // ATR gives the same values for open and close, yet the source must still name a real column.
  // The structure blocks such as SWING differ, because their source is replaced before it is
  // looked up.
  EXPECT_THROW(get("ATR", {14}, "median"), py::KeyError);
  // PRICE hands back the chosen column itself, and the 7 has no effect.
  EXPECT_TRUE(same(get("PRICE", {7}, "volume"), s->volume));
  EXPECT_TRUE(same(get("ENVELOPES", {10}, "high", "middle"), kernels::sma(s->high, 10)));
  EXPECT_TRUE(same(get("OBV", {1, 2, 3}), get("OBV", {})));
  EXPECT_TRUE(same(get("SMMA", {9}), kernels::rma(s->close, 9)));
}

// Ties the three MACD outputs together: macd is the fast EMA minus the slow one, and hist is macd
// minus signal.
TEST_F(Dispatch, MacdShape) {
  const auto& m = get("MACD", {}, "close", "macd");
  const auto& sig = get("MACD", {}, "close", "signal");
  const auto& hist = get("MACD", {}, "close", "hist");
  auto e12 = kernels::ema(s->close, 12), e26 = kernels::ema(s->close, 26);
  for (std::size_t i = 0; i < m.size(); ++i) {
    // Equality is exact, so the block has to do the same subtraction on the same EMAs. EXPECT_EQ
    // fails when both sides are NaN, so the loop also requires a number at every bar, with no
    // warm-up gap.
    EXPECT_EQ(m[i], e12[i] - e26[i]);
    EXPECT_EQ(hist[i], m[i] - sig[i]);
  }
}

// All bars are identical, with open, high, low and close at 5.0. Bar 0 is still 0.0 where bar 1 is
// 1.0, so the first bar is not marked even when its shape would qualify, and a bar with zero range
// counts as a doji.
TEST(DispatchCandles, FirstBarAndFlatDoji) {
  auto s = testdata::at_times({at(2024, 1, 1, 0), at(2024, 1, 1, 1), at(2024, 1, 1, 2)});
  for (int i = 0; i < 3; ++i) s->high[i] = s->low[i] = s->open[i] = s->close[i] = 5.0;
  IndicatorCache cache(s);
  auto doji = *cache.get("DOJI", {});
  EXPECT_EQ(doji[0], 0.0);
  EXPECT_EQ(doji[1], 1.0);
}

// RATIO divides the base close by the peer close. RS is 100 times the base's k-bar return minus
// the peer's. Missing, NaN or zero inputs must lead to NaN and not to an error or an infinity.
TEST(DispatchPeer, RatioAndRelativeStrength) {
  std::vector<py::TimeNs> t;
  for (int i = 0; i < 6; ++i) t.push_back(at(2024, 1, 1, i));
  auto base = testdata::at_times(t);
  auto peer = testdata::at_times(t);
  // The closes are filled in before either cache exists, since the aligned peer closes are already
  // in place once a cache is constructed. The zeros and the NaN are placed so that each undefined
  // case falls on a bar of its own.
  base->close = {2.0, 100.0, 0.0, 110.0, 2.0, 2.0};
  peer->close = {4.0, 50.0, std::nan(""), 52.5, 0.0, 3.0};
  IndicatorCache alone(base);
  // Without a peer series both blocks still answer, with NaN throughout.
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
  // Bar 3 looks back to bar 1: the base gains 0.1 and the peer 0.05, so the result is about 5.
  EXPECT_DOUBLE_EQ(rs[3], 100.0 * (0.1 - 0.05));  // 100 -> 110 against 50 -> 52.5
  EXPECT_TRUE(std::isnan(rs[4]));                 // the series was 0 two bars before
  // A horizon has to lie between 1 and the number of bars minus one. With six bars, 0, -3 and 6
  // all fall outside and leave no defined bar.
  for (double k : {0.0, -3.0, 6.0}) EXPECT_TRUE(all_nan(*cache.get("RS", {k})));
  // The longest horizon that still fits, 5, defines only bar 5. The base goes from 2 to 2 and the
  // peer from 4 to 3, so the value is 100 * (0 + 0.25) = 25.
  auto last_only = *cache.get("RS", {5});
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(last_only[i]));
  EXPECT_DOUBLE_EQ(last_only[5], 100.0 * (0.0 - (3.0 - 4.0) / 4.0));
}

// Blocks that depend on the clock answer NaN on a series without timestamps. Asking the same kind
// of series for a calendar field through time_field throws ValueError instead.
TEST(DispatchTime, BlocksWithoutTimes) {
  IndicatorCache cache(walk(60, 0, 5, /*with_time=*/false));
  EXPECT_TRUE(all_nan(*cache.get("VOLHOUR", {})));
  Series hi = cache.get("SESSAO", {}, "close", "high");
  Series lo = cache.get("SESSAO", {}, "close", "low");
  // Separate outputs are separate arrays, even when both hold nothing but NaN.
  EXPECT_NE(hi.get(), lo.get());
  EXPECT_TRUE(all_nan(*hi));
  EXPECT_TRUE(all_nan(*cache.get("SESSION", {}, "close", "open")));
}

// VOLHOUR needs ten earlier bars in the same time slot, and its parameter caps how much history a
// slot keeps, so a cap of 9 can never be enough.
TEST(DispatchTime, VolumeByHourAndSession) {
  auto s = walk(2000, at(2024, 1, 1), 60);
  IndicatorCache cache(s);
  EXPECT_TRUE(all_nan(*cache.get("VOLHOUR", {9})));  // no history ever reaches 10 bars
  auto vh = *cache.get("VOLHOUR", {120});
  // With hourly bars, bar 239 is 9 * 24 + 23: the tenth bar of hour 23, with nine before it. Bar
  // 240 is 10 * 24, the eleventh bar of hour 0, and so the first with ten before it.
  EXPECT_TRUE(std::isnan(vh[239]));  // each hour slot has seen 9 earlier bars
  EXPECT_FALSE(std::isnan(vh[240]));

  auto day = walk(24, at(2024, 1, 1), 60);
  IndicatorCache one_day(day);
  // While the only day in the data is still running, its close is not reported at any bar, whereas
  // its open is known from the first bar on.
  EXPECT_TRUE(all_nan(*one_day.get("SESSION", {}, "close", "close")));
  for (double x : *one_day.get("SESSION", {}, "close", "open")) EXPECT_EQ(x, day->open[0]);
}

// Walks the whole block table, so a newly added name is covered without editing the test. One
// parameter, 14, is passed because some blocks have no default for the first position.
TEST(DispatchTable, EveryBlockAnswersOrSaysItIsNotAvailable) {
  auto s = walk(500, at(2024, 1, 1), 15);
  auto peer = walk(500, at(2024, 1, 1), 15);
  IndicatorCache cache(s, peer);
  for (auto name : dispatch::block_names()) {
    // A block listed but not available has to fail with its own exception type, so that it cannot
    // be mistaken for an unknown name.
    if (!dispatch::available(name)) {
      EXPECT_THROW(cache.get(name, {14}), NotYetAvailable) << name;
      continue;
    }
    Series first;
    // The default output is "value", which blocks with only named outputs do not have. Their
    // KeyError ends the check for that block, and the length is compared just for the blocks that
    // return an array here.
    try {
      first = cache.get(name, {14});
    } catch (const py::KeyError&) {
      // A block with named outputs: every output has one value per bar.
      continue;
    }
    EXPECT_EQ(first->size(), 500u) << name;
  }
}

// Integer positions are truncated and not floored: -2.5 becomes -2 and -0.5 becomes 0. A third
// argument is the default for an absent position. Without it, index 4 of this four-element list
// throws.
TEST(DispatchParams, TruncationTowardZero) {
  const double p[] = {14.9, -2.5, -0.5, 3.0};
  EXPECT_EQ(dispatch::param_int(p, 0), 14);
  EXPECT_EQ(dispatch::param_int(p, 1), -2);
  EXPECT_EQ(dispatch::param_int(p, 2), 0);
  EXPECT_EQ(dispatch::param_int(p, 3, 7), 3);
  EXPECT_EQ(dispatch::param_int(p, 4, 7), 7);
  EXPECT_THROW(dispatch::param_int(p, 4), std::out_of_range);
  EXPECT_EQ(dispatch::param_double(p, 1, 9.0), -2.5);  // a double position keeps its fraction
  EXPECT_EQ(dispatch::param_double(p, 4, 9.0), 9.0);
}

// The return is (x[i] - x[i-k]) / x[i-k], with NaN for the first k bars. A zero in the current bar
// is an ordinary value, so r[3] is -1, but a zero k bars back cannot be divided by and gives NaN.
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
  // Here k equals the length, so no bar has a value k bars before it.
  EXPECT_TRUE(std::isnan(dispatch::ret(z, 3)[2]));  // k out of range: all NaN
}

}  // namespace
}  // namespace quarnet::factory::indicators

namespace quarnet::factory::indicators {
namespace {

// Covers how the market structure blocks read their source as a side, how they fill in missing
// parameters, and which value ranges their flags keep.
TEST(DispatchStructure, SidesDefaultsAndFlags) {
  auto s = testdata::walk(600, testdata::at(2024, 1, 1), 15);
  IndicatorCache cache(s);
  // Any source but "low" is the up side and one memo entry.
  Series hi = cache.get("BOS", {}, "high");
  // Pointers are compared, not values, so this holds only if the source is normalised before the
  // memo key is formed.
  EXPECT_EQ(cache.get("BOS", {}, "close").get(), hi.get());
  EXPECT_EQ(cache.get("BOS", {}, "open").get(), hi.get());
  EXPECT_NE(cache.get("BOS", {}, "low").get(), hi.get());
  EXPECT_EQ(cache.get("ESTADO", {}, "low").get(), cache.get("ESTADO", {}, "high").get());

  // Empty params take the defaults; a short tuple takes the second default.
  EXPECT_TRUE(same(*cache.get("BREAKCLOSE", {}), *cache.get("BREAKCLOSE", {3, 3})));
  // The second default of CHOCH is 8, a fixed number that does not follow the first parameter.
  EXPECT_TRUE(same(*cache.get("CHOCH", {4}), *cache.get("CHOCH", {4, 8})));
  EXPECT_TRUE(same(*cache.get("DISTATR", {}), *cache.get("DISTATR", {3, 14})));
  // The swing size 4.9 is truncated to 4, while the missing tolerance becomes 0.25 and stays a
  // fraction.
  EXPECT_TRUE(same(*cache.get("IGUAIS", {4.9}), *cache.get("IGUAIS", {4, 0.25})));
  EXPECT_TRUE(same(*cache.get("ABSORCAO", {}, "low"), *cache.get("ABSORCAO", {20, 8}, "low")));
  EXPECT_THROW(cache.get("BREAKCLOSE", {3, NAN}), py::ValueError);  // converted though unused

  // Flag blocks return exactly 0.0 or 1.0 at every bar, warm-up included, so code that sums or
  // tests them never meets a NaN.
  for (const char* name : {"BREAKCLOSE", "FALSEBREAK", "RECLAIM", "RETEST", "IGUAIS", "BOS", "CHOCH", "SWEEP"})
    for (const char* side : {"close", "low"})
      for (double x : *cache.get(name, {}, side)) EXPECT_TRUE(x == 0.0 || x == 1.0) << name;

  // The swing mapping comes back as the detector builds it.
  EXPECT_EQ(cache.get("SWING", {}, "close", "prev_low")->size(), 600u);
  // SWING has named outputs only, so the default output "value" is a KeyError.
  EXPECT_THROW(cache.get("SWING", {}), py::KeyError);

  // DISTATR on the down side is positive above the last swing low.
  auto d = *cache.get("DISTATR", {}, "low");
  // Both requests use the default swing size of 3, so these are the very lows that the distances
  // in d were measured from.
  auto lows = *cache.get("SWING", {}, "close", "low");
  for (std::size_t i = 0; i < d.size(); ++i) {
    // Undefined distances are skipped explicitly. A swing low that is still NaN makes the
    // comparison false, so those bars drop out too.
    if (!std::isnan(d[i]) && s->close[i] > lows[i]) {
      EXPECT_GT(d[i], 0.0);
    }
  }
}

// Five bars are too few for a swing of size 3 to become known. Level and state blocks then stay
// NaN, while a flag block reports 0.0, meaning no event.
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

// With hourly bars from midnight, a bar's index is also its hour, so the default window covers
// indexes 2 to 9 on the first day.
TEST(DispatchSessions, SessionWindowExtremes) {
  // Three days of hourly bars: the 02:00-09:59 window's high and low, known from 10:00.
  auto s = testdata::walk(72, testdata::at(2024, 1, 1), 60);
  IndicatorCache cache(s);
  auto hi = *cache.get("SESSAO", {}, "close", "high");
  // The source "high" does not change what the low output means, since SESSAO has its source
  // replaced by "close".
  auto lo = *cache.get("SESSAO", {}, "high", "low");
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(std::isnan(hi[i]));
  // The starting values lie far outside the prices, so the first bar of the window replaces them.
  double want_hi = -1e300, want_lo = 1e300;
  for (int i = 2; i < 10; ++i) want_hi = std::max(want_hi, s->high[i]), want_lo = std::min(want_lo, s->low[i]);
  // The finished extremes are carried unchanged through midnight. The check ends before index 26,
  // which is 02:00 of the second day, when the next window opens.
  for (int i = 10; i < 26; ++i) {
    EXPECT_EQ(hi[i], want_hi) << i;
    EXPECT_EQ(lo[i], want_lo) << i;
  }
  EXPECT_TRUE(same(*cache.get("SESSAO", {2, 10}, "close", "high"), hi));
  // A window whose start equals its end, or one that spans the whole day, yields no values at all.
  for (std::vector<double> p : {std::vector<double>{5, 5}, std::vector<double>{0, 24}})
    EXPECT_TRUE(all_nan(*cache.get("SESSAO", std::span<const double>(p), "close", "high")));
  // Wrapping past midnight: 22:00 to 01:59, first complete at 02:00 of the second day.
  auto wrap = *cache.get("SESSAO", {22, 2}, "close", "high");
  // Index 25 is 01:00 of the second day, still inside the window that opened at index 22, so its
  // high is not yet known.
  EXPECT_TRUE(std::isnan(wrap[25]));
  EXPECT_EQ(wrap[26], std::max({s->high[22], s->high[23], s->high[24], s->high[25]}));
}

}  // namespace
}  // namespace quarnet::factory::indicators

namespace quarnet::factory::indicators {
namespace {

// One bar without a timestamp must give NaN itself and leave the history of its own slot, without
// shifting any other slot.
TEST(DispatchTime, VolumeByHourSkipsBarsWithoutTime) {
  auto s = testdata::walk(2000, testdata::at(2024, 1, 1), 60);
  // The gap is made in a copy, so s keeps all its times and serves as the reference.
  auto holed = std::make_shared<data::Ohlcv>(*s);
  (*holed->time)[500] = py::NaT;
  // Bar 500 is 20 * 24 + 20, an hour-20 bar. Thirty days later the default history of 120 bars
  // still reaches back to it, so the two results can differ there.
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

#include <functional>

#include "quarnet/factory/indicators/kernels/adaptive.hpp"
#include "quarnet/factory/indicators/kernels/candles.hpp"
#include "quarnet/factory/indicators/kernels/equals.hpp"
#include "quarnet/factory/indicators/kernels/levels.hpp"
#include "quarnet/factory/indicators/kernels/momentum.hpp"
#include "quarnet/factory/indicators/kernels/oscillators.hpp"
#include "quarnet/factory/indicators/kernels/rangepos.hpp"
#include "quarnet/factory/indicators/kernels/ranges.hpp"
#include "quarnet/factory/indicators/kernels/sessions.hpp"
#include "quarnet/factory/indicators/kernels/structure.hpp"
#include "quarnet/factory/indicators/kernels/swings.hpp"
#include "quarnet/factory/indicators/kernels/trend.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"
#include "quarnet/factory/indicators/kernels/volume.hpp"

namespace quarnet::factory::indicators {
namespace {

// Every block against the kernel call it stands for, written out with its inputs, argument order
// and defaults: a block that passes its columns or parameters in another order, or defaults a
// position differently, differs here.
TEST(DispatchTable, EachBlockIsItsKernelCall) {
  namespace kk = kernels;
  using V = std::vector<double>;
  auto s = testdata::walk(420, testdata::at(2024, 1, 1), 15);
  // Short names for the columns, held as references to s, so the expected kernel calls and the
  // cache read the same data.
  const V &o = s->open, &h = s->high, &l = s->low, &c = s->close, &v = s->volume;
  IndicatorCache cache(s);
  // The swing levels are computed anew on each call and returned by value, so no row depends on
  // what another row or the cache has done.
  auto hi3 = [&] { return kk::swings(h, l, 3).high; };
  auto lo3 = [&] { return kk::swings(h, l, 3).low; };
  auto atr = [&](double p) { return kk::atr(h, l, c, p); };
  // MACD is written out from its EMAs here, which keeps the expected value independent of the
  // block being checked.
  auto macd_line = [&](double f, double sl) {
    V m(c.size());
    auto a = kk::ema(c, f), b = kk::ema(c, sl);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = a[i] - b[i];
    return m;
  };
  // The signal EMA is taken from the untouched MACD line before the loop overwrites m with the
  // histogram.
  auto hist = [&](double f, double sl, double sg) {
    V m = macd_line(f, sl), e = kk::ema(m, sg);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] -= e[i];
    return m;
  };
  struct Case {
    const char* name;
    std::vector<double> params;
    const char* source;
    const char* output;
    // Called only when its row is reached. The closures capture the locals by reference, so the
    // table must not outlive this test body.
    std::function<V()> want;
  };
  // Rows with empty or short parameter lists pin the defaults, and the others pin the order. In
  // structure rows the source "low" selects the swing lows and the down side, but the final flag
  // of absorb_count runs the other way: false for "close", true for "low". RETEST pairs the lows
  // with the swing highs, and the highs with the swing lows. Values such as the 3 of PRICE or the
  // 5 of SESSION are there to show that they are ignored.
  const Case cases[] = {
      {"HAMMER", {}, "close", "value", [&] { return kk::candle("HAMMER", o, h, l, c); }},
      {"PRICE", {3}, "high", "value", [&] { return h; }},
      {"EMA", {9}, "low", "value", [&] { return kk::ema(l, 9); }},
      {"SMA", {9}, "open", "value", [&] { return kk::sma(o, 9); }},
      {"RSI", {9}, "close", "value", [&] { return kk::rsi(c, 9); }},
      {"ATR", {9}, "high", "value", [&] { return kk::atr(h, l, c, 9); }},
      {"ADX", {9}, "close", "value", [&] { return kk::adx(h, l, c, 9); }},
      {"MACD_HIST", {8}, "close", "value", [&] { return kk::macd_hist(c, 8); }},
      {"MACD", {}, "close", "macd", [&] { return macd_line(12, 26); }},
      {"MACD", {5, 35, 5}, "close", "hist", [&] { return hist(5, 35, 5); }},
      {"BB_POS", {9}, "close", "value", [&] { return kk::bb_pos(c, 9); }},
      {"STOCH_K", {9}, "close", "value", [&] { return kk::stoch_k(h, l, c, 9); }},
      {"CCI", {9}, "close", "value", [&] { return kk::cci(h, l, c, 9); }},
      {"ROLL_MAX", {9}, "high", "value", [&] { return kk::roll_max(h, 9); }},
      {"ROLL_MIN", {9}, "low", "value", [&] { return kk::roll_min(l, 9); }},
      {"MOM", {9}, "close", "value", [&] { return kk::mom(c, 9); }},
      {"WMA", {9}, "close", "value", [&] { return kk::wma(c, 9); }},
      {"SMMA", {9}, "close", "value", [&] { return kk::rma(c, 9); }},
      {"DEMA", {9}, "close", "value", [&] { return kk::dema(c, 9); }},
      {"TEMA", {9}, "close", "value", [&] { return kk::tema(c, 9); }},
      {"HMA", {9}, "close", "value", [&] { return kk::hma(c, 9); }},
      {"ADXW", {9}, "close", "value", [&] { return kk::adx(h, l, c, 9); }},
      {"SAR", {}, "close", "value", [&] { return kk::sar(h, l, 0.02, 0.2); }},
      {"SAR", {0.03, 0.3}, "close", "value", [&] { return kk::sar(h, l, 0.03, 0.3); }},
      {"KAMA", {}, "close", "value", [&] { return kk::kama(c, 10, 2, 30); }},
      {"KAMA", {12, 3}, "close", "value", [&] { return kk::kama(c, 12, 3, 30); }},
      {"VIDYA", {}, "close", "value", [&] { return kk::vidya(c, 14, 9); }},
      {"VIDYA", {20, 5}, "close", "value", [&] { return kk::vidya(c, 20, 5); }},
      {"VORTEX", {9}, "close", "minus", [&] { return kk::vortex(h, l, c, 9).minus; }},
      {"AROON", {9}, "close", "osc", [&] { return kk::aroon(h, l, 9).osc; }},
      {"ICHIMOKU", {}, "close", "senkou_b", [&] { return kk::ichimoku(h, l, c, 9, 26, 52).senkou_b; }},
      {"ICHIMOKU", {7, 20}, "close", "senkou_a", [&] { return kk::ichimoku(h, l, c, 7, 20, 52).senkou_a; }},
      {"HEIKEN", {}, "close", "ha_low", [&] { return kk::heiken(o, h, l, c).ha_low; }},
      {"FRACTALS", {}, "close", "down", [&] { return kk::fractals(h, l).down; }},
      {"HURST", {30}, "close", "value", [&] { return kk::hurst(c, 30); }},
      {"VOLREGIME", {}, "close", "value", [&] { return kk::volregime(h, l, c, 14, 100); }},
      {"VOLREGIME", {7}, "close", "value", [&] { return kk::volregime(h, l, c, 7, 100); }},
      {"STOCH", {9}, "close", "value", [&] { return kk::stoch_k(h, l, c, 9); }},
      {"WPR", {9}, "close", "value", [&] { return kk::wpr(h, l, c, 9); }},
      {"DEM", {9}, "close", "value", [&] { return kk::demarker(h, l, 9); }},
      {"MFI", {9}, "close", "value", [&] { return kk::mfi(h, l, c, v, 9); }},
      {"TRIX", {9}, "close", "value", [&] { return kk::trix(c, 9); }},
      {"RVI", {9}, "close", "value", [&] { return kk::rvi(o, h, l, c, 9); }},
      {"AO", {}, "close", "value", [&] { return kk::ao(h, l); }},
      {"AC", {}, "close", "value", [&] { return kk::ac(h, l); }},
      {"OSMA", {}, "close", "value", [&] { return hist(12, 26, 9); }},
      {"OSMA", {5, 35}, "close", "value", [&] { return hist(5, 35, 9); }},
      {"BULLS", {9}, "close", "value", [&] { return kk::bulls(h, c, 9); }},
      {"BEARS", {9}, "close", "value", [&] { return kk::bears(l, c, 9); }},
      {"ROC", {9}, "close", "value", [&] { return kk::roc(c, 9); }},
      {"STOCHRSI", {}, "close", "value", [&] { return kk::stochrsi(c, 14, 14, 3); }},
      {"STOCHRSI", {10, 12}, "close", "value", [&] { return kk::stochrsi(c, 10, 12, 3); }},
      {"ULTOSC", {}, "close", "value", [&] { return kk::ultosc(h, l, c, 7, 14, 28); }},
      {"ULTOSC", {5, 10}, "close", "value", [&] { return kk::ultosc(h, l, c, 5, 10, 28); }},
      {"DPO", {9}, "close", "value", [&] { return kk::dpo(c, 9); }},
      {"PPO", {}, "close", "signal", [&] { return kk::ppo(c, 12, 26, 9).signal; }},
      {"PPO", {5, 35}, "close", "hist", [&] { return kk::ppo(c, 5, 35, 9).hist; }},
      {"CRSI", {}, "close", "value", [&] { return kk::crsi(c, 3, 2, 100); }},
      {"CRSI", {4, 3}, "close", "value", [&] { return kk::crsi(c, 4, 3, 100); }},
      {"STDDEV", {9}, "close", "value", [&] { return kk::stddev(c, 9); }},
      {"BB", {}, "close", "lower", [&] { return kk::bb(c, 20, 2.0).lower; }},
      // market structure
      {"SWING", {}, "low", "prev_high", [&] { return kk::swings(h, l, 3).prev_high; }},
      {"SWING", {4}, "close", "low", [&] { return kk::swings(h, l, 4).low; }},
      {"BREAKCLOSE", {}, "high", "value", [&] { return kk::to_series(kk::break_close(c, hi3(), true)); }},
      {"BREAKCLOSE", {}, "low", "value", [&] { return kk::to_series(kk::break_close(c, lo3(), false)); }},
      {"FALSEBREAK", {}, "close", "value", [&] { return kk::to_series(kk::false_break(c, hi3(), true, 3)); }},
      {"FALSEBREAK", {3, 6}, "low", "value", [&] { return kk::to_series(kk::false_break(c, lo3(), false, 6)); }},
      {"RECLAIM", {3, 6}, "close", "value", [&] { return kk::to_series(kk::reclaim(c, hi3(), true, 6)); }},
      {"RECLAIM", {}, "low", "value", [&] { return kk::to_series(kk::reclaim(c, lo3(), false, 3)); }},
      {"RETEST", {3, 6}, "close", "value", [&] { return kk::to_series(kk::retest(c, l, hi3(), true, 6)); }},
      {"RETEST", {}, "low", "value", [&] { return kk::to_series(kk::retest(c, h, lo3(), false, 3)); }},
      {"IGUAIS", {}, "close", "value", [&] { return kk::to_series(kk::iguais(h, l, atr(14), 3, 0.25, true)); }},
      {"IGUAIS", {3, 0.3}, "low", "value", [&] { return kk::to_series(kk::iguais(h, l, atr(14), 3, 0.3, false)); }},
      {"NECKLINE", {}, "close", "value", [&] { return kk::neckline(h, l, 3, true); }},
      {"NECKLINE", {4}, "low", "value", [&] { return kk::neckline(h, l, 4, false); }},
      {"RANGE", {}, "low", "value", [&] { return kk::range_amp(h, l, atr(14), 20); }},
      {"RANGE", {10}, "close", "value", [&] { return kk::range_amp(h, l, atr(14), 10); }},
      {"INSIDEBAR", {}, "low", "value", [&] { return kk::inside_count(h, l, 8); }},
      {"ABSORCAO", {}, "close", "value", [&] { return kk::absorb_count(h, l, c, 20, 8, false); }},
      {"ABSORCAO", {15}, "low", "value", [&] { return kk::absorb_count(h, l, c, 15, 8, true); }},
      {"ESTADO", {}, "low", "value", [&] { return kk::estado(h, l, 3); }},
      {"BOS", {}, "close", "value", [&] { return kk::to_series(kk::bos(c, h, l, 3, true)); }},
      {"BOS", {4}, "low", "value", [&] { return kk::to_series(kk::bos(c, h, l, 4, false)); }},
      {"CHOCH", {}, "close", "value", [&] { return kk::to_series(kk::choch(c, h, l, 3, 8, true)); }},
      {"CHOCH", {3, 2}, "low", "value", [&] { return kk::to_series(kk::choch(c, h, l, 3, 2, false)); }},
      {"SWEEP", {}, "close", "value", [&] { return kk::to_series(kk::sweep(h, l, c, hi3(), true)); }},
      {"SWEEP", {}, "low", "value", [&] { return kk::to_series(kk::sweep(h, l, c, lo3(), false)); }},
      {"DISTATR", {}, "close", "value", [&] { return kk::dist_atr(c, hi3(), atr(14)); }},
      {"DISTATR", {3, 20}, "low", "value", [&] { return kk::dist_atr(c, lo3(), atr(20)); }},
      // channels and volume
      {"DONCHIAN", {9}, "close", "middle", [&] { return kk::donchian(h, l, 9).middle; }},
      {"PCHANNEL", {9}, "close", "lower", [&] { return kk::pchannel(h, l, 9).lower; }},
      {"KELTNER", {}, "close", "upper", [&] { return kk::keltner(h, l, c, 20, 2.0, 10).upper; }},
      {"KELTNER", {14, 1.5}, "low", "lower", [&] { return kk::keltner(h, l, c, 14, 1.5, 10).lower; }},
      {"ENVELOPES", {}, "low", "upper", [&] { return kk::envelopes(l, 20, 1.0).upper; }},
      {"ENVELOPES", {10, 2.5}, "close", "lower", [&] { return kk::envelopes(c, 10, 2.5).lower; }},
      {"SUPERTREND", {}, "close", "dir", [&] { return kk::supertrend(h, l, c, 10, 3.0).dir; }},
      {"SUPERTREND", {7, 2.5}, "close", "value", [&] { return kk::supertrend(h, l, c, 7, 2.5).value; }},
      {"OBV", {}, "high", "value", [&] { return kk::obv(c, v); }},
      {"AD", {4}, "close", "value", [&] { return kk::ad(h, l, c, v); }},
      {"FORCE", {9}, "close", "value", [&] { return kk::force(c, v, 9); }},
      {"CMF", {9}, "close", "value", [&] { return kk::cmf(h, l, c, v, 9); }},
      {"CHAIKINOSC", {}, "close", "value", [&] { return kk::chaikin_osc(h, l, c, v, 3, 10); }},
      {"CHAIKINOSC", {4}, "close", "value", [&] { return kk::chaikin_osc(h, l, c, v, 4, 10); }},
      {"VWAP", {9}, "low", "value", [&] { return kk::vwap(h, l, c, v, 9); }},
      {"SESSION", {5}, "close", "low", [&] { return kk::session_ohlc(o, h, l, c, s->view().time).low; }},
  };
  for (const auto& k : cases) {
    // Names the row in a failure message, since all rows share the one assertion below.
    SCOPED_TRACE(::testing::Message() << k.name << " params " << k.params.size() << " " << k.source << " "
                                    << k.output);
    Series got = cache.get(k.name, std::span<const double>(k.params), k.source, k.output);
    EXPECT_TRUE(same(*got, k.want()));
  }
}

}  // namespace
}  // namespace quarnet::factory::indicators

namespace quarnet::factory::indicators {
namespace {

// For flag arrays the sum is the number of marked bars. A single NaN would spread to the total and
// fail both the "equals zero" and the "greater than zero" checks.
double sum_of(const std::vector<double>& x) {
  double t = 0.0;
  for (double v : x) t += v;
  return t;
}

// These blocks compute the same thing whatever the source, so any source has to lead to one memo
// entry and not to a duplicate for each name.
TEST(DispatchStructure, SourceFreeBlocksShareOneEntry) {
  IndicatorCache cache(testdata::walk(300, testdata::at(2024, 1, 1), 15));
  for (const char* name : {"SWING", "ESTADO", "RANGE", "INSIDEBAR"}) {
    // SWING has no "value" output, so one of its named outputs stands in. Wrapping the name in a
    // string_view compares its characters and not the pointers.
    const char* out = std::string_view(name) == "SWING" ? "high" : "value";
    Series first = cache.get(name, {}, "close", out);
    // Even "median", which is not a column, is accepted, because the source is replaced before any
    // column lookup.
    for (const char* src : {"open", "high", "low", "volume", "median"})
      EXPECT_EQ(cache.get(name, {}, src, out).get(), first.get()) << name << " " << src;
    EXPECT_EQ(cache.test_memo_entries(name), 1u) << name;
  }
}

// A window of zero or fewer bars is valid input that marks nothing; it does not throw.
TEST(DispatchStructure, WindowsThatMarkNothing) {
  IndicatorCache cache(testdata::walk(600, testdata::at(2024, 1, 1), 15));
  // Shows that a six-bar window marks something on this series. Without that, the zero sums below
  // could come from data that has no events at all.
  ASSERT_GT(sum_of(*cache.get("RETEST", {3, 6})), 0.0);
  ASSERT_GT(sum_of(*cache.get("FALSEBREAK", {3, 6})), 0.0);
  EXPECT_EQ(sum_of(*cache.get("RETEST", {3, 1})), 0.0);  // the bar after a touch is outside one bar
  for (const char* name : {"FALSEBREAK", "RECLAIM", "RETEST"})
    for (double w : {0.0, -2.0})
      for (const char* side : {"close", "low"}) EXPECT_EQ(sum_of(*cache.get(name, {3, w}, side)), 0.0) << name << w;
}

// Six bars end before ATR(14) has its first value at bar 14, so no distance can be formed on
// either side. The flag blocks still report 0.0 for every bar.
TEST(DispatchStructure, ShortSeriesDistanceIsUndefined) {
  IndicatorCache cache(testdata::walk(6, testdata::at(2024, 1, 1), 15));
  for (const char* side : {"close", "low"}) EXPECT_TRUE(all_nan(*cache.get("DISTATR", {}, side))) << side;
  for (const char* name : {"SWEEP", "FALSEBREAK", "RECLAIM", "RETEST", "IGUAIS", "BOS", "CHOCH"})
    for (double x : *cache.get(name, {})) EXPECT_EQ(x, 0.0) << name;
}

// Surplus parameters must neither change a result nor cause an error. The default horizon of RS,
// 20, is fixed here as well.
TEST(DispatchPeer, ParametersTheBlocksDoNotRead) {
  auto base = testdata::walk(120, testdata::at(2024, 1, 1), 60);
  auto peer = testdata::walk(120, testdata::at(2024, 1, 1), 60);
  // Done before the cache is built, so that its aligned peer closes include the scaling.
  for (auto& x : peer->close) x *= 1.5;
  IndicatorCache cache(base, peer);
  EXPECT_TRUE(same(*cache.get("RATIO", {7, 8}), *cache.get("RATIO", {})));
  EXPECT_TRUE(same(*cache.get("AD", {3}), *cache.get("AD", {})));
  EXPECT_TRUE(same(*cache.get("SESSION", {1, 2}, "close", "high"), *cache.get("SESSION", {}, "close", "high")));
  EXPECT_TRUE(same(*cache.get("RS", {}), *cache.get("RS", {20})));
  // Two arrays of NaN would count as equal in same, so this makes sure that the RS comparison
  // above had numbers to compare.
  EXPECT_FALSE(all_nan(*cache.get("RS", {})));
  // RATIO and RS read the closes whatever the source.
  EXPECT_TRUE(same(*cache.get("RATIO", {}, "high"), *cache.get("RATIO", {})));
  EXPECT_TRUE(same(*cache.get("RS", {5}, "volume"), *cache.get("RS", {5})));
  // Without a peer an unconvertible horizon is never read.
  IndicatorCache alone(base);
  // With no peer the block answers NaN before it converts the horizon, so a NaN parameter raises
  // nothing here.
  EXPECT_TRUE(all_nan(*alone.get("RS", {NAN})));
}

// VOLHOUR measures a bar's high-low range against earlier bars at the same minute of the day, not
// against all bars of the same hour.
TEST(DispatchTime, VolumeSlotsAreTimesOfDay) {
  // Quarter-hour bars over 20 days; the ranges of 13:45 bars are 2.0, of every other bar 1.0, except
  // the 14:45 bar of the last day (3.0).
  auto s = testdata::walk(20 * 96, testdata::at(2024, 1, 1), 15);
  std::vector<std::size_t> at1345, at1445;
  for (std::size_t i = 0; i < s->size(); ++i) {
    const auto minute_of_day = static_cast<int>(i % 96) * 15;
    const double range = minute_of_day == 13 * 60 + 45 ? 2.0 : 1.0;
    // The high stays as it is and the low is moved, which sets the range directly.
    s->low[i] = s->high[i] - range;
    if (minute_of_day == 13 * 60 + 45) at1345.push_back(i);
    if (minute_of_day == 14 * 60 + 45) at1445.push_back(i);
  }
  // Only the last 14:45 bar is widened, so the 19 bars before it in that slot all keep a range of
  // 1.0.
  s->low[at1445.back()] = s->high[at1445.back()] - 3.0;
  IndicatorCache cache(s);
  auto vh = *cache.get("VOLHOUR", {});
  // 13:45 bars of different days share one history: NaN for the first ten days, then 2.0 / 2.0.
  for (std::size_t d = 0; d < 10; ++d) EXPECT_TRUE(std::isnan(vh[at1345[d]])) << d;
  // If the slot were the whole hour, the 1.0 ranges of 13:00, 13:15 and 13:30 would enter the
  // history, the value would not be 1.0, and numbers would appear well before the tenth day.
  for (std::size_t d = 10; d < 20; ++d) EXPECT_EQ(vh[at1345[d]], 1.0) << d;
  // 14:45 has its own history of 1.0 ranges.
  EXPECT_EQ(vh[at1445.back()], 3.0);
}

// Blocks that rely on the peer or on timestamps give NaN when asked on a higher timeframe; they do
// not throw.
TEST(DispatchTime, PeerAndTimeBlocksOnAHigherTimeframe) {
  auto base = testdata::walk(24 * 30, testdata::at(2024, 1, 1), 60);
  auto peer = testdata::walk(24 * 30, testdata::at(2024, 1, 1), 60);
  IndicatorCache cache(base, peer);
  // On the base timeframe the same data does give values, so the NaN results below come from the
  // H4 request and not from the series.
  ASSERT_FALSE(all_nan(*cache.get("RATIO", {})));
  ASSERT_FALSE(all_nan(*cache.get("SESSAO", {}, "close", "high")));
  struct Ask { const char* name; const char* output; } asks[] = {
      {"VOLHOUR", "value"}, {"RATIO", "value"}, {"RS", "value"}, {"SESSAO", "high"},
      {"SESSAO", "low"},    {"SESSION", "open"}, {"SESSION", "close"},
  };
  for (const auto& a : asks)
    EXPECT_TRUE(all_nan(*cache.get(a.name, {}, "close", a.output, "H4"))) << a.name << " " << a.output;
}

}  // namespace
}  // namespace quarnet::factory::indicators

namespace quarnet::factory::indicators {
namespace {

// Where the counting and range blocks start to have values.
TEST(DispatchStructure, WarmUpOfCountsAndRanges) {
  IndicatorCache cache(testdata::walk(200, testdata::at(2024, 1, 1), 15));
  // Returns the length of the array when it holds no number, which is 200 here and cannot be
  // confused with any expected start.
  auto first_number = [](const std::vector<double>& x) {
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!std::isnan(x[i])) return i;
    return x.size();
  };
  // The start is the later of two conditions. With the default n of 20 the range itself decides;
  // with n = 5 in the next check, the ATR does.
  EXPECT_EQ(first_number(*cache.get("RANGE", {})), 20u);    // bars i >= n, ATR(14) defined from bar 14
  EXPECT_EQ(first_number(*cache.get("RANGE", {5})), 14u);   // ATR(14) is the later start
  EXPECT_EQ(first_number(*cache.get("INSIDEBAR", {})), 8u);
  // By the same formula, the defaults 20 and 8 give 20 + 8 - 1 = 27, and the parameters 10 and 3
  // below give 12.
  EXPECT_EQ(first_number(*cache.get("ABSORCAO", {})), 27u);  // n_ext + janela - 1
  EXPECT_EQ(first_number(*cache.get("ABSORCAO", {10, 3}, "low")), 12u);
  // DISTATR is undefined before ATR(30) exists and wherever the swing high is not known yet.
  auto d = *cache.get("DISTATR", {3, 30});
  auto swing_high = *cache.get("SWING", {3}, "close", "high");
  // Checks both directions: a bar is NaN if the ATR or the swing high is missing, and has a number
  // in every other case.
  for (std::size_t i = 0; i < d.size(); ++i)
    EXPECT_EQ(std::isnan(d[i]), i < 30 || std::isnan(swing_high[i])) << i;
}

}  // namespace
}  // namespace quarnet::factory::indicators

/*
 * Checks how IndicatorCache answers for a timeframe above that of its own bars. The cache compares
 * the asked timeframe with its base step; when it is higher, the htf rules group the bars into
 * bins, a block runs on the sub-cache of that view, and idx_map spreads the result back so that a
 * bar sees the last finished bin and not the one still forming. Views and finished series are kept
 * per cache, so several tests count memo entries or compare pointers after a get. Expected closes
 * from at_times follow bar order, starting at 1.
 */
#include "quarnet/factory/indicators/htf.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "cache_support.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::indicators {
namespace {

using testdata::at;
using testdata::at_times;
using testdata::walk;

// Turns gaps in minutes into times, so n gaps make n + 1 bars; a gap of 0 repeats the previous
// time.
std::vector<py::TimeNs> steps_of(py::TimeNs start, std::vector<int> minutes) {
  std::vector<py::TimeNs> t{start};
  for (int m : minutes) t.push_back(t.back() + m * py::kNsPerMinute);
  return t;
}

// The base step is a middle value of the gaps: 1 and 4 minutes give 2.5, which is neither gap. A
// single gap is too few and gives 0, as does a series without times.
TEST(HigherTimeframe, BaseMinutes) {
  EXPECT_EQ(IndicatorCache(at_times(steps_of(at(2024, 1, 1), {5, 5, 10, 0}))).test_base_minutes(), 5.0);
  EXPECT_EQ(IndicatorCache(at_times(steps_of(at(2024, 1, 1), {1, 4}))).test_base_minutes(), 2.5);
  EXPECT_EQ(IndicatorCache(at_times(steps_of(at(2024, 1, 1), {5}))).test_base_minutes(), 0.0);
  EXPECT_EQ(IndicatorCache(walk(10, 0, 5, false)).test_base_minutes(), 0.0);
}

// A timeframe equal to the base step is not higher, so M5 on five-minute bars is served from the
// bars themselves. Without times the base step is 0, which makes even M1 higher.
TEST(HigherTimeframe, WhichTimeframesAreHigher) {
  IndicatorCache m5(walk(50, at(2024, 1, 1), 5));
  EXPECT_FALSE(m5.test_is_higher_tf("M5"));
  EXPECT_FALSE(m5.test_is_higher_tf("M1"));
  EXPECT_TRUE(m5.test_is_higher_tf("M15"));
  EXPECT_TRUE(m5.test_is_higher_tf("MN1"));
  EXPECT_TRUE(m5.test_is_higher_tf("h4"));
  IndicatorCache h1(walk(50, at(2024, 1, 1), 60));
  EXPECT_FALSE(h1.test_is_higher_tf("M30"));
  EXPECT_FALSE(h1.test_is_higher_tf("H1"));
  EXPECT_TRUE(h1.test_is_higher_tf("H4"));
  EXPECT_TRUE(IndicatorCache(walk(50, 0, 5, false)).test_is_higher_tf("M1"));
}

// A bin includes its start and excludes its end: 07:59 belongs to the H4 bin of 04:00, and the bin
// of 20:00 ends at midnight of the next day. Months have no fixed length, so the end is found by
// calendar and December rolls over into the next year.
TEST(HigherTimeframe, BinStartsAndEnds) {
  const auto* h4 = htf::find_rule("H4");
  EXPECT_EQ(htf::bin_start(*h4, at(2024, 3, 5, 7, 59)), at(2024, 3, 5, 4));
  EXPECT_EQ(htf::bin_end(*h4, at(2024, 3, 5, 20)), at(2024, 3, 6, 0));
  const auto* w1 = htf::find_rule("W1");
  EXPECT_EQ(htf::bin_start(*w1, at(2024, 3, 9, 23)), at(2024, 3, 3));   // Saturday -> previous Sunday
  EXPECT_EQ(htf::bin_start(*w1, at(2024, 3, 10, 18)), at(2024, 3, 10)); // Sunday evening opens a week
  EXPECT_EQ(htf::bin_end(*w1, at(2024, 3, 3)), at(2024, 3, 10));
  const auto* mn = htf::find_rule("MN1");
  EXPECT_EQ(htf::bin_start(*mn, at(2024, 2, 29, 12)), at(2024, 2, 1));
  EXPECT_EQ(htf::bin_end(*mn, at(2024, 12, 1)), at(2025, 1, 1));
  // The rule lookup is case-sensitive, unlike the comparison of timeframes, which accepts "h4".
  EXPECT_EQ(htf::find_rule("h4"), nullptr);
  // M1 is a known name whose entry carries no binning rule, so the pointer is valid while rule is
  // empty.
  EXPECT_FALSE(htf::find_rule("M1")->rule.has_value());
}

TEST(HigherTimeframe, FourHourViewOfFiveMinuteBars) {
  // Monday 2024-01-01 00:00 to Friday 23:55.
  auto s = walk(5 * 288, at(2024, 1, 1), 5);
  IndicatorCache cache(s);
  const auto& view = cache.test_tf_view("H4");
  // Five days of 288 five-minute bars give six H4 bars a day, 48 base bars in each.
  ASSERT_EQ(view.bars.size(), 5u * 6u);
  EXPECT_EQ(view.bars.open[0], s->open[0]);
  EXPECT_EQ(view.bars.close[0], s->close[47]);
  // Starts below the prices of the walk, so the first high replaces it.
  double hi = -1e300, vol = 0.0;
  for (int i = 0; i < 48; ++i) hi = std::max(hi, s->high[i]), vol += s->volume[i];
  EXPECT_EQ(view.bars.high[0], hi);
  EXPECT_EQ(view.bars.volume[0], vol);
  EXPECT_EQ(view.idx_map[47], -1);  // 03:55 has seen no finished H4 bar
  EXPECT_EQ(view.idx_map[48], 0);   // 04:00 sees the 00:00 bar
  EXPECT_EQ(view.idx_map[95], 0);
  EXPECT_EQ(view.idx_map[96], 1);

  Series close_h4 = cache.get("PRICE", {}, "close", "value", "H4");
  EXPECT_TRUE(std::isnan((*close_h4)[0]));
  EXPECT_EQ((*close_h4)[48], s->close[47]);
  // The same pointer shows that the spread-out series is memoised, not built again.
  EXPECT_EQ(cache.get("PRICE", {}, "close", "value", "H4").get(), close_h4.get());
}

TEST(HigherTimeframe, GapsAndDays) {
  // Hourly bars 09:00-17:00 on Monday and Tuesday, nothing overnight.
  std::vector<py::TimeNs> t;
  for (int d : {1, 2})
    for (int h = 9; h <= 17; ++h) t.push_back(at(2024, 1, d, h));
  auto s = at_times(t);
  IndicatorCache cache(s);
  // Monday's D1 bin ends at midnight, so Monday's nine bars see nothing and Tuesday's first bar
  // already sees the finished day.
  Series d1 = cache.get("PRICE", {}, "close", "value", "D1");
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(std::isnan((*d1)[i]));
  for (int i = 9; i < 18; ++i) EXPECT_EQ((*d1)[i], 9.0);  // Tuesday sees Monday's close (bar 9 of 18)
  Series h4 = cache.get("PRICE", {}, "close", "value", "H4");
  // Monday 17:00 sees the 12:00-16:00 bar (close of 15:00 = bar 7); Tuesday 09:00 still sees Monday's 16:00 bar.
  EXPECT_EQ((*h4)[8], 7.0);
  // Bins without bars overnight produce no H4 bar, so the 16:00 bar, made of closes 8 and 9, is
  // still the last one finished.
  EXPECT_EQ((*h4)[9], 9.0);
}

TEST(HigherTimeframe, WeeksStartOnSundayAndMonthsOnTheFirst) {
  // Daily bars at 18:00 from Sunday 2024-03-03 to Saturday 2024-03-16.
  std::vector<py::TimeNs> t;
  // Bar 7 falls on Sunday 10 March at 18:00 and closes at 8, but its own week has just begun, so
  // it reads 7 from the week before.
  for (int d = 3; d <= 16; ++d) t.push_back(at(2024, 3, d, 18));
  auto s = at_times(t);
  IndicatorCache cache(s);
  Series w = cache.get("PRICE", {}, "close", "value", "W1");
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(std::isnan((*w)[i]));
  for (int i = 7; i < 14; ++i) EXPECT_EQ((*w)[i], 7.0);  // the week that ended Sunday 10 March 00:00

  std::vector<py::TimeNs> months;
  for (int m = 1; m <= 4; ++m) months.push_back(at(2024, m, 1));
  IndicatorCache monthly(at_times(months));
  Series mn = monthly.get("PRICE", {}, "close", "value", "MN1");
  EXPECT_TRUE(std::isnan((*mn)[0]));
  // A bar stamped exactly at the end of a bin counts that bin as finished: 1 February sees
  // January.
  EXPECT_EQ((*mn)[1], 1.0);
  EXPECT_EQ((*mn)[3], 3.0);
}

// Two bars leave a base step of 0, so M5 is aggregated although the bars are five minutes apart.
// Each M5 bin then holds one bar, and its close shows up on the next one.
TEST(HigherTimeframe, FewBarsMakeEveryTimeframeHigher) {
  auto s = at_times({at(2024, 1, 1, 0, 0), at(2024, 1, 1, 0, 5)});
  IndicatorCache cache(s);
  Series m5 = cache.get("PRICE", {}, "close", "value", "M5");
  EXPECT_TRUE(std::isnan((*m5)[0]));
  EXPECT_EQ((*m5)[1], 1.0);  // one bar late
}

TEST(HigherTimeframe, Failures) {
  IndicatorCache untimed(walk(20, 0, 5, false));
  try {
    // M1 counts as higher than an untimed series, so the request reaches the aggregation, which
    // cannot place bars without times.
    untimed.get("EMA", {3}, "close", "value", "M1");
    FAIL();
  } catch (const py::ValueError& e) {
    EXPECT_STREQ(e.what(), "dataset sem timestamps: multi-timeframe exige 'time'");
  }
  IndicatorCache m5(walk(100, at(2024, 1, 1), 5));
  try {
    m5.get("EMA", {3}, "close", "value", "h4");
    FAIL();
  } catch (const py::KeyError& e) {
    EXPECT_STREQ(e.what(), "timeframe desconhecido: h4");
  }
  // The failed request must leave neither a memo entry nor a view behind, or a later call could
  // find a half-made result.
  EXPECT_EQ(m5.test_memo_size(), 0u);
  EXPECT_FALSE(m5.test_has_tf_view("h4"));
  IndicatorCache h4(walk(100, at(2024, 1, 1), 240));
  // On four-hour bars "h4" is not higher, so the name never reaches the case-sensitive rule lookup
  // and the request shares the memo entry of the plain one.
  EXPECT_EQ(h4.get("EMA", {3}, "close", "value", "h4").get(), h4.get("EMA", {3}).get());
  // A block error leaves the view kept and the memo unchanged.
  EXPECT_THROW(m5.get("NOPE", {}, "close", "value", "H1"), py::KeyError);
  EXPECT_TRUE(m5.test_has_tf_view("H1"));
  EXPECT_EQ(m5.test_memo_size(), 0u);
}

TEST(HigherTimeframe, NaNBinsAndVolumes) {
  auto s = at_times({at(2024, 1, 1, 0), at(2024, 1, 1, 0, 30), at(2024, 1, 1, 1), at(2024, 1, 1, 1, 30),
                     at(2024, 1, 1, 2), at(2024, 1, 1, 3)});
  s->close[0] = s->close[1] = std::nan("");     // 00:00 bin: no close at all -> dropped
  s->volume[2] = s->volume[3] = std::nan("");   // 01:00 bin: no volume -> kept with 0.0
  IndicatorCache cache(s);
  // Four hours have bars, but the dropped 00:00 bin takes no index, so the 01:00 bin becomes bar 0
  // with the close of the fourth base bar.
  const auto& v = cache.test_tf_view("H1");
  ASSERT_EQ(v.bars.size(), 3u);
  EXPECT_EQ(v.bars.volume[0], 0.0);
  EXPECT_EQ(v.bars.close[0], 4.0);
  EXPECT_EQ(v.idx_map[0], -1);
  EXPECT_EQ(v.idx_map[4], 0);  // 02:00 sees the 01:00 bar

  // Bars out of time order inside a bin: open and close are those of its earliest and latest bar.
  auto shuffled = at_times({at(2024, 1, 1, 0, 30), at(2024, 1, 1, 0, 10), at(2024, 1, 1, 0, 20), at(2024, 1, 1, 1),
                            at(2024, 1, 1, 2)});
  IndicatorCache out_of_order(shuffled);
  const auto& u = out_of_order.test_tf_view("H1");
  ASSERT_EQ(u.bars.size(), 3u);
  EXPECT_EQ(u.bars.open[0], 2.0);   // 00:10
  EXPECT_EQ(u.bars.close[0], 1.0);  // 00:30
  EXPECT_EQ(u.bars.high[0], 3.5);

  // Infinite volumes of both signs in one bin sum to NaN: that bin is dropped as well.
  auto inf = at_times({at(2024, 1, 1, 0), at(2024, 1, 1, 0, 30), at(2024, 1, 1, 1), at(2024, 1, 1, 2)});
  inf->volume[0] = INFINITY;
  inf->volume[1] = -INFINITY;
  IndicatorCache with_inf(inf);
  const auto& w = with_inf.test_tf_view("H1");
  // The 01:00 bin moves up to index 0, and its close is that of the third base bar.
  ASSERT_EQ(w.bars.size(), 2u);
  EXPECT_EQ(w.bars.close[0], 3.0);
}

TEST(HigherTimeframe, OutputsOfOneBlock) {
  IndicatorCache cache(walk(600, at(2024, 1, 1), 5));
  Series hist = cache.get("MACD", {}, "close", "hist", "H1");
  Series macd = cache.get("MACD", {}, "close", "macd", "H1");
  EXPECT_NE(hist.get(), macd.get());
  // The outer memo holds one spread-out series per output, while the view's sub-cache holds a
  // single entry for the MACD block, so both outputs share one calculation.
  EXPECT_EQ(cache.test_memo_size(), 2u);
  EXPECT_EQ(cache.test_tf_view("H1").sub->test_memo_size(), 1u);
  // Blocks that need the peer or the bar times get none on the view.
  Series ratio = cache.get("RATIO", {}, "close", "value", "H1");
  for (double x : *ratio) EXPECT_TRUE(std::isnan(x));
}

TEST(HigherTimeframe, EmptyAggregation) {
  testing::TempDir dir;
  // The catalog is built from this directory, so both files are written before it.
  testing::write_text(dir / "pt.json", R"({"erro.tf_agregacao_vazia": "Sem barras em {timeframe}"})");
  testing::write_text(dir / "en.json", R"({})");
  i18n::Catalogos catalogos(dir.path());
  i18n::Usando usando(catalogos);
  i18n::definir_idioma("pt");
  auto s = at_times({at(2024, 1, 1, 0), at(2024, 1, 1, 1), at(2024, 1, 1, 2)});
  // Without closes each bin is dropped, which leaves no H4 bar at all and leads to the translated
  // error, with {timeframe} filled in.
  for (auto& x : s->close) x = std::nan("");
  IndicatorCache cache(s);
  try {
    cache.get("EMA", {3}, "close", "value", "H4");
    FAIL();
  } catch (const py::ValueError& e) {
    EXPECT_STREQ(e.what(), "Sem barras em H4");
  }
  // An empty aggregation is not kept as a view, so has_tf_view still says no after the error.
  EXPECT_FALSE(cache.test_has_tf_view("H4"));
  i18n::_esquecer();
}

}  // namespace
}  // namespace quarnet::factory::indicators

#include "quarnet/factory/indicators/cache.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "cache_support.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators {
namespace {

using testdata::at;
using testdata::walk;

// Restores the process-wide memo limit after a test changes it.
struct LimitGuard {
  long saved = IndicatorCache::MAX_ENTRIES.load();
  explicit LimitGuard(long v) { IndicatorCache::MAX_ENTRIES = v; }
  ~LimitGuard() { IndicatorCache::MAX_ENTRIES = saved; }
};

template <class F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(IndicatorCache, HitHandsOutTheMemoisedArray) {
  auto s = walk(300, at(2024, 1, 1), 5);
  IndicatorCache cache(s);
  ASSERT_EQ(cache.n, 300u);
  Series a = cache.get("EMA", {14});
  Series b = cache.get("EMA", {14.0});  // 14 and 14.0 are one parameter
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(cache.test_memo_size(), 1u);
  Series c = cache.get("EMA", std::vector<genome::Number>{genome::Number(14)});
  EXPECT_EQ(a.get(), c.get());
  genome::Indicator node("EMA", {genome::Number(14.0)});
  EXPECT_EQ(cache.get(node).get(), a.get());
  EXPECT_NE(cache.get("EMA", {15}).get(), a.get());
  EXPECT_EQ(cache.get("EMA", {14}, "open").get() == a.get(), false);
  EXPECT_EQ(cache.test_memo_size(), 3u);
}

TEST(IndicatorCache, ScratchLayerReadsTheBaseAndKeepsItsOwnSeries) {
  auto s = walk(300, at(2024, 1, 1), 5);
  IndicatorCache base(s);
  Series ema = base.get("EMA", {14});
  {
    auto layer = IndicatorCache::scratch_over(base);
    EXPECT_EQ(layer->n, base.n);
    EXPECT_EQ(layer->c.data(), base.c.data());
    EXPECT_EQ(layer->get("EMA", {14}).get(), ema.get());  // the base's array, not a new one
    EXPECT_EQ(layer->test_memo_size(), 0u);
    Series other = layer->get("EMA", {15});
    EXPECT_EQ(*other, *IndicatorCache(s).get("EMA", {15}));
    EXPECT_EQ(layer->test_memo_size(), 1u);
    EXPECT_EQ(base.test_memo_size(), 1u);  // the base does not grow
    EXPECT_EQ(layer->time_field("hour")->size(), 300u);
  }
  EXPECT_FALSE(base.test_memo_has("EMA", std::vector<double>{15}, "close"));
  EXPECT_EQ(base.get("EMA", {14}).get(), ema.get());
}

TEST(IndicatorCache, ColumnsAreNotCopied) {
  auto s = walk(50, at(2024, 1, 1), 5);
  IndicatorCache cache(s->view());
  EXPECT_EQ(cache.c.data(), s->close.data());
  EXPECT_EQ(cache.v.data(), s->volume.data());
  EXPECT_EQ(cache.series("high").data(), s->high.data());
  EXPECT_THROW(cache.series("median"), py::KeyError);
}

TEST(IndicatorCache, OwnOrLowerTimeframeServedFromBaseBars) {
  auto s = walk(300, at(2024, 1, 1), 5);
  IndicatorCache cache(s);
  Series base = cache.get("RSI", {14});
  EXPECT_EQ(cache.get("RSI", {14}, "close", "value", "M5").get(), base.get());
  EXPECT_EQ(cache.get("RSI", {14}, "close", "value", "M1").get(), base.get());
  EXPECT_EQ(cache.test_memo_size(), 1u);
  EXPECT_FALSE(cache.test_has_tf_view("M1"));
}

TEST(IndicatorCache, SourceNormalisation) {
  EXPECT_EQ(IndicatorCache::norm_source("BOS", "high"), "close");
  EXPECT_EQ(IndicatorCache::norm_source("BOS", "close"), "close");
  EXPECT_EQ(IndicatorCache::norm_source("BOS", "low"), "low");
  EXPECT_EQ(IndicatorCache::norm_source("SWING", "low"), "close");
  EXPECT_EQ(IndicatorCache::norm_source("SESSAO", "median"), "close");
  EXPECT_EQ(IndicatorCache::norm_source("EMA", "low"), "low");
  EXPECT_EQ(IndicatorCache::norm_source("EMA", "median"), "median");
}

TEST(IndicatorCache, OutputSelection) {
  auto s = walk(200, at(2024, 1, 1), 5);
  IndicatorCache cache(s);
  EXPECT_EQ(error_text([&] { cache.get("MACD", {}, "close", "value"); }), "output 'value' inválido para MACD");
  EXPECT_THROW(cache.get("MACD", {}, "close", "value"), py::KeyError);
  EXPECT_EQ(cache.get("MACD", {}, "close", "hist")->size(), 200u);
  EXPECT_EQ(error_text([&] { cache.get("EMA", {10}, "close", "upper"); }), "EMA não tem output 'upper'");
  // The result was memoised before the output was chosen.
  const double p10[] = {10.0};
  EXPECT_TRUE(cache.test_memo_has("EMA", p10, "close"));
}

// Behind the entry limit, a lone worker's second memo keeps what the limit evicts, up to what the
// first memo leaves of their bytes: asked again, such a series comes back as the very array
// computed before, and what those bytes cannot hold (the least recently evicted first) is computed
// again.
TEST(IndicatorCache, SpareMemoKeepsWhatTheLimitEvicts) {
  LimitGuard limit(2);
  auto s = walk(100, at(2024, 1, 1), 5);
  struct Case {
    const char* what;
    std::size_t spare_series;  // series of 100 values the second memo holds
    bool ema2_same, ema3_same;
  };
  const Case cases[] = {{"no second memo", 0, false, false},
                        {"room for one", 1, false, true},
                        {"room for both", 2, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IndicatorCache cache(s);
    // The first memo's two entries take their share of the bytes.
    cache.set_spare_bytes(c.spare_series == 0 ? 0 : (2 + c.spare_series) * 100 * sizeof(double));
    const Series e2 = cache.get("EMA", {2});
    const Series e3 = cache.get("EMA", {3});
    cache.get("EMA", {4});
    cache.get("EMA", {5});  // the limit has evicted EMA 2, then EMA 3
    const double p2[] = {2}, p3[] = {3};
    EXPECT_FALSE(cache.test_memo_has("EMA", p2, "close"));
    EXPECT_FALSE(cache.test_memo_has("EMA", p3, "close"));
    EXPECT_EQ(cache.get("EMA", {3}).get() == e3.get(), c.ema3_same);
    EXPECT_EQ(cache.get("EMA", {2}).get() == e2.get(), c.ema2_same);
    // The entry limit still holds (the series taken back count in it again).
    cache.get("EMA", {6});
    EXPECT_LE(cache.test_memo_size(), 2u);
  }
}

// The two memos together keep within the bytes given, however many series a worker reads and however
// the first memo's share of them changes (a lower entry limit leaves the second memo more).
TEST(IndicatorCache, SpareAndOwnMemoTogetherWithinTheirBytes) {
  auto s = walk(100, at(2024, 1, 1), 5);
  constexpr std::size_t kSeries = 100 * sizeof(double);
  struct Case {
    long entries;         // the first memo's entry limit
    std::size_t bytes;    // the two memos' bytes, in series
    std::size_t own_max;  // the first memo's own bound in bytes, in series
  };
  const Case cases[] = {{2, 5, 5}, {4, 5, 5}, {8, 5, 5}, {3, 12, 12}, {4, 12, 6}, {1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("entries " + std::to_string(c.entries) + ", bytes " + std::to_string(c.bytes) + ", own " +
                 std::to_string(c.own_max));
    LimitGuard limit(c.entries);
    IndicatorCache cache(s);
    cache.set_memo_bytes(c.own_max * kSeries);
    cache.set_spare_bytes(c.bytes * kSeries);
    for (int round = 0; round < 3; ++round) {
      for (double p = 2; p < 30; ++p) {
        cache.get("EMA", {p});
        EXPECT_LE(cache.test_memo_bytes() + cache.test_spare_bytes(), c.bytes * kSeries) << "EMA " << p;
      }
    }
    // Room beside the first memo is used: the second holds what the first leaves.
    const std::size_t own = cache.test_memo_bytes() / kSeries;
    if (c.bytes > own) {
      EXPECT_EQ(cache.test_spare_bytes() / kSeries, c.bytes - own);
    }
  }
}

TEST(IndicatorCache, FailuresStoreNothing) {
  auto s = walk(100, at(2024, 1, 1), 5);
  IndicatorCache cache(s);
  EXPECT_EQ(error_text([&] { cache.get("ema", {14}); }), "indicador desconhecido: ema");
  EXPECT_THROW(cache.get("ema", {14}), py::KeyError);
  EXPECT_EQ(error_text([&] { cache.get("EMA", {14}, "median"); }), "median");
  EXPECT_THROW(cache.get("EMA", {}), std::out_of_range);
  EXPECT_THROW(cache.get("EMA", {std::nan("")}), py::ValueError);
  EXPECT_EQ(cache.test_memo_size(), 0u);
}

TEST(IndicatorCache, LeastRecentlyUsedEviction) {
  LimitGuard limit(3);
  auto s = walk(100, at(2024, 1, 1), 5);
  IndicatorCache cache(s);
  cache.get("EMA", {2});
  cache.get("EMA", {3});
  cache.get("EMA", {4});
  cache.get("EMA", {2});  // a base hit saves the oldest
  cache.get("EMA", {5});
  const double p2[] = {2}, p3[] = {3}, p4[] = {4}, p5[] = {5};
  EXPECT_TRUE(cache.test_memo_has("EMA", p2, "close"));
  EXPECT_FALSE(cache.test_memo_has("EMA", p3, "close"));
  EXPECT_TRUE(cache.test_memo_has("EMA", p4, "close"));
  EXPECT_TRUE(cache.test_memo_has("EMA", p5, "close"));

  // Calendar fields count but never evict when stored.
  cache.time_field("hour");
  EXPECT_EQ(cache.test_memo_size(), 4u);
  cache.get("EMA", {6});
  EXPECT_EQ(cache.test_memo_size(), 3u);

  // A lowered limit applies at the next insertion; 0 empties the memo but still answers.
  IndicatorCache::MAX_ENTRIES = 0;
  Series x = cache.get("EMA", {7});
  EXPECT_EQ(x->size(), 100u);
  EXPECT_EQ(cache.test_memo_size(), 0u);
}

TEST(IndicatorCache, HigherTimeframeHitDoesNotRefresh) {
  LimitGuard limit(2);
  auto s = walk(400, at(2024, 1, 1), 5);
  IndicatorCache cache(s);
  cache.get("EMA", {3}, "close", "value", "H1");
  cache.get("EMA", {4});
  cache.get("EMA", {3}, "close", "value", "H1");  // hit, not refreshed
  cache.get("EMA", {5});
  const double p3[] = {3}, p4[] = {4};
  EXPECT_FALSE(cache.test_memo_has("EMA", p3, "close", "value", "H1"));
  EXPECT_TRUE(cache.test_memo_has("EMA", p4, "close"));
}

TEST(IndicatorCache, CalendarFields) {
  std::vector<py::TimeNs> times = {at(2024, 3, 4, 13, 45), at(2024, 3, 10, 23, 5), py::NaT, at(2023, 12, 31, 0, 0)};
  auto s = testdata::at_times(times);
  IndicatorCache cache(s);
  auto hour = *cache.time_field("hour");
  auto minute = *cache.time_field("minute");
  auto dow = *cache.time_field("dow");
  auto dom = *cache.time_field("dom");
  auto month = *cache.time_field("month");
  EXPECT_EQ(hour[0], 13.0);
  EXPECT_EQ(minute[0], 45.0);
  EXPECT_EQ(dow[0], 0.0);  // Monday
  EXPECT_EQ(dow[1], 6.0);  // Sunday
  EXPECT_EQ(dom[1], 10.0);
  EXPECT_EQ(month[3], 12.0);
  for (const auto* f : {&hour, &minute, &dow, &dom, &month}) EXPECT_TRUE(std::isnan((*f)[2]));
  EXPECT_EQ(cache.time_field("hour").get(), cache.time_field("hour").get());
  EXPECT_EQ(error_text([&] { cache.time_field("year"); }), "campo de tempo desconhecido: year");
  EXPECT_THROW(cache.time_field("year"), py::KeyError);

  auto untimed = walk(10, 0, 5, /*with_time=*/false);
  IndicatorCache plain(untimed);
  EXPECT_EQ(error_text([&] { plain.time_field("hour"); }),
            "dataset sem timestamps: nó Time exige a coluna 'time'");
  EXPECT_THROW(plain.time_field("hour"), py::ValueError);
}

TEST(IndicatorCache, PeerAlignment) {
  auto base = testdata::at_times({at(2024, 1, 1, 0), at(2024, 1, 1, 1), at(2024, 1, 1, 2), at(2024, 1, 1, 3),
                                  at(2024, 1, 1, 4)});
  // Peer starts at 01:00, misses 03:00 and has a bar at 02:30 that 03:00 must see.
  auto peer = testdata::at_times({at(2024, 1, 1, 1), at(2024, 1, 1, 2), at(2024, 1, 1, 2, 30), at(2024, 1, 1, 5)});
  IndicatorCache cache(base, peer);
  ASSERT_TRUE(cache.peer_close.has_value());
  const auto& pc = *cache.peer_close;
  EXPECT_TRUE(std::isnan(pc[0]));
  EXPECT_EQ(pc[1], 1.0);  // a peer bar at exactly the base time is used
  EXPECT_EQ(pc[2], 2.0);
  EXPECT_EQ(pc[3], 3.0);
  EXPECT_EQ(pc[4], 3.0);  // the peer's later bar is never used

  auto untimed_peer = walk(5, 0, 60, /*with_time=*/false);
  EXPECT_FALSE(IndicatorCache(base, untimed_peer).peer_close.has_value());
  auto untimed_base = walk(5, 0, 60, /*with_time=*/false);
  EXPECT_FALSE(IndicatorCache(untimed_base, peer).peer_close.has_value());
  auto empty_peer = testdata::at_times({});
  EXPECT_FALSE(IndicatorCache(base, empty_peer).peer_close.has_value());
}

}  // namespace
}  // namespace quarnet::factory::indicators

namespace quarnet::factory::indicators {
namespace {

TEST(IndicatorCache, TakesOverATemporarySeries) {
  IndicatorCache cache(Ohlcv(*testdata::walk(40, testdata::at(2024, 1, 1), 5)));
  EXPECT_EQ(cache.n, 40u);
  EXPECT_EQ(cache.get("SMA", {5})->size(), 40u);
}

}  // namespace
}  // namespace quarnet::factory::indicators

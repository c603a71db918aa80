#include "quarnet/factory/indicators/buffers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "cache_support.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/factory/indicators/dispatch.hpp"
#include "quarnet/factory/indicators/kernels/primitives.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators {
namespace {

namespace kk = kernels;
using testdata::at;
using testdata::walk;

// Every test starts from an empty pool and leaves the marking off.
class BufferPool : public ::testing::Test {
 protected:
  void SetUp() override { buffers::test_reset(); }
  void TearDown() override {
    buffers::test_mark_unwritten(false);
    buffers::test_reset();
  }
};

TEST_F(BufferPool, ABufferIsHeldByOneOwnerAtATime) {
  // Buffers taken and not given back are all distinct; a given-back one is the next handed out.
  std::vector<std::vector<double>> held;
  std::set<const double*> seen;
  for (int i = 0; i < 6; ++i) {
    held.push_back(buffers::take(1000));
    EXPECT_EQ(held.back().size(), 1000u);
    EXPECT_TRUE(seen.insert(held.back().data()).second) << "buffer " << i << " handed out twice";
  }
  const double* back = held[2].data();
  buffers::give_back(std::move(held[2]));
  EXPECT_TRUE(held[2].empty());
  std::vector<double> again = buffers::take(1000);
  EXPECT_EQ(again.data(), back);
  // A buffer of another length is not handed out for this one.
  buffers::give_back(std::move(again));
  std::vector<double> other = buffers::take(999);
  EXPECT_NE(other.data(), back);
  EXPECT_EQ(other.size(), 999u);
  const auto st = buffers::stats();
  EXPECT_EQ(st.taken, 8u);
  EXPECT_EQ(st.reused, 1u);
  EXPECT_EQ(st.free_buffers, 1u);
}

TEST_F(BufferPool, ASharedSeriesComesBackWhenItsLastHolderLetsGo) {
  std::vector<double> v = buffers::take(500);
  const double* p = v.data();
  std::fill(v.begin(), v.end(), 1.5);
  Series a = buffers::share(std::move(v));
  Series b = a;
  a.reset();
  // Still held by b: a buffer taken now is another one, and b's values are intact.
  std::vector<double> meanwhile = buffers::take(500);
  EXPECT_NE(meanwhile.data(), p);
  std::fill(meanwhile.begin(), meanwhile.end(), -1.0);
  for (double x : *b) ASSERT_EQ(x, 1.5);
  b.reset();
  EXPECT_EQ(buffers::take(500).data(), p);
}

TEST_F(BufferPool, TheMemoGivesBackWhatItEvicts) {
  const long saved = IndicatorCache::MAX_ENTRIES.load();
  IndicatorCache::MAX_ENTRIES = 1;
  {
    IndicatorCache cache(walk(300, at(2024, 1, 1), 60));
    const double* first = cache.get("SMA", {10})->data();
    cache.get("SMA", {20});  // evicts SMA 10: its buffer is free again
    std::vector<double> next = buffers::take(300);
    EXPECT_EQ(next.data(), first);
  }
  IndicatorCache::MAX_ENTRIES = saved;
}

// A piece of work that sets a tighter bound keeps within it from then on (what the pool held beyond
// it freed at once, the fewest buffers still kept), and the bound it replaced holds again once set back.
TEST_F(BufferPool, ABoundSetForAPieceOfWorkHoldsUntilItIsSetBack) {
  const std::size_t n = 100'000;  // 800 KB each
  const std::size_t bytes = n * sizeof(double);
  const auto fill = [&](std::size_t count) {
    std::vector<std::vector<double>> many;
    for (std::size_t i = 0; i < count; ++i) many.push_back(buffers::take(n));
    for (auto& v : many) buffers::give_back(std::move(v));
  };
  fill(10);
  ASSERT_EQ(buffers::stats().free_buffers, 10u);
  const std::size_t before = buffers::set_max_bytes(4 * bytes);
  EXPECT_EQ(before, buffers::kMaxBytes);
  EXPECT_EQ(buffers::stats().free_buffers, 4u);
  fill(10);
  EXPECT_LE(buffers::stats().free_bytes, 4 * bytes);
  // Below one buffer's size: the fewest kept stays kMinBuffers.
  buffers::set_max_bytes(bytes / 2);
  EXPECT_EQ(buffers::stats().free_buffers, buffers::kMinBuffers);
  EXPECT_EQ(buffers::set_max_bytes(before), bytes / 2);
  fill(10);
  EXPECT_EQ(buffers::stats().free_buffers, 10u);
}

TEST_F(BufferPool, KeepsAtMostItsBoundOfFreeBuffers) {
  // Small buffers: held up to the byte bound, the oldest freed first.
  const std::size_t n = 100'000;
  const std::size_t fit = buffers::kMaxBytes / (n * sizeof(double));
  std::vector<std::vector<double>> many;
  for (std::size_t i = 0; i < fit + 5; ++i) many.push_back(buffers::take(n));
  const double* newest = many.back().data();
  for (auto& v : many) buffers::give_back(std::move(v));
  auto st = buffers::stats();
  EXPECT_LE(st.free_bytes, buffers::kMaxBytes);
  EXPECT_EQ(st.free_buffers, fit);
  EXPECT_EQ(st.freed, 5u);
  EXPECT_EQ(buffers::take(n).data(), newest);
  // Buffers beyond the byte bound: the fewest kept is kMinBuffers.
  buffers::test_reset();
  const std::size_t huge = buffers::kMaxBytes / sizeof(double);
  std::vector<std::vector<double>> big;
  for (std::size_t i = 0; i < buffers::kMinBuffers + 1; ++i) big.push_back(buffers::take(huge));
  for (auto& v : big) buffers::give_back(std::move(v));
  st = buffers::stats();
  EXPECT_EQ(st.free_buffers, buffers::kMinBuffers);
  // Released (a thread going idle): nothing kept, and the next buffer is a new one.
  buffers::release();
  st = buffers::stats();
  EXPECT_EQ(st.free_buffers, 0u);
  EXPECT_EQ(st.free_bytes, 0u);
  const uint64_t reused = st.reused;
  (void)buffers::take(huge);
  EXPECT_EQ(buffers::stats().reused, reused);
}

// ---- nothing is read before it is written ------------------------------------------------------
// With the mark on, every buffer a kernel takes starts full of a NaN whose payload survives
// arithmetic: a result that holds it left an element unwritten or read one before writing it.
// Each result must also be bit for bit what it is with zero-filled new buffers.

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

std::size_t marked(const std::vector<double>& v) {
  std::size_t k = 0;
  for (double x : v) k += buffers::test_is_unwritten(x) ? 1 : 0;
  return k;
}

// Series with every kind of value the kernels treat apart: a NaN run, a lone infinity, a flat run.
std::vector<std::shared_ptr<data::Ohlcv>> corpus() {
  auto clean = walk(700, at(2024, 1, 1), 60);
  auto gaps = walk(700, at(2024, 1, 1), 60);
  for (std::size_t i = 120; i < 127; ++i) gaps->close[i] = gaps->high[i] = std::numeric_limits<double>::quiet_NaN();
  gaps->close[400] = std::numeric_limits<double>::infinity();
  for (std::size_t i = 500; i < 540; ++i) gaps->close[i] = gaps->open[i] = gaps->high[i] = gaps->low[i] = 101.0;
  auto shortest = walk(5, at(2024, 1, 1), 60);
  return {clean, gaps, shortest};
}

TEST_F(BufferPool, KernelsWriteEveryElementBeforeReadingIt) {
  using Kernel = std::function<std::vector<double>(const data::Ohlcv&, double)>;
  const std::vector<std::pair<std::string, Kernel>> kernels = {
      {"ema", [](const data::Ohlcv& s, double n) { return kk::ema(s.close, n); }},
      {"rma", [](const data::Ohlcv& s, double n) { return kk::rma(s.close, n); }},
      {"dema", [](const data::Ohlcv& s, double n) { return kk::dema(s.close, n); }},
      {"tema", [](const data::Ohlcv& s, double n) { return kk::tema(s.close, n); }},
      {"sma", [](const data::Ohlcv& s, double n) { return kk::sma(s.close, kk::to_int(n)); }},
      {"roll_mean", [](const data::Ohlcv& s, double n) { return kk::roll_mean(s.close, kk::to_int(n)); }},
      {"rsum", [](const data::Ohlcv& s, double n) { return kk::rsum(s.close, kk::to_int(n)); }},
      {"rsum_pair a", [](const data::Ohlcv& s, double n) { return kk::rsum_pair(s.high, s.low, kk::to_int(n))[0]; }},
      {"rsum_pair b", [](const data::Ohlcv& s, double n) { return kk::rsum_pair(s.high, s.low, kk::to_int(n))[1]; }},
      {"stddev", [](const data::Ohlcv& s, double n) { return kk::stddev(s.close, kk::to_int(n)); }},
      {"roll_max", [](const data::Ohlcv& s, double n) { return kk::roll_max(s.high, kk::to_int(n)); }},
      {"roll_min", [](const data::Ohlcv& s, double n) { return kk::roll_min(s.low, kk::to_int(n)); }},
      {"mom", [](const data::Ohlcv& s, double n) { return kk::mom(s.close, kk::to_int(n)); }},
      {"wma", [](const data::Ohlcv& s, double n) { return kk::wma(s.close, kk::to_int(n)); }},
      {"hma", [](const data::Ohlcv& s, double n) { return kk::hma(s.close, kk::to_int(n)); }},
      {"true_range", [](const data::Ohlcv& s, double) { return kk::true_range(s.high, s.low, s.close); }},
      {"atr", [](const data::Ohlcv& s, double n) { return kk::atr(s.high, s.low, s.close, n); }},
      {"atr_wilder", [](const data::Ohlcv& s, double n) { return kk::atr_wilder(s.high, s.low, s.close, n); }},
  };
  const auto series = corpus();
  for (const auto& [name, kernel] : kernels) {
    for (std::size_t si = 0; si < series.size(); ++si) {
      for (double n : {1.0, 2.0, 14.0, 50.0, 6.0}) {
        SCOPED_TRACE(name + " series " + std::to_string(si) + " n " + std::to_string(n));
        buffers::test_mark_unwritten(false);
        buffers::test_reset();
        const std::vector<double> plain = kernel(*series[si], n);
        buffers::test_mark_unwritten(true);
        const std::vector<double> first = kernel(*series[si], n);
        // Again, now from buffers a kernel has used (the same kernel's earlier results and temporaries).
        std::vector<double> spent = kernel(*series[si], n);
        buffers::give_back(std::move(spent));
        const std::vector<double> reused = kernel(*series[si], n);
        EXPECT_EQ(marked(first), 0u);
        EXPECT_TRUE(same_bits(plain, first));
        EXPECT_TRUE(same_bits(plain, reused));
      }
    }
  }
}

TEST_F(BufferPool, EveryBlockWritesEveryElementBeforeReadingIt) {
  const auto series = corpus();
  for (std::size_t si = 0; si + 1 < series.size(); ++si) {
    for (auto name : dispatch::block_names()) {
      if (!dispatch::available(name)) continue;
      for (double p : {14.0, 3.0}) {
        SCOPED_TRACE(std::string(name) + " series " + std::to_string(si) + " p " + std::to_string(p));
        buffers::test_mark_unwritten(false);
        buffers::test_reset();
        std::vector<double> plain;
        try {
          IndicatorCache cache(series[si], series[1 - si]);
          plain = *cache.get(name, {p});
        } catch (const std::exception&) {
          continue;  // named outputs only, or a parameter the block refuses
        }
        buffers::test_mark_unwritten(true);
        IndicatorCache marked_cache(series[si], series[1 - si]);
        const std::vector<double> first = *marked_cache.get(name, {p});
        EXPECT_EQ(marked(first), 0u);
        EXPECT_TRUE(same_bits(plain, first));
      }
    }
  }
}

// A block of several outputs computes only the one a request reads: each alone must have the bits
// it has when the whole block is computed, leave no unwritten element, fail where the whole block
// fails, and the memo's one entry of the block gathers the outputs read one after another.
TEST_F(BufferPool, EachOutputOfABlockAloneIsTheWholeBlocksOutput) {
  struct Case {
    std::string_view name;
    std::vector<double> params;
    std::vector<std::string> keys;
  };
  const std::vector<std::string> bands = {"middle", "upper", "lower"};
  const std::vector<Case> cases = {
      {"BB", {20, 2}, bands},
      {"BB", {1, 1.5}, bands},
      {"KELTNER", {20, 2, 10}, bands},
      {"KELTNER", {5, 1, 900}, bands},  // an ATR longer than the series
      {"ENVELOPES", {20, 1}, bands},
      {"DONCHIAN", {14}, {"upper", "lower", "middle"}},
      {"PCHANNEL", {14}, {"upper", "lower"}},
      {"ICHIMOKU", {9, 26, 52}, {"tenkan", "kijun", "senkou_a", "senkou_b", "chikou"}},
      {"ICHIMOKU", {3, 800, 5}, {"tenkan", "kijun", "senkou_a", "senkou_b", "chikou"}},  // shifted past the end
      {"AROON", {14}, {"up", "down", "osc"}},
      {"AROON", {900}, {"up", "down", "osc"}},
      {"VORTEX", {14}, {"plus", "minus"}},
      {"VORTEX", {1}, {"plus", "minus"}},
      {"PPO", {12, 26, 9}, {"ppo", "signal", "hist"}},
      {"MACD", {5, 13, 4}, {"macd", "signal", "hist"}},
      {"SESSAO", {2, 10}, {"high", "low"}},
      {"SUPERTREND", {10, 3}, {"value", "dir"}},  // one loop gives both: computed whole
  };
  const auto series = corpus();
  for (std::size_t si = 0; si < series.size(); ++si) {
    for (const auto& c : cases) {
      std::string trace = std::string(c.name) + " series " + std::to_string(si);
      for (double p : c.params) trace += " " + std::to_string(p);
      SCOPED_TRACE(trace);
      buffers::test_mark_unwritten(false);
      Result whole;
      std::string whole_error;
      try {
        whole = IndicatorCache(series[si]).test_compute(c.name, c.params, "close", "");
      } catch (const std::exception& e) {
        whole_error = e.what();
      }
      if (whole_error.empty()) {
        EXPECT_FALSE(whole.is_partial());
        ASSERT_EQ(whole.outputs().size(), c.keys.size());
      }
      for (const auto& key : c.keys) {
        SCOPED_TRACE(key);
        buffers::test_mark_unwritten(true);
        IndicatorCache alone(series[si]);
        if (!whole_error.empty()) {
          try {
            alone.get(c.name, c.params, "close", key);
            ADD_FAILURE() << "no error where the whole block fails: " << whole_error;
          } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), whole_error);
          }
          continue;
        }
        const std::vector<double> got = *alone.get(c.name, c.params, "close", key);
        EXPECT_EQ(marked(got), 0u);
        EXPECT_TRUE(same_bits(got, **whole.find(key)));
      }
      if (!whole_error.empty()) continue;
      // One cache asked for every output, last first, then again in order: one entry, the same bits.
      buffers::test_mark_unwritten(false);
      IndicatorCache gathered(series[si]);
      for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) gathered.get(c.name, c.params, "close", *it);
      for (const auto& key : c.keys) {
        SCOPED_TRACE("gathered " + key);
        EXPECT_TRUE(same_bits(*gathered.get(c.name, c.params, "close", key), **whole.find(key)));
      }
      EXPECT_EQ(gathered.test_memo_entries(c.name), 1u);
      EXPECT_THROW(gathered.get(c.name, c.params, "close", "nope"), py::KeyError);
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
TEST(BufferPoolDeathTest, ABufferInThePoolIsNobodysToRead) {
  EXPECT_DEATH(
      {
        std::vector<double> v = buffers::take(64);
        const double* p = v.data();
        buffers::give_back(std::move(v));
        volatile double x = p[3];
        (void)x;
      },
      "use-after-poison");
}
#endif

}  // namespace
}  // namespace quarnet::factory::indicators

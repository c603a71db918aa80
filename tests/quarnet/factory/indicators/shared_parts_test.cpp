// Blocks that take the series they share (an ATR of a period, one side's swing levels, a window's
// mean with its deviation, Keltner's EMA, CRSI's, ULTOSC's, STOCHRSI's and VIDYA's parts) from the memo: the same bits and errors as the previous
// path computing each block alone, whatever the blocks asked before, on the base bars and on a
// higher timeframe; and each shared series is made once.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cache_support.hpp"
#include "quarnet/factory/indicators/cache.hpp"

namespace quarnet::factory::indicators {
namespace {

struct Case {
  std::string name;
  std::vector<double> params;
  std::string source, output;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"BB", {20, 2}, "close", "upper"},      {"BB", {20, 2}, "close", "lower"},
      {"BB", {20, 2}, "close", "middle"},     {"BB", {14, 1.5}, "high", "upper"},
      {"BB", {1, 2}, "close", "lower"},       {"BB_POS", {20}, "close", "value"},
      {"BB_POS", {14}, "high", "value"},      {"BB_POS", {0}, "close", "value"},
      {"KELTNER", {20, 2, 10}, "close", "upper"}, {"KELTNER", {20, 2, 10}, "close", "lower"},
      {"KELTNER", {20, 2, 10}, "close", "middle"}, {"KELTNER", {14, 1.5, 14}, "close", "upper"},
      {"KELTNER", {0, 2, 10}, "close", "upper"},  {"KELTNER", {20, 2, 0}, "close", "lower"},
      {"IGUAIS", {3, 0.25}, "close", "value"},    {"IGUAIS", {3, 0.25}, "low", "value"},
      {"RANGE", {20}, "close", "value"},          {"DISTATR", {3, 14}, "close", "value"},
      {"DISTATR", {3, 10}, "low", "value"},       {"DISTATR", {3, 0}, "close", "value"},
      {"BREAKCLOSE", {3, 3}, "close", "value"},   {"FALSEBREAK", {3, 3}, "low", "value"},
      {"FALSEBREAK", {3, 3}, "close", "value"},   {"RECLAIM", {3, 4}, "close", "value"},
      {"RETEST", {3, 6}, "low", "value"},         {"RETEST", {5, 6}, "close", "value"},
      {"SWEEP", {3}, "close", "value"},           {"SWEEP", {5}, "low", "value"},
      {"ATR", {14}, "close", "value"},            {"ATR", {10}, "close", "value"},
      {"EMA", {20}, "close", "value"},            {"SMA", {20}, "close", "value"},
      {"CRSI", {3, 2, 100}, "close", "value"},    {"CRSI", {4, 2, 100}, "close", "value"},
      {"CRSI", {3, 3, 50}, "high", "value"},      {"CRSI", {0, 2, 100}, "close", "value"},
      {"RSI", {3}, "close", "value"},             {"ULTOSC", {7, 14, 28}, "close", "value"},
      {"ULTOSC", {5, 14, 28}, "close", "value"},  {"ULTOSC", {7, 0, 28}, "close", "value"},
      {"STOCHRSI", {14, 14, 3}, "close", "value"}, {"STOCHRSI", {14, 14, 5}, "close", "value"},
      {"STOCHRSI", {3, 10, 3}, "high", "value"},  {"STOCHRSI", {14, 0, 3}, "close", "value"},
      {"RSI", {14}, "close", "value"},
      {"VIDYA", {14, 9}, "close", "value"},       {"VIDYA", {20, 9}, "close", "value"},
      {"VIDYA", {14, 5}, "low", "value"},         {"VIDYA", {14, 0}, "close", "value"},
      {"SUPERTREND", {10, 3}, "close", "value"},  {"SUPERTREND", {14, 2}, "close", "dir"},
      {"SUPERTREND", {0, 3}, "close", "value"},   {"VOLREGIME", {14, 100}, "close", "value"},
      {"VOLREGIME", {10, 50}, "close", "value"},  {"VOLREGIME", {0, 50}, "close", "value"},
  };
  return c;
}

struct Got {
  std::vector<double> values;
  std::string error;
};

Got get(IndicatorCache& cache, const Case& c, const std::string& tf) {
  Got g;
  try {
    g.values = *cache.get(c.name, c.params, c.source, c.output, tf);
  } catch (const std::exception& e) {
    g.error = e.what();
  }
  return g;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<uint64_t>(a[i]) != std::bit_cast<uint64_t>(b[i])) return false;
  return true;
}

// A walk with a gap of missing bars (NaN prices) in the middle.
std::shared_ptr<data::Ohlcv> with_gap() {
  auto s = testdata::walk(700, testdata::at(2024, 1, 1), 15);
  for (std::size_t i = 300; i < 306; ++i) s->open[i] = s->high[i] = s->low[i] = s->close[i] = std::nan("");
  return s;
}

TEST(SharedParts, BlocksGiveThePreviousPathsBitsInAnyOrder) {
  const std::vector<std::shared_ptr<data::Ohlcv>> bars = {testdata::walk(600, testdata::at(2024, 1, 1), 15), with_gap(),
                                                          testdata::walk(9, testdata::at(2024, 1, 1), 15)};
  for (std::size_t b = 0; b < bars.size(); ++b)
    for (const std::string tf : {"", "H1"}) {
      // The previous path: each block alone, in a cache of its own.
      std::vector<Got> want;
      for (const Case& c : cases()) {
        IndicatorCache alone(bars[b]);
        alone.test_previous_path(true);
        want.push_back(get(alone, c, tf));
      }
      // One cache asked in order, one in reverse order (what another block made is found first),
      // and each block alone.
      IndicatorCache forward(bars[b]), backward(bars[b]);
      std::vector<Got> fw(cases().size()), bw(cases().size()), al(cases().size());
      for (std::size_t i = 0; i < cases().size(); ++i) fw[i] = get(forward, cases()[i], tf);
      for (std::size_t i = cases().size(); i-- > 0;) bw[i] = get(backward, cases()[i], tf);
      for (std::size_t i = 0; i < cases().size(); ++i) {
        IndicatorCache alone(bars[b]);
        al[i] = get(alone, cases()[i], tf);
      }
      for (std::size_t i = 0; i < cases().size(); ++i) {
        const Case& c = cases()[i];
        SCOPED_TRACE("bars " + std::to_string(b) + " tf '" + tf + "' " + c.name + " " + c.source + " " + c.output +
                     " params " + std::to_string(c.params[0]) + (c.params.size() > 1 ? "," + std::to_string(c.params[1]) : ""));
        for (const Got* g : {&fw[i], &bw[i], &al[i]}) {
          EXPECT_EQ(g->error, want[i].error);
          EXPECT_TRUE(same_bits(g->values, want[i].values));
        }
      }
    }
}

TEST(SharedParts, EachSharedSeriesIsMadeOnce) {
  IndicatorCache cache(testdata::walk(600, testdata::at(2024, 1, 1), 15));
  for (const Case& c : cases()) get(cache, c, "");
  // Swing levels: widths 3 and 5, each on both sides.
  EXPECT_EQ(cache.test_memo_entries("swing_level"), 4u);
  // Means with deviations: BB's bands (20, close), (14, high), (1, close); BB_POS (20, close) and
  // (14, high) read theirs; BB's middle alone is the plain mean, and BB_POS (0) keeps nothing.
  EXPECT_EQ(cache.test_memo_entries("sma_stddev"), 3u);
  // ATR: periods 14 and 10 (the blocks' own entries, which IGUAIS, RANGE, DISTATR, KELTNER,
  // SUPERTREND and VOLREGIME read).
  EXPECT_EQ(cache.test_memo_entries("ATR"), 2u);
  // ULTOSC's window averages 7, 14, 28 and 5; CRSI's ranks of 100 (close) and 50 (high) bars.
  EXPECT_EQ(cache.test_memo_entries("ultosc_avg"), 4u);
  EXPECT_EQ(cache.test_memo_entries("crsi_rank"), 2u);
  // STOCHRSI's unsmoothed oscillators (14, 14) on the close and (3, 10) on the high.
  EXPECT_EQ(cache.test_memo_entries("stochrsi_raw"), 2u);
  // VIDYA's CMO of 9 bars on the close and 5 on the low.
  EXPECT_EQ(cache.test_memo_entries("vidya_cmo"), 2u);
  IndicatorCache before(testdata::walk(600, testdata::at(2024, 1, 1), 15));
  before.test_previous_path(true);
  for (const Case& c : cases()) get(before, c, "");
  EXPECT_EQ(before.test_memo_entries("swing_level"), 0u);
  EXPECT_EQ(before.test_memo_entries("sma_stddev"), 0u);
}

}  // namespace
}  // namespace quarnet::factory::indicators

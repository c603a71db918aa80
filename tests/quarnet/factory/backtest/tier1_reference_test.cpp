// The screen against the whole-array algorithm on random walks (fixture made by
// tests/fixtures/backtest/make_tier1_reference.py).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "backtest_testing.hpp"
#include "quarnet/factory/backtest/tier1.hpp"
#include "quarnet/py/json.hpp"
#include "support/testing.hpp"

namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;
using quarnet::factory::indicators::IndicatorCache;
using quarnet::py::Json;

using quarnet::bttest::bars_of;

namespace {

TEST(Tier1Reference, MatchesTheWholeArrayAlgorithm) {
  const Json cases =
      quarnet::py::loads(quarnet::testing::read_text(quarnet::testing::fixture("backtest/tier1_reference.json")));
  ASSERT_GT(cases.size(), 5u);
  // The signal is a bar that closes above its open, so the fixture's bars alone decide where
  // entries may come.
  auto rule = gn::make_compare(gn::make_indicator("PRICE", {}, "close"), "GT", gn::make_indicator("PRICE", {}, "open"));
  int k = 0;
  for (const auto& c : cases) {
    const auto& g = c["genome"];
    SCOPED_TRACE("case " + std::to_string(k) + ": genome " + g.dump() + " on " + std::to_string(c["close"].size()) +
                 " bars");
    IndicatorCache cache{bars_of(c)};
    auto genome = gn::make_genome(rule, g["direction"].get<std::string>(), g["sl_atr"].get<double>(),
                                  g["rr"].get<double>(), g["max_bars"].get<int64_t>());
    // In pips mode the stop distance comes from sl_atr without the ATR, for example 50 gives 0.5
    // with the default pip size. The cost of 0.04 R has to match the one behind the fixture's
    // results.
    const auto R = bt::backtest_tier1(*genome, cache, 0.04, bt::RiskContext{std::string("pips")});
    // A null in the fixture stands for a screen that returns no result at all, which is different
    // from an empty list of R values.
    if (c["R"].is_null()) {
      EXPECT_FALSE(R);
    } else {
      ASSERT_TRUE(R);
      EXPECT_EQ(*R, c["R"].get<std::vector<double>>());
    }
    ++k;
  }
}

}  // namespace

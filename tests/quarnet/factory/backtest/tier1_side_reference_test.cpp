// One side of the screen (entry map and R-multiples) against the whole-array algorithm, for
// market, stop and limit entries under every stop mode (fixture made by
// tests/fixtures/backtest/make_tier1_side_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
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

TEST(Tier1SideReference, MatchesTheWholeArrayAlgorithm) {
  const Json cases = quarnet::py::loads(
      quarnet::testing::read_text(quarnet::testing::fixture("backtest/tier1_side_reference.json")));
  ASSERT_GT(cases.size(), 50u);
  // The rule is only there to build a genome. Signals come from the fixture's mask, which goes
  // straight to _side_R, as does the side, so the fixed long direction below does not pick the
  // side under test.
  auto rule = gn::make_compare(gn::make_num(1.0), "GT", gn::make_num(0.0));
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(k) + ": side " + c["side"].dump() + ", genome " + c["genome"].dump() +
                 ", risk " + c["ctx"].dump() + ", cost_r " + c["cost_r"].dump() + " on " +
                 std::to_string(c["close"].size()) + " bars");
    IndicatorCache cache{bars_of(c)};
    std::vector<uint8_t> mask;
    // One byte per bar, since _side_R takes its mask as flags of 0 or 1.
    for (const auto& v : c["mask"]) mask.push_back(v.get<bool>() ? 1 : 0);
    const Json& g = c["genome"];
    auto genome = gn::with(*gn::make_genome(rule, "long", g["sl_atr"].get<double>(), g["rr"].get<double>(),
                                            g["max_bars"].get<int64_t>()),
                           [&](gn::Genome& x) {
                             x.entry_order = g["entry_order"].get<std::string>();
                             x.entry_dist_atr = g["entry_dist_atr"].get<double>();
                             x.entry_expiry = g["entry_expiry"].get<int64_t>();
                           });
    std::optional<bt::RiskContext> ctx;
    // A null context stays an empty optional rather than becoming a RiskContext with no members
    // set, so both forms of the argument can be covered.
    if (!c["ctx"].is_null()) ctx = bt::RiskContext::from_json(c["ctx"]);
    const auto got = bt::_side_R(mask, c["side"].get<int>(), *genome, cache, c["cost_r"].get<double>(), ctx);
    const auto want_r = c["R"].get<std::vector<double>>();
    const auto want_e = c["ebar"].get<std::vector<int64_t>>();
    // Entry bars are indices and must match exactly, in the same order as the R values.
    EXPECT_EQ(got.ebar, want_e);
    // A different count ends the test here, before the loop below could index past the end of the
    // shorter list.
    ASSERT_EQ(got.r.size(), want_r.size());
    for (std::size_t t = 0; t < want_r.size(); ++t) {
      // The tolerance is 1e-9, scaled up once the reference exceeds 1 in size: 4.0 allows 4e-9.
      EXPECT_NEAR(got.r[t], want_r[t], 1e-9 * std::max(1.0, std::abs(want_r[t]))) << "trade " << t;
    }
    ++k;
  }
}

}  // namespace

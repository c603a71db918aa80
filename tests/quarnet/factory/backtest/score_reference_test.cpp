// Scores and fitness values of R arrays against numpy's (fixture made by
// tests/fixtures/backtest/make_score_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quarnet/factory/backtest/tier1.hpp"
#include "quarnet/py/json.hpp"
#include "support/testing.hpp"

namespace bt = quarnet::factory::backtest;
using quarnet::py::Json;

namespace {

TEST(ScoreReference, MatchesNumpy) {
  const Json cases = quarnet::py::loads(quarnet::testing::read_text(quarnet::testing::fixture("backtest/score_reference.json")));
  // Without this an empty fixture would pass, as the loop would have nothing to compare.
  ASSERT_GT(cases.size(), 10u);
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(k) + ": R " + c["R"].dump());
    const std::vector<double> R = c["R"].get<std::vector<double>>();
    EXPECT_EQ(bt::score(R), c["score"]);
    for (const auto& [kind, want] : c["fitness"].items()) {
      const double got = bt::fitness(R, kind);
      // This kind alone gets a tolerance, relative for large values and absolute below 1: a
      // reference of 250 allows 2.5e-7, one of 0.2 allows 1e-9. The other kinds must equal the
      // reference exactly.
      if (kind == "stable_return") {
        EXPECT_NEAR(got, want.get<double>(), 1e-9 * std::max(1.0, std::abs(want.get<double>()))) << kind;
      } else {
        EXPECT_EQ(got, want.get<double>()) << kind;
      }
    }
    ++k;
  }
}

}  // namespace

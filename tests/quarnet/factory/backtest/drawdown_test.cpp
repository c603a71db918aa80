// The one drawdown definition: running peak from a start level and the largest fall below it.
#include "quarnet/factory/backtest/drawdown.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace bt = quarnet::factory::backtest;

namespace {

// Empty curves, a start level above or below the first value and a NaN in the middle are the edge
// cases pinned here.
TEST(Drawdown, EdgeCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Caso {
    const char* nome;
    std::vector<double> curva;
    double inicio;
    std::vector<double> picos;
    double queda;
  };
  // For 10, 4, 12, 7 the peak runs 10, 10, 12, 12 and the falls are 0, 6, 0, 5, so the answer is
  // 6. The start level counts as a peak: -5 falls 5 from a start of 0, but from -10 it is itself a
  // new high.
  const Caso casos[] = {
      {"empty", {}, 0.0, {}, 0.0},
      {"empty, start level", {}, 50.0, {}, 0.0},
      {"fall and new high", {10, 4, 12, 7}, 0.0, {10, 10, 12, 12}, 6.0},
      {"never falls", {3, 5, 8}, 0.0, {3, 5, 8}, 0.0},
      {"losses from zero", {-5, -3}, 0.0, {0, 0}, 5.0},
      {"losses above the start level", {-5, -3}, -10.0, {-5, -3}, 0.0},
      {"balance curve", {1000, 950, 1100, 1020}, 1000.0, {1000, 1000, 1100, 1100}, 80.0},
      {"below the starting balance", {990, 1010}, 1000.0, {1000, 1010}, 10.0},
      {"not a number", {1, nan, 3}, 0.0, {1, nan, nan}, nan},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto picos = bt::pico_corrido(c.curva, c.inicio);
    ASSERT_EQ(picos.size(), c.picos.size());
    for (std::size_t i = 0; i < picos.size(); ++i) {
      // NaN never equals itself, so it needs its own check. Once met it sticks: the 3 after it
      // does not restore the peak.
      if (std::isnan(c.picos[i])) {
        EXPECT_TRUE(std::isnan(picos[i])) << i;
      } else {
        EXPECT_EQ(picos[i], c.picos[i]) << i;
      }
    }
    const double q = bt::queda_maxima(c.curva, c.inicio);
    if (std::isnan(c.queda)) {
      EXPECT_TRUE(std::isnan(q));
    } else {
      EXPECT_EQ(q, c.queda);
    }
  }
}

}  // namespace

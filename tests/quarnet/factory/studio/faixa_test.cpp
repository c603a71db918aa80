// The stop band read from a builder's sl_range.
#include <gtest/gtest.h>

#include <cmath>

#include "quarnet/factory/studio/axes.hpp"

namespace quarnet::factory::studio {
namespace {

// Zero or a negative value leaves that side open, written as NaN: [1.5, -1] gives {1.5, NaN}. With
// neither side positive the result is empty, as it is for a wrong length, a boolean, non-numeric
// text or a non-array. Numeric strings count, and [3, 1] keeps its order.
TEST(FaixaDoStop, PairsWithAPositiveBound) {
  struct Caso {
    const char* sl_range;
    std::vector<double> faixa;  // NaN: no bound on that side
  };
  const double nada = std::nan("");
  const Caso casos[] = {
      {"[0.5, 3]", {0.5, 3.0}}, {"[0, 2]", {nada, 2.0}}, {"[1.5, -1]", {1.5, nada}}, {"[0, 0]", {}},
      {"null", {}},             {"[1]", {}},             {"[1, 2, 3]", {}},         {"[\"1\", 2]", {1.0, 2.0}},
      {"[true, 2]", {}},        {"{\"a\": 1}", {}},      {"\"1-2\"", {}},         {"[\"1.5\", \"3\"]", {1.5, 3.0}},
      {"[\"a\", 2]", {}},       {"[-1, -2]", {}},        {"[3, 1]", {3.0, 1.0}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.sl_range);
    const auto f = faixa_do_stop(py::Json::parse(c.sl_range));
    ASSERT_EQ(f.size(), c.faixa.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
      // NaN never equals itself, so an open side needs isnan.
      if (std::isnan(c.faixa[i])) EXPECT_TRUE(std::isnan(f[i]));
      else EXPECT_EQ(f[i], c.faixa[i]);
    }
  }
}

}  // namespace
}  // namespace quarnet::factory::studio

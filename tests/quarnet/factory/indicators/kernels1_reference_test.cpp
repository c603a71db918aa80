// Kernels against values computed with numpy/pandas (tests/fixtures/kernels/k1_gen.py).
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "kernels1_support.hpp"
#include "quarnet/factory/indicators/kernels/primitives.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"

namespace k = quarnet::factory::indicators::kernels;
using quarnet::k1test::RefCase;

namespace {

struct Entry {
  std::function<std::vector<double>(const RefCase&)> run;
  double tol;  // 0: bit for bit
};

k::Period P(const RefCase& c, std::size_t i = 0) { return static_cast<k::Period>(c.params.at(i)); }

const std::map<std::string, Entry>& table() {
  static const std::map<std::string, Entry> t{
      {"ema", {[](const RefCase& c) { return k::ema(c.inputs[0], c.params[0]); }, 0}},
      {"rma", {[](const RefCase& c) { return k::rma(c.inputs[0], c.params[0]); }, 0}},
      {"sma", {[](const RefCase& c) { return k::sma(c.inputs[0], P(c)); }, 0}},
      {"rolling_mean", {[](const RefCase& c) { return k::roll_mean(c.inputs[0], P(c)); }, 0}},
      {"rsum", {[](const RefCase& c) { return k::rsum(c.inputs[0], P(c)); }, 0}},
      {"stddev", {[](const RefCase& c) { return k::stddev(c.inputs[0], P(c)); }, 0}},
      {"roll_max", {[](const RefCase& c) { return k::roll_max(c.inputs[0], P(c)); }, 0}},
      {"roll_min", {[](const RefCase& c) { return k::roll_min(c.inputs[0], P(c)); }, 0}},
      // The weighted sums are a matrix-vector product in the reference: equal up to rounding.
      {"wma", {[](const RefCase& c) { return k::wma(c.inputs[0], P(c)); }, 1e-13}},
      {"hma", {[](const RefCase& c) { return k::hma(c.inputs[0], P(c)); }, 1e-12}},
      {"true_range", {[](const RefCase& c) { return k::true_range(c.inputs[0], c.inputs[1], c.inputs[2]); }, 0}},
      {"atr", {[](const RefCase& c) { return k::atr(c.inputs[0], c.inputs[1], c.inputs[2], c.params[0]); }, 0}},
      {"atr_wilder",
       {[](const RefCase& c) { return k::atr_wilder(c.inputs[0], c.inputs[1], c.inputs[2], c.params[0]); }, 0}},
      {"volregime",
       {[](const RefCase& c) { return k::volregime(c.inputs[0], c.inputs[1], c.inputs[2], c.params[0], P(c, 1)); },
        0}},
      // Per-window statistics summed in another order than numpy's.
      {"hurst", {[](const RefCase& c) { return k::hurst(c.inputs[0], P(c)); }, 1e-10}},
      {"vol_by_hour", {[](const RefCase& c) { return k::vol_by_hour(c.inputs[0], c.inputs[1], P(c)); }, 1e-14}},
  };
  return t;
}

}  // namespace

TEST(Kernels1Reference, AgreesWithNumpyAndPandas) {
  const auto cases = quarnet::k1test::load_reference("k1_reference.txt");
  ASSERT_GT(cases.size(), 200u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto it = table().find(c.kernel);
    ASSERT_NE(it, table().end()) << c.kernel;
    EXPECT_TRUE(quarnet::k1test::same_series(it->second.run(c), c.out, it->second.tol));
  }
}

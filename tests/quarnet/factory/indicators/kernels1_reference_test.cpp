// Kernels against values computed with numpy/pandas (tests/fixtures/kernels/k1_gen.py).
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "kernels1_support.hpp"
#include "quarnet/factory/indicators/kernels/equals.hpp"
#include "quarnet/factory/indicators/kernels/levels.hpp"
#include "quarnet/factory/indicators/kernels/primitives.hpp"
#include "quarnet/factory/indicators/kernels/ranges.hpp"
#include "quarnet/factory/indicators/kernels/structure.hpp"
#include "quarnet/factory/indicators/kernels/swings.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"

namespace k = quarnet::factory::indicators::kernels;
using quarnet::k1test::RefCase;

namespace {

// Adapter between a stored case and one kernel call: run unpacks the case's inputs and params in
// that kernel's own argument order and returns doubles, so a single comparison serves kernels with
// quite different signatures.
struct Entry {
  std::function<std::vector<double>(const RefCase&)> run;
  double tol;  // 0: bit for bit
};

k::Period P(const RefCase& c, std::size_t i = 0) { return static_cast<k::Period>(c.params.at(i)); }
// Params are all doubles, so a side or direction flag is stored as a number: 0 is false and
// anything else true. Its index differs by kernel, 0 for break_close but 2 for choch.
bool B(const RefCase& c, std::size_t i) { return c.params.at(i) != 0.0; }
// Event kernels return a Mask, while Entry::run must return doubles; kernels that already give a
// series, such as estado, skip this step.
std::vector<double> F(const k::Mask& m) { return k::to_series(m); }
// Inputs of the detector cases: high, low, close, level (as many as the case has).
const std::vector<double>& H(const RefCase& c) { return c.inputs.at(0); }
// at() throws std::out_of_range when a case carries too few inputs. The result refers into the
// case, so it is valid only while the case lives.
const std::vector<double>& Lo(const RefCase& c) { return c.inputs.at(1); }
// Input 2 is the close only for some kernels. iguais and range_amp take the ATR there and
// sessao_extremo the hour, so their entries index inputs[2] directly.
const std::vector<double>& C(const RefCase& c) { return c.inputs.at(2); }
// The level stays at index 3 even for kernels that read only close and level, so a break_close
// case must still supply four inputs.
const std::vector<double>& A(const RefCase& c) { return c.inputs.at(3); }

// Keys must equal the kernel names in the reference file exactly, since the lookup has no
// fallback.
const std::map<std::string, Entry>& table() {
  // Built on the first call and then shared, so the iterator from find() and the end() of a later
  // call belong to the same map.
  static const std::map<std::string, Entry> t{
      {"ema", {[](const RefCase& c) { return k::ema(c.inputs[0], c.params[0]); }, 0}},
      {"rma", {[](const RefCase& c) { return k::rma(c.inputs[0], c.params[0]); }, 0}},
      {"dema", {[](const RefCase& c) { return k::dema(c.inputs[0], c.params[0]); }, 0}},
      {"tema", {[](const RefCase& c) { return k::tema(c.inputs[0], c.params[0]); }, 0}},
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
      {"swings_high", {[](const RefCase& c) { return k::swings(H(c), Lo(c), c.params[0]).high; }, 0}},
      {"swings_low", {[](const RefCase& c) { return k::swings(H(c), Lo(c), c.params[0]).low; }, 0}},
      {"swings_prev_high", {[](const RefCase& c) { return k::swings(H(c), Lo(c), c.params[0]).prev_high; }, 0}},
      {"swings_prev_low", {[](const RefCase& c) { return k::swings(H(c), Lo(c), c.params[0]).prev_low; }, 0}},
      {"confirmacoes", {[](const RefCase& c) { return F(k::confirmacoes(H(c), c.params[0], B(c, 1))); }, 0}},
      {"estado", {[](const RefCase& c) { return k::estado(H(c), Lo(c), c.params[0]); }, 0}},
      {"bos", {[](const RefCase& c) { return F(k::bos(C(c), H(c), Lo(c), c.params[0], B(c, 1))); }, 0}},
      {"choch",
       {[](const RefCase& c) { return F(k::choch(C(c), H(c), Lo(c), c.params[0], c.params[1], B(c, 2))); }, 0}},
      {"break_close", {[](const RefCase& c) { return F(k::break_close(C(c), A(c), B(c, 0))); }, 0}},
      {"sweep", {[](const RefCase& c) { return F(k::sweep(H(c), Lo(c), C(c), A(c), B(c, 0))); }, 0}},
      {"false_break", {[](const RefCase& c) { return F(k::false_break(C(c), A(c), B(c, 0), P(c, 1))); }, 0}},
      {"reclaim", {[](const RefCase& c) { return F(k::reclaim(C(c), A(c), B(c, 0), P(c, 1))); }, 0}},
      {"retest",
       {[](const RefCase& c) {
          // The direction flag also picks the series: after an upward break the lows come back to
          // the level, after a downward one the highs do. Both uses must read the same param.
          return F(k::retest(C(c), B(c, 0) ? Lo(c) : H(c), A(c), B(c, 0), P(c, 1), c.params[2]));
        },
        0}},
      {"dist_atr", {[](const RefCase& c) { return k::dist_atr(c.inputs[0], c.inputs[1], c.inputs[2]); }, 0}},
      {"iguais",
       {[](const RefCase& c) { return F(k::iguais(H(c), Lo(c), c.inputs[2], c.params[0], c.params[1], B(c, 2))); },
        0}},
      {"neckline", {[](const RefCase& c) { return k::neckline(H(c), Lo(c), c.params[0], B(c, 1)); }, 0}},
      {"range_amp", {[](const RefCase& c) { return k::range_amp(H(c), Lo(c), c.inputs[2], c.params[0]); }, 0}},
      {"inside_count", {[](const RefCase& c) { return k::inside_count(H(c), Lo(c), c.params[0]); }, 0}},
      {"absorb_count",
       {[](const RefCase& c) { return k::absorb_count(H(c), Lo(c), C(c), c.params[0], c.params[1], B(c, 2)); }, 0}},
      {"sessao_extremo",
       {[](const RefCase& c) {
          // Params 0 and 1 are the window's start and end hours, passed unrounded; param 2 selects
          // the highest high (true) or the lowest low (false).
          return k::sessao_extremo(H(c), Lo(c), c.inputs[2], c.params[0], c.params[1], B(c, 2));
        },
        0}},
  };
  return t;
}

}  // namespace

TEST(Kernels1Reference, AgreesWithNumpyAndPandas) {
  const auto cases = quarnet::k1test::load_reference("k1_reference.txt");
  // Without a minimum, an empty or cut-off load would pass with few or no comparisons. 600 cases
  // still fail, 601 pass.
  ASSERT_GT(cases.size(), 600u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto it = table().find(c.kernel);
    // Must be an ASSERT: going on would dereference end(). An unknown kernel therefore ends the
    // whole test, and later cases do not run.
    ASSERT_NE(it, table().end()) << c.kernel;
    // A mismatch is recorded and the loop goes on, so one run reports every differing case up to a
    // fatal failure.
    EXPECT_TRUE(quarnet::k1test::same_series(it->second.run(c), c.out, it->second.tol));
  }
}

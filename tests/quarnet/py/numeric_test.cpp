#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "py_fixtures.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::py {
namespace {

using test::bits_of;
using test::from_bits;
using test::load_fixture;

// The same deterministic arrays as SplitMix in gen_py_fixtures.py.
std::vector<double> splitmix_array(uint64_t seed, std::size_t n, int kind) {
  std::vector<double> out;
  test::SplitMix sm(seed);
  for (std::size_t i = 0; i < n; ++i) {
    const uint64_t z = sm.next();
    const double u = static_cast<double>(z >> 11) * 0x1p-53;
    double v;
    switch (kind) {
      case 0: v = (u - 0.5) * 2000.0; break;
      case 1: v = std::ldexp(u - 0.5, static_cast<int>(z & 63) - 20); break;
      case 2: v = 1.0 + u * 0.01; break;
      default: v = (z & 15) == 0 ? NAN : (u - 0.5) * 2000.0;
    }
    out.push_back(v);
  }
  return out;
}

// Equal bits, or both NaN.
::testing::AssertionResult same(double got, const nlohmann::ordered_json& want_bits) {
  const double want = from_bits(want_bits.get<std::string>());
  if ((std::isnan(got) && std::isnan(want)) || bits_of(got) == bits_of(want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << repr(got) << ", numpy " << repr(want);
}

TEST(PyNumeric, ReductionsMatchNumpyBitForBit) {
  auto fx = load_fixture("numeric.json");
  std::vector<double> qs;
  for (const auto& q : fx["percentiles"]) qs.push_back(q);
  ASSERT_GT(fx["cases"].size(), 400u);
  for (const auto& c : fx["cases"]) {
    const auto x = splitmix_array(c["seed"], c["n"], c["kind"]);
    SCOPED_TRACE("n=" + std::to_string(x.size()) + " kind=" + std::to_string(c["kind"].get<int>()));
    EXPECT_TRUE(same(np_sum(x), c["sum"])) << "sum";
    EXPECT_TRUE(same(np_mean(x), c["mean"])) << "mean";
    EXPECT_TRUE(same(np_var(x), c["var0"])) << "var";
    EXPECT_TRUE(same(np_std(x), c["std0"])) << "std";
    EXPECT_TRUE(same(np_var(x, 1), c["var1"])) << "var ddof 1";
    EXPECT_TRUE(same(np_std(x, 1), c["std1"])) << "std ddof 1";
    EXPECT_TRUE(same(np_nansum(x), c["nansum"])) << "nansum";
    EXPECT_TRUE(same(np_nanmean(x), c["nanmean"])) << "nanmean";
    EXPECT_TRUE(same(np_median(x), c["median"])) << "median";
    for (std::size_t k = 0; k < qs.size(); ++k) EXPECT_TRUE(same(np_percentile(x, qs[k]), c["pct"][k])) << "q " << qs[k];
    if (c["kind"] != 3) {
      EXPECT_TRUE(same(fsum(x), c["fsum"])) << "fsum";
    }
    if (c.contains("argsort")) {
      EXPECT_EQ(argsort_stable(x), c["argsort"].get<std::vector<std::size_t>>());
      EXPECT_EQ(argsort_stable(x, true), c["argsort_desc"].get<std::vector<std::size_t>>());
    }
  }
}

TEST(PyNumeric, SpecialArrays) {
  auto fx = load_fixture("numeric.json");
  std::vector<double> qs;
  for (const auto& q : fx["percentiles"]) qs.push_back(q);
  for (const auto& c : fx["special"]) {
    std::vector<double> x;
    for (const auto& b : c["x"]) x.push_back(from_bits(b));
    SCOPED_TRACE(c["x"].dump());
    EXPECT_TRUE(same(np_sum(x), c["sum"]));
    EXPECT_TRUE(same(np_mean(x), c["mean"]));
    EXPECT_TRUE(same(np_median(x), c["median"]));
    EXPECT_TRUE(same(np_std(x), c["std0"]));
    for (std::size_t k = 0; k < qs.size(); ++k) EXPECT_TRUE(same(np_percentile(x, qs[k]), c["pct"][k])) << qs[k];
  }
}

// -0.0 and 0.0 compare equal; which one a percentile returns is decided by where numpy's partition
// moves them, so only the same partition gives the same sign.
TEST(PyNumeric, PercentileOfSignedZerosKeepsNumpysSign) {
  auto fx = load_fixture("numeric.json");
  ASSERT_FALSE(fx["signed_zeros"].empty());
  int negative = 0;
  for (const auto& c : fx["signed_zeros"]) {
    std::vector<double> x;
    for (const auto& b : c["x"]) x.push_back(from_bits(b));
    const double q = c["q"];
    SCOPED_TRACE(::testing::Message() << "n " << x.size() << " q " << q << " x " << ::testing::PrintToString(x));
    EXPECT_TRUE(same(np_percentile(x, q), c["pct"]));
    negative += std::signbit(from_bits(c["pct"])) && from_bits(c["pct"]) == 0.0;
  }
  EXPECT_GT(negative, 0);  // the table does hold results of either sign
}

TEST(PyNumeric, EmptyAndDegenerate) {
  std::vector<double> none;
  EXPECT_EQ(np_sum(none), 0.0);
  EXPECT_TRUE(std::isnan(np_mean(none)));
  EXPECT_TRUE(std::isnan(np_median(none)));
  EXPECT_TRUE(std::isnan(np_percentile(none, 50)));
  EXPECT_TRUE(std::isnan(np_std(std::vector<double>{1.0}, 1)));
  EXPECT_TRUE(std::isnan(np_nanmean(std::vector<double>{NAN, NAN})));
  EXPECT_EQ(np_nansum(std::vector<double>{NAN, NAN}), 0.0);
  EXPECT_EQ(py_sum(none), 0.0);
  EXPECT_EQ(fsum(none), 0.0);
  EXPECT_THROW(np_percentile(std::vector<double>{1.0}, 100.5), ValueError);
  EXPECT_THROW(np_percentile(std::vector<double>{1.0}, -1e-9), ValueError);
  EXPECT_THROW(np_max(none), ValueError);
  EXPECT_THROW(np_min(none), ValueError);
}

TEST(PyNumeric, MaxAndMinPropagateNan) {
  EXPECT_EQ(np_max(std::vector<double>{-3.0, 2.5, -0.5}), 2.5);
  EXPECT_EQ(np_min(std::vector<double>{-3.0, 2.5, -0.5}), -3.0);
  EXPECT_TRUE(std::isnan(np_max(std::vector<double>{1.0, NAN, 3.0})));
  EXPECT_TRUE(std::isnan(np_min(std::vector<double>{NAN, -1.0})));
}

// Python 3.12 sum() of floats is Neumaier-compensated. The interpreter at hand is 3.11 (plain
// left-to-right addition), so these expected values are worked out by hand from 3.12's algorithm
// or are the exactly rounded sums that 3.12 documents (sum([0.1] * 10) == 1.0).
// The compensated sum that starts from its first value: as py_sum except that nothing is added to
// the first value, so a lone -0.0 keeps its sign.
TEST(PyNumeric, NeumaierSumStartsFromFirstValue) {
  EXPECT_EQ(neumaier_sum(std::vector<double>{}), 0.0);
  EXPECT_TRUE(std::signbit(neumaier_sum(std::vector<double>{-0.0})));
  EXPECT_EQ(neumaier_sum(std::vector<double>{1e16, 1.0, -1e16}), 1.0);  // plain addition gives 0.0
  EXPECT_EQ(neumaier_sum(std::vector<double>{0.1, 0.2, 0.3}), 0.6);
  EXPECT_EQ(neumaier_sum(std::vector<double>{1e308, 1e308}), INFINITY);
  EXPECT_EQ(neumaier_sum(std::vector<double>{2.5, -1.0}), py_sum(std::vector<double>{2.5, -1.0}));
}

TEST(PyNumeric, PySumCompensatedAsPython312) {
  EXPECT_EQ(py_sum(std::vector<double>(10, 0.1)), 1.0);
  EXPECT_EQ(py_sum(std::vector<double>{1e100, 1.0, -1e100, 1.0}), 2.0);
  EXPECT_EQ(py_sum(std::vector<double>{0.1, 0.2, 0.3}), 0.6);  // plain addition gives 0.6000000000000001
  EXPECT_TRUE(std::signbit(py_sum(std::vector<double>{-0.0})) == false);  // starts from the integer 0
  EXPECT_EQ(py_sum(std::vector<double>{1e308, 1e308}), INFINITY);   // overflow stays infinite
  EXPECT_TRUE(std::isnan(py_sum(std::vector<double>{INFINITY, -INFINITY})));
  // On well-conditioned data the compensated sum is within one unit of the exactly rounded sum.
  for (uint64_t seed = 1; seed < 60; ++seed) {
    const auto x = splitmix_array(seed, 1 + seed * 17, 2);
    const double a = py_sum(x), b = fsum(x);
    EXPECT_LE(std::fabs(a - b), std::nextafter(b, INFINITY) - b) << seed;
  }
}

TEST(PyNumeric, FsumSpecialValues) {
  EXPECT_EQ(fsum(std::vector<double>{1e100, 1.0, -1e100}), 1.0);
  EXPECT_EQ(fsum(std::vector<double>{INFINITY, 1.0}), INFINITY);
  EXPECT_TRUE(std::isnan(fsum(std::vector<double>{NAN, 1.0})));
  EXPECT_THROW(fsum(std::vector<double>{INFINITY, -INFINITY}), ValueError);
  EXPECT_THROW(fsum(std::vector<double>{1e308, 1e308}), OverflowError);
}


// The AVX2 leaf against the portable loop, bit for bit: lengths around the 8-element blocks, the
// 128-element leaves and the 8192-element chunks, values of every kind (with NaN runs, infinities,
// signed zeros and magnitudes far apart, where any change of the order of additions shows).
TEST(PyNumeric, VectorSumsMatchTheScalarPathBitForBit) {
  std::vector<double> extremes, nan_runs;
  for (std::size_t i = 0; i < 20000; ++i) {
    const double v = (i % 97 == 0) ? 1e300 : (i % 89 == 0) ? -1e300 : (i % 7 == 0) ? -0.0 : 1e-300 * double(i);
    extremes.push_back(v);
    nan_runs.push_back((i / 40) % 11 == 3 ? NAN : (i == 12345 ? INFINITY : v));
  }
  const std::size_t lengths[] = {0,   1,   7,   8,   9,   15,  16,   17,   127,  128,  129,   135,  136,
                                 137, 255, 256, 257, 263, 264, 1000, 8191, 8192, 8193, 16383, 16385, 19999};
  struct Case {
    const char* name;
    std::vector<double> x;
  };
  const Case cases[] = {{"wide", splitmix_array(5, 20000, 0)},
                        {"exponents", splitmix_array(6, 20000, 1)},
                        {"near one", splitmix_array(7, 20000, 2)},
                        {"with NaN", splitmix_array(8, 20000, 3)},
                        {"extremes", extremes},
                        {"NaN runs", nan_runs}};
  for (const Case& c : cases) {
    for (std::size_t n : lengths) {
      for (std::size_t start : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {  // unaligned starts too
        if (start + n > c.x.size()) continue;
        SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n) + " start=" + std::to_string(start));
        const std::span<const double> x(c.x.data() + start, n);
        // Equal bits, or NaN on both paths (as in the numpy comparison above).
        const auto expect_same = [](double vec, double sca) {
          if (std::isnan(vec) && std::isnan(sca)) return;
          EXPECT_EQ(bits_of(vec), bits_of(sca)) << repr(vec) << " vs " << repr(sca);
        };
        expect_same(np_sum(x, SumPath::Vector), np_sum(x, SumPath::Scalar));
        expect_same(np_nansum(x, SumPath::Vector), np_nansum(x, SumPath::Scalar));
        for (int ddof : {0, 1}) expect_same(np_var(x, ddof, SumPath::Vector), np_var(x, ddof, SumPath::Scalar));
      }
    }
  }
}

}  // namespace
}  // namespace quarnet::py

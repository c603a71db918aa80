// Averages, window statistics and window tools on small hand-checked series.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "kernels1_support.hpp"
#include "quarnet/factory/indicators/kernels/primitives.hpp"
#include "quarnet/py/errors.hpp"

namespace k = quarnet::factory::indicators::kernels;
using quarnet::k1test::NaN;
using quarnet::k1test::same_series;
using V = std::vector<double>;

namespace {

// got is a function, not a ready value, so the kernel runs inside run, under the trace that names
// the case.
struct Case {
  std::string what;
  std::function<V()> got;
  V want;
};

// The expected lists contain NaN as a value to be matched by NaN; finite values are compared with
// a tolerance of 1e-15.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(same_series(c.got(), c.want, 1e-15));
  }
}

}  // namespace

TEST(Kernels1Primitives, WorkedExamples) {
  // Leading NaNs delay the start: a window of 3 is first full at index 4, where the mean of 1, 2
  // and 3 is 2, while the exponential average starts at index 2 with the value itself.
  const V lead{NaN, NaN, 1, 2, 3, 4};
  // One NaN blanks the windows that contain it. With a window of 2 those are indices 2 and 3, and
  // index 4 is complete again with 4 and 5.
  const V hole{1, 2, NaN, 4, 5, 6};
  // Exponential averages repeat their last value on a missing bar, yet the old weight still decays
  // there. For 1, NaN, 3 with period 3 the factor is 0.5, so the 1 has weight 0.25 after two bars
  // and the 3 has 0.5, giving 1.75 / 0.75. Without the gap the result is 2. Deviations divide by
  // n, not n - 1: 1 and 2 give 0.5.
  run({
      {"sma leading NaN", [&] { return k::sma(lead, 3); }, {NaN, NaN, NaN, NaN, 2, 3}},
      {"ema leading NaN", [&] { return k::ema(lead, 3); }, {NaN, NaN, 1, 1.5, 2.25, 3.125}},
      {"sma hole", [&] { return k::sma(hole, 2); }, {NaN, 1.5, NaN, NaN, 4.5, 5.5}},
      {"rsum hole", [&] { return k::rsum(hole, 2); }, {NaN, 3, NaN, NaN, 9, 11}},
      {"roll_max hole", [&] { return k::roll_max(hole, 2); }, {NaN, 2, NaN, NaN, 5, 6}},
      {"roll_min hole", [&] { return k::roll_min(hole, 2); }, {NaN, 1, NaN, NaN, 4, 5}},
      {"ema across a gap", [] { return k::ema(V{1, NaN, 3}, 3); }, {1, 1, 1.75 / 0.75}},
      {"ema without gap", [] { return k::ema(V{1, 3}, 3); }, {1, 2}},
      {"rma across a gap", [] { return k::rma(V{NaN, 2, NaN, NaN, 4}, 2); }, {NaN, 2, 2, 2, (0.125 * 2 + 0.5 * 4) / 0.625}},
      {"wma 1,2,3", [] { return k::wma(V{1, 2, 3}, 3); }, {NaN, NaN, 14.0 / 6.0}},
      {"mom n=2", [] { return k::mom(V{1, 4, 9, 16}, 2); }, {NaN, NaN, 8, 12}},
      {"mom n=0", [] { return k::mom(V{1, 4, 9, 16}, 0); }, {0, 0, 0, 0}},
      {"mom NaN", [] { return k::mom(V{1, NaN, 9, 16}, 1); }, {NaN, NaN, NaN, 7}},
      {"stddev n=2", [] { return k::stddev(V{1, 2, 3, 4}, 2); }, {NaN, 0.5, 0.5, 0.5}},
      {"stddev n=1", [] { return k::stddev(V{1, NaN, 3}, 1); }, {0, NaN, 0}},
      {"dema starts at the input", [] { return k::dema(V{NaN, 5, 5}, 4); }, {NaN, 5, 5}},
      {"tema starts at the input", [] { return k::tema(V{NaN, 7, 7}, 4); }, {NaN, 7, 7}},
  });
}

TEST(Kernels1Primitives, PeriodsAtTheEdges) {
  // The values add up to 14. Their squared deviations from 2.8 add up to 12.8, a fifth of which
  // has the root 1.6. With weights 1 to 5 they give 3 + 2 + 12 + 4 + 25 = 46 over 15.
  const V x{3, 1, 4, 1, 5};
  // Periods of 1 or less make sma return its input, but roll_min and hma answer a period of 0 with
  // NaN throughout. A window longer than the series also gives NaN at full length, so callers can
  // still index by bar.
  run({
      {"sma n=1", [&] { return k::sma(x, 1); }, x},
      {"sma n=0", [&] { return k::sma(x, 0); }, x},
      {"sma n=-3", [&] { return k::sma(x, -3); }, x},
      {"wma n=1", [&] { return k::wma(x, 1); }, x},
      {"roll_max n=1", [&] { return k::roll_max(x, 1); }, x},
      {"roll_min n=1", [&] { return k::roll_min(x, 1); }, x},
      {"rsum n=1", [&] { return k::rsum(x, 1); }, x},
      {"hma n=1", [&] { return k::hma(x, 1); }, x},
      {"ema n=1", [&] { return k::ema(V{2, NaN, 5}, 1); }, {2, 2, 5}},
      {"rma n=1", [&] { return k::rma(V{2, NaN, 5}, 1); }, {2, 2, 5}},
      {"mom n=1", [&] { return k::mom(x, 1); }, {NaN, -2, 3, -3, 4}},
      {"sma n=L", [&] { return k::sma(x, 5); }, {NaN, NaN, NaN, NaN, 14.0 / 5}},
      {"rsum n=L", [&] { return k::rsum(x, 5); }, {NaN, NaN, NaN, NaN, 14}},
      {"roll_max n=L", [&] { return k::roll_max(x, 5); }, {NaN, NaN, NaN, NaN, 5}},
      {"mom n=L", [&] { return k::mom(x, 5); }, V(5, NaN)},
      {"sma n>L", [&] { return k::sma(x, 6); }, V(5, NaN)},
      {"stddev n>L", [&] { return k::stddev(x, 6); }, V(5, NaN)},
      {"wma n>L", [&] { return k::wma(x, 6); }, V(5, NaN)},
      {"roll_min n=0", [&] { return k::roll_min(x, 0); }, V(5, NaN)},
      {"hma n>L", [&] { return k::hma(x, 9); }, V(5, NaN)},
      {"hma n=0", [&] { return k::hma(x, 0); }, V(5, NaN)},
      {"ema n>L", [&] { return k::ema(V{4, 4}, 50); }, {4, 4}},
      {"sma all NaN", [] { return k::sma(V{NaN, NaN, NaN}, 2); }, V(3, NaN)},
      {"stddev n=L", [&] { return k::stddev(x, 5); }, {NaN, NaN, NaN, NaN, 1.6}},
      {"wma n=L", [&] { return k::wma(x, 5); }, {NaN, NaN, NaN, NaN, 46.0 / 15}},
      {"roll_min n=L", [&] { return k::roll_min(x, 5); }, {NaN, NaN, NaN, NaN, 1}},
      {"mom n>L", [&] { return k::mom(x, 9); }, V(5, NaN)},
      {"rsum n>L", [&] { return k::rsum(x, 6); }, V(5, NaN)},
      {"roll_max n>L", [&] { return k::roll_max(x, 6); }, V(5, NaN)},
      {"roll_min n>L", [&] { return k::roll_min(x, 6); }, V(5, NaN)},
      // Exponential averages have no warm-up: a period beyond the series still starts at the first value.
      {"rma n>L", [] { return k::rma(V{NaN, 4, 4}, 50); }, {NaN, 4, 4}},
      {"dema n>L", [] { return k::dema(V{NaN, NaN, 2.5}, 50); }, {NaN, NaN, 2.5}},
      {"tema n>L", [] { return k::tema(V{NaN, 2.5, NaN}, 50); }, {NaN, 2.5, 2.5}},
  });
}

TEST(Kernels1Primitives, EmptySeries) {
  const V e;
  for (const auto& f : std::vector<std::function<V()>>{
           [&] { return k::ema(e, 3); }, [&] { return k::rma(e, 3); }, [&] { return k::sma(e, 3); },
           [&] { return k::wma(e, 3); }, [&] { return k::dema(e, 3); }, [&] { return k::tema(e, 3); },
           [&] { return k::hma(e, 3); }, [&] { return k::rsum(e, 3); }, [&] { return k::stddev(e, 3); },
           [&] { return k::roll_max(e, 3); }, [&] { return k::roll_min(e, 3); }, [&] { return k::mom(e, 3); },
           [&] { return k::roll_mean(e, 3); }})
    EXPECT_TRUE(f().empty());
  // An empty series has no window even of length 1, so win returns no value, while pad still puts
  // its n - 1 NaNs in front of nothing.
  EXPECT_FALSE(k::win(e, 1).has_value());
  EXPECT_TRUE(same_series(k::pad(e, 3), V{NaN, NaN}));
}

TEST(Kernels1Primitives, FlatSeriesAreExact) {
  // 0.1 sums inexactly, but a window of equal values must give exactly that value and deviation 0.
  const V flat(40, 0.1);
  // Periods that are not powers of two matter here, because dividing a rounded sum of 0.1s by them
  // need not give 0.1 back.
  for (k::Period n : {2, 3, 7, 20}) {
    SCOPED_TRACE(n);
    const V sd = k::stddev(flat, n);
    const V mean = k::roll_mean(flat, n);
    // Starts at n - 1, the first full window; the bars before it are warm-up.
    for (std::size_t i = static_cast<std::size_t>(n) - 1; i < flat.size(); ++i) {
      EXPECT_EQ(sd[i], 0.0);
      EXPECT_EQ(mean[i], 0.1);
    }
  }
  // Equal values after different ones: the deviation is exactly 0 and the mean exactly the value.
  const V tail{1.7, 5.3, 2001.37, 2001.37, 2001.37, 2001.37, NaN, 0.3, 0.3, 0.3};
  // A running sum could keep a rounding remainder of 1.7 and 5.3 after they leave the window,
  // which would show as a tiny deviation among the equal values.
  const V sd = k::stddev(tail, 3);
  const V mean = k::roll_mean(tail, 3);
  // These are the windows of three equal values: bars 2 to 4, 3 to 5 and 7 to 9.
  for (std::size_t i : {4u, 5u, 9u}) {
    EXPECT_EQ(sd[i], 0.0) << i;
    EXPECT_EQ(mean[i], tail[i]) << i;
  }
  // The NaN at index 6 is still inside the window that ends at 8, so the 0.3s count from index 9.
  EXPECT_TRUE(std::isnan(sd[6]) && std::isnan(sd[8]));
  for (double n : {1.0, 3.0, 14.0, 200.0}) {
    // Exponential averages have no warm-up, so the comparison covers the first bar too.
    for (double v : k::ema(flat, n)) EXPECT_EQ(v, 0.1);
    for (double v : k::rma(flat, n)) EXPECT_EQ(v, 0.1);
  }
}

// The result needs a full window of n and then one of the rounded-down root of n, so its first
// value is at n + root - 2. For n = 9 that is 9 + 3 - 2 = 10, for n = 20 it is 20 + 4 - 2 = 22.
TEST(Kernels1Primitives, HullFirstValue) {
  V x(30);
  // Uneven but finite input, so a NaN in the output can come just from the warm-up.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i * i % 7) + 0.5 * static_cast<double>(i);
  const struct {
    k::Period n;
    std::size_t first;
  } rows[] = {{4, 4}, {9, 10}, {20, 22}, {2, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.n);
    const V h = k::hma(x, r.n);
    for (std::size_t i = 0; i < r.first; ++i) EXPECT_TRUE(std::isnan(h[i])) << i;
    for (std::size_t i = r.first; i < x.size(); ++i) EXPECT_FALSE(std::isnan(h[i])) << i;
  }
  // Short series: n + root - 1 bars are needed.
  EXPECT_TRUE(same_series(k::hma(V(10, 1.0), 9), V(10, NaN)));
}

TEST(Kernels1Primitives, WeightedAverageStaysExactOverLongSeries) {
  // The weighted sums are updated bar to bar; they must not drift from the direct sums.
  V x(5000);
  // Spreads small steps between 1.1 and 1.1112 in a scrambled order, so that rounding errors have
  // thousands of updates to pile up in.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 1.1 + 1e-4 * static_cast<double>((i * 7919) % 113);
  // Blanks the 21 windows ending at bars 777 to 797; from 798 on the updated sums must agree with
  // the direct ones again.
  x[777] = NaN;
  const V w = k::wma(x, 21);
  for (std::size_t i = 20; i < x.size(); ++i) {
    double s = 0;
    bool nan = false;
    for (std::size_t j = 0; j < 21; ++j) {
      // The newest bar has weight 21 and the oldest 1; the weights add up to 21 * 22 / 2 = 231.
      s += static_cast<double>(j + 1) * x[i - 20 + j];
      nan = nan || std::isnan(x[i - 20 + j]);
    }
    if (nan) EXPECT_TRUE(std::isnan(w[i])) << i;
    else EXPECT_NEAR(w[i], s / 231.0, 1e-14) << i;
  }
}

TEST(Kernels1Primitives, ExponentialAveragesReadInfiniteValuesAsMissing) {
  const double inf = std::numeric_limits<double>::infinity();
  const V x{inf, 2, -inf, 4, NaN, inf, 1};
  // The same series with NaN in place of the infinities, which serves as the reference for both
  // the array and the streaming forms.
  const V same{NaN, 2, NaN, 4, NaN, NaN, 1};
  for (double n : {1.0, 3.0, 7.0}) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(same_series(k::ema(x, n), k::ema(same, n)));
    EXPECT_TRUE(same_series(k::rma(x, n), k::rma(same, n)));
    EXPECT_TRUE(same_series(k::dema(x, n), k::dema(same, n)));
    EXPECT_TRUE(same_series(k::tema(x, n), k::tema(same, n)));
    auto e = k::Ewm::span(n);
    V streamed;
    // Infinite values are passed to step as well, since a skipped bar would lose the decay that a
    // missing value causes.
    for (double v : x) streamed.push_back(e.step(v));
    EXPECT_TRUE(same_series(streamed, k::ema(same, n)));
  }
  // An infinity in the middle gives the value of the NaN gap: weights 0.25 and 0.5, so 1.75 /
  // 0.75.
  EXPECT_TRUE(same_series(k::ema(V{1, inf, 3}, 3), V{1, 1, 1.75 / 0.75}));
}

TEST(Kernels1Primitives, WeightedAverageRecoversAfterAnInfiniteValue) {
  // Windows holding the infinity are left open; every window after it is the plain weighted mean.
  V x(40);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 1.0 + 0.25 * static_cast<double>(i % 5);
  // Infinity minus infinity is NaN, so a weighted sum that merely added and subtracted values
  // would stay NaN for good after this bar.
  x[7] = std::numeric_limits<double>::infinity();
  // The second one, of the other sign, is 13 bars later, so even the window of 9 has clear places
  // between the two, ending at bars 16 to 19.
  x[20] = -std::numeric_limits<double>::infinity();
  for (k::Period n : {2, 4, 9}) {
    SCOPED_TRACE(n);
    const V w = k::wma(x, n);
    const auto N = static_cast<std::size_t>(n);
    for (std::size_t i = N - 1; i < x.size(); ++i) {
      bool clear = true;
      double s = 0;
      for (std::size_t j = 0; j < N; ++j) {
        // i + 1 - N is the oldest bar of the window; with i starting at N - 1 the unsigned index
        // begins at 0.
        clear = clear && std::isfinite(x[i + 1 - N + j]);
        s += static_cast<double>(j + 1) * x[i + 1 - N + j];
      }
      if (clear) {
        // N(N + 1) / 2 is the sum of the weights, 45 for a window of 9.
        EXPECT_NEAR(w[i], s / (static_cast<double>(N) * (N + 1) / 2), 1e-14) << i;
      }
    }
  }
}

TEST(Kernels1Primitives, WindowTools) {
  const V x{1, 2, 3};
  const auto v = k::win(x, 3);
  ASSERT_TRUE(v.has_value());
  // There are size - n + 1 rows: one for a window of 3 over three values, three for a window of 1.
  EXPECT_EQ(v->rows(), 1u);
  EXPECT_EQ(v->row(0)[2], 3.0);
  EXPECT_EQ(k::win(x, 1)->rows(), 3u);
  // A window of 0 and one longer than the series give no view, so callers must test the result
  // before reading rows.
  EXPECT_FALSE(k::win(x, 0).has_value());
  EXPECT_FALSE(k::win(x, 4).has_value());
  // Adds n - 1 NaNs in front, which brings one value per window back to one per bar: two windows
  // of 3 come from four bars.
  EXPECT_TRUE(same_series(k::pad(V{7, 8}, 3), V{NaN, NaN, 7, 8}));
  EXPECT_TRUE(same_series(k::nan_like(x), V(3, NaN)));
  EXPECT_TRUE(same_series(k::to_series(k::Mask{0, 1, 1}), V{0, 1, 1}));
}

TEST(Kernels1Primitives, ProtectedDivision) {
  // The divisor's magnitude must exceed 1e-12; exactly 1e-12 still gives the fallback, and 2e-12
  // divides.
  EXPECT_TRUE(std::isnan(k::div_mag(1, 1e-12, NaN)));
  EXPECT_EQ(k::div_mag(1, 2e-12, NaN), 1 / 2e-12);
  // A NaN divisor fails the comparison and so gives the fallback, here 0.0, not NaN.
  EXPECT_EQ(k::div_mag(1, NaN, 0.0), 0.0);
  EXPECT_EQ(k::div_pos(1, 0.0, 7.0), 7.0);
  EXPECT_EQ(k::div_pos(1, NaN, 7.0), 7.0);
  EXPECT_TRUE(std::isnan(k::div_nz(1, NaN, 7.0)));  // NaN passes the non-zero guard
  EXPECT_EQ(k::div_nz(1, 0.0, 7.0), 7.0);
  // The divisor is raised to at least 1e-12, so 1 / 0 becomes 1e12, while a NaN divisor passes
  // through to the result.
  EXPECT_EQ(k::div_floor(1, 0.0), 1e12);
  EXPECT_TRUE(std::isnan(k::div_floor(1, NaN)));
}

TEST(Kernels1Primitives, ExponentialPeriodsBelowOneFail) {
  const V x{1, 2};
  EXPECT_THROW(k::ema(x, 0), quarnet::py::ValueError);
  EXPECT_THROW(k::ema(x, 0.5), quarnet::py::ValueError);
  // The error type depends on the kernel: rma reports a period of 0 as a division by zero, but a
  // negative one as a ValueError, and ema uses ValueError for both 0 and 0.5.
  EXPECT_THROW(k::rma(x, 0), quarnet::py::ZeroDivisionError);
  EXPECT_THROW(k::rma(x, -2), quarnet::py::ValueError);
  EXPECT_THROW(k::dema(x, 0), quarnet::py::ValueError);
  EXPECT_THROW(k::tema(x, -1), quarnet::py::ValueError);
}

TEST(Kernels1Primitives, SmaStartsAtTheFirstFiniteValue) {
  // Leading infinite values count as not valid: the running sum starts after them.
  const double inf = std::numeric_limits<double>::infinity();
  const V got = k::sma(V{inf, 1, 3, 5, 7}, 2);
  EXPECT_TRUE(std::isnan(got[0]));
  // The mean of 1 and 3, the second window after the leading infinity, shows that the infinity
  // never entered the sum.
  EXPECT_EQ(got[2], 2.0);
  EXPECT_EQ(got[4], 6.0);
  // An infinite value after the first valid one selects the windowed mean; windows clear of it are
  // plain means again, on both sides of it.
  for (const V& x : {V{1, 2, inf, 4, 5, 6, 7}, V{1, 2, -inf, 4, 5, 6, 7}, V{1, 2, NaN, 4, inf, 6, 7}}) {
    // The three series put an infinity or a NaN in the middle, so indices 1 and 6 are clear
    // windows before and after it in each of them.
    const V w = k::sma(x, 2);
    EXPECT_TRUE(std::isnan(w[0]));
    EXPECT_EQ(w[1], 1.5);
    EXPECT_EQ(w[6], 6.5);
  }
  const V w = k::sma(V{1, 2, inf, 4, 5, 6, 7}, 2);
  // The infinity at index 2 touches the windows ending at 2 and 3; the one ending at 4 holds 4 and
  // 5.
  EXPECT_EQ(w[4], 4.5);
  EXPECT_EQ(w[5], 5.5);
  EXPECT_EQ(k::roll_mean(V{1, 2, inf, 4, 5, 6, 7}, 2)[4], 4.5);
  // The window sums and deviations recover too once the infinite value has left the window.
  EXPECT_TRUE(same_series(k::rsum(V{1, 2, inf, 4, 5, 6}, 2), V{NaN, 3, NaN, NaN, 9, 11}));
  EXPECT_TRUE(same_series(k::stddev(V{1, 2, -inf, 4, 5, 6}, 2), V{NaN, 0.5, NaN, NaN, 0.5, 0.5}));
}

TEST(Kernels1Primitives, ParameterConversionAndAlignment) {
  EXPECT_EQ(k::to_int(2.9), 2);
  // Conversion cuts toward zero, so -2.9 becomes -2 and not -3.
  EXPECT_EQ(k::to_int(-2.9), -2);
  EXPECT_EQ(k::to_int(1e300), k::to_int(1e200));  // saturates
  // As with Python's int(), NaN is a ValueError and infinity an OverflowError, whereas a finite
  // value that is too large saturates.
  EXPECT_THROW(k::to_int(NaN), quarnet::py::ValueError);
  EXPECT_THROW(k::to_int(std::numeric_limits<double>::infinity()), quarnet::py::OverflowError);
  EXPECT_NO_THROW(k::require_length(3, {3, 3}));
  EXPECT_THROW(k::require_length(3, {3, 2}), quarnet::py::ValueError);
}

TEST(Kernels1Primitives, StreamingAveragesEqualTheArrayForms) {
  // Starts with NaN and has gaps of one and two bars, so both the late start and the decay over
  // missing bars are compared.
  const V x{NaN, 1.5, NaN, NaN, 2.25, 3, 3, NaN, 0.5, 7};
  for (double n : {1.0, 2.0, 3.0, 14.0}) {
    // An Ewm carries its state from step to step, so a fresh pair is made for each period.
    auto e = k::Ewm::span(n);
    auto w = k::Ewm::wilder(n);
    V es, ws;
    for (double v : x) {
      es.push_back(e.step(v));
      ws.push_back(w.step(v));
    }
    EXPECT_TRUE(same_series(es, k::ema(x, n))) << n;
    EXPECT_TRUE(same_series(ws, k::rma(x, n))) << n;
  }
  // The streaming forms reject bad periods when they are built, with the error types of ema and
  // rma.
  EXPECT_THROW(k::Ewm::span(0.5), quarnet::py::ValueError);
  EXPECT_THROW(k::Ewm::wilder(0), quarnet::py::ZeroDivisionError);
}

// The paired rolling sum walks two finite arrays in its own loop: it must repeat the single sum's
// additions exactly (runs of equal values, signed zeros, large magnitudes) and hand arrays holding a
// missing or infinite value to the single sum.
TEST(Kernels1Primitives, RollingSumPairEqualsTwoSingleSumsBitForBit) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    V a, b;
  };
  V drift(60), big(60);
  for (std::size_t i = 0; i < drift.size(); ++i) {
    drift[i] = 1.1 + 1e-4 * std::sin(static_cast<double>(i));
    // Next to 1e12 a double can hold steps of about 1e-4, so the small terms are rounded and the
    // sums depend on the exact order of additions.
    big[i] = (i % 7 == 0 ? 1e12 : 0.0) + 3.0 * std::cos(static_cast<double>(i) * 0.7);
  }
  // Sixteen values, so the period 16 in the loop covers this series exactly.
  V flat_runs{0.0, -0.0, 0.0, 0.5, 0.5, 0.5, 0.5, 0.5, -0.0, -0.0, -0.0, 2.0, 2.0, 0.1, 0.2, 0.3};
  V gaps = drift, infinite = big;
  gaps[20] = NaN;
  infinite[33] = -inf;
  V long_a(300), long_b(300);
  for (std::size_t i = 0; i < long_a.size(); ++i) {
    long_a[i] = 2.0 + 1e-3 * std::sin(0.3 * static_cast<double>(i));
    long_b[i] = 5.0 + 1e-2 * std::cos(0.11 * static_cast<double>(i));
  }
  V long_late_inf = long_b;
  long_late_inf[290] = inf;  // past the first blocks the finiteness test reads together
  const Case cases[] = {
      {"finite", drift, big},
      {"runs and signed zeros", flat_runs, V(flat_runs.rbegin(), flat_runs.rend())},
      {"a missing value", gaps, drift},
      {"an infinite value", drift, infinite},
      {"long", long_a, long_b},
      {"long, an infinite value late", long_a, long_late_inf},
      {"empty", V{}, V{}},
  };
  for (const Case& c : cases) {
    // Covers periods below 1, one equal to the 60-bar length and one beyond it.
    for (k::Period n : {-1, 0, 1, 2, 3, 7, 16, 60, 61}) {
      SCOPED_TRACE(std::string(c.what) + ", n " + std::to_string(n));
      const auto pair = k::rsum_pair(c.a, c.b, n);
      EXPECT_TRUE(same_series(pair[0], k::rsum(c.a, n)));
      EXPECT_TRUE(same_series(pair[1], k::rsum(c.b, n)));
      const V single = k::rsum(c.a, n);
      for (std::size_t i = 0; i < single.size(); ++i) {
        // 0.0 and -0.0 compare equal, so the sign bit is checked apart to tell them from each
        // other.
        if (single[i] == 0.0) {
          EXPECT_EQ(std::signbit(pair[0][i]), std::signbit(single[i])) << "bar " << i;
        }
      }
    }
  }
  // The two arrays are walked together, so unequal lengths are an error.
  EXPECT_THROW(k::rsum_pair(V{1, 2}, V{1}, 2), quarnet::py::ValueError);
}

// The mean and the deviation of one window taken in one pass: each the bits of its own kernel, on
// finite values (drift, runs of equal values and signed zeros, large magnitudes) and on arrays that
// hold a missing or infinite value, which go to the two kernels.
TEST(Kernels1Primitives, MeanAndDeviationInOnePassEqualTheirKernelsBitForBit) {
  const double inf = std::numeric_limits<double>::infinity();
  V drift(90), big(90);
  for (std::size_t i = 0; i < drift.size(); ++i) {
    drift[i] = 1.1 + 1e-4 * std::sin(static_cast<double>(i));
    big[i] = (i % 7 == 0 ? 1e12 : 0.0) + 3.0 * std::cos(static_cast<double>(i) * 0.7);
  }
  V flat_runs{0.0, -0.0, 0.0, 0.5, 0.5, 0.5, 0.5, 0.5, -0.0, -0.0, -0.0, 2.0, 2.0, 0.1, 0.2, 0.3};
  V gaps = drift, infinite = big, leading = drift;
  gaps[20] = NaN;
  infinite[70] = -inf;
  // A leading NaN differs from the gap at bar 20, because sma starts its running sum after it and
  // does not treat it as a hole.
  leading[0] = NaN;
  const std::pair<const char*, V> cases[] = {
      {"finite", drift}, {"large magnitudes", big}, {"runs and signed zeros", flat_runs},
      {"a missing value", gaps}, {"an infinite value", infinite}, {"a missing first value", leading},
      {"empty", V{}},
  };
  for (const auto& [what, x] : cases) {
    for (k::Period n : {-1, 0, 1, 2, 3, 7, 16, 90, 91}) {
      SCOPED_TRACE(std::string(what) + ", n " + std::to_string(n));
      const auto both = k::sma_stddev(x, n);
      const V mean = k::sma(x, n), sd = k::stddev(x, n);
      // The sizes are asserted first, since the loop below indexes both results by the length of
      // mean.
      ASSERT_EQ(both[0].size(), mean.size());
      ASSERT_EQ(both[1].size(), sd.size());
      for (std::size_t i = 0; i < mean.size(); ++i) {
        // Comparing the bits lets a NaN match an identical NaN and keeps 0.0 apart from -0.0,
        // neither of which == would do.
        EXPECT_EQ(std::bit_cast<uint64_t>(both[0][i]), std::bit_cast<uint64_t>(mean[i])) << "mean, bar " << i;
        EXPECT_EQ(std::bit_cast<uint64_t>(both[1][i]), std::bit_cast<uint64_t>(sd[i])) << "deviation, bar " << i;
      }
    }
  }
}

// Rolling extremes against the window read value by value: NaN for the warm-up and for every window
// holding a NaN, whatever the NaN's place (first bar, last bar, runs longer and shorter than the window,
// around the 8-bar blocks the NaN scan reads) and whatever the length of the series.
TEST(Kernels1Primitives, RollingExtremesMarkEveryWindowHoldingANaN) {
  // Reads each window from scratch, as a slow reference without running state. n must be at least
  // 1, since n - 1 on an unsigned 0 would wrap around.
  const auto plain = [](const V& x, std::size_t n, bool max) {
    V out(x.size(), NaN);
    for (std::size_t i = n - 1; i < x.size(); ++i) {
      double e = x[i + 1 - n];
      bool hole = false;
      for (std::size_t j = i + 1 - n; j <= i; ++j) {
        // std::max and std::min do not pass NaN on reliably, so holes are tracked on their own and
        // e is dropped when one was seen.
        hole |= std::isnan(x[j]);
        e = max ? std::max(e, x[j]) : std::min(e, x[j]);
      }
      if (!hole) out[i] = e;
    }
    return out;
  };
  struct Holes {
    const char* what;
    std::vector<std::size_t> at;
  };
  // Bars 8 and 39 are the first and the last of their 8-bar blocks, and the run from 7 to 15
  // crosses a block edge. Bar 46 is the last one just for the length 47.
  const Holes holes[] = {
      {"none", {}},
      {"first bar", {0}},
      {"last bar", {46}},
      {"a run of 9 from bar 7", {7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"two close together", {16, 18}},
      {"leading run of 20", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"bars 8 and 39", {8, 39}},
  };
  // Lengths next to multiples of 8 leave tails of different sizes after the full blocks.
  for (std::size_t length : {1, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 40, 47}) {
    for (const Holes& h : holes) {
      V x(length);
      for (std::size_t i = 0; i < length; ++i) x[i] = std::sin(static_cast<double>(i) * 1.7) * 10.0;
      // Holes beyond the end are skipped, so one pattern serves the different lengths; a short
      // series may then have none.
      for (std::size_t i : h.at)
        if (i < length) x[i] = NaN;
      for (k::Period n : {1, 2, 3, 4, 8, 9, 13}) {
        SCOPED_TRACE(std::string(h.what) + ", length " + std::to_string(length) + ", n " + std::to_string(n));
        const auto N = static_cast<std::size_t>(n);
        EXPECT_TRUE(same_series(k::roll_max(x, n), N <= length ? plain(x, N, true) : V(length, NaN)));
        EXPECT_TRUE(same_series(k::roll_min(x, n), N <= length ? plain(x, N, false) : V(length, NaN)));
      }
    }
  }
}

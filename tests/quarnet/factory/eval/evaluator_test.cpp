/*
 * Checks the evaluation of expression trees over a price series, which yields one value per bar,
 * either a number or a 0/1 flag. The operands are hand-chosen arrays placed in the open and close
 * of a series; nodes read them through an IndicatorCache, which also owns the arrays that
 * unshifted indicators return. Short series pin exact results, while the long ones are compared
 * with bar_rule, a plain bar-by-bar statement of the same comparisons, to cover block-wise work
 * and its leftovers. The rest covers shifts, arithmetic, logic, weighted votes, array ownership
 * and the errors for misplaced nodes.
 */
#include "quarnet/factory/eval/evaluator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "quarnet/py/errors.hpp"

namespace ev = quarnet::factory::eval;
namespace gn = quarnet::factory::genome;
using quarnet::factory::data::Ohlcv;
using quarnet::factory::indicators::IndicatorCache;

namespace {

const double kNaN = std::nan("");

// A series whose open holds `a` and whose close holds `b`, so that PRICE(open) and PRICE(close)
// are two hand-chosen arrays.
std::shared_ptr<const Ohlcv> series(const std::vector<double>& a, const std::vector<double>& b) {
  // Both arrays must have the same length, since the loop below indexes b by the size of a. Where
  // one of them holds NaN, high and low are just a[i], because std::max and std::min return their
  // first argument when the comparison is false.
  auto s = std::make_shared<Ohlcv>();
  s->open = a;
  s->close = b;
  s->high.resize(a.size());
  s->low.resize(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    s->high[i] = std::max(a[i], b[i]);
    s->low[i] = std::min(a[i], b[i]);
  }
  s->volume.assign(a.size(), 1.0);
  return s;
}

// A reads the first array given to series() and B the second.
gn::NodePtr A() { return gn::make_indicator("PRICE", {}, "open"); }
gn::NodePtr B() { return gn::make_indicator("PRICE", {}, "close"); }
gn::NodePtr num(double v) { return gn::make_num(v); }

std::vector<uint8_t> flags(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// NaN differs from itself, so it is matched by kind, and the other values must be exactly equal.
// The size assertion leaves only this helper, which is enough to keep the loop inside both arrays.
void expect_same(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << "bar " << i;
    } else {
      EXPECT_EQ(got[i], want[i]) << "bar " << i;
    }
  }
}

TEST(Evaluator, CompareOpsAndNan) {
  // Bar 1 crosses up from 1 < 2 to 3 > 2. Bar 3 does too, from the tie 3 = 3 to 5 > 4: a tie on
  // the bar before counts as not yet above.
  IndicatorCache cache(series({1, 3, 3, 5}, {2, 2, 3, 4}));
  struct Case {
    const char* op;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {"GT", flags({0, 1, 0, 1})},       {"LT", flags({1, 0, 0, 0})},         {"GE", flags({0, 1, 1, 1})},
      {"LE", flags({1, 0, 1, 0})},       {"CROSS_UP", flags({0, 1, 0, 1})},   {"CROSS_DOWN", flags({0, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    auto r = ev::evaluate(gn::make_compare(A(), c.op, B()), cache);
    EXPECT_TRUE(r.is_bool);
    EXPECT_EQ(r.flags, c.want) << c.op;
  }

  // NaN on either side is false for every op; a NaN the bar before suppresses a cross.
  IndicatorCache gaps(series({kNaN, 1, kNaN, 3, 1, 5}, {2, 2, 2, 2, 2, 2}));
  for (const char* op : {"GT", "LT", "GE", "LE"}) {
    auto r = ev::evaluate(gn::make_compare(num(1), op, A()), gaps);
    EXPECT_EQ(r.flags[0], 0) << op;
    EXPECT_EQ(r.flags[2], 0) << op;
  }
  // Bar 3 is above (3 > 2), but bar 2 is NaN, so there is no known side to cross from. Bar 5
  // follows a real 1 < 2 and is the only cross.
  EXPECT_EQ(ev::evaluate(gn::make_compare(A(), "CROSS_UP", B()), gaps).flags, flags({0, 0, 0, 0, 0, 1}));
  // The same gap on the right-hand side.
  EXPECT_EQ(ev::evaluate(gn::make_compare(B(), "CROSS_DOWN", A()), gaps).flags, flags({0, 0, 0, 0, 0, 1}));

  // The rotation never yields a cross on bar 0.
  IndicatorCache wrap(series({3, 1, 1}, {2, 2, 2}));
  // Bar 0 is above (3 > 2) and the last bar is below (1 < 2), so taking the last bar as the one
  // before bar 0 would report a cross there.
  EXPECT_EQ(ev::evaluate(gn::make_compare(A(), "CROSS_UP", B()), wrap).flags, flags({0, 0, 0}));
}

// A comparison of bar i as the rule reads it: false where either side is NaN, and a crossing false
// on the first bar.
uint8_t bar_rule(const std::string& op, const std::vector<double>& x, const std::vector<double>& y, std::size_t i) {
  if (std::isnan(x[i]) || std::isnan(y[i])) return 0;
  if (op == "GT") return x[i] > y[i];
  if (op == "LT") return x[i] < y[i];
  if (op == "GE") return x[i] >= y[i];
  if (op == "LE") return x[i] <= y[i];
  if (i == 0) return 0;
  // A NaN on the previous bar makes the <= false, so it needs no check of its own.
  if (op == "CROSS_UP") return x[i] > y[i] && x[i - 1] <= y[i - 1];
  // Whatever op is not named above ends here, so the callers must pass only the six known ones.
  return x[i] < y[i] && x[i - 1] >= y[i - 1];
}

TEST(Evaluator, CompareOpsOverLongSeriesMatchTheBarRule) {
  // Long enough for the block-wise comparison; NaNs and ties scattered through it.
  std::vector<double> a, b;
  // 53 is odd, so blocks of any even size leave a remainder to be handled bar by bar. Bar 1 is a
  // tie (5 and 5), and bar 31 is NaN on both sides.
  for (int i = 0; i < 53; ++i) {
    a.push_back(i % 7 == 3 ? kNaN : static_cast<double>((i * 5) % 11));
    b.push_back(i % 13 == 5 ? kNaN : static_cast<double>((i * 3) % 7 + 2));
  }
  IndicatorCache cache(series(a, b));
  const std::vector<double> four(53, 4.0);
  // AND / OR fold their comparisons into one accumulator; the result is the element-wise fold.
  auto gt = gn::make_compare(A(), "GT", B());
  auto cu = gn::make_compare(A(), "CROSS_UP", num(4));
  auto le = gn::make_context(gn::make_compare(num(3), "LE", B()));
  // Each member evaluated alone is the reference for the folds, and the three differ in kind: a
  // plain comparison, a crossing and one wrapped in a context.
  const auto x = ev::_bool(*gt, cache), y = ev::_bool(*cu, cache), z = ev::_bool(*le, cache);
  const auto all = ev::_bool(*gn::make_logic("AND", {gt, cu, le}), cache);
  const auto any = ev::_bool(*gn::make_logic("OR", {gt, cu, le}), cache);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(all[i], x[i] & y[i] & z[i]) << "bar " << i;
    EXPECT_EQ(any[i], x[i] | y[i] | z[i]) << "bar " << i;
  }
  for (const char* op : {"GT", "LT", "GE", "LE", "CROSS_UP", "CROSS_DOWN"}) {
    auto both = ev::evaluate(gn::make_compare(A(), op, B()), cache).flags;
    // A constant is tried on each side in turn; the array four gives bar_rule the value that
    // num(4) has on each bar.
    auto left_const = ev::evaluate(gn::make_compare(num(4), op, B()), cache).flags;
    auto right_const = ev::evaluate(gn::make_compare(A(), op, num(4)), cache).flags;
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(both[i], bar_rule(op, a, b, i)) << op << " bar " << i;
      EXPECT_EQ(left_const[i], bar_rule(op, four, b, i)) << op << " bar " << i;
      EXPECT_EQ(right_const[i], bar_rule(op, a, four, i)) << op << " bar " << i;
    }
  }
}

TEST(Evaluator, ShiftedSidesCompareAsTheShiftedSeries) {
  // A shifted indicator is compared without being shifted into an array of its own: its first bars
  // (NaN) are not walked. Each case compares, sets and folds it as the shifted series would be, for
  // shifts inside a block of bars, on and past its edges, as long as the series and past it, and
  // negative (NaN throughout), with NaNs and ties on the other side.
  const std::size_t n = 53;
  std::vector<double> a, b;
  for (std::size_t i = 0; i < n; ++i) {
    a.push_back(i % 7 == 3 ? kNaN : static_cast<double>((i * 5) % 11));
    b.push_back(i < 2 || i % 13 == 5 ? kNaN : static_cast<double>((i * 3) % 7 + 2));
  }
  IndicatorCache cache(series(a, b));
  // Builds the expected array: a[i] moves to bar i + s and the bars before it stay NaN, so s = 2
  // puts a[0] on bar 2. When s is negative or at least n the loop never runs and the result is all
  // NaN.
  auto shifted = [&](int64_t s) {
    std::vector<double> out(n, kNaN);
    for (std::size_t i = 0; s > 0 && i + static_cast<std::size_t>(s) < n; ++i) out[i + static_cast<std::size_t>(s)] = a[i];
    return out;
  };
  const std::vector<double> four(n, 4.0);
  auto half = gn::make_compare(B(), "GT", num(4));  // the accumulator the folds start from
  const auto h = ev::_bool(*half, cache);
  // 7, 8 and 9 sit around a multiple of eight, and 52 leaves a single bar with a value, a[0] on
  // bar 52.
  for (const int64_t s : {1, 2, 3, 7, 8, 9, 16, 52, 53, 60, -2}) {
    const auto as = shifted(s);
    auto sa = gn::make_indicator("PRICE", {}, "open", s);
    for (const char* op : {"GT", "LT", "GE", "LE", "CROSS_UP", "CROSS_DOWN"}) {
      SCOPED_TRACE(::testing::Message() << "shift " << s << " " << op);
      const auto left = ev::_bool(*gn::make_compare(sa, op, B()), cache);
      const auto right = ev::_bool(*gn::make_compare(B(), op, sa), cache);
      const auto with_const = ev::_bool(*gn::make_compare(sa, op, num(4)), cache);
      // With the same node on both sides each bar is a tie or NaN, so GE and LE hold wherever
      // there is a value and the other ops nowhere.
      const auto both = ev::_bool(*gn::make_compare(sa, op, sa), cache);
      const auto all = ev::_bool(*gn::make_logic("AND", {half, gn::make_compare(sa, op, B())}), cache);
      const auto any = ev::_bool(*gn::make_logic("OR", {half, gn::make_compare(sa, op, B())}), cache);
      ASSERT_EQ(left.size(), n);
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(left[i], bar_rule(op, as, b, i)) << "bar " << i;
        EXPECT_EQ(right[i], bar_rule(op, b, as, i)) << "bar " << i;
        EXPECT_EQ(with_const[i], bar_rule(op, as, four, i)) << "bar " << i;
        EXPECT_EQ(both[i], bar_rule(op, as, as, i)) << "bar " << i;
        // On the leading NaN bars the comparison is false, so a bar that is not walked must still
        // be cleared under AND, while under OR it keeps the flag that half left there.
        EXPECT_EQ(all[i], h[i] & bar_rule(op, as, b, i)) << "bar " << i;
        EXPECT_EQ(any[i], h[i] | bar_rule(op, as, b, i)) << "bar " << i;
      }
    }
  }
}

TEST(Evaluator, UnknownCompareOpFailsAfterItsSides) {
  IndicatorCache cache(series({1, 2}, {2, 1}));
  auto sma = gn::make_indicator("SMA", {2});
  try {
    ev::evaluate(gn::make_compare(sma, "EQ", B()), cache);
    FAIL();
  } catch (const quarnet::py::ValueError& e) {
    EXPECT_STREQ(e.what(), "op desconhecido: EQ");
  }
  // The memo already holds the two-bar SMA of the close, so the left side was computed before the
  // op was rejected.
  const double p[] = {2.0};
  EXPECT_TRUE(cache.test_memo_has("SMA", p, "close"));
}

TEST(Evaluator, ShiftAndOwnership) {
  IndicatorCache cache(series({1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}));
  // An unshifted indicator hands out the array held by the cache, shared with later readers, so a
  // result must not be written to in place.
  auto own = ev::_num(*A(), cache);
  EXPECT_EQ(ev::_num(*A(), cache).get(), own.get());  // the cache's own array, no copy
  auto s2 = ev::_num(*gn::make_indicator("PRICE", {}, "open", 2), cache);
  expect_same(*s2, {kNaN, kNaN, 1, 2, 3});
  // A shift as long as the series leaves no bar with a value, and the result still has one entry
  // per bar.
  auto s5 = ev::_num(*gn::make_indicator("PRICE", {}, "open", 5), cache);
  expect_same(*s5, {kNaN, kNaN, kNaN, kNaN, kNaN});
  // A constant is spread over the bars, so its result has the length of the series like the
  // others.
  auto c = ev::evaluate(num(2.5), cache);
  EXPECT_FALSE(c.is_bool);
  expect_same(*c.num, {2.5, 2.5, 2.5, 2.5, 2.5});
}

TEST(Evaluator, ValueFunctions) {
  IndicatorCache cache(series({6, 4, 0, 8}, {2, 0, -0.0, kNaN}));
  // Dividing by zero gives NaN and not an infinity, for either sign of zero: bar 1 is 4 / 0 and
  // bar 2 is 0 / -0.0.
  auto div = ev::_num(*gn::make_value_func("DIV", {A(), B()}), cache);
  expect_same(*div, {3, kNaN, kNaN, kNaN});
  expect_same(*ev::_num(*gn::make_value_func("DIV", {A(), num(0)}), cache), {kNaN, kNaN, kNaN, kNaN});
  // Operands are folded from left to right: bar 0 is 6 - 2 - 1 = 3.
  expect_same(*ev::_num(*gn::make_value_func("SUB", {A(), B(), num(1)}), cache), {3, 3, -1, kNaN});
  expect_same(*ev::_num(*gn::make_value_func("ADD", {A(), B()}), cache), {8, 4, 0, kNaN});
  expect_same(*ev::_num(*gn::make_value_func("MUL", {A(), num(2)}), cache), {12, 8, 0, 16});
  expect_same(*ev::_num(*gn::make_value_func("POW", {A(), B()}), cache), {6, 4, 0, 8});
  auto single = ev::_num(*gn::make_value_func("ADD", {A()}), cache);
  // Even with nothing to add the result is an array of its own; accumulating into the cache's
  // array would change later reads of the open.
  EXPECT_NE(single.get(), ev::_num(*A(), cache).get());
  expect_same(*single, {6, 4, 0, 8});
}

TEST(Evaluator, LogicFuzzyAndContext) {
  IndicatorCache cache(series({1, 0, 1, 0}, {1, 1, 0, 0}));
  auto a = gn::make_compare(A(), "GT", num(0.5));  // 1 0 1 0
  auto b = gn::make_compare(B(), "GT", num(0.5));  // 1 1 0 0
  EXPECT_EQ(ev::_bool(*gn::make_logic("AND", {a, b}), cache), flags({1, 0, 0, 0}));
  EXPECT_EQ(ev::_bool(*gn::make_logic("OR", {a, b}), cache), flags({1, 1, 1, 0}));
  EXPECT_EQ(ev::_bool(*gn::make_logic("XOR", {a, b}), cache), flags({1, 1, 1, 0}));
  // NOT looks at its first member only: the result is the inverse of a, whatever b holds.
  EXPECT_EQ(ev::_bool(*gn::make_logic("NOT", {a, b}), cache), flags({0, 1, 0, 1}));
  EXPECT_EQ(ev::_bool(*gn::make_context(a), cache), flags({1, 0, 1, 0}));

  auto t = gn::make_compare(num(1), "GT", num(0));
  auto f = gn::make_compare(num(0), "GT", num(1));
  // The weights of the true members are divided by the sum of all: (1 + 2) / 4 = 0.75. Reaching
  // the minimum exactly is enough, so 0.75 passes and 0.8 does not.
  EXPECT_EQ(ev::_bool(*gn::make_fuzzy({t, f, t}, {1, 1, 2}, 0.75), cache), flags({1, 1, 1, 1}));
  EXPECT_EQ(ev::_bool(*gn::make_fuzzy({t, f, t}, {1, 1, 2}, 0.8), cache), flags({0, 0, 0, 0}));
  EXPECT_EQ(ev::_bool(*gn::make_fuzzy({t, f, t, f}, {1, 1, 1, 1}, 0.5), cache), flags({1, 1, 1, 1}));
  // A weight sum of zero gives 0 / 0, which is NaN and reaches no minimum.
  EXPECT_EQ(ev::_bool(*gn::make_fuzzy({t, t}, {0, 0}, 0.5), cache), flags({0, 0, 0, 0}));
}

TEST(Evaluator, FuzzyOverLongSeriesMatchesTheBarRule) {
  // Long enough for the block-wise sums and threshold, and (2,600 bars) for the vote's stretches of
  // bars, with a partial last one; weights of both signs, a zero sum (each vote an infinity or NaN)
  // and more members than weights (the extra member is ignored).
  for (const int bars : {45, 2600}) {
    SCOPED_TRACE(::testing::Message() << bars << " bars");
    std::vector<double> a, b;
    for (int i = 0; i < bars; ++i) {
      a.push_back(static_cast<double>((i * 5) % 11));
      b.push_back(static_cast<double>((i * 3) % 7));
    }
    IndicatorCache cache(series(a, b));
    const gn::NodePtr members[] = {gn::make_compare(A(), "GT", num(5)), gn::make_compare(B(), "LT", num(3)),
                                   gn::make_compare(A(), "GT", B())};
    struct Case {
      std::vector<gn::Number> weights;
      double min_true;
    };
    const Case cases[] = {{{0.5, 1.0, 1.5}, 0.6}, {{0.3, 0.3, 0.4}, 0.5}, {{2.0, -1.0, 1.0}, 0.25},
                          {{1.0, -1.0}, 0.0},     {{0.1, 0.2}, 0.3},       {{0.1, 0.2, 0.3}, 0.5}};
    std::vector<std::vector<uint8_t>> votes;
    for (const auto& m : members) votes.push_back(ev::_bool(*m, cache));
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "weights " << c.weights.size() << " first " << c.weights[0].as_double()
                                        << " min_true " << c.min_true);
      const auto got = ev::_bool(*gn::make_fuzzy({members[0], members[1], members[2]}, c.weights, c.min_true), cache);
      ASSERT_EQ(got.size(), a.size());
      // The sums run in weight order because the results are compared exactly and rounding can
      // decide a bar. With 0.1, 0.2 and 0.3 the sum is 0.6000000000000001, so the third member
      // alone gives slightly less than 0.5 and fails that minimum, while the first two together
      // give exactly 0.5 and pass.
      double wsum = 0.0;
      for (const auto& w : c.weights) wsum += w.as_double();
      for (std::size_t i = 0; i < a.size(); ++i) {
        double acc = 0.0;
        for (std::size_t k = 0; k < c.weights.size(); ++k) acc += c.weights[k].as_double() * (votes[k][i] ? 1.0 : 0.0);
        // For weights 1 and -1 the divisor is zero: the first member alone gives +infinity and
        // passes a minimum of 0, the second alone gives -infinity and fails, and both or neither
        // give NaN, which fails too.
        EXPECT_EQ(got[i], acc / wsum >= c.min_true ? 1 : 0) << "bar " << i;
      }
    }
  }
}

TEST(Evaluator, WrongNodeKinds) {
  IndicatorCache cache(series({1, 2}, {2, 1}));
  auto cmp = gn::make_compare(A(), "GT", B());
  try {
    // A side of a comparison has to be a number; the inner comparison yields flags and is refused
    // by the name of its node type.
    ev::evaluate(gn::make_compare(cmp, "GT", B()), cache);
    FAIL();
  } catch (const quarnet::py::TypeError& e) {
    EXPECT_STREQ(e.what(), "nó number inesperado: Compare");
  }
  try {
    // The opposite mix: a logic node takes flags, and a bare indicator is not read as true or
    // false.
    ev::evaluate(gn::make_logic("AND", {A()}), cache);
    FAIL();
  } catch (const quarnet::py::TypeError& e) {
    EXPECT_STREQ(e.what(), "nó bool inesperado: Indicator");
  }
}

TEST(Evaluator, TimeFieldsComeFromTheCache) {
  // series() returns a pointer to const, so the times are added to a copy.
  auto s = std::make_shared<Ohlcv>(*series({1, 2}, {1, 2}));
  // The two bars are on consecutive days at 05:00 and 07:00, and the hour is taken from the stored
  // instant without any zone shift.
  s->time = std::vector<quarnet::py::TimeNs>{19723 * quarnet::py::kNsPerDay + 5 * quarnet::py::kNsPerHour,
                                             19724 * quarnet::py::kNsPerDay + 7 * quarnet::py::kNsPerHour};
  IndicatorCache cache{std::shared_ptr<const Ohlcv>(s)};
  auto hour = ev::evaluate(gn::make_time("hour"), cache);
  expect_same(*hour.num, {5, 7});
  // As with an unshifted indicator, the result is the cache's own array.
  EXPECT_EQ(hour.num.get(), cache.time_field("hour").get());
  // A series without times cannot supply an hour, and this is an error rather than a column of
  // NaN.
  IndicatorCache bare(series({1, 2}, {1, 2}));
  EXPECT_THROW(ev::evaluate(gn::make_time("hour"), bare), quarnet::py::ValueError);
}

}  // namespace

/*
 * Checks quarnet::py::Generator and its Seed type against draws recorded from numpy, and checks
 * the bulk and read-ahead calls against the plain calls. The table tests build a generator from a
 * recorded seed and replay the recorded calls in order, so each expected value depends on how much
 * of the stream the earlier calls used up. The other stream tests run two generators from one
 * seed, one by the short path and one call by call, then compare the next outputs to show that
 * both stopped at the same place.
 */
#include "quarnet/py/random.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <limits>

#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

namespace qpy = quarnet::py;
using nlohmann::json;

namespace {

json load_reference() { return json::parse(quarnet::testing::read_text(quarnet::testing::fixture("py/rng_numpy.json"))); }

// The table holds 64-bit integers as decimal strings, so a plain JSON number here makes get throw
// a type error.
uint64_t u64(const json& j) { return std::stoull(j.get<std::string>()); }

}  // namespace

TEST(Generator, SeedSequenceAndRawStreamMatchNumpy) {
  const json ref = load_reference();
  for (const auto& c : ref["cases"]) {
    const uint64_t seed = u64(c["seed"]);
    SCOPED_TRACE(seed);
    // The eight 32-bit state words are compared before the stream; ASSERT ends the test at the
    // first bad state, so raw outputs are not compared after it.
    const auto state = qpy::seed_sequence_state(qpy::seed_words(seed), 8);
    ASSERT_EQ(state, c["state"].get<std::vector<uint32_t>>());
    qpy::Generator rng(seed);
    for (const auto& r : c["raw"]) EXPECT_EQ(rng.next_uint64(), u64(r));
  }
}

TEST(Generator, MixedDrawsMatchNumpyStream) {
  const json ref = load_reference();
  for (const auto& c : ref["cases"]) {
    const uint64_t seed = u64(c["seed"]);
    SCOPED_TRACE(seed);
    // One generator serves all ops of a case. An op that takes one output too many or too few
    // therefore also breaks the ops after it, so look at the first failure.
    qpy::Generator rng(seed);
    for (const auto& op : c["ops"]) {
      const std::string kind = op["op"];
      SCOPED_TRACE(kind);
      if (kind == "random") {
        // EXPECT_EQ on doubles allows no rounding difference, here and for uniform.
        EXPECT_EQ(rng.random(), op["out"].get<double>());
      } else if (kind == "integers") {
        EXPECT_EQ(rng.integers(op["lo"].get<int64_t>(), op["hi"].get<int64_t>()), op["out"].get<int64_t>());
      } else if (kind == "uniform") {
        EXPECT_EQ(rng.uniform(op["lo"].get<double>(), op["hi"].get<double>()), op["out"].get<double>());
      } else if (kind == "choice_p") {
        const auto p = op["p"].get<std::vector<double>>();
        // A vector argument selects the overload that takes probabilities and returns an index;
        // the size_t argument below selects the one that takes a count.
        EXPECT_EQ(rng.choice(p), op["out"].get<std::size_t>());
      } else if (kind == "choice_n") {
        EXPECT_EQ(rng.choice(op["n"].get<std::size_t>()), op["out"].get<std::size_t>());
      } else if (kind == "permutation") {
        EXPECT_EQ(rng.permutation(op["n"].get<int64_t>()), op["out"].get<std::vector<int64_t>>());
      } else if (kind == "shuffle") {
        // shuffle works in place, so it gets its own copy of the input.
        auto v = op["in"].get<std::vector<double>>();
        rng.shuffle(std::span<double>(v));
        EXPECT_EQ(v, op["out"].get<std::vector<double>>());
      } else {
        // FAIL leaves the test at once, since an op that was not replayed would leave the stream
        // at the wrong place for the rest.
        FAIL() << "unknown op " << kind;
      }
    }
  }
}

TEST(Generator, BoundedDrawsWithRejectionMatchNumpy) {
  const json ref = load_reference();
  // The generator is shared by all bounds, so the rows must be replayed in table order.
  qpy::Generator rng(ref["bounded_seed"].get<uint64_t>());
  for (const auto& b : ref["bounded"]) {
    // The bound is exclusive: integers(0, hi) needs hi of at least 1, as equal bounds are refused.
    const auto hi = static_cast<int64_t>(u64(b["hi"]));
    for (const auto& o : b["out"]) EXPECT_EQ(rng.integers(0, hi), static_cast<int64_t>(u64(o))) << hi;
  }
}

// Seeds past 64 bits, as Python's unbounded ints give them: SeedSequence and the stream as numpy's.
TEST(Generator, WideSeedsMatchNumpy) {
  const json ref = load_reference();
  ASSERT_FALSE(ref["wide_seeds"].empty());
  for (const auto& c : ref["wide_seeds"]) {
    const std::string text = c["seed"];
    SCOPED_TRACE(text);
    const qpy::Seed seed = qpy::Seed::parse(text);
    // Holds only for text already in plain form; " 1_000 " would come back as "1000".
    EXPECT_EQ(seed.str(), text);
    ASSERT_EQ(qpy::seed_sequence_state(seed.words(), 8), c["state"].get<std::vector<uint32_t>>());
    qpy::Generator rng(seed);
    for (const auto& r : c["raw"]) EXPECT_EQ(rng.next_uint64(), u64(r));
  }
}

// Python's arithmetic on seeds: seed * 100003 + k at any size and sign; text as int() reads it.
TEST(Generator, SeedArithmeticAndText) {
  // Expects seed * mul + add in exact arithmetic, for example -2 * 100003 + 1 = -200005.
  struct Case {
    const char* seed;
    uint32_t mul, add;
    const char* want;
  };
  // The second row's result already passes the signed 64-bit maximum, and the third starts from
  // 2^64 - 1, so its product needs more than 64 bits. The rows with -1 cross or reach zero: -3 + 5
  // = 2, and -3 + 3 must print as "0" without a sign.
  const Case cases[] = {
      {"0", 100003, 0, "0"},
      {"92233720368546", 100003, 2, "9223648738015705640"},
      {"18446744073709551615", 100003, 7, "1844729747603176290154852"},
      {"-2", 100003, 1, "-200005"},
      {"-1", 3, 5, "2"},
      {"-1", 3, 3, "0"},
      {" 1_000 ", 1, 0, "1000"},
      {"-000", 1, 0, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    EXPECT_EQ(qpy::Seed::parse(c.seed).times_plus(c.mul, c.add).str(), c.want);
  }
  EXPECT_EQ(qpy::Seed(-5).str(), "-5");
  EXPECT_TRUE(qpy::Seed::parse("-0").times_plus(1, 0) == qpy::Seed(0));
  EXPECT_THROW(qpy::Seed::parse("1e3"), qpy::ValueError);
  // A negative Seed can be parsed, printed and used in arithmetic; it is refused only when a
  // generator is built from it.
  EXPECT_THROW(qpy::Generator(qpy::Seed(-1)), qpy::ValueError);
  EXPECT_EQ(qpy::Generator(qpy::Seed(42)).next_uint64(), qpy::Generator(42).next_uint64());
}

TEST(Generator, RejectsBadArguments) {
  qpy::Generator rng(1);
  // numpy's exception kinds and messages (numpy 1.24), in numpy's order of checks.
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  // overflow tells which exception type is expected, and message must match in full.
  struct Case {
    const char* what;
    std::function<void()> call;
    bool overflow;
    const char* message;
  };
  // For uniform the width decides: 1 - 2 is negative and gives ValueError, while 1e308 - (-1e308)
  // exceeds the largest double and becomes infinite, which gives OverflowError, as a NaN width
  // does. In the choice rows, the weights 0.2 and 0.2 add up to only 0.4.
  const Case cases[] = {
      {"integers(5, 5)", [&] { rng.integers(5, 5); }, false, "low >= high"},
      {"integers(5, 3)", [&] { rng.integers(5, 3); }, false, "low >= high"},
      {"uniform(2, 1)", [&] { rng.uniform(2.0, 1.0); }, false, "high - low < 0"},
      {"uniform(-1e308, 1e308)", [&] { rng.uniform(-1e308, 1e308); }, true, "high - low range exceeds valid bounds"},
      {"uniform(0, inf)", [&] { rng.uniform(0.0, inf); }, true, "high - low range exceeds valid bounds"},
      {"uniform(nan, 1)", [&] { rng.uniform(nan, 1.0); }, true, "high - low range exceeds valid bounds"},
      {"choice(p=[])", [&] { rng.choice(std::vector<double>{}); }, false,
       "a must be a positive integer unless no samples are taken"},
      {"choice(p=[0.5, -0.1, 0.6])", [&] { rng.choice(std::vector<double>{0.5, -0.1, 0.6}); }, false,
       "probabilities are not non-negative"},
      {"choice(p=[0.2, 0.2])", [&] { rng.choice(std::vector<double>{0.2, 0.2}); }, false,
       "probabilities do not sum to 1"},
      {"choice(p=[nan, 1])", [&] { rng.choice(std::vector<double>{nan, 1.0}); }, false,
       "probabilities contain NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const qpy::OverflowError& e) {
      EXPECT_TRUE(c.overflow);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const qpy::ValueError& e) {
      EXPECT_FALSE(c.overflow);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Equal bounds are valid for uniform, unlike for integers: the width is 0, so the result is the
  // bound itself.
  EXPECT_EQ(rng.uniform(1.0, 1.0), 1.0);
  // A signed seed: negative ones are refused as numpy refuses them; others seed as usual.
  EXPECT_THROW(qpy::Generator::from_seed(-1), qpy::ValueError);
  EXPECT_EQ(qpy::Generator::from_seed(42).next_uint64(), qpy::Generator(42).next_uint64());
}

// The permutation and the marks of one pass are the draws of shuffle and random_fill made one after
// the other, and the stream goes on from the same place, a pending half-word included.
TEST(Generator, ShuffleThenMarksDrawsAsShuffleThenRandomFill) {
  // Lengths around the draws made ahead (64 outputs at a time) and past many of them; with and
  // without a half-word pending before the shuffle.
  for (const std::size_t n : {0u,  1u,  2u,  3u,  4u,  5u,   7u,    8u,    9u,    12u,
                              31u, 65u, 93u, 94u, 95u, 129u, 1000u, 2000u, 4097u, 10000u}) {
    // A mark is set where the draw is at least limit. With draws in [0, 1), 0.0 marks every
    // position and 1.0 marks none.
    for (const double limit : {0.0, 0.1, 0.9, 1.0}) {
      for (const bool traced : {false, true}) {
        for (const bool pending : {true, false}) {
          SCOPED_TRACE(::testing::Message()
                       << "n=" << n << " limit=" << limit << " traced=" << traced << " pending=" << pending);
          // Both generators need the same seed; it varies with n, so n = 4 uses 31.
          qpy::Generator a(n * 7 + 3), b(n * 7 + 3);
          std::vector<qpy::Generator::Draw> trace_a, trace_b;
          if (traced) {
            a.trace = &trace_a;
            b.trace = &trace_b;
          }
          if (pending) {
            a.next_uint32();  // the high half of that output stays pending
            b.next_uint32();
          }
          std::vector<uint32_t> x(n), y(n);
          // Distinct values 0 to n - 1 make any difference in the order visible.
          for (std::size_t i = 0; i < n; ++i) x[i] = y[i] = static_cast<uint32_t>(i);
          std::vector<uint8_t> marks(n);
          a.shuffle_then_marks(std::span<uint32_t>(x), std::span<uint8_t>(marks), limit);
          b.shuffle(std::span<uint32_t>(y));
          std::vector<double> d(n);
          // The fill must come after the shuffle, because the combined call takes its permutation
          // draws first.
          b.random_fill(d);
          EXPECT_EQ(x, y);
          for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(marks[i] != 0, d[i] >= limit) << i;
          // The 32-bit draw comes first to compare any pending half-word; the 64-bit draw then
          // compares the position in the stream of whole outputs.
          EXPECT_EQ(a.next_uint32(), b.next_uint32());
          EXPECT_EQ(a.next_uint64(), b.next_uint64());
          // Only the number of traced draws is compared, not their contents; without tracing both
          // are 0.
          EXPECT_EQ(trace_a.size(), trace_b.size());
        }
      }
    }
  }
}

// Reading ahead gives each draw's value as the stream in turn gives it, across gaps short and longer
// than one stride, from cursors walking different stretches; skip(n) leaves the stream where n draws
// would (a pending half-word kept).
TEST(Generator, ReadsAheadAndSkipsAsTheStreamInTurn) {
  // Gaps add up from start: start 5 with gaps 63 and 64 reads draws 5, 68 and 132.
  struct Case {
    const char* name;
    uint64_t start;
    std::vector<uint64_t> gaps;  // steps between reads
  };
  const Case cases[] = {
      {"every draw", 0, {1, 1, 1, 1, 1}},
      {"from far ahead", 777, {1, 2, 3}},
      {"gaps around one stride", 5, {63, 64, 65, 1, 128, 129, 200}},
      {"a long gap", 0, {10'000, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qpy::Generator g(91);
    g.next_uint32();
    // Index 0 of ahead is the next random() of g, so g must already have made its 32-bit draw, as
    // plain has.
    const qpy::Generator::Ahead ahead(g);
    qpy::Generator plain(91);
    plain.next_uint32();
    std::vector<double> stream;
    // Ends as the highest index read, for example 777 + 1 + 2 + 3 = 783, so the stream needs 784
    // values.
    uint64_t last = c.start;
    for (uint64_t gap : c.gaps) last += gap;
    for (uint64_t i = 0; i <= last; ++i) stream.push_back(plain.random());
    auto cur = ahead.at(c.start);
    EXPECT_EQ(ahead.read(cur), stream[c.start]);
    uint64_t i = c.start;
    for (uint64_t gap : c.gaps) {
      // Indices only grow here, as one cursor is carried from read to read.
      i += gap;
      EXPECT_EQ(ahead.read_at(cur, i), stream[i]) << i;
    }
    // The generator did not move: skip it past everything read.
    g.skip(last + 1);
    // plain has made last + 1 draws, for indices 0 to last, which is why g skips that many.
    EXPECT_EQ(g.next_uint32(), plain.next_uint32());
    EXPECT_EQ(g.next_uint64(), plain.next_uint64());
  }
  qpy::Generator a(5), b(5);
  // Skipping nothing must leave the generator as freshly seeded.
  a.skip(0);
  EXPECT_EQ(a.next_uint64(), b.next_uint64());
}

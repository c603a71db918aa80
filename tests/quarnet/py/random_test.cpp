#include "quarnet/py/random.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

namespace qpy = quarnet::py;
using nlohmann::json;

namespace {

json load_reference() { return json::parse(quarnet::testing::read_text(quarnet::testing::fixture("py/rng_numpy.json"))); }

uint64_t u64(const json& j) { return std::stoull(j.get<std::string>()); }

}  // namespace

TEST(Generator, SeedSequenceAndRawStreamMatchNumpy) {
  const json ref = load_reference();
  for (const auto& c : ref["cases"]) {
    const uint64_t seed = u64(c["seed"]);
    SCOPED_TRACE(seed);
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
    qpy::Generator rng(seed);
    for (const auto& op : c["ops"]) {
      const std::string kind = op["op"];
      SCOPED_TRACE(kind);
      if (kind == "random") {
        EXPECT_EQ(rng.random(), op["out"].get<double>());
      } else if (kind == "integers") {
        EXPECT_EQ(rng.integers(op["lo"].get<int64_t>(), op["hi"].get<int64_t>()), op["out"].get<int64_t>());
      } else if (kind == "uniform") {
        EXPECT_EQ(rng.uniform(op["lo"].get<double>(), op["hi"].get<double>()), op["out"].get<double>());
      } else if (kind == "choice_p") {
        const auto p = op["p"].get<std::vector<double>>();
        EXPECT_EQ(rng.choice(p), op["out"].get<std::size_t>());
      } else if (kind == "choice_n") {
        EXPECT_EQ(rng.choice(op["n"].get<std::size_t>()), op["out"].get<std::size_t>());
      } else if (kind == "permutation") {
        EXPECT_EQ(rng.permutation(op["n"].get<int64_t>()), op["out"].get<std::vector<int64_t>>());
      } else if (kind == "shuffle") {
        auto v = op["in"].get<std::vector<double>>();
        rng.shuffle(std::span<double>(v));
        EXPECT_EQ(v, op["out"].get<std::vector<double>>());
      } else {
        FAIL() << "unknown op " << kind;
      }
    }
  }
}

TEST(Generator, BoundedDrawsWithRejectionMatchNumpy) {
  const json ref = load_reference();
  qpy::Generator rng(ref["bounded_seed"].get<uint64_t>());
  for (const auto& b : ref["bounded"]) {
    const auto hi = static_cast<int64_t>(u64(b["hi"]));
    for (const auto& o : b["out"]) EXPECT_EQ(rng.integers(0, hi), static_cast<int64_t>(u64(o))) << hi;
  }
}

TEST(Generator, RejectsBadArguments) {
  qpy::Generator rng(1);
  EXPECT_THROW(rng.integers(5, 5), std::invalid_argument);
  const std::vector<double> negative{0.5, -0.1, 0.6};
  EXPECT_THROW(rng.choice(negative), std::invalid_argument);
  const std::vector<double> short_sum{0.2, 0.2};
  EXPECT_THROW(rng.choice(short_sum), std::invalid_argument);
  // A signed seed: negative ones are refused as numpy refuses them; others seed as usual.
  EXPECT_THROW(qpy::Generator::from_seed(-1), qpy::ValueError);
  EXPECT_EQ(qpy::Generator::from_seed(42).next_uint64(), qpy::Generator(42).next_uint64());
}

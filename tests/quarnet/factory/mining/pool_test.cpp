#include "quarnet/factory/mining/pool.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>

namespace mining = quarnet::factory::mining;
namespace gen = quarnet::factory::generate;
namespace data = quarnet::factory::data;

namespace {

data::Ohlcv walk(std::size_t n) {
  std::mt19937_64 rng(3);
  std::normal_distribution<double> step(0.0, 0.0012);
  data::Ohlcv o;
  o.time.emplace();
  double p = 1.1;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = p + step(rng);
    o.open.push_back(p);
    o.close.push_back(c);
    o.high.push_back(std::max(p, c) + 0.0004);
    o.low.push_back(std::min(p, c) - 0.0004);
    o.volume.push_back(1000.0);
    o.time->push_back(1'700'000'000'000'000'000LL + static_cast<int64_t>(i) * 3'600'000'000'000LL);
    p = c;
  }
  return o;
}

}  // namespace

// Two jobs hold the pool's memo at once: the first one's end leaves it to the second, whose calls
// still find it; the memo goes with the last hold, and a call after that keeps nothing.
TEST(MiningPool, MemoStaysWhileAnyJobHoldsIt) {
  const auto bars = walk(3000);
  mining::MiningPool& pool = mining::process_pool();
  gen::MineOptions opt;
  opt.seed = 4;
  opt.workers = 2;
  const auto call = [&] {
    pool.mine(bars, 40, opt);
    return gen::test_last_memo_counters().kept;
  };
  {
    const mining::MemoHeld second(pool);
    {
      const mining::MemoHeld first(pool);
      EXPECT_FALSE(call());
      EXPECT_TRUE(call());
    }
    EXPECT_TRUE(call());
  }
  EXPECT_FALSE(call());
  EXPECT_FALSE(call());
}

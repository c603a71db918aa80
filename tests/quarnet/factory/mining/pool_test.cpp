#include "quarnet/factory/mining/pool.hpp"

#include <gtest/gtest.h>

#include "quarnet/factory/funnel/funnel_support.hpp"

namespace mining = quarnet::factory::mining;
namespace gen = quarnet::factory::generate;


// Two jobs hold the pool's memo at once: the first one's end leaves it to the second, whose calls
// still find it; the memo goes with the last hold, and a call after that keeps nothing.
TEST(MiningPool, MemoStaysWhileAnyJobHoldsIt) {
  const auto bars = quarnet::testing::funnel::walk(3000, 3);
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

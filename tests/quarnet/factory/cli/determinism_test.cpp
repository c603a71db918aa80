// What mining finds must not depend on how fast it runs: for each (seed, draws, workers) case the
// command-line miner's output file is compared byte for byte with the file it wrote when the
// references were made (tests/fixtures/mining/make_reference.py, same list of cases).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "quarnet/factory/cli/cli.hpp"
#include "support/testing.hpp"

namespace cli = quarnet::factory::cli;

TEST(MiningDeterminism, OutputFilesMatchTheReferencesByteForByte) {
  struct Case {
    std::string seed;
    int draws;
    int workers;
  };
  const Case cases[] = {
      {"0", 300, 1}, {"0", 300, 4}, {"7", 200, 3}, {"12345678901234567890", 250, 2}, {"3", 400, 16},
  };
  const std::string bars = quarnet::testing::fixture("mining/bars.csv").string();
  quarnet::testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string name = "seed_" + c.seed + "_n_" + std::to_string(c.draws) + "_w_" + std::to_string(c.workers) + ".json";
    SCOPED_TRACE(name);
    const std::string out = (dir / name).string();
    ::testing::internal::CaptureStdout();
    const int rc = cli::main({bars, "-n", std::to_string(c.draws), "-s", c.seed, "-w", std::to_string(c.workers), "-o", out});
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    const std::string got = quarnet::testing::read_text(out);
    const std::string want = quarnet::testing::read_text(quarnet::testing::fixture("mining/" + name));
    ASSERT_FALSE(want.empty());
    // Compared as text first so a difference shows where it starts.
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "first difference at byte " << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
  }
}

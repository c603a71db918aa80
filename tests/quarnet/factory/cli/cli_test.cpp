#include "quarnet/factory/cli/cli.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/testing.hpp"

namespace cli = quarnet::factory::cli;
using quarnet::py::Json;

namespace {

// Runs the command with its working folder set to `dir`; returns (status, standard output).
std::pair<int, std::string> run_in(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  ::testing::internal::CaptureStdout();
  int rc = -1;
  try {
    rc = cli::main(args);
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    std::filesystem::current_path(old);
    throw;
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::filesystem::current_path(old);
  return {rc, out};
}

std::string sample() { return quarnet::testing::fixture("../../data/sample/EURUSD_H1.csv").lexically_normal().string(); }

}  // namespace

TEST(CommandLineMiner, WritesTheFileAndTheSummary) {
  quarnet::testing::TempDir dir;
  const auto [rc, out] = run_in(dir.path(), {sample(), "-n", "40", "-w", "1", "-o", "saída.json"});
  EXPECT_EQ(rc, 0);
  const std::string text = quarnet::testing::read_text(dir / "saída.json");
  EXPECT_NE(text.back(), '\n');
  const Json arr = Json::parse(text);
  ASSERT_TRUE(arr.is_array());
  EXPECT_TRUE(out.rfind("minerou 40 em ", 0) == 0) << out;
  EXPECT_NE(out.find("s -> " + std::to_string(arr.size()) + " sobreviventes | gravado em saída.json\n"), std::string::npos) << out;
  if (!arr.empty()) {
    EXPECT_EQ(text.substr(0, 8), "[\n  {\n  ");
    EXPECT_EQ(arr[0].begin().key(), "hash");
  }
}

TEST(CommandLineMiner, EmptyResultDefaultsAndBadArguments) {
  quarnet::testing::TempDir dir;
  const auto [rc, out] = run_in(dir.path(), {sample(), "-n", "0"});
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(quarnet::testing::read_text(dir / "factory_run.json"), "[]");
  EXPECT_NE(out.find("-> 0 sobreviventes | gravado em factory_run.json"), std::string::npos);
  EXPECT_EQ(run_in(dir.path(), {}).first, 2);
  EXPECT_EQ(run_in(dir.path(), {sample(), "-n", "abc"}).first, 2);
  EXPECT_EQ(run_in(dir.path(), {sample(), "--bogus"}).first, 2);
  EXPECT_EQ(run_in(dir.path(), {"-h"}).first, 0);
  EXPECT_ANY_THROW(run_in(dir.path(), {(dir / "missing.csv").string()}));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.json"));
}

TEST(CommandLineMiner, WholeNumbersAreReadAsPythonReadsThem) {
  quarnet::testing::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* output;  // the start of the summary, or of the error line
  };
  const std::vector<Case> cases = {
      {{"-n", "010", "-w", "1"}, 0, "minerou 10 em "},  // decimal, not octal
      {{"-n", "1_0", "-w", "1"}, 0, "minerou 10 em "},
      {{"-n", " +4", "-w", "1"}, 0, "minerou 4 em "},
      {{"-n", "4", "-w", "-1"}, 0, "minerou 4 em "},
      {{"-n", "0x10"}, 2, "vorlith minerar: error: argument -n/--n-strategies: invalid int value: '0x10'"},
      {{"-n", "5.0"}, 2, "vorlith minerar: error: argument -n/--n-strategies: invalid int value: '5.0'"},
      {{"-s", "1e3"}, 2, "vorlith minerar: error: argument -s/--seed: invalid int value: '1e3'"},
      {{"-w", "two"}, 2, "vorlith minerar: error: argument -w/--workers: invalid int value: 'two'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {sample()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ::testing::internal::CaptureStderr();
    const auto [rc, out] = run_in(dir.path(), args);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.status) << c.args[1];
    if (c.status == 0) {
      EXPECT_EQ(out.rfind(c.output, 0), 0u) << out;
    } else {
      EXPECT_EQ(err, std::string("usage: vorlith minerar [-h] [-n N_STRATEGIES] [-s SEED] [-o OUT] [-w WORKERS] csv\n") +
                         c.output + "\n");
    }
  }
}

TEST(CommandLineMiner, MineDefaultsToOneWorker) {
  const auto series = cli::load_csv(sample());
  quarnet::factory::generate::MineOptions opt;
  opt.seed = 2;
  const auto mined = cli::mine(series, 30, opt);
  opt.workers = 1;
  const auto serial = quarnet::factory::generate::mine_parallel(series, 30, opt);
  EXPECT_EQ(mined.survivors, serial.survivors);
  EXPECT_EQ(mined.stats, serial.stats);
  opt.workers = 3;  // another worker count draws other batches
  EXPECT_NE(quarnet::factory::generate::mine_parallel(series, 30, opt).stats, serial.stats);
}

TEST(CommandLineMiner, NonAsciiIsWrittenUnescaped) {
  EXPECT_EQ(cli::survivors_text({Json{{"hash", "é"}, {"fit", std::nan("")}}}), "[\n  {\n    \"hash\": \"é\",\n    \"fit\": NaN\n  }\n]");
  EXPECT_EQ(cli::survivors_text({}), "[]");
}

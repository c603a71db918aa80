// Statistics records of random trade lists against numpy's (fixture made by
// tests/fixtures/ladder/gen_stats_reference.py).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarnet/factory/analytics/stats.hpp"
#include "support/testing.hpp"

namespace an = quarnet::factory::analytics;
namespace bt = quarnet::factory::backtest;
using quarnet::py::Json;

namespace {

// Copies a JSON number array in order, turning whole numbers into doubles too, so an entry written
// as 3 becomes 3.0.
std::vector<double> doubles(const Json& j) {
  std::vector<double> out;
  for (const auto& v : j) out.push_back(v.get<double>());
  return out;
}

TEST(StatsReference, RandomTradeListsMatchNumpy) {
  const Json cases =
      quarnet::py::loads(quarnet::testing::read_text(quarnet::testing::fixture("ladder/stats_reference.json")));
  // Stops here if the fixture is incomplete, since with no cases the loop below would pass without
  // checking a single value.
  ASSERT_EQ(cases.size(), 40u);
  int k = 0;
  for (const auto& c : cases) {
    // Attaches the inputs to each failure message of this iteration, so a failing case can be
    // rebuilt from the log.
    SCOPED_TRACE("case " + std::to_string(k++) + ": capital " + c["capital"].dump() + ", pnl " + c["pnl"].dump() +
                 ", bar_hours " + c["bar_hours"].dump() + ", " + std::to_string(c["trades"].size()) + " trades" +
                 (c["times"].is_null() ? std::string(", no times") : ", times " + c["times"].dump()));
    // Only the bar positions and the bar count are filled in; the results reach compute separately
    // through pnl.
    std::vector<bt::Trade> trades;
    for (const auto& t : c["trades"]) {
      bt::Trade tr;
      tr.entry_idx = t[0].get<int64_t>();
      tr.exit_idx = t[1].get<int64_t>();
      tr.bars = t[2].get<int64_t>();
      trades.push_back(tr);
    }
    const std::vector<double> pnl = doubles(c["pnl"]);
    // Declared outside the if because the span in the inputs does not own its data; the vector
    // must outlive the call to compute.
    std::vector<quarnet::py::TimeNs> times;
    an::StatsInputs in;
    if (!c["times"].is_null()) {
      const int64_t start = c["times"]["start"].get<int64_t>(), step = c["times"]["step"].get<int64_t>();
      // Evenly spaced stamps: start 0, step 10 and count 3 give 0, 10, 20.
      for (int64_t i = 0; i < c["times"]["count"].get<int64_t>(); ++i) times.push_back(start + i * step);
      in.tindex = std::span<const quarnet::py::TimeNs>(times);
    }
    std::vector<double> mae, mfe;
    // A case carries both excursion arrays or neither, so a null mae decides for mfe as well.
    if (!c["mae"].is_null()) {
      mae = doubles(c["mae"]);
      mfe = doubles(c["mfe"]);
      in.mae = std::span<const double>(mae);
      in.mfe = std::span<const double>(mfe);
    }
    in.n_bars = c["n_bars"].get<int64_t>();
    in.bar_hours = c["bar_hours"].get<double>();
    const Json got = an::compute(trades, pnl, c["capital"].get<double>(), in);
    for (const char* section : {"win_loss", "performance", "drawdown", "advanced"}) {
      const Json& want = c["expect"][section];
      for (auto it = want.begin(); it != want.end(); ++it) {
        // As text, so that integers stay integers and the sign of a zero counts.
        EXPECT_EQ(quarnet::py::dumps(got[section][it.key()]), quarnet::py::dumps(it.value()))
            << section << "." << it.key();
      }
      // The loop visits expected keys only; comparing the sizes catches a key that compute adds
      // beyond them.
      EXPECT_EQ(got[section].size(), want.size()) << section;
    }
  }
}

}  // namespace

// Higher-timeframe views against a pandas reference (tests/fixtures/instruments/htf_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/time.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::indicators {
namespace {

// header keeps the names in file order so that a cell's position finds its column. The first cell
// of a row goes to time instead, so cols has no entry for it.
struct Table {
  std::vector<std::string> header;
  std::map<std::string, std::vector<double>> cols;
  std::vector<py::TimeNs> time;
};

Table read_reference() {
  std::ifstream in(testing::fixture("instruments/htf_reference.csv"));
  Table t;
  std::string line, cell;
  std::getline(in, line);
  std::stringstream hs(line);
  while (std::getline(hs, cell, ',')) t.header.push_back(cell);
  while (std::getline(in, line)) {
    std::stringstream ls(line);
    for (std::size_t i = 0; std::getline(ls, cell, ','); ++i) {
      if (i == 0) {
        t.time.push_back(*py::parse_iso(cell));
      } else {
        t.cols[t.header[i]].push_back(py::float_of(cell));
      }
    }
  }
  return t;
}

TEST(HigherTimeframeReference, MatchesPandasResampling) {
  const Table ref = read_reference();
  // A fixture that cannot be opened gives an empty Table; the test then ends here, before cols.at
  // throws for a missing name.
  ASSERT_GT(ref.time.size(), 2000u);
  auto s = std::make_shared<data::Ohlcv>();
  s->open = ref.cols.at("open");
  s->high = ref.cols.at("high");
  s->low = ref.cols.at("low");
  s->close = ref.cols.at("close");
  s->volume = ref.cols.at("volume");
  s->time = ref.time;
  IndicatorCache cache(s);
  for (const char* tf : {"H1", "H4", "D1", "W1", "MN1"}) {
    for (const char* col : {"open", "low", "volume"}) {
      const auto& want = ref.cols.at(std::string(tf) + "_" + col);
      // The values come back spread over the base bars, so index i is the same bar in got and
      // want.
      const auto got = *cache.get("PRICE", {}, col, "value", tf);
      ASSERT_EQ(got.size(), want.size());
      std::size_t mismatches = 0;
      for (std::size_t i = 0; i < want.size(); ++i) {
        // NaN is unequal to itself, so bars that have seen no finished higher bar match through
        // the second half of the test.
        const bool same = got[i] == want[i] || (std::isnan(got[i]) && std::isnan(want[i]));
        // The count goes up on each mismatch, but just the first three per column are printed.
        if (!same && mismatches++ < 3)
          ADD_FAILURE() << tf << " " << col << " bar " << i << ": " << got[i] << " vs " << want[i];
      }
      EXPECT_EQ(mismatches, 0u) << tf << " " << col;
    }
  }
}

}  // namespace
}  // namespace quarnet::factory::indicators

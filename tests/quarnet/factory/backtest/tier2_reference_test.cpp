// The bar loop against a reference written straight from the engine's rules, over random prepared
// inputs and settings (fixture made by tests/fixtures/backtest/make_tier2_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "backtest_testing.hpp"
#include "quarnet/factory/backtest/engine.hpp"
#include "quarnet/py/json.hpp"
#include "support/testing.hpp"

namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;
using quarnet::py::Json;

using quarnet::bttest::floats;

namespace {

// Yields one byte per flag, 1 for true and 0 for false. A std::vector<bool> would pack the flags
// into bits and offer no contiguous array of elements.
std::vector<uint8_t> flags(const Json& a) {
  std::vector<uint8_t> out;
  out.reserve(a.size());
  for (const auto& v : a) out.push_back(v.get<bool>() ? 1 : 0);
  return out;
}

void near(double got, double want, const std::string& what) {
  EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::abs(want))) << what;
}

TEST(Tier2Reference, MatchesTheRulesOnRandomBars) {
  const Json cases =
      quarnet::py::loads(quarnet::testing::read_text(quarnet::testing::fixture("backtest/tier2_reference.json")));
  // An empty or cut-down fixture would let the loop below pass without checking anything, so at
  // least 51 cases are demanded first.
  ASSERT_GT(cases.size(), 50u);
  int k = 0;
  for (const auto& c : cases) {
    const Json& in = c["inputs"];
    const std::vector<double> o = floats(in["o"]), h = floats(in["h"]), l = floats(in["l"]), cl = floats(in["c"]),
                              atr = floats(in["atr"]);
    const std::vector<uint8_t> ls = flags(in["long_sig"]), ss = flags(in["short_sig"]);
    // A key absent from the case becomes an empty vector, so one set of assignments serves cases
    // with and without the optional series.
    auto opt_flags = [&](const char* key) { return in.contains(key) ? flags(in[key]) : std::vector<uint8_t>{}; };
    auto opt_floats = [&](const char* key) { return in.contains(key) ? floats(in[key]) : std::vector<double>{}; };
    const std::vector<uint8_t> xl = opt_flags("exit_long"), xs = opt_flags("exit_short");
    const std::vector<double> al = opt_floats("anchor_long"), as = opt_floats("anchor_short"),
                              rg = opt_floats("range"), hours = opt_floats("hours"), dows = opt_floats("dows"),
                              spread = opt_floats("spread");
    std::vector<int64_t> days;
    if (in.contains("day_num")) days = in["day_num"].get<std::vector<int64_t>>();

    bt::Tier2Inputs ti;
    ti.o = o;
    ti.h = h;
    ti.l = l;
    ti.c = cl;
    ti.atr = atr;
    ti.long_sig = ls;
    ti.short_sig = ss;
    ti.exit_long = xl;
    ti.exit_short = xs;
    ti.anchor_long = al;
    ti.anchor_short = as;
    ti.range_series = rg;
    ti.hours = hours;
    ti.dows = dows;
    ti.day_num = days;
    // Assigned only when the case has the key, so an absent spread keeps the field's default
    // instead of becoming an empty series. The span points into the local vector, which has to
    // outlive the run_prepared call.
    if (in.contains("spread")) ti.spread_series = std::span<const double>(spread);

    const Json& g = c["genome"];
    // Every failure in this iteration then prints the case index, genome and settings, enough to
    // find and replay one case out of the fixture.
    SCOPED_TRACE("case " + std::to_string(k) + ": genome " + g.dump() + ", settings " + c["cfg"].dump() + " on " +
                 std::to_string(cl.size()) + " bars");
    // The genome needs an entry rule, but this constant 1 > 0 says nothing about the case: its
    // signals arrive ready-made in ti, for both sides.
    auto rule = gn::make_compare(gn::make_num(1.0), "GT", gn::make_num(0.0));
    auto genome = gn::with(*gn::make_genome(rule, "long", g["sl_atr"].get<double>(), g["rr"].get<double>(),
                                            g["max_bars"].get<int64_t>()),
                           [&](gn::Genome& x) {
                             x.use_time_exit = g["use_time_exit"].get<bool>();
                             x.trail_atr = g["trail_atr"].get<double>();
                             x.be_buf = g["be_buf"].get<double>();
                             x.be_gatilho = g["be_gatilho"].get<std::string>();
                             x.be_ativ = g["be_ativ"].get<double>();
                             x.be_degrau = g["be_degrau"].get<bool>();
                             x.entry_order = g["entry_order"].get<std::string>();
                             x.entry_dist_atr = g["entry_dist_atr"].get<double>();
                             x.entry_expiry = g["entry_expiry"].get<int64_t>();
                           });
    const bt::ExecConfig cfg = bt::ExecConfig::from_dict(c["cfg"]);
    const bt::BacktestRun run = bt::run_prepared(*genome, cfg, ti);

    const Json& want = c["expected"];
    // The counters come before the trades, so a wrong signal or pending-order count is still
    // reported when the size assertion below ends the test.
    EXPECT_EQ(run.n_bars, want["n_bars"].get<int64_t>());
    EXPECT_EQ(run.n_signals, want["n_signals"].get<int64_t>());
    EXPECT_EQ(run.n_risk_skipped, want["n_risk_skipped"].get<int64_t>());
    EXPECT_EQ(run.n_pendente_ilegal, want["n_pendente_ilegal"].get<int64_t>());
    EXPECT_EQ(run.n_pendente_armada, want["n_pendente_armada"].get<int64_t>());
    const Json& trades = want["trades"];
    // Must be an ASSERT: the loop indexes run.trades by the reference's length and would read past
    // the end of a shorter list. A mismatch ends the whole test, later cases included.
    ASSERT_EQ(run.trades.size(), trades.size());
    for (std::size_t t = 0; t < trades.size(); ++t) {
      const auto& got = run.trades[t];
      const Json& w = trades[t];
      const std::string at = "trade " + std::to_string(t);
      // Indices, side, reason and bar count must match exactly. Prices and results go through
      // near, since two separate implementations may round differently in the last digits.
      EXPECT_EQ(got.entry_idx, w["entry_idx"].get<int64_t>()) << at;
      EXPECT_EQ(got.exit_idx, w["exit_idx"].get<int64_t>()) << at;
      EXPECT_EQ(got.side, w["side"].get<int>()) << at;
      EXPECT_EQ(got.exit_reason, w["exit_reason"].get<std::string>()) << at;
      EXPECT_EQ(got.bars, w["bars"].get<int64_t>()) << at;
      near(got.entry_price, w["entry_price"].get<double>(), at + " entry_price");
      near(got.exit_price, w["exit_price"].get<double>(), at + " exit_price");
      near(got.sl_price, w["sl_price"].get<double>(), at + " sl_price");
      near(got.tp_price, w["tp_price"].get<double>(), at + " tp_price");
      near(got.risk_price, w["risk_price"].get<double>(), at + " risk_price");
      near(got.r, w["r"].get<double>(), at + " r");
      near(got.pnl_money, w["pnl_money"].get<double>(), at + " pnl_money");
      near(got.lot, w["lot"].get<double>(), at + " lot");
      near(got.mae_r, w["mae_r"].get<double>(), at + " mae_r");
      near(got.mfe_r, w["mfe_r"].get<double>(), at + " mfe_r");
    }
    ++k;
  }
}

}  // namespace

// Ladder runs over random bars against a reference written straight from the ladder rules
// (fixture made by tests/fixtures/ladder/gen_ladder_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "backtest_testing.hpp"
#include "quarnet/factory/backtest/ladder.hpp"
#include "support/testing.hpp"

namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;
using quarnet::py::Json;

using quarnet::bttest::floats;
using quarnet::bttest::ladder_inputs;

namespace {

// One byte per bar, because the signals are handed to the run as spans of uint8_t, which a
// std::vector<bool> could not back.
std::vector<uint8_t> flags(const Json& j) {
  std::vector<uint8_t> out;
  for (const auto& v : j) out.push_back(static_cast<uint8_t>(v.get<int>()));
  return out;
}

// The entry rule is a constant that is true everywhere (1.0 > 0.0): the run takes its signals
// ready-made from the ladder inputs, so the genome only has to carry the direction, stop, time
// limit and ladder settings.
gn::GenomePtr genome_of(const Json& g) {
  auto base = gn::make_genome(gn::make_compare(gn::make_num(1.0), "GT", gn::make_num(0.0)),
                              g["direction"].get<std::string>(), g["sl_atr"].get<double>(), 2.0,
                              g["max_bars"].get<int64_t>());
  return gn::with(*base, [&](gn::Genome& c) {
    c.use_time_exit = g["use_time_exit"].get<bool>();
    c.be_buf = g["be_buf"].get<double>();
    c.trail_atr = g["trail_atr"].get<double>();
    c.entry_expiry = g["entry_expiry"].get<int64_t>();
    c.escada_degraus = g["escada_degraus"].get<int64_t>();
    c.escada_espaco = g["escada_espaco"].get<double>();
    c.escada_dois_lados = g["escada_dois_lados"].get<bool>();
    c.escada_saida = g["escada_saida"].get<std::string>();
    c.escada_alvo = g["escada_alvo"].get<double>();
    c.escada_trail = g["escada_trail"].get<double>();
    c.escada_janela = g["escada_janela"].get<int64_t>();
    c.escada_ancora_stop = g["escada_ancora_stop"].get<std::string>();
    c.escada_ancora = g["escada_ancora"].get<std::string>();
    c.escada_rearma = g["escada_rearma"].get<int64_t>();
    // Mode "nivel" refuses a genome without an entry_anchor node, so a constant stands in to pass
    // that check; the levels themselves come from the nl and ns series. This has to follow the
    // assignment of escada_ancora above.
    if (c.escada_ancora.text() == "nivel") c.entry_anchor = gn::make_num(0.0);
  });
}

// Fields not set here, such as sizing and sl_mode, keep their ExecFields defaults, so changing one
// of those defaults can move the results away from the fixture.
bt::ExecConfig cfg_of(const Json& j) {
  bt::ExecFields f;
  f.tick_size = j["tick_size"].get<double>();
  f.point_value = j["point_value"].get<double>();
  f.lot_size = j["lot_size"].get<double>();
  f.spread_points = j["spread_points"].get<double>();
  f.slippage_points = j["slippage_points"].get<double>();
  f.min_stop_points = j["min_stop_points"].get<double>();
  f.max_risk_money = j["max_risk_money"].get<double>();
  f.commission_per_lot = j["commission_per_lot"].get<double>();
  f.use_break_even = j["use_break_even"].get<bool>();
  f.be_activation_atr = j["be_activation_atr"].get<double>();
  f.be_buffer_atr = j["be_buffer_atr"].get<double>();
  f.use_trailing = j["use_trailing"].get<bool>();
  f.trail_activation_atr = j["trail_activation_atr"].get<double>();
  f.trail_atr = j["trail_atr"].get<double>();
  return bt::ExecConfig(f);
}

TEST(LadderReference, RandomBarsMatchTheReferenceRuns) {
  const Json ref =
      quarnet::py::loads(quarnet::testing::read_text(quarnet::testing::fixture("ladder/ladder_reference.json")));
  // A fixture with an empty run list would otherwise pass without comparing anything. Adding or
  // removing runs means changing this count too.
  ASSERT_EQ(ref["runs"].size(), 18u);
  for (const auto& rr : ref["runs"]) {
    // A run stores the index of its series, not the bars, so several runs can share one series.
    const Json& s = ref["series"][rr["series"].get<std::size_t>()];
    SCOPED_TRACE(rr["name"].get<std::string>() + " on series " + std::to_string(rr["series"].get<int>()));
    const auto g = genome_of(rr["genome"]);
    const auto cfg = cfg_of(rr["cfg"]);
    // These have to be named locals that live through the run: the ladder inputs hold spans over
    // them, not copies.
    const auto o = floats(s["o"]), h = floats(s["h"]), l = floats(s["l"]), c = floats(s["c"]), atr = floats(s["atr"]);
    const auto nl = floats(s["nl"]), ns = floats(s["ns"]);
    auto ls = flags(s["ls"]), ss = flags(s["ss"]);
    const std::string dir = g->direction.text();
    // A one-sided genome gets the opposite side's signals zeroed; "both" matches neither test and
    // keeps the two arrays.
    if (dir == "short") std::fill(ls.begin(), ls.end(), 0);
    if (dir == "long") std::fill(ss.begin(), ss.end(), 0);
    bt::LadderInputs in = ladder_inputs(o, h, l, c, atr, ls, ss);
    if (g->escada_ancora.text() == "nivel") {
      // Only a side that may trade gets its level series, so "both" sets the two. In the other
      // anchor mode they stay unset.
      if (dir != "short") in.niv_long = std::span<const double>(nl);
      if (dir != "long") in.niv_short = std::span<const double>(ns);
    }
    const auto run = bt::run_escada_preparado(*g, cfg, in);
    const Json& want = rr["result"];
    for (const char* k : {"n_signals", "n_pendente_ilegal", "n_pendente_armada", "n_degraus_max",
                          "n_escada_encolhida", "n_escada_armacoes", "n_risk_skipped"}) {
      // Wrapping the name in std::string compares text, not pointers. The last branch takes
      // whatever is left, so a counter added to the list above needs its own branch or it is
      // compared with n_risk_skipped.
      const int64_t got = k == std::string("n_signals")            ? run.n_signals
                          : k == std::string("n_pendente_ilegal")  ? run.n_pendente_ilegal
                          : k == std::string("n_pendente_armada")  ? run.n_pendente_armada
                          : k == std::string("n_degraus_max")      ? run.n_degraus_max
                          : k == std::string("n_escada_encolhida") ? run.n_escada_encolhida
                          : k == std::string("n_escada_armacoes")  ? run.n_escada_armacoes
                                                                   : run.n_risk_skipped;
      EXPECT_EQ(got, want[k].get<int64_t>()) << k;
    }
    EXPECT_DOUBLE_EQ(run.escada_risco_degrau_soma, want["escada_risco_degrau_soma"].get<double>());
    EXPECT_DOUBLE_EQ(run.escada_risco_pedido_soma, want["escada_risco_pedido_soma"].get<double>());
    // Fatal on purpose: the loop below indexes both lists with the same k.
    ASSERT_EQ(run.trades.size(), want["trades"].size());
    for (std::size_t k = 0; k < run.trades.size(); ++k) {
      const auto& t = run.trades[k];
      const Json& w = want["trades"][k];
      SCOPED_TRACE("trade " + std::to_string(k));
      // Each reference trade is an array read by position, 0 to 12, so its order must stay in step
      // with the fixture generator.
      EXPECT_EQ(t.entry_idx, w[0].get<int64_t>());
      EXPECT_EQ(t.exit_idx, w[1].get<int64_t>());
      EXPECT_EQ(t.side, w[2].get<int>());
      EXPECT_DOUBLE_EQ(t.entry_price, w[3].get<double>());
      EXPECT_DOUBLE_EQ(t.exit_price, w[4].get<double>());
      EXPECT_DOUBLE_EQ(t.sl_price, w[5].get<double>());
      EXPECT_DOUBLE_EQ(t.risk_price, w[6].get<double>());
      EXPECT_EQ(t.exit_reason, w[7].get<std::string>());
      // Prices above must agree within 4 ULPs, while these derived amounts get an absolute
      // tolerance of 1e-9.
      EXPECT_NEAR(t.r, w[8].get<double>(), 1e-9);
      EXPECT_NEAR(t.pnl_money, w[9].get<double>(), 1e-9);
      EXPECT_NEAR(t.mae_r, w[10].get<double>(), 1e-9);
      EXPECT_NEAR(t.mfe_r, w[11].get<double>(), 1e-9);
      EXPECT_EQ(t.cesta_id, w[12].get<int64_t>());
    }
    // Equal sizes plus a lookup of each expected key also rule out extra baskets in the run.
    ASSERT_EQ(run.cestas.size(), want["cestas"].size());
    for (auto it = want["cestas"].begin(); it != want["cestas"].end(); ++it) {
      const Json& got = run.cestas[it.key()];
      EXPECT_EQ(got["modo"], it.value()["modo"]);
      for (const char* k : {"pico", "gatilho"}) {
        // Null is a result in its own right: a "rastro" basket whose exit never armed has a peak
        // but a null "gatilho". It is tested first because reading null as a double throws.
        if (it.value()[k].is_null()) {
          EXPECT_TRUE(got[k].is_null()) << it.key() << " " << k;
        } else {
          EXPECT_NEAR(got[k].get<double>(), it.value()[k].get<double>(), 1e-9) << it.key() << " " << k;
        }
      }
    }
  }
}

}  // namespace

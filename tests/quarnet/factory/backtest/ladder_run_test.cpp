// The ladder run over hand-built bars: settings checks, arming, level orders, basket exits,
// break-even, trailing, added steps, re-arms, reversals and the risk cap.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "backtest_testing.hpp"
#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/errors.hpp"

namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;
using quarnet::py::Json;

using quarnet::bttest::Bar;
using quarnet::bttest::ladder_inputs;
using quarnet::bttest::split_bars;

namespace {

// Bars with one ATR value for every bar and signals by bar index.
struct Tape {
  std::vector<double> o, h, l, c, atr, niv;
  std::vector<uint8_t> ls, ss;
  bool with_levels = false;

  explicit Tape(const std::vector<Bar>& bars, double atr_value = 1.0) {
    split_bars(bars, o, h, l, c);
    atr.assign(bars.size(), atr_value);
    ls.assign(bars.size(), 0);
    ss.assign(bars.size(), 0);
  }
  Tape& long_at(std::initializer_list<int> bars) {
    for (int i : bars) ls[i] = 1;
    return *this;
  }
  Tape& short_at(std::initializer_list<int> bars) {
    for (int i : bars) ss[i] = 1;
    return *this;
  }
  Tape& levels(double v) {
    niv.assign(o.size(), v);
    with_levels = true;
    return *this;
  }
  bt::LadderInputs inputs() const {
    bt::LadderInputs in = ladder_inputs(o, h, l, c, atr, ls, ss);
    if (with_levels) in.niv_long = std::span<const double>(niv);
    return in;
  }
};

// A long ladder genome: stop 2 ATR, long time limit.
template <class F>
gn::GenomePtr ladder(F&& change) {
  auto base = gn::make_genome(gn::make_compare(gn::make_indicator("PRICE"), "GT", gn::make_num(100.0)), "long", 2.0,
                              2.0, 50);
  return gn::with(*base, [&](gn::Genome& g) {
    g.escada_degraus = 3;
    change(g);
  });
}
gn::GenomePtr ladder() {
  return ladder([](gn::Genome&) {});
}

// No spread, no slippage: fills at the level or the open.
const bt::ExecConfig kFree({.spread_points = 0.0, .slippage_points = 0.0});

bt::BacktestRun run(const gn::Genome& g, const Tape& t, const bt::ExecConfig& cfg = kFree) {
  return bt::run_escada_preparado(g, cfg, t.inputs());
}

TEST(LadderRun, SettingsChecksInOrderWithTheirMessages) {
  struct Case {
    std::function<void(gn::Genome&)> change;
    std::string message;
  };
  const std::vector<Case> cases{
      {[](gn::Genome& g) {
         g.escada_saida = "x";
         g.escada_degraus = 0;
       },
       "escada_saida 'x' is unknown; use 'saldo', 'rastro' or 'estrutura'"},
      {[](gn::Genome& g) { g.escada_degraus = 0; }, "escada_degraus must be >= 1 in ladder mode (got: 0)"},
      {[](gn::Genome& g) { g.escada_espaco = 0.0; },
       "escada_espaco must be > 0 (the spacing between ladder steps); got: 0.0"},
      {[](gn::Genome& g) { g.escada_alvo = 0.0; },
       "escada_alvo must be > 0 (the basket target sits in favor of the basket); got: 0.0"},
      {[](gn::Genome& g) {
         g.escada_saida = "rastro";
         g.escada_trail = 1.0;
       },
       "escada_trail must be between 0 and 1 exclusive (the fraction of the peak balance the basket may give "
       "back); got: 1.0"},
      {[](gn::Genome& g) {
         g.escada_saida = "rastro";
         g.escada_trail = 0;
       },
       "escada_trail must be between 0 and 1 exclusive (the fraction of the peak balance the basket may give "
       "back); got: 0"},
      {[](gn::Genome& g) {
         g.escada_saida = "rastro";
         g.escada_trail = std::nan("");
       },
       "escada_trail must be between 0 and 1 exclusive (the fraction of the peak balance the basket may give "
       "back); got: nan"},
      {[](gn::Genome& g) { g.escada_ancora_stop = "meio"; },
       "escada_ancora_stop 'meio' is unknown; use 'primeiro' (fixed at the first step) or 'ultimo' (the stop "
       "follows the most recent step, Turtle style)"},
      {[](gn::Genome& g) { g.escada_ancora = "fecho"; },
       "escada_ancora 'fecho' is unknown; use 'abertura' (the first step opens on the next bar's open, the "
       "default) or 'nivel' (stop orders anchored on the price level the rule itself cites)"},
      {[](gn::Genome& g) { g.escada_ancora = "nivel"; },
       "escada_ancora='nivel' needs an entry_anchor node (the price level the rule itself cites); this genome has "
       "none"},
      {[](gn::Genome& g) {
         g.escada_ancora = "nivel";
         g.entry_anchor = gn::make_num(100.0);
       },
       "escada_ancora='nivel' needs entry_expiry >= 1 (bars the stop order may wait before it is cancelled); got: "
       "0"},
      {[](gn::Genome& g) { g.escada_rearma = -1; },
       "escada_rearma must be >= 0 (how many times the ladder may rearm; 0 = never); got: -1"},
      {[](gn::Genome& g) {
         g.escada_saida = "estrutura";
         g.escada_janela = 0;
       },
       "escada_janela must be >= 1 (how many CLOSED bars define the structure); got: 0"},
  };
  const Tape empty({});
  for (const auto& c : cases) {
    auto g = ladder(c.change);
    try {
      run(*g, empty);
      ADD_FAILURE() << "no error for: " << c.message;
    } catch (const quarnet::py::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // Values that pass: a NaN spacing, a zero target outside mode "saldo".
  EXPECT_NO_THROW(run(*ladder([](gn::Genome& g) { g.escada_espaco = std::nan(""); }), empty));
  EXPECT_NO_THROW(run(*ladder([](gn::Genome& g) {
                        g.escada_saida = "rastro";
                        g.escada_alvo = 0.0;
                      }),
                      empty));
}

// Bars 0..5 of a rise: a long armed at 100.0 on bar 1 takes steps at 100.5 and 101.0 on bar 2 and
// reaches its balance target on bar 4.
Tape rise() {
  return Tape({{100.0, 100.5, 99.5, 100.0},
               {100.0, 100.4, 99.8, 100.2},
               {100.2, 101.1, 100.1, 101.0},
               {101.0, 101.6, 100.9, 101.5},
               {101.5, 102.2, 101.4, 102.0},
               {102.0, 102.5, 101.5, 102.0}});
}

TEST(LadderRun, BasketTakesStepsAndReachesItsTarget) {
  auto g = ladder([](gn::Genome& g) { g.escada_alvo = 3.0; });
  Tape t = rise();
  t.long_at({0});
  const auto r = run(*g, t);
  EXPECT_EQ(r.n_bars, 6);
  EXPECT_EQ(r.n_signals, 1);
  EXPECT_EQ(r.escada_degraus_pedidos, 3);
  EXPECT_EQ(r.n_escada_armacoes, 1);
  EXPECT_EQ(r.n_degraus_max, 3);
  ASSERT_EQ(r.trades.size(), 3u);
  const std::vector<double> entries{100.0, 100.5, 101.0}, risks{2.0, 2.5, 3.0};
  const std::vector<int64_t> entry_bars{1, 2, 2};
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& tr = r.trades[k];
    EXPECT_EQ(tr.entry_idx, entry_bars[k]);
    EXPECT_EQ(tr.entry_price, entries[k]);
    EXPECT_EQ(tr.risk_price, risks[k]);
    EXPECT_EQ(tr.exit_idx, 4);
    EXPECT_EQ(tr.exit_price, 102.0);  // mean entry 100.5 + 3 spacings of 0.5
    EXPECT_EQ(tr.exit_reason, "saldo");
    EXPECT_EQ(tr.sl_price, 98.0);
    EXPECT_EQ(tr.cesta_id, 1);
    EXPECT_NEAR(tr.pnl_money, (102.0 - entries[k]) * 100.0 * 0.01, 1e-12);
    EXPECT_NEAR(tr.r, (102.0 - entries[k]) / risks[k], 1e-12);
  }
  EXPECT_NEAR(r.trades[0].mae_r, 0.1, 1e-12);  // low 99.8 on the arming bar
  EXPECT_NEAR(r.trades[0].mfe_r, 1.1, 1e-12);  // high 102.2 on the exit bar
  EXPECT_EQ(r.cestas, (Json{{"1", {{"modo", "saldo"}, {"pico", nullptr}, {"gatilho", nullptr}}}}));
  EXPECT_EQ(r.conta["carimbos"].size(), 3u);
  EXPECT_EQ(r.conta["max_simultaneas"], 3);
  EXPECT_NEAR(r.escada_risco_degrau_soma, 2.0, 1e-12);
  EXPECT_NEAR(r.escada_risco_pedido_soma, (3 * 2.0 + 0.5 * 3) * 100.0 * 0.01, 1e-12);
}

TEST(LadderRun, ExitOrderAndTiming) {
  // max_bars 0: closes at the close of its arming bar; a basket armed on the last bar: "eod".
  {
    auto g = ladder([](gn::Genome& g) { g.max_bars = 0; });
    Tape t({{100, 100.5, 99.5, 100}, {100, 100.2, 99.8, 100.1}, {100, 100.2, 99.8, 100}});
    t.long_at({0, 1});
    const auto r = run(*g, t);
    ASSERT_EQ(r.trades.size(), 2u);
    EXPECT_EQ(r.trades[0].exit_reason, "time");
    EXPECT_EQ(r.trades[0].exit_idx, 1);
    EXPECT_EQ(r.trades[0].exit_price, 100.1);
    EXPECT_EQ(r.trades[1].cesta_id, 2);
    auto h = ladder([](gn::Genome& g) { g.use_time_exit = false; });
    const auto e = run(*h, Tape({{100, 100.5, 99.5, 100}, {100, 100.2, 99.8, 100.1}}).long_at({0}));
    ASSERT_EQ(e.trades.size(), 1u);
    EXPECT_EQ(e.trades[0].exit_reason, "eod");
    EXPECT_EQ(e.trades[0].exit_idx, 1);
  }
  // A signal on the last bar never arms; none on bar 0 means nothing before bar 2.
  {
    const auto r = run(*ladder(), Tape({{100, 100.5, 99.5, 100}, {100, 100.2, 99.8, 100}}).long_at({1}));
    EXPECT_TRUE(r.trades.empty());
    EXPECT_EQ(r.n_signals, 1);
  }
}

TEST(LadderRun, StopOutReversesOnlyOnTheOppositeSignal) {
  auto g = ladder([](gn::Genome& g) {
    g.direction = "both";
    g.escada_dois_lados = true;
  });
  const std::vector<Bar> bars{{100, 100.5, 99.5, 100}, {100, 100.2, 99.8, 100}, {99, 99.5, 97.5, 98},
                              {98, 98.5, 97.5, 98},    {98, 98.2, 97.8, 98},    {98, 98.2, 97.8, 98}};
  Tape t(bars);
  t.long_at({0, 2}).short_at({2});
  const auto r = run(*g, t);
  ASSERT_EQ(r.trades.size(), 2u);
  EXPECT_EQ(r.trades[0].exit_reason, "sl");
  EXPECT_EQ(r.trades[0].exit_idx, 2);
  EXPECT_EQ(r.trades[1].side, -1);  // the reversal wins over the long signal of bar 2
  EXPECT_EQ(r.trades[1].entry_idx, 3);
  EXPECT_EQ(r.trades[1].entry_price, 98.0);

  Tape u(bars);
  u.long_at({0}).short_at({1});  // the short signal is not on the closing bar
  const auto v = run(*g, u);
  ASSERT_EQ(v.trades.size(), 1u);

  // With a NaN ATR on the closing bar the reversal is lost.
  Tape w(bars);
  w.long_at({0}).short_at({2});
  w.atr[2] = std::nan("");
  EXPECT_EQ(run(*g, w).trades.size(), 1u);
}

TEST(LadderRun, ReArmsWhenTheFullLadderReachesTheNextLevel) {
  auto g = ladder([](gn::Genome& g) {
    g.escada_degraus = 1;
    g.escada_rearma = 1;
    g.escada_alvo = 10.0;
  });
  Tape t({{100, 100.5, 99.5, 100},
          {100, 100.6, 99.8, 100},  // arming bar: reaches 100.5 but never re-arms here
          {100.2, 100.6, 100.0, 100.4},
          {100.6, 100.9, 100.5, 100.8},
          {100.8, 101.4, 100.7, 101.2},
          {101.2, 101.4, 101.0, 101.2}});
  t.long_at({0});
  const auto r = run(*g, t);
  ASSERT_EQ(r.trades.size(), 2u);
  EXPECT_EQ(r.trades[0].exit_reason, "rearme");
  EXPECT_EQ(r.trades[0].exit_idx, 2);
  EXPECT_EQ(r.trades[0].exit_price, 100.5);
  EXPECT_EQ(r.trades[1].entry_idx, 3);
  EXPECT_EQ(r.trades[1].entry_price, 100.6);
  EXPECT_EQ(r.trades[1].cesta_id, 2);
  EXPECT_EQ(r.trades[1].exit_reason, "eod");  // no re-arm left for the second basket
}

TEST(LadderRun, LevelOrdersWaitFillAndExpire) {
  auto g = ladder([](gn::Genome& g) {
    g.escada_degraus = 5;
    g.escada_ancora = "nivel";
    g.entry_anchor = gn::make_num(100.0);
    g.entry_expiry = 3;
  });
  const bt::ExecConfig cfg({.spread_points = 25.0, .slippage_points = 0.0});  // 0.25 of cost per step
  // Placed on bar 1 (open 99 below the level), untouched; bar 2 opens at 101.25, past two grid levels.
  Tape t({{99, 99.5, 98.5, 99},
          {99, 99.5, 98.8, 99},
          {101.25, 101.4, 101.1, 101.3},
          {101.3, 101.4, 101.1, 101.3}});
  t.long_at({0}).levels(100.0);
  auto r = run(*g, t, cfg);
  EXPECT_EQ(r.n_pendente_armada, 1);
  ASSERT_EQ(r.trades.size(), 3u);
  for (const auto& tr : r.trades) {
    EXPECT_EQ(tr.entry_idx, 2);
    EXPECT_EQ(tr.entry_price, 101.5);
    EXPECT_EQ(tr.risk_price, 2.0);
    EXPECT_EQ(tr.sl_price, 99.5);
  }
  EXPECT_EQ(r.n_degraus_max, 3);
  // Room for two steps only.
  auto g2 = gn::with(*g, [](gn::Genome& c) { c.escada_degraus = 2; });
  EXPECT_EQ(run(*g2, t, cfg).trades.size(), 2u);
  // Opening inside the first spacing: one step at 100.25 + 0.25.
  Tape u = t;
  u.o[2] = 100.25;
  u.l[2] = 100.2;
  r = run(*g, u, cfg);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].entry_price, 100.5);
  // Touched inside the placement bar: the level plus costs.
  Tape v({{99, 99.5, 98.5, 99}, {99.5, 100.2, 99.4, 100}, {100, 100.2, 99.8, 100}});
  v.long_at({0}).levels(100.0);
  r = run(*g, v, cfg);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].entry_idx, 1);
  EXPECT_EQ(r.trades[0].entry_price, 100.25);
  // A level at or below the open is illegal and counted.
  Tape w({{99, 99.5, 98.5, 99}, {100, 100.2, 99.4, 100}, {100, 100.2, 99.8, 100}});
  w.long_at({0}).levels(100.0);
  r = run(*g, w, cfg);
  EXPECT_EQ(r.n_pendente_ilegal, 1);
  EXPECT_EQ(r.n_pendente_armada, 0);
  EXPECT_TRUE(r.trades.empty());
  // Expiry 1: cancelled on the next bar, which arms again from its own previous-bar signal;
  // signals while an order waits are ignored.
  auto g1 = gn::with(*g, [](gn::Genome& c) { c.entry_expiry = 1; });
  Tape x({{99, 99.5, 98.5, 99}, {99, 99.5, 98.8, 99}, {99, 99.5, 98.8, 99}, {99, 99.5, 98.8, 99}});
  x.long_at({0, 1}).levels(100.0);
  EXPECT_EQ(run(*g1, x, cfg).n_pendente_armada, 2);
  auto g3 = gn::with(*g, [](gn::Genome& c) { c.entry_expiry = 3; });
  EXPECT_EQ(run(*g3, x, cfg).n_pendente_armada, 1);
}

TEST(LadderRun, RiskCapShrinksOrRefusesTheLadder) {
  Tape t = rise();
  t.long_at({0});
  // One step risks 2.0 x 100 x 0.01 = 2.0; five steps with "primeiro" 2 x 5 + 0.5 x 10 = 15 -> 15.0.
  auto g = ladder([](gn::Genome& g) {
    g.escada_degraus = 5;
    g.escada_alvo = 3.0;
  });
  auto shrunk = run(*g, t, kFree.with([](bt::ExecFields& f) { f.max_risk_money = 7.5; }));
  EXPECT_EQ(shrunk.n_escada_encolhida, 1);
  EXPECT_EQ(shrunk.n_degraus_max, 3);
  EXPECT_EQ(shrunk.trades.size(), 3u);
  EXPECT_NEAR(shrunk.escada_risco_pedido_soma, 15.0, 1e-12);
  auto refused = run(*g, t, kFree.with([](bt::ExecFields& f) { f.max_risk_money = 1.0; }));
  EXPECT_EQ(refused.n_escada_armacoes, 1);
  EXPECT_EQ(refused.n_risk_skipped, 1);
  EXPECT_TRUE(refused.trades.empty());
  EXPECT_NEAR(refused.escada_risco_degrau_soma, 2.0, 1e-12);
  // Risk sizing: 1 % of 1000.0 over a stop of 2.0 x 100.0 gives a lot of 0.05 for every step;
  // stop mode "pct" measures 2 % of the price before costs (100.0), not of the fill (100.1).
  auto sized = run(*g, t, bt::ExecConfig({.spread_points = 10.0, .slippage_points = 0.0, .sizing = "risk",
                                          .sl_mode = "pct"}));
  ASSERT_FALSE(sized.trades.empty());
  for (const auto& tr : sized.trades) EXPECT_EQ(tr.lot, 0.05);
  EXPECT_NEAR(sized.trades[0].risk_price, 2.0, 1e-12);
  EXPECT_NEAR(sized.trades[0].sl_price, 98.1, 1e-12);
  EXPECT_NEAR(sized.escada_risco_degrau_soma, 10.0, 1e-12);
  // A refused arming uses up no basket number: the next basket built is basket 1.
  Tape later = rise();
  later.long_at({0, 2});
  later.atr[0] = 5.0;  // one step would risk 10.0
  auto first = run(*g, later, kFree.with([](bt::ExecFields& f) { f.max_risk_money = 5.0; }));
  EXPECT_EQ(first.n_risk_skipped, 1);
  ASSERT_FALSE(first.trades.empty());
  EXPECT_EQ(first.trades[0].entry_idx, 3);
  for (const auto& tr : first.trades) EXPECT_EQ(tr.cesta_id, 1);
  EXPECT_EQ(first.cestas.size(), 1u);
  EXPECT_TRUE(first.cestas.contains("1"));
  // A minimum stop raises the distance: 50 points of 0.01 over an ATR stop of 0.3.
  auto tight = ladder([](gn::Genome& g) { g.sl_atr = 0.3; });
  auto r = run(*tight, t, kFree.with([](bt::ExecFields& f) { f.min_stop_points = 50.0; }));
  ASSERT_FALSE(r.trades.empty());
  EXPECT_EQ(r.trades[0].risk_price, 0.5);
  // A NaN ATR refuses without counting.
  Tape n = t;
  n.atr[0] = std::nan("");
  EXPECT_EQ(run(*g, n).n_escada_armacoes, 0);
}

TEST(LadderRun, AnchorLastLiftsTheStopWithEachStep) {
  // Anchor "ultimo": a step at 100.5 lifts the stop to 98.5, a step at 101.0 to 99.0.
  auto ul = ladder([](gn::Genome& g) {
    g.escada_ancora_stop = "ultimo";
    g.escada_alvo = 10.0;
  });
  Tape u = rise();
  u.long_at({0});
  const auto r = run(*ul, u);
  ASSERT_EQ(r.trades.size(), 3u);
  EXPECT_EQ(r.trades[2].sl_price, 99.0);
  EXPECT_EQ(r.trades[1].risk_price, 2.0);
  EXPECT_EQ(r.trades[2].risk_price, 2.0);
}

TEST(LadderRun, FromACacheAndFromAGenome) {
  auto make = [](int n) {
    auto s = std::make_shared<quarnet::factory::data::Ohlcv>();
    for (int i = 0; i < n; ++i) {
      // Close above 100.5 on bars 3..7 and 10.
      const bool up = (i >= 3 && i <= 7) || i == 10;
      const double c = up ? 101.0 : 100.0;
      s->open.push_back(100.0);
      s->high.push_back(c + 0.5);
      s->low.push_back(99.5);
      s->close.push_back(c);
      s->volume.push_back(1.0);
    }
    return std::shared_ptr<const quarnet::factory::data::Ohlcv>(s);
  };
  auto g = ladder([](gn::Genome& g) {
    g.entry = gn::make_compare(gn::make_indicator("PRICE"), "GT", gn::make_num(100.5));
  });
  for (int n : {0, 1}) {
    quarnet::factory::indicators::IndicatorCache cache(make(n));
    const auto r = bt::run_escada_do_genoma(*g, cache);
    EXPECT_EQ(r.n_bars, n);
    EXPECT_TRUE(r.trades.empty());
    EXPECT_EQ(r.conta["carimbos"], Json::array());
  }
  quarnet::factory::indicators::IndicatorCache cache(make(40));
  auto r = bt::run_escada_do_genoma(*g, cache);
  EXPECT_EQ(r.n_signals, 2);  // rising edges on bars 3 and 10
  auto both = gn::with(*g, [](gn::Genome& c) { c.direction = "both"; });
  EXPECT_GE(bt::run_escada_do_genoma(*both, cache).n_signals, 2);
  auto many = gn::with(*g, [](gn::Genome& c) { c.escada_degraus = 25; });
  EXPECT_EQ(bt::run_escada_do_genoma(*many, cache).escada_degraus_pedidos, 20);
  // A short-only genome takes the rule as written for its short side and never arms long.
  auto short_only = gn::with(*g, [](gn::Genome& c) { c.direction = "short"; });
  const bt::ExecConfig quick({.atr_period = 2});  // an ATR that is ready by bar 3
  const auto s = bt::run_escada_do_genoma(*short_only, cache, quick);
  EXPECT_EQ(s.n_signals, 2);
  ASSERT_FALSE(s.trades.empty());
  EXPECT_EQ(s.trades[0].entry_idx, 4);
  for (const auto& tr : s.trades) EXPECT_EQ(tr.side, -1);
  // A rule true on every bar gives one signal, on bar 0.
  auto always = gn::with(*g, [](gn::Genome& c) {
    c.entry = gn::make_compare(gn::make_indicator("PRICE"), "GT", gn::make_num(0.0));
  });
  EXPECT_EQ(bt::run_escada_do_genoma(*always, cache, quick).n_signals, 1);
  // Settings errors reach the caller of the genome entry point.
  auto bad = gn::with(*g, [](gn::Genome& c) { c.escada_ancora = "nivel"; });
  EXPECT_THROW(bt::run_escada_do_genoma(*bad, cache), quarnet::py::ValueError);
}

TEST(LadderRun, ArmingPriorities) {
  const std::vector<Bar> bars{{100, 100.5, 99.5, 100},        {100, 100.6, 99.8, 100},
                              {100.2, 100.6, 100.0, 100.4},   {100.6, 100.9, 100.5, 100.8},
                              {100.8, 101.4, 100.7, 101.2},   {101.2, 101.4, 101.0, 101.2}};
  // Both sides on one bar: long.
  {
    auto g = ladder([](gn::Genome& c) { c.direction = "both"; });
    Tape t(bars);
    t.long_at({0}).short_at({0});
    EXPECT_EQ(run(*g, t).trades[0].side, 1);
  }
  // No signal arrays: nothing counted, nothing armed.
  {
    Tape t(bars);
    auto in = t.inputs();
    in.sinal_long.reset();
    in.sinal_short.reset();
    const auto r = bt::run_escada_preparado(*ladder(), kFree, in);
    EXPECT_EQ(r.n_signals, 0);
    EXPECT_TRUE(r.trades.empty());
    // A series shorter than the bars is refused before the loop reads past its end.
    const std::vector<uint8_t> short_sig(3, 0);
    in.sinal_long = std::span<const uint8_t>(short_sig);
    EXPECT_THROW(bt::run_escada_preparado(*ladder(), kFree, in), std::out_of_range);
    in.sinal_long.reset();
    in.atr = in.atr.first(2);
    EXPECT_THROW(bt::run_escada_preparado(*ladder(), kFree, in), std::out_of_range);
  }
  // A re-arm refused by the risk cap ends the chain; the signal of the same bar does not arm.
  {
    auto g = ladder([](gn::Genome& c) {
      c.escada_degraus = 1;
      c.escada_rearma = 1;
      c.escada_alvo = 10.0;
    });
    Tape t(bars);
    t.long_at({0, 2});
    t.atr[2] = 5.0;  // the re-armed basket would risk 10.0
    const auto r = run(*g, t, kFree.with([](bt::ExecFields& f) { f.max_risk_money = 5.0; }));
    ASSERT_EQ(r.trades.size(), 1u);
    EXPECT_EQ(r.trades[0].exit_reason, "rearme");
    EXPECT_EQ(r.n_risk_skipped, 1);
    EXPECT_EQ(r.n_escada_armacoes, 2);
  }
  // In mode "nivel" a re-arm opens at the bar's open and places no level order.
  {
    auto g = ladder([](gn::Genome& c) {
      c.escada_degraus = 1;
      c.escada_rearma = 1;
      c.escada_alvo = 10.0;
      c.escada_ancora = "nivel";
      c.entry_anchor = gn::make_num(100.0);
      c.entry_expiry = 2;
    });
    Tape t({{99, 99.5, 98.5, 99}, {99.5, 100.6, 99.4, 100.4}, {100.4, 100.6, 100.2, 100.5},
            {100.7, 100.9, 100.5, 100.8}, {100.8, 100.9, 100.6, 100.8}});
    t.long_at({0}).levels(100.0);
    const auto r = run(*g, t);
    ASSERT_EQ(r.trades.size(), 2u);
    EXPECT_EQ(r.trades[0].entry_price, 100.0);  // touched inside bar 1
    EXPECT_EQ(r.trades[0].exit_reason, "rearme");
    EXPECT_EQ(r.trades[1].entry_idx, 3);
    EXPECT_EQ(r.trades[1].entry_price, 100.7);
    EXPECT_EQ(r.n_pendente_armada, 1);
  }
}

TEST(LadderRun, BreakEvenAndTrailingSwitches) {
  // Armed long at 100.0 on bar 1 (stop 98.0); bar 2 moves 1.6 ATR up and closes at 101.0.
  Tape t({{100, 100.5, 99.5, 100},
          {100, 100.4, 99.8, 100.2},
          {100.2, 101.6, 100.1, 101.0},
          {101.0, 101.1, 99.9, 100.0},
          {100, 100.5, 99.5, 100}});
  t.long_at({0});
  struct Case {
    double be_buf;
    bool use_be;
    double be_buffer_atr;
    double trail_atr;
    bool use_trailing;
    int64_t exit_idx;
    const char* reason;
    double sl;
  };
  for (const auto& c : std::vector<Case>{
           // The settings' break-even with its own buffer when the genome has none.
           {-1.0, true, 0.5, 0.0, false, 3, "sl", 100.5},
           // The genome's buffer wins over the settings' one.
           {0.25, true, 0.5, 0.0, false, 3, "sl", 100.25},
           // Neither switch: the stop never moves.
           {-1.0, false, 0.5, 0.0, false, 4, "eod", 98.0},
           // The settings' trailing at its own distance of 1.5 ATR: 101.6 - 1.5.
           {-1.0, false, 0.0, 0.0, true, 3, "sl", 100.1},
           // The genome's distance of 2 ATR trails whatever use_trailing says: 101.6 - 2.0, hit on bar 4.
           {-1.0, false, 0.0, 2.0, false, 4, "sl", 99.6},
           {-1.0, false, 0.0, 2.0, true, 4, "sl", 99.6},
       }) {
    auto g = ladder([&](gn::Genome& g) {
      g.escada_degraus = 1;
      g.escada_alvo = 10.0;
      g.be_buf = c.be_buf;
      g.trail_atr = c.trail_atr;
    });
    const auto cfg = kFree.with([&](bt::ExecFields& f) {
      f.use_break_even = c.use_be;
      f.be_buffer_atr = c.be_buffer_atr;
      f.use_trailing = c.use_trailing;
    });
    const auto r = run(*g, t, cfg);
    ASSERT_EQ(r.trades.size(), 1u);
    SCOPED_TRACE(std::to_string(c.be_buf) + " " + std::to_string(c.trail_atr) + " " + std::to_string(c.use_trailing));
    EXPECT_EQ(r.trades[0].exit_idx, c.exit_idx);
    EXPECT_EQ(r.trades[0].exit_reason, c.reason);
    EXPECT_DOUBLE_EQ(r.trades[0].sl_price, c.sl);
    if (std::string(c.reason) == "sl") {
      EXPECT_DOUBLE_EQ(r.trades[0].exit_price, c.sl);
    }
  }
}

TEST(LadderRun, NoBasketHoldsMoreThanTwentySteps) {
  // 25 steps asked; bar 2 rises through 40 levels but the basket stops at 20 steps.
  auto g = ladder([](gn::Genome& g) {
    g.escada_degraus = 25;
    g.escada_alvo = 1000.0;
  });
  Tape t({{100, 100.5, 99.5, 100}, {100, 100.4, 99.8, 100.2}, {100.2, 120.0, 100.1, 119.0}, {119, 119.5, 118.5, 119}});
  t.long_at({0});
  const auto r = run(*g, t);
  EXPECT_EQ(r.escada_degraus_pedidos, 20);
  EXPECT_EQ(r.n_degraus_max, 20);
  ASSERT_EQ(r.trades.size(), 20u);
  EXPECT_EQ(r.trades.back().entry_price, 109.5);
}

TEST(LadderRun, AddedStepsFillAtTheirLevelsAfterTheArmingBar) {
  // The arming bar passes 100.5 and 101.0 but adds no step; bar 2 passes three levels and fills
  // three steps, each at its level plus 0.1 of costs; bar 3 fills the next level, 102.0.
  auto g = ladder([](gn::Genome& g) {
    g.escada_degraus = 5;
    g.escada_alvo = 10.0;
  });
  Tape t({{100, 100.5, 99.5, 100},
          {100, 101.2, 99.8, 101.0},
          {101.0, 101.6, 100.9, 101.5},
          {101.5, 102.0, 101.4, 101.8},
          {101.8, 101.9, 101.7, 101.8}});
  t.long_at({0});
  const auto r = run(*g, t, bt::ExecConfig({.spread_points = 10.0, .slippage_points = 0.0}));
  ASSERT_EQ(r.trades.size(), 5u);
  const std::vector<int64_t> bars{1, 2, 2, 2, 3};
  const std::vector<double> prices{100.1, 100.6, 101.1, 101.6, 102.1};
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(r.trades[k].entry_idx, bars[k]) << k;
    EXPECT_DOUBLE_EQ(r.trades[k].entry_price, prices[k]) << k;
    EXPECT_EQ(r.trades[k].exit_reason, "eod");
  }
  EXPECT_EQ(r.n_degraus_max, 5);
  // The first step's adverse excursion comes from the arming bar's low only.
  EXPECT_NEAR(r.trades[0].mae_r, (100.1 - 99.8) / 2.0, 1e-12);

  // A per-bar spread (in points): each step pays the spread of the bar it fills on.
  const std::vector<double> spread{0.0, 20.0, 40.0, 10.0, 0.0};
  auto in = t.inputs();
  in.spread = std::span<const double>(spread);
  const auto v = bt::run_escada_preparado(*g, bt::ExecConfig({.spread_points = 10.0, .slippage_points = 0.0}), in);
  ASSERT_EQ(v.trades.size(), 5u);
  const std::vector<double> real_prices{100.2, 100.9, 101.4, 101.9, 102.1};
  for (std::size_t k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(v.trades[k].entry_price, real_prices[k]) << k;
}

TEST(LadderRun, NoReArmWithNoneAllowedOrBeforeTheLadderIsFull) {
  Tape t({{100, 100.5, 99.5, 100},
          {100, 100.6, 99.8, 100},
          {100.2, 100.6, 100.0, 100.4},
          {100.6, 100.9, 100.5, 100.8},
          {100.8, 101.4, 100.7, 101.2},
          {101.2, 101.4, 101.0, 101.2}});
  t.long_at({0});
  for (auto change : {std::function<void(gn::Genome&)>([](gn::Genome& g) {
                        g.escada_degraus = 1;
                        g.escada_rearma = 0;
                      }),
                      std::function<void(gn::Genome&)>([](gn::Genome& g) {
                        g.escada_degraus = 4;
                        g.escada_rearma = 2;
                      })}) {
    auto g = ladder([&](gn::Genome& g) {
      g.escada_alvo = 10.0;
      change(g);
    });
    const auto r = run(*g, t);
    ASSERT_FALSE(r.trades.empty());
    for (const auto& tr : r.trades) {
      EXPECT_EQ(tr.exit_reason, "eod");
      EXPECT_EQ(tr.cesta_id, 1);
    }
  }
}

// One long basket armed from a signal on bar 0, run over hand-built bars with the default costs:
// how and where it ends. Fields left at their "unchecked" value (-1, NaN, null, 0 trades meaning
// "at least one") are not compared.
struct ExitCase {
  const char* what;
  std::function<void(gn::Genome&)> change;
  std::vector<Bar> bars;
  std::function<void(Tape&)> adjust;  // levels, ATR or bar edits after the bars are laid out
  std::size_t n_trades;
  const char* reason;  // of the first trade
  int64_t exit_idx;
  double exit_price, sl_price, entry_price;
  Json basket;       // the whole record of basket "1"
  Json basket_keys;  // some keys of it (null: that key is null)
};

TEST(LadderRun, OneBasketExits) {
  const auto as_is = [](gn::Genome&) {};
  const auto break_even = [](gn::Genome& g) {
    g.escada_degraus = 1;
    g.be_buf = 0.0;
    g.escada_alvo = 10.0;
  };
  const auto rastro = [](gn::Genome& g) {
    g.escada_degraus = 1;
    g.escada_saida = "rastro";
  };
  const auto estrutura = [](int window) {
    return [window](gn::Genome& g) {
      g.escada_degraus = 1;
      g.escada_saida = "estrutura";
      g.escada_janela = window;
    };
  };
  const std::vector<Bar> be_bars{{100, 100.5, 99.5, 100},
                                 {100, 100.4, 99.8, 100.2},
                                 {100.2, 101.6, 100.1, 101.0},
                                 {101.0, 101.1, 99.9, 100.0},
                                 {100, 100.5, 99.5, 100}};
  const std::vector<Bar> structure_bars{{100, 100.5, 99.5, 100},        {100, 101.0, 99.8, 100.8},
                                        {100.8, 101.5, 100.7, 101.4},   {101.4, 101.8, 101.2, 101.6},
                                        {101.6, 101.7, 100.5, 100.6},   {100.6, 100.8, 100.4, 100.6}};
  const std::vector<Bar> unarmed_trail{{100, 100.5, 99.5, 100},
                                       {100, 100.4, 99.8, 100.2},
                                       {100.2, 101.5, 100.1, 101.2},
                                       {101.2, 101.3, 100.2, 100.3},
                                       {100.3, 100.4, 100.2, 100.3}};
  const double no = std::nan("");
  const std::vector<ExitCase> cases{
      {"a bar reaching both the stop and the target closes by the stop, at its open when it gapped",
       [](gn::Genome& g) { g.escada_alvo = 1.0; },
       {{100, 100.5, 99.5, 100}, {100, 100.2, 99.8, 100}, {97.5, 101.0, 97.0, 100}, {100, 100.5, 99.5, 100}},
       nullptr, 1, "sl", -1, 97.5, no, no, nullptr, nullptr},
      {"stop touched exactly",
       as_is,
       {{100, 100.5, 99.5, 100}, {100, 100.2, 99.8, 100}, {99, 99.5, 98.0, 99}, {100, 100.5, 99.5, 100}},
       nullptr, 0, nullptr, -1, 98.0, no, no, nullptr, nullptr},
      {"target 100.5 at the open when the bar opened beyond it (101.0 is better)",
       as_is,
       {{100, 100.5, 99.5, 100}, {100, 100.2, 99.8, 100}, {101, 101.5, 100.8, 101}, {100, 100.5, 99.5, 100}},
       nullptr, 0, "saldo", -1, 101.0, no, no, nullptr, nullptr},
      {"be_buf 0: once the move reaches 1.5 ATR and the bar closes above the mean entry, the stop goes "
       "to the mean entry; the next bar falling there closes by the stop at 100.0",
       break_even, be_bars, nullptr, 1, "sl", 3, 100.0, 100.0, no, nullptr, nullptr},
      {"the default be_buf (-1) with use_break_even off never moves the stop",
       [&](gn::Genome& g) {
         break_even(g);
         g.be_buf = -1.0;
       },
       be_bars, nullptr, 0, "eod", -1, no, no, no, nullptr, nullptr},
      {"genome trail 1.0 trails whatever use_trailing says: pico 101.6 - 1.0 = 100.6 on bar 2",
       [&](gn::Genome& g) {
         break_even(g);
         g.be_buf = -1.0;
         g.trail_atr = 1.0;
       },
       be_bars, nullptr, 0, "sl", -1, 100.6, 100.6, no, nullptr, nullptr},
      {"break-even whose level the bar's own close has crossed is not applied",
       break_even,
       {{100, 100.5, 99.5, 100},
        {100, 100.4, 99.8, 100.2},
        {100.2, 101.6, 99.9, 99.95},  // reaches 1.5 ATR but closes below the mean entry 100.0
        {100.0, 100.1, 99.9, 100.0},
        {100, 100.5, 99.5, 100}},
       nullptr, 0, "eod", -1, no, 98.0, no, nullptr, nullptr},
      {"anchor \"ultimo\": a step added on a bar can lift the stop above that bar's low without closing "
       "the basket on that bar (stop 100.2 set on bar 2, low 99.95, hit on bar 3)",
       [](gn::Genome& g) {
         g.escada_degraus = 2;
         g.sl_atr = 0.3;
         g.escada_ancora_stop = "ultimo";
         g.escada_alvo = 10.0;
       },
       {{100, 100.5, 99.5, 100}, {100, 100.2, 99.8, 100.1}, {100.1, 100.6, 99.95, 100.3},
        {100.3, 100.4, 100.1, 100.3}, {100.3, 100.4, 100.25, 100.3}},
       nullptr, 2, "sl", 3, no, 100.2, no, nullptr, nullptr},
      {"\"rastro\" arms once the peak balance reaches one stop distance per step (2.0 for one step), "
       "then gives back 40 %: peak 2.5 on bar 3 keeps 1.5, hit on bar 4 at 101.5",
       rastro,
       {{100, 100.5, 99.5, 100},
        {100, 101.0, 99.8, 100.8},
        {100.8, 102.0, 100.7, 101.9},
        {101.9, 102.5, 101.8, 102.4},
        {102.4, 102.5, 101.2, 101.3},
        {101.3, 101.5, 101.0, 101.3}},
       nullptr, 1, "rastro", 4, 101.5, no, no, nullptr, Json{{"pico", 102.5}, {"gatilho", 101.5}}},
      {"\"rastro\" before its exit is armed: a peak balance of 1.5 (below one stop distance of 2.0) "
       "given back does not close the basket; the record has the peak and no trigger",
       rastro, unarmed_trail, nullptr, 1, "eod", -1, no, no, no,
       Json{{"modo", "rastro"}, {"pico", 101.5}, {"gatilho", nullptr}}, nullptr},
      {"a peak of 2.0 arms the exit on bar 2; bar 3 is the first that can close by it, at the balance "
       "kept (1.2, price 101.2)",
       rastro, unarmed_trail, [](Tape& t) { t.h[2] = 102.0; }, 1, "rastro", 3, 101.2, no, no, nullptr,
       Json{{"gatilho", 101.2}}},
      {"\"estrutura\", window 2: the lowest low of the two closed bars before; bar 4 opens above 100.7 "
       "and trades through it",
       estrutura(2), structure_bars, nullptr, 1, "estrutura", 4, 100.7, no, no, nullptr, Json{{"gatilho", 100.7}}},
      {"a bar that opens at the structure level does not exit by it; the next one, opening above the "
       "new level 100.5, does",
       estrutura(2), structure_bars, [](Tape& t) { t.o[4] = 100.7; }, 0, nullptr, 5, no, no, no, nullptr,
       nullptr},
      {"\"estrutura\" with a window of 5: bar 3 looks at bars 0..2 (lowest low 99.0, not reached); bar 10 "
       "looks at bars 5..9 (lowest low 100.3) and trades through it",
       estrutura(5),
       {{100, 100.5, 99.0, 100},
        {100, 100.4, 99.8, 100.2},
        {100.2, 100.6, 100.0, 100.4},
        {100.5, 100.8, 99.5, 100.6},
        {100.6, 100.8, 99.6, 100.6},
        {100.6, 100.8, 100.3, 100.6},
        {100.6, 100.8, 100.4, 100.6},
        {100.6, 100.8, 100.5, 100.6},
        {100.7, 100.8, 100.6, 100.7},
        {100.8, 101.0, 100.7, 100.9},
        {101.0, 101.1, 100.2, 100.4},
        {100.4, 100.5, 100.3, 100.4}},
       nullptr, 1, "estrutura", 10, 100.3, no, no, nullptr, Json{{"gatilho", 100.3}, {"pico", nullptr}}},
      {"mode \"estrutura\": a basket closed by its stop still records the structure level",
       estrutura(1),
       {{100, 100.5, 99.5, 100}, {100, 100.4, 99.8, 100.2}, {99.0, 99.5, 97.0, 98.0}, {98, 98.5, 97.5, 98}},
       nullptr, 0, "sl", -1, no, no, no, nullptr, Json{{"gatilho", 99.8}}},
      {"a level of 100.0 touched inside bar 1 (open 99.5, high 101.5); trailing is not active on bar 1 "
       "(its ATR is 2.0); on bar 2 it is, and the peak is still bar 1's high, so the stop goes to "
       "101.5 - 1.0 = 100.5, not to bar 2's high minus 1.0",
       [](gn::Genome& g) {
         g.escada_degraus = 1;
         g.escada_alvo = 10.0;
         g.escada_ancora = "nivel";
         g.entry_anchor = gn::make_num(100.0);
         g.entry_expiry = 2;
         g.trail_atr = 1.0;
       },
       {{99, 99.5, 98.5, 99},
        {99.5, 101.5, 99.4, 100.2},
        {100.2, 101.2, 100.8, 101.1},
        {101.1, 101.2, 100.4, 100.6},
        {100.6, 100.7, 100.5, 100.6}},
       [](Tape& t) {
         t.levels(100.0);
         t.atr[1] = 2.0;
       },
       1, "sl", 3, no, 100.5, 100.0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tape t(c.bars);
    t.long_at({0});
    if (c.adjust) c.adjust(t);
    const auto r = run(*ladder(c.change), t);
    if (c.n_trades > 0) {
      ASSERT_EQ(r.trades.size(), c.n_trades);
    } else {
      ASSERT_FALSE(r.trades.empty());
    }
    const auto& first = r.trades[0];
    if (c.reason) {
      EXPECT_EQ(first.exit_reason, c.reason);
    }
    if (c.exit_idx >= 0) {
      EXPECT_EQ(first.exit_idx, c.exit_idx);
    }
    if (!std::isnan(c.exit_price)) {
      EXPECT_EQ(first.exit_price, c.exit_price);
    }
    if (!std::isnan(c.sl_price)) {
      EXPECT_EQ(first.sl_price, c.sl_price);
    }
    if (!std::isnan(c.entry_price)) {
      EXPECT_EQ(first.entry_price, c.entry_price);
    }
    if (!c.basket.is_null()) {
      EXPECT_EQ(r.cestas["1"], c.basket);
    }
    if (!c.basket_keys.is_null()) {
      for (const auto& [key, want] : c.basket_keys.items()) {
        if (want.is_null()) {
          EXPECT_TRUE(r.cestas["1"][key].is_null()) << key;
        } else {
          EXPECT_EQ(r.cestas["1"][key], want) << key;
        }
      }
    }
  }
}

TEST(LadderRun, LevelSeriesOfAShortOnlyGenomeIsNotMirrored) {
  // Flat bars: high 100.5, low 99.5, open 100. The anchor is the bar's high. A short-only genome
  // reads it as written: a sell stop at the previous high lies above the open and is illegal.
  // A two-sided genome mirrors it for the short side (the previous low), which is legal.
  auto s = std::make_shared<quarnet::factory::data::Ohlcv>();
  for (int i = 0; i < 20; ++i) {
    s->open.push_back(100.0);
    s->high.push_back(100.5);
    s->low.push_back(99.5);
    s->close.push_back(100.0);
    s->volume.push_back(1.0);
  }
  const std::shared_ptr<const quarnet::factory::data::Ohlcv> data(s);
  std::vector<uint8_t> none(20, 0), sig(20, 0);
  sig[16] = 1;
  for (const char* dir : {"short", "both"}) {
    auto g = ladder([&](gn::Genome& g) {
      g.direction = dir;
      g.escada_ancora = "nivel";
      g.entry_anchor = gn::make_indicator("PRICE", {}, "high");
      g.entry_expiry = 2;
    });
    quarnet::factory::indicators::IndicatorCache cache(data);
    const auto r = bt::run_escada(*g, cache, kFree, std::span<const uint8_t>(none), std::span<const uint8_t>(sig));
    SCOPED_TRACE(dir);
    if (std::string(dir) == "short") {
      EXPECT_EQ(r.n_pendente_ilegal, 1);
      EXPECT_EQ(r.n_pendente_armada, 0);
      EXPECT_TRUE(r.trades.empty());
    } else {
      EXPECT_EQ(r.n_pendente_ilegal, 0);
      EXPECT_EQ(r.n_pendente_armada, 1);
      ASSERT_FALSE(r.trades.empty());
      EXPECT_EQ(r.trades[0].side, -1);
      EXPECT_EQ(r.trades[0].entry_price, 99.5);
    }
  }
}

}  // namespace

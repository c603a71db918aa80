#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <future>
#include <stop_token>
#include <limits>
#include <string>
#include <vector>

#include "funnel_support.hpp"
#include "quarnet/factory/backtest/ladder_groups.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/funnel/crossmarket.hpp"
#include "quarnet/factory/funnel/multitf.hpp"
#include "quarnet/factory/funnel/robustness.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/factory/funnel/walkforward.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "support/testing.hpp"

namespace fn = quarnet::factory::funnel;
namespace data = quarnet::factory::data;
using quarnet::py::Json;
using namespace quarnet::testing::funnel;

namespace {

const Json& reference() {
  static const Json ref =
      Json::parse(quarnet::testing::read_text(quarnet::testing::fixture("funnel/montecarlo_reference.json")));
  return ref;
}

std::vector<double> doubles(const Json& a) { return a.get<std::vector<double>>(); }

// A context over a random walk whose gates can be set per test.
struct Ctx {
  Candidate c = winner();
  fn::FunnelConfig& cfg = c.cfg;
  fn::Context ctx;
  explicit Ctx(fn::Gates g = {}, int n = 3000) {
    c.bars.open.resize(n);
    c.bars.high.resize(n);
    c.bars.low.resize(n);
    c.bars.close.resize(n);
    c.bars.volume.resize(n);
    c.bars.time->resize(n);
    cfg.gates = g;
    ctx = fn::make_context(*c.g, c.bars, cfg);
  }
};

// Other timeframes and other markets to test, so that the stages that loop over them reach their
// loops (the hourly walk's own bars give H4 and D1; the markets' files are missing, each a quick
// miss).
void com_mercados(fn::FunnelConfig& cfg) {
  cfg.mtf_timeframes = {"H4", "D1"};
  cfg.xm_symbols = {"GBPUSD", "USDJPY", "AUDUSD"};
  cfg.xm_timeframe = "H1";
  cfg.xm_data_dir = "/nonexistent";
}

}  // namespace

// The seven metrics of the common verdict agree with numpy on shuffled, losing and uneven sets
// (empty simulations included) (tests/fixtures/funnel/make_montecarlo_reference.py).
TEST(MonteCarloGate, MetricsMatchNumpy) {
  Ctx k;
  for (const auto& c : reference()["gate"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    std::vector<std::vector<double>> sims;
    for (const auto& s : c["sims"]) sims.push_back(doubles(s));
    const auto pnl = doubles(c["pnl"]);
    const auto sr = fn::mc_gate("mc_shuffle", "mc_shuffle", pnl, sims, k.ctx);
    EXPECT_EQ(sr.metrics, c["metrics"]);
    EXPECT_EQ(keys_of(sr.metrics), keys_of(c["metrics"]));
  }
}

// The four tests in order, their bounds (a value equal to its bound passes) and their values.
TEST(MonteCarloGate, TestsInOrderWithStrictBounds) {
  const std::vector<double> up = {10, 10, 10, 10, 10};   // ret/dd 5% with no drawdown
  const std::vector<double> down = {-10, -10, -10, -10, -10};
  const std::vector<double> ruined = {-600, 10, 10, 10, 10};  // 60% drawdown
  const std::vector<double> half = {-500, 10, 10, 10, 10};    // exactly 50%: not ruined
  struct Case {
    const char* name;
    int n_up, n_down, n_ruined, n_half;
    std::vector<double> base;
    fn::Gates gates;
    std::optional<double> vs;
    const char* key;   // "" for a pass
    Json values;
  };
  fn::Gates def;
  fn::Gates no_prof = def;
  no_prof.mc_profitable_pct = 0;
  fn::Gates ruin10 = no_prof;
  ruin10.mc_ruin_pct = 10;
  ruin10.mc_min_retdd = -1e9;
  ruin10.mc_retdd_vs_orig_pct = 0;
  fn::Gates low_med = no_prof;
  low_med.mc_ruin_pct = 100;
  low_med.mc_min_retdd = 6.0;
  fn::Gates vs = no_prof;
  vs.mc_ruin_pct = 100;
  vs.mc_min_retdd = -1e9;
  const std::vector<Case> cases = {
      // 25 of 40 profitable: 62.5 reported as 62 (half to even); the gate's 70 as an integer.
      {"share", 25, 15, 0, 0, up, def, {}, "motivo.mc_shuffle.poucas_lucrativas", Json{{"pct", 62}, {"minimo", 70}}},
      // 4 of 40 ruined = 10.0: equal to the bound passes; 5 of 40 fails.
      {"ruin at bound", 36, 0, 4, 0, up, ruin10, {}, "", Json()},
      {"ruin above", 35, 0, 5, 0, up, ruin10, {}, "motivo.mc_shuffle.ruina", Json{{"pct", 12}, {"maximo", 10}}},
      {"half is not ruin", 0, 0, 0, 40, up, ruin10, {}, "", Json()},
      {"median", 40, 0, 0, 0, up, low_med, {}, "motivo.mc_shuffle.retdd_baixo", Json{{"retdd", 5.0}, {"minimo", 6.0}}},
      // The baseline's ret/dd is 5; a median of -1 is below 70% of it.
      {"vs baseline", 0, 40, 0, 0, up, vs, {}, "motivo.mc_shuffle.retdd_vs_original",
       Json{{"retdd", -1.0}, {"pct", 70}, {"original", 5.0}}},
      // A percentage given by the caller wins, zero included (switches the test off).
      {"vs given 0", 0, 40, 0, 0, up, vs, 0.0, "", Json()},
      // A baseline that is not above zero skips the test.
      {"vs losing base", 0, 40, 0, 0, down, vs, {}, "", Json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ctx k(c.gates);
    std::vector<std::vector<double>> sims;
    for (int i = 0; i < c.n_up; ++i) sims.push_back(up);
    for (int i = 0; i < c.n_down; ++i) sims.push_back(down);
    for (int i = 0; i < c.n_ruined; ++i) sims.push_back(ruined);
    for (int i = 0; i < c.n_half; ++i) sims.push_back(half);
    const auto sr = fn::mc_gate("mc_shuffle", "mc_shuffle", c.base, sims, k.ctx, c.vs);
    EXPECT_EQ(sr.name, "mc_shuffle");
    EXPECT_FALSE(sr.skipped);
    EXPECT_EQ(sr.passed, std::string(c.key).empty());
    if (!sr.passed) EXPECT_EQ(phrase(sr.reason), (Json{{"k", c.key}, {"v", c.values}}));
    else EXPECT_EQ(sr.reason, "");
  }
  // A NaN measure fails no test and a NaN total is not profitable.
  fn::Gates off = no_prof;
  Ctx k(off);
  const std::vector<std::vector<double>> nan_sims(3, std::vector<double>{std::nan(""), 1.0});
  const auto sr = fn::mc_gate("mc_jitter", "mc_hist", up, nan_sims, k.ctx);
  EXPECT_TRUE(sr.passed);
  EXPECT_EQ(sr.metrics["profitable_pct"], 0.0);
}

// The shuffle stage: too few armings, one permutation per simulation from its own generator, a
// repeatable verdict, the 5th-percentile test on the stored (rounded) value.
TEST(MonteCarloShuffle, DrawsAndVerdict) {
  fn::Gates g;
  g.mc_simulations = 50;
  g.mc_profitable_pct = 0;
  g.mc_ruin_pct = 100;
  g.mc_min_retdd = -1e9;
  g.mc_retdd_vs_orig_pct = 0;
  Ctx k(g);
  const auto pnl = fn::trade_pnl(*k.c.g, k.ctx);
  ASSERT_GE(pnl.size(), 5u);
  const auto sr = fn::stage_mc_shuffle(*k.c.g, k.ctx);
  ASSERT_TRUE(sr.passed) << sr.reason;
  // The same simulations drawn by hand: permutations one after another from rng_da_ea.
  auto rng = fn::rng_da_ea(*k.c.g, k.ctx, "mc_shuffle");
  std::vector<std::vector<double>> sims;
  for (int i = 0; i < 50; ++i) sims.push_back(rng.permutation(std::span<const double>(pnl)));
  EXPECT_EQ(sr.metrics, fn::mc_gate("mc_shuffle", "mc_shuffle", pnl, sims, k.ctx).metrics);
  EXPECT_EQ(sr.metrics["simulations"], 50);
  // Every permutation keeps the total: the profitable share is all or nothing.
  const double share = sr.metrics["profitable_pct"].get<double>();
  EXPECT_EQ(share, quarnet::py::np_sum(pnl) > 0 ? 100.0 : 0.0);
  EXPECT_EQ(fn::stage_mc_shuffle(*k.c.g, k.ctx).metrics, sr.metrics);

  // The 5th-percentile floor fails a verdict that passed, with the seven metrics.
  fn::Gates hard = g;
  const double p5 = sr.metrics["retdd_p5"].get<double>();
  hard.mc_retdd_p5_min = p5 + 0.001;
  Ctx kh(hard);
  ASSERT_GT(p5, 0);
  const auto fail = fn::stage_mc_shuffle(*kh.c.g, kh.ctx);
  EXPECT_FALSE(fail.passed);
  EXPECT_EQ(phrase(fail.reason), (Json{{"k", "motivo.mc_shuffle.retdd_p5"}, {"v", {{"retdd", p5}, {"minimo", p5 + 0.001}}}}));
  EXPECT_EQ(fail.metrics.size(), 7u);
  hard.mc_retdd_p5_min = p5;  // equal passes
  Ctx ke(hard);
  EXPECT_TRUE(fn::stage_mc_shuffle(*ke.c.g, ke.ctx).passed);

  // mc_simulations below 1 makes one simulation.
  fn::Gates none = g;
  none.mc_simulations = 0;
  Ctx kn(none);
  EXPECT_EQ(fn::stage_mc_shuffle(*kn.c.g, kn.ctx).metrics["simulations"], 1);
}

TEST(MonteCarloShuffle, TooFewArmings) {
  // A strategy that trades on a few bars only.
  for (int n : {60, 0}) {
    SCOPED_TRACE(n);
    Ctx k;
    auto g = quarnet::factory::genome::make_genome(
        quarnet::factory::genome::make_compare(quarnet::factory::genome::make_indicator("RSI", {14}), "GT",
                                               quarnet::factory::genome::make_num(n == 0 ? 101.0 : 85.0)),
        "long", 1.5, 2.0, 12);
    const auto pnl = fn::trade_pnl(*g, k.ctx);
    if (pnl.size() >= 5) GTEST_SKIP() << "the walk gives " << pnl.size() << " armings";
    for (const auto& sr : {fn::stage_mc_shuffle(*g, k.ctx), fn::stage_mc_jitter(*g, k.ctx)}) {
      EXPECT_FALSE(sr.passed);
      const auto len = static_cast<int64_t>(pnl.size());
      EXPECT_EQ(sr.metrics, (Json{{"trades", len}}));
      EXPECT_EQ(phrase(sr.reason), (Json{{"k", "motivo.mc.poucos_trades"}, {"v", {{"trades", len}}}}));
    }
  }
}

// The noisy copy agrees with numpy's default_rng draws and formulas, and draws 8 n values in the
// order open chance, open offset, high chance, ... close offset.
TEST(NoisyHistory, MatchesNumpyAndDrawOrder) {
  const auto ref = reference();
  data::Ohlcv s;
  s.open = doubles(ref["ohlc"]["open"]);
  s.high = doubles(ref["ohlc"]["high"]);
  s.low = doubles(ref["ohlc"]["low"]);
  s.close = doubles(ref["ohlc"]["close"]);
  s.volume.assign(s.close.size(), 7.0);
  s.spread = std::vector<double>(s.close.size(), 12.0);
  const std::size_t n = s.close.size();
  for (const auto& c : ref["noise"]) {
    SCOPED_TRACE(c["seed"].get<int>());
    quarnet::py::Generator rng(c["seed"].get<uint64_t>());
    std::vector<quarnet::py::Generator::Draw> trace;
    rng.trace = &trace;
    const auto out = fn::historico_com_ruido(s, rng, c["barras_pct"].get<double>(), c["atr_pct"].get<double>());
    for (const char* col : {"open", "high", "low", "close"}) {
      SCOPED_TRACE(col);
      const auto want = doubles(c[col]);
      const auto& got = std::string(col) == "open" ? out.open : std::string(col) == "high" ? out.high
                                                   : std::string(col) == "low"  ? out.low
                                                                                : out.close;
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
    }
    ASSERT_EQ(trace.size(), 8 * n);
    for (std::size_t b = 0; b < 8; ++b) {
      for (std::size_t i = 0; i < n; ++i) EXPECT_STREQ(trace[b * n + i].kind, b % 2 == 0 ? "random" : "uniform");
    }
    EXPECT_EQ(out.volume, s.volume);
    EXPECT_EQ(out.spread, s.spread);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_LE(out.low[i], std::min(out.open[i], out.close[i]));
      EXPECT_GE(out.high[i], std::max(out.open[i], out.close[i]));
    }
  }
  // No bar moved (barras 0): open and close as they were, the draws still taken.
  quarnet::py::Generator rng(1);
  const auto same = fn::historico_com_ruido(s, rng, 0.0, 10.0);
  EXPECT_EQ(same.open, s.open);
  EXPECT_EQ(same.close, s.close);
  quarnet::py::Generator fresh(1);
  for (std::size_t i = 0; i < 8 * n; ++i) fresh.random();
  EXPECT_EQ(rng.next_uint64(), fresh.next_uint64());
}

// Many copies of one series without the trace (only the moved bars' offsets read) are the copies the
// draws made one by one give, bit for bit, and leave the generator at the same place: short and long
// series, no bar or every bar moved, moves so rare that the gaps pass a stride, no noise, NaN prices,
// and the copy written into columns of its own beside the owning series.
TEST(NoisyHistory, CopiesWithoutTheTraceAreTheDrawByDrawCopies) {
  struct Case {
    const char* name;
    std::size_t n;
    double barras_pct, atr_pct;
    bool nan_prices;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"empty", 0, 20, 10, false},   {"one bar", 1, 100, 10, false},  {"a few bars", 5, 20, 10, false},
      {"typical", 700, 20, 10, false}, {"every bar", 300, 100, 10, false}, {"none moved", 300, 0, 10, false},
      {"rare moves", 3000, 0.4, 10, false}, {"no noise", 200, 20, 0, false}, {"NaN chance", 200, nan, 10, false},
      {"NaN prices", 400, 30, 25, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    data::Ohlcv s;
    quarnet::py::Generator walk(c.n + 11);
    double px = 1.2;
    for (std::size_t i = 0; i < c.n; ++i) {
      px += (walk.random() - 0.5) * 0.01;
      const double wick = walk.random() * 0.004;
      s.open.push_back(px);
      s.close.push_back(px + (walk.random() - 0.5) * 0.002);
      s.high.push_back(std::max(s.open.back(), s.close.back()) + wick);
      s.low.push_back(std::min(s.open.back(), s.close.back()) - wick);
      s.volume.push_back(1.0 + static_cast<double>(i % 7));
    }
    if (c.nan_prices)
      for (std::size_t i = 17; i < c.n; i += 53) (i % 2 ? s.high : s.close)[i] = nan;
    fn::HistoricoRuidoso plain(s), fast(s);
    quarnet::py::Generator a(c.n * 3 + 1), b(c.n * 3 + 1);
    std::vector<quarnet::py::Generator::Draw> trace;
    a.trace = &trace;
    data::Ohlcv pa, pb;
    std::vector<double> o(c.n), h(c.n), l(c.n), cl(c.n);
    for (int copy = 0; copy < 3; ++copy) {
      SCOPED_TRACE(copy);
      plain.gerar(a, c.barras_pct, c.atr_pct, pa);
      if (copy == 1) {
        fast.gerar(b, c.barras_pct, c.atr_pct, o, h, l, cl);
      } else {
        fast.gerar(b, c.barras_pct, c.atr_pct, pb);
        o = pb.open, h = pb.high, l = pb.low, cl = pb.close;
        EXPECT_EQ(pb.volume, s.volume);
      }
      for (const auto& [x, y] : {std::pair{&pa.open, &o}, {&pa.high, &h}, {&pa.low, &l}, {&pa.close, &cl}}) {
        ASSERT_EQ(x->size(), y->size());
        for (std::size_t i = 0; i < x->size(); ++i)
          ASSERT_EQ(std::bit_cast<uint64_t>((*x)[i]), std::bit_cast<uint64_t>((*y)[i])) << i;
      }
    }
    EXPECT_EQ(trace.size(), 3 * 8 * c.n);
    EXPECT_EQ(a.next_uint64(), b.next_uint64());
  }
}

// The history stage: at least one run, its nine added metrics, the guards after a passing verdict.
TEST(MonteCarloJitter, RunsMetricsAndGuards) {
  fn::Gates g;
  g.mc_hist_rodadas = 0;
  Ctx one(g, 1500);
  const auto sr = fn::stage_mc_jitter(*one.c.g, one.ctx);
  EXPECT_EQ(sr.name, "mc_jitter");
  EXPECT_EQ(sr.metrics["simulations"], 1);
  EXPECT_EQ(sr.metrics.size(), 16u);
  const auto k = keys_of(sr.metrics);
  EXPECT_EQ(std::vector<std::string>(k.begin() + 7, k.end()),
            (std::vector<std::string>{"modelo", "barras_pct", "atr_pct", "base_net", "guarda_pcts", "guarda_mediana_pct",
                                      "guarda_p25_pct", "guarda_p10_pct", "guarda_min_pct"}));
  EXPECT_EQ(sr.metrics["modelo"], "historico");

  // One run by hand: the noisy copy of the whole window from the stage's generator.
  fn::Gates open = g;
  open.mc_hist_rodadas = 3;
  open.mc_profitable_pct = 0;
  open.mc_ruin_pct = 100;
  open.mc_min_retdd = -1e9;
  Ctx k3(open, 1500);
  const auto base = fn::trade_pnl(*k3.c.g, k3.ctx);
  auto rng = fn::rng_da_ea(*k3.c.g, k3.ctx, "mc_jitter");
  std::vector<double> nets;
  for (int i = 0; i < 3; ++i) {
    const auto d = fn::historico_com_ruido(k3.c.bars, rng, 20.0, 10.0);
    quarnet::factory::indicators::IndicatorCache cache(d.view());
    nets.push_back(quarnet::py::np_sum(quarnet::factory::backtest::soma_por_armacao(
        quarnet::factory::backtest::backtest_tier2(*k3.c.g, cache, k3.cfg.exec_cfg).trades)));
  }
  const auto r3 = fn::stage_mc_jitter(*k3.c.g, k3.ctx);
  ASSERT_TRUE(r3.passed) << r3.reason;
  const double base_net = quarnet::py::np_sum(base);
  EXPECT_EQ(r3.metrics["base_net"], quarnet::py::round(base_net, 2));
  if (base_net > 0) EXPECT_EQ(r3.metrics["guarda_pcts"], fn::guardas(nets, base_net).metrics["guarda_pcts"]);

  // A median guard out of reach fails after a passing verdict, with the unrounded median.
  fn::Gates guard = open;
  guard.mc_hist_guarda_mediana_pct = 1e6;
  Ctx kg(guard, 1500);
  const auto fail = fn::stage_mc_jitter(*kg.c.g, kg.ctx);
  EXPECT_FALSE(fail.passed);
  const auto reason = phrase(fail.reason);
  if (base_net > 0) {
    EXPECT_EQ(reason["k"], "motivo.mc_hist.guarda_mediana");
    EXPECT_EQ(reason["v"]["minimo"], 1000000);
    EXPECT_EQ(reason["v"]["guarda"], quarnet::py::round0(*fn::guardas(nets, base_net).mediana));
  } else {
    EXPECT_EQ(reason, (Json{{"k", "motivo.robustez.sem_lucro_base"}, {"v", {{"net_d", quarnet::py::round(base_net, 2)}}}}));
  }
  EXPECT_EQ(fail.metrics.size(), 16u);
}

// Both Monte Carlo stages answer through the funnel with their own labels.
TEST(MonteCarloStages, ThroughTheFunnel) {
  Candidate c = winner();
  c.cfg.pipeline = Json::array({lenient_is_oos(), Json{{"key", "mc_shuffle"}, {"params", {{"mc_profitable_pct", 0}, {"mc_ruin_pct", 100},
                                                                         {"mc_min_retdd", -1e9}}}},
                                Json{{"key", "mc_jitter"}, {"params", {{"mc_hist_rodadas", 4}, {"mc_profitable_pct", 0},
                                                                        {"mc_ruin_pct", 100}, {"mc_min_retdd", -1e9}}}}});
  const auto r = fn::run_funnel(*c.g, c.bars, &c.cfg);
  ASSERT_EQ(r.stages.size(), 3u) << r.reason;
  EXPECT_TRUE(r.approved);
  EXPECT_EQ(r.metrics["mc_shuffle.simulations"], 200);
  EXPECT_EQ(r.metrics["mc_jitter.simulations"], 4);
}

// Every long stage, at the top of its bounds, ends within a second of the job's stop request: the
// stage throws EtapaParada (the job reports the candidate as not run).
TEST(LongStages, StopWithinOneSecondAtTheirBounds) {
  const struct {
    const char* nome;
    fn::StageResult (*etapa)(const quarnet::factory::genome::Genome&, fn::Context&);
    void (*limites)(fn::Gates&);
    bool longa;  // at its bounds it runs far longer than the 50 ms before the stop
  } casos[] = {
      {"mc_shuffle", fn::stage_mc_shuffle, [](fn::Gates& g) { g.mc_simulations = 10000; }, false},
      {"mc_jitter", fn::stage_mc_jitter, [](fn::Gates& g) { g.mc_hist_rodadas = 1000; }, true},
      {"walk_forward", fn::stage_walk_forward,
       [](fn::Gates& g) {
         g.wf_matrix_runs = 20;
         g.wf_matrix_oos = 20;
         g.wf_opt_candidates = 1000;
       },
       true},
      {"stability", fn::stage_stability, [](fn::Gates&) {}, false},
      {"stress", fn::stage_stress, [](fn::Gates&) {}, false},
      {"look_ahead", fn::stage_look_ahead, [](fn::Gates&) {}, false},
      {"multi_tf", fn::stage_multi_tf, [](fn::Gates&) {}, false},
      {"cross_market", fn::stage_cross_market, [](fn::Gates&) {}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fn::Gates g;
    c.limites(g);
    Ctx k(g, 3000);
    com_mercados(k.cfg);
    std::stop_source pare;
    k.cfg.stop = pare.get_token();
    // Whether the stop threw the stage out. A short stage may end on its own, before the request or
    // after its last look at it, however the machine's load falls; that it looks at all is checked
    // below with a stop made before it starts.
    auto rodando = std::async(std::launch::async, [&] {
      try {
        c.etapa(*k.c.g, k.ctx);
        return false;
      } catch (const fn::EtapaParada&) {
        return true;
      }
    });
    const bool terminou_antes = rodando.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
    pare.request_stop();
    const auto pedido = std::chrono::steady_clock::now();
    ASSERT_EQ(rodando.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    const bool parou = rodando.get();
    EXPECT_LT(std::chrono::steady_clock::now() - pedido, std::chrono::seconds(1));
    if (c.longa) {
      EXPECT_FALSE(terminou_antes);
      EXPECT_TRUE(parou);
    }
  }
}

// A stop request already made: the stage does not start its loop.
TEST(LongStages, StopAlreadyRequestedEndsTheStage) {
  const struct {
    const char* nome;
    fn::StageResult (*etapa)(const quarnet::factory::genome::Genome&, fn::Context&);
  } casos[] = {{"mc_shuffle", fn::stage_mc_shuffle},
               {"mc_jitter", fn::stage_mc_jitter},
               {"walk_forward", fn::stage_walk_forward},
               {"stability", fn::stage_stability},
               {"stress", fn::stage_stress},
               {"look_ahead", fn::stage_look_ahead},
               {"multi_tf", fn::stage_multi_tf},
               {"cross_market", fn::stage_cross_market}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Ctx k;
    com_mercados(k.cfg);
    std::stop_source pare;
    pare.request_stop();
    k.cfg.stop = pare.get_token();
    EXPECT_THROW(c.etapa(*k.c.g, k.ctx), fn::EtapaParada);
  }
}

/*
 * Checks the robustness measures and the stability stage from the bottom up: the drawdown and
 * guard arithmetic, the seed built from genome, data and stage name, the functions that vary a
 * genome, and the stage that joins them. Expected values are worked out by hand, read from a
 * reference fixture, or recomputed from the generator's own trace of draws. That trace ties the
 * tests to the order and number of draws, so an added or moved draw fails here even when the
 * resulting genomes look reasonable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "quarnet/factory/funnel/funnel_support.hpp"
#include "quarnet/factory/funnel/robustness.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/time.hpp"
#include "support/testing.hpp"

namespace fn = quarnet::factory::funnel;
namespace gn = quarnet::factory::genome;
namespace py = quarnet::py;
using py::Json;
using namespace quarnet::testing::funnel;

namespace {


// Both casts are dereferenced unchecked, so the node must be a comparison with an indicator on its
// left. The reference points into the tree, which the caller has to keep alive.
const gn::Indicator& first_indicator(const gn::NodePtr& cmp) { return *cmp->as<gn::Compare>()->left->as<gn::Indicator>(); }

}  // namespace

TEST(RobustnessMeasures, DrawdownAndReturnOverDrawdown) {
  struct Case {
    std::vector<double> pnl;
    double dd, retdd;
  };
  // Last row traced from 1000: equity goes 1100, 1050, 1150, so the fall is 50 from a peak of
  // 1100, about 4.55 per cent, and the return is 15 per cent. In the third row the first trade
  // already loses, so the fall is 100 from the starting 1000.
  const Case cases[] = {
      {{}, 0.0, 0.0},
      {{50, 50}, 0.0, 10.0},        // no drawdown: the plain return
      {{-100, 50}, 10.0, -0.5},     // the peak is the starting money
      {{100, -50, 100}, 50.0 / 1100.0 * 100.0, 15.0 / (50.0 / 1100.0 * 100.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.pnl));
    EXPECT_DOUBLE_EQ(fn::equity_dd_pct(c.pnl, 1000.0), c.dd);
    EXPECT_DOUBLE_EQ(fn::ret_dd(c.pnl, 1000.0), c.retdd);
  }
  EXPECT_NEAR(fn::ret_dd(std::vector<double>{100, -50, 100}, 1000.0), 3.3, 1e-12);
}

TEST(RobustnessMeasures, GuardStatisticsAndRule) {
  // With a base of 100 each value is its own percentage. Sorted they are 50, 100, 150, 200, and
  // the percentiles interpolate: p25 sits at position 0.75, 50 + 0.75 x 50 = 87.5, and p10 at 0.3,
  // giving 65.
  const auto g = fn::guardas(std::vector<double>{200, 50, 150, 100}, 100.0);
  EXPECT_EQ(g.mediana, 125.0);
  EXPECT_EQ(g.p25, 87.5);
  EXPECT_EQ(g.p10, 65.0);
  // The dump fixes the key order too, and shows the percentages stored sorted although the input
  // was not.
  EXPECT_EQ(g.metrics.dump(),
            R"({"guarda_pcts":[50.0,100.0,150.0,200.0],"guarda_mediana_pct":125.0,"guarda_p25_pct":87.5,)"
            R"("guarda_p10_pct":65.0,"guarda_min_pct":50.0})");
  // A zero, negative or NaN base gives no meaningful percentage. The five keys stay in the metrics
  // as nulls, so their layout does not depend on the base.
  for (const double base : {0.0, -5.0, kNaN}) {
    SCOPED_TRACE(base);
    const auto none = fn::guardas(std::vector<double>{1, 2}, base);
    EXPECT_FALSE(none.cru("mediana") || none.cru("p25") || none.cru("p10"));
    EXPECT_EQ(none.metrics.size(), 5u);
    for (auto it = none.metrics.begin(); it != none.metrics.end(); ++it) EXPECT_TRUE(it->is_null());
  }
  EXPECT_FALSE(fn::guardas({}, 10.0).mediana);

  struct Rule {
    std::optional<double> valor;
    double minimo;
    bool trips;
  };
  // A minimum of zero or less switches the rule off, even for a missing value. Once it is on, a
  // missing value trips it, and a value equal to the minimum passes.
  const Rule rules[] = {{std::nullopt, 0.0, false}, {10.0, -5.0, false}, {std::nullopt, 50.0, true},
                        {49.9, 50.0, true},         {50.0, 50.0, false}, {80.0, 50.0, false}};
  for (const auto& r : rules) {
    SCOPED_TRACE(::testing::Message() << (r.valor ? std::to_string(*r.valor) : "none") << " vs " << r.minimo);
    EXPECT_EQ(fn::regua(r.valor, r.minimo), r.trips);
  }
}

TEST(RobustnessMeasures, StressTable) {
  // Rows are addressed by position below, so reordering the table breaks these checks. A modifier
  // that a row does not set reads as neutral, such as the commission factor of 1.0 in the
  // doubled-spread row.
  ASSERT_EQ(fn::STRESSES.size(), 9u);
  EXPECT_EQ(fn::STRESSES[7].label, "spread x2");
  EXPECT_EQ(fn::STRESSES[7].spread_mult(), 2.0);
  EXPECT_EQ(fn::STRESSES[7].commission_mult(), 1.0);
  EXPECT_EQ(fn::STRESSES[8].modifiers().dump(), R"({"commission_mult":1.5,"slippage_add":5.0,"skip_pct":10.0})");
  EXPECT_EQ(fn::STRESSES[4].skip_pct(), 10.0);
  EXPECT_EQ(fn::STRESSES[3].slippage_add(), 10.0);
}

// The seed key, the seed and the first draws of every stage generator agree with Python's json,
// hashlib and numpy (tests/fixtures/funnel/make_seed_cases.py).
TEST(RobustnessSeeding, MatchesReference) {
  const auto cases = Json::parse(quarnet::testing::read_text(quarnet::testing::fixture("funnel/seed_cases.json")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    quarnet::factory::data::Ohlcv o;
    for (const auto& x : c["close"]) {
      // A null close in the fixture becomes NaN here, which lets the cases cover gaps in the data.
      const double v = x.is_null() ? kNaN : x.get<double>();
      o.open.push_back(v);
      o.high.push_back(v);
      o.low.push_back(v);
      o.close.push_back(v);
      o.volume.push_back(1.0);
    }
    if (!c["time"].is_null()) {
      std::vector<py::TimeNs> t;
      for (const auto& x : c["time"]) t.push_back(*py::parse_iso(x.get<std::string>()));
      o.time = t;
    }
    const auto g = gn::genome_from_dict(c["genome"]);
    fn::FunnelConfig cfg;
    cfg.seed = c["seed"].get<int64_t>();
    auto ctx = fn::make_context(*g, o, cfg);
    // Fingerprint, key and seed are compared one after the other, so the first failure shows which
    // step departed from the reference.
    EXPECT_EQ(fn::impressao_do_dado(ctx), c["fingerprint"].get<std::string>());
    const auto key = fn::chave_da_semente(*g, ctx, c["etapa"].get<std::string>());
    EXPECT_EQ(key, c["key"].get<std::string>());
    // Compared as decimal text, which carries all 64 bits through JSON without rounding.
    EXPECT_EQ(std::to_string(fn::semente_de(key)), c["seed64"].get<std::string>());
    auto rng = fn::rng_da_ea(*g, ctx, c["etapa"].get<std::string>());
    // The uniforms, integers and final random come from one generator in the fixture's order;
    // swapping these loops would shift the later values. Equality is exact, with no tolerance.
    for (const auto& u : c["uniform"]) EXPECT_EQ(rng.uniform(-15.0, 15.0), u.get<double>());
    for (const auto& i : c["integers"]) EXPECT_EQ(rng.integers(50, 100), i.get<int64_t>());
    EXPECT_EQ(rng.random(), c["random"].get<double>());
  }
}

TEST(RobustnessSeeding, FingerprintIsKeptOnTheContext) {
  quarnet::factory::data::Ohlcv o;
  for (double v : {1.5, 2.5, kNaN}) {
    o.open.push_back(v);
    o.high.push_back(v);
    o.low.push_back(v);
    o.close.push_back(v);
    o.volume.push_back(1);
  }
  const auto g = rsi_genome();
  fn::FunnelConfig cfg;
  auto ctx = fn::make_context(*g, o, cfg);
  // Three bars, two empty fields for a series without times, and 1.5 + 2.5 = 4 as the sum of the
  // closes with the NaN left out.
  EXPECT_EQ(fn::impressao_do_dado(ctx), "3|||4.000000");
  ctx.shared["impressao_do_dado"] = std::string("stored");
  EXPECT_EQ(fn::impressao_do_dado(ctx), "stored");  // not read from the cache again
}

TEST(Perturbations, JitterDrawsForEveryParameter) {
  auto threshold = gn::make_num(50);
  auto tree = gn::make_logic("AND", {gn::make_compare(gn::make_indicator("BBANDS", {20, 2.0}), "GT", threshold),
                                     gn::make_context(gn::make_compare(gn::make_indicator("RSI", {14}), "GT", gn::make_num(1)))});
  py::Generator rng(11);
  // The trace records each draw, so the expected parameters can be recomputed from the actual
  // percentages.
  std::vector<py::Generator::Draw> trace;
  rng.trace = &trace;
  const auto out = fn::jitter_params(tree, rng, 15.0);
  EXPECT_EQ(trace.size(), 2u);  // the two parameters outside the context node
  const auto& lg = *out->as<gn::Logic>();
  EXPECT_EQ(lg.operands[0]->as<gn::Compare>()->right, threshold);  // the same object
  EXPECT_EQ(lg.operands[1], tree->as<gn::Logic>()->operands[1]);  // context node untouched
  const auto& bb = first_indicator(lg.operands[0]);
  EXPECT_TRUE(bb.params[0].is_int());
  EXPECT_TRUE(bb.params[1].is_real());
  // An integer is rounded and held at 1 or more, while a real is only scaled: a draw of +10 would
  // turn 20 into 22 and 2.0 into 2.2.
  EXPECT_EQ(bb.params[0].int_value(), std::max<int64_t>(1, py::round0(20 * (1.0 + trace[0].result / 100.0))));
  EXPECT_EQ(bb.params[1].real_value(), 2.0 * (1.0 + trace[1].result / 100.0));

  // Small integers never move under 15 per cent; 0 becomes 1.
  for (uint64_t seed = 0; seed < 50; ++seed) {
    // At the extremes 3 becomes 2.55 or 3.45, and both round back to 3. This is the case that the
    // minimum step of variar_parametros covers.
    py::Generator r(seed);
    const auto j = fn::jitter_params(gn::make_compare(gn::make_indicator("X", {0, 1, 2, 3}), "GT", threshold), r, 15.0);
    const auto& p = first_indicator(j).params;
    EXPECT_EQ(p[0].int_value(), 1);
    EXPECT_EQ(p[1].int_value(), 1);
    EXPECT_EQ(p[2].int_value(), 2);
    EXPECT_EQ(p[3].int_value(), 3);
  }
  // A node that is not walked comes back as it is.
  py::Generator r(1);
  EXPECT_EQ(fn::jitter_params(threshold, r, 15.0), threshold);
}

TEST(Perturbations, MinimumStepsAndHourRanges) {
  const auto faixas = fn::faixas_de_hora("SESSAO");
  ASSERT_TRUE(faixas.has_value());
  ASSERT_EQ(faixas->size(), 2u);
  EXPECT_FALSE(fn::faixas_de_hora("RSI").has_value());
  const auto [lo0, hi0] = (*faixas)[0];
  for (uint64_t seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE(seed);
    py::Generator rng(seed);
    std::vector<py::Generator::Draw> trace;
    rng.trace = &trace;
    // Four values in the first indicator and three in the second make the seven draws expected
    // below. Unlike jitter_params, this function also enters the context node.
    auto tree = gn::make_logic(
        "AND", {gn::make_compare(gn::make_indicator("X", {1, 2, 0, 2.5}), "GT", gn::make_num(0)),
                gn::make_context(gn::make_compare(gn::make_indicator("SESSAO", {hi0, lo0, 7}), "GT", gn::make_num(0)))});
    const auto out = fn::variar_parametros(tree, rng, 15.0);
    EXPECT_EQ(trace.size(), 7u);  // one draw per value, context node included
    const auto& x = first_indicator(out->as<gn::Logic>()->operands[0]).params;
    EXPECT_EQ(x[0].int_value(), 2);  // 1 can only go up
    // 15 per cent of 2 rounds back to 2, so the one-unit minimum step decides and leaves 1 or 3.
    EXPECT_TRUE(x[1].int_value() == 1 || x[1].int_value() == 3);
    EXPECT_GE(x[2].int_value(), 1);
    EXPECT_TRUE(x[3].is_real());
    const auto& s = first_indicator(out->as<gn::Logic>()->operands[1]->as<gn::Context>()->cond).params;
    EXPECT_LT(s[0].int_value(), hi0);  // at the top of its range: moves down
    EXPECT_GE(s[0].int_value(), lo0);
    EXPECT_GT(s[1].int_value(), lo0);  // at the bottom: moves up
    EXPECT_NE(s[2].int_value(), 7);    // beyond the ranges: lo 1, no upper bound
  }
  // pct 0: integers still move up one unit, reals stay.
  py::Generator rng(3);
  // With zero width the draw has no sign to follow, and the forced step goes up: 5 becomes 6.
  const auto z = fn::variar_parametros(gn::make_compare(gn::make_indicator("X", {5, 2.5}), "GT", gn::make_num(0)), rng, 0.0);
  EXPECT_EQ(first_indicator(z).params[0].int_value(), 6);
  EXPECT_EQ(first_indicator(z).params[1].real_value(), 2.5);
  // A range of one value keeps it.
  EXPECT_EQ((*fn::faixas_de_hora("SESSAO"))[0], (std::pair<int64_t, int64_t>{lo0, hi0}));
}

TEST(Perturbations, ExitsTakeThreeDraws) {
  // The bar limit starts at its floor of 1. It has no forced step here: 0.85 and 1.15 both round
  // to 1.
  const auto g = gn::make_genome(gn::make_compare(gn::make_num(1), "GT", gn::make_num(0)), "both", 1.5, 2.0, 1);
  int kept_at_one = 0;
  for (uint64_t seed = 0; seed < 40; ++seed) {
    py::Generator rng(seed);
    std::vector<py::Generator::Draw> trace;
    rng.trace = &trace;
    const auto v = fn::variar_saidas(*g, rng, 15.0);
    ASSERT_EQ(trace.size(), 3u);
    // The draws are taken in a fixed order: stop, reward ratio, then bar limit.
    EXPECT_EQ(v->sl_atr.as_double(), 1.5 * (1.0 + trace[0].result / 100.0));
    EXPECT_EQ(v->rr.as_double(), 2.0 * (1.0 + trace[1].result / 100.0));
    EXPECT_EQ(v->max_bars.as_int(), 1);  // never below one bar
    EXPECT_TRUE(v->max_bars.type() == gn::Value::Type::Int);
    EXPECT_EQ(v->entry, g->entry);
    kept_at_one += trace[2].result < 0;
  }
  // Makes sure that some seeds drew a negative third value, otherwise the one-bar check would have
  // seen upward draws only.
  EXPECT_GT(kept_at_one, 0);
}

TEST(StabilityStage, MetricsAndDeterminism) {
  Candidate c;
  fn::FunnelConfig cfg;
  auto ctx = fn::make_context(*c.g, c.bars, cfg);
  const auto a = fn::stage_stability(*c.g, ctx);
  EXPECT_EQ(keys_of(a.metrics),
            (std::vector<std::string>{"param_survival_pct", "variations", "vary_pct", "variacoes_identicas", "base_net",
                                      "guarda_pcts", "guarda_mediana_pct", "guarda_p25_pct", "guarda_p10_pct",
                                      "guarda_min_pct", "modelo"}));
  EXPECT_EQ(a.metrics["variations"], 24);
  EXPECT_EQ(a.metrics["modelo"], "passo_minimo_e_saidas");
  EXPECT_EQ(a.metrics["variacoes_identicas"], 0);  // the RSI period always moves
  // A second context (other stages before it, a moved funnel generator) gives the same variants.
  auto ctx2 = fn::make_context(*c.g, c.bars, cfg);
  // Advancing the context's generator and running another stage first must not matter, because the
  // stability stage draws from a generator of its own.
  ctx2.rng.random();
  fn::stage_is_oos(*c.g, ctx2);
  const auto b = fn::stage_stability(*c.g, ctx2);
  EXPECT_EQ(a.metrics, b.metrics);
  EXPECT_EQ(a.passed, b.passed);
  // The variants' series stayed out of the whole-history cache.
  EXPECT_LE(ctx.cache_full->test_memo_size(), 4u);

  // The survival share: the verdict follows the gate.
  fn::FunnelConfig hard = cfg;
  // The share cannot exceed 100, so this gate fails whatever the variants do. The reason shows the
  // rounded minimum, hence 100 below.
  hard.gates.stab_survival_pct = 100.1;
  auto ctx3 = fn::make_context(*c.g, c.bars, hard);
  const auto f = fn::stage_stability(*c.g, ctx3);
  EXPECT_FALSE(f.passed);
  const auto reason = phrase(f.reason);
  EXPECT_EQ(reason["k"], "motivo.stability.poucas_variacoes");
  EXPECT_EQ(reason["v"]["minimo"], 100);
  EXPECT_EQ(reason["v"]["pct"], py::round0(f.metrics["param_survival_pct"].get<double>()));
}

TEST(StabilityStage, IdenticalVariantsAndGuardsWithoutBaseProfit) {
  // No indicator parameter and a zero width: every attempt equals the genome.
  const auto g = gn::make_genome(gn::make_compare(gn::make_time("hour"), "GT", gn::make_num(30)), "both", 1.5, 2.0, 12);
  const auto bars = walk(400);
  fn::FunnelConfig cfg;
  cfg.gates.stab_vary_pct = 0.0;
  cfg.gates.stab_survival_pct = 0.0;
  auto ctx = fn::make_context(*g, bars, cfg);
  const auto r = fn::stage_stability(*g, ctx);
  EXPECT_EQ(r.metrics["variacoes_identicas"], 24);
  EXPECT_EQ(r.metrics["base_net"], 0.0);  // never trades
  EXPECT_TRUE(r.metrics["guarda_mediana_pct"].is_null());
  EXPECT_TRUE(r.passed);  // guards off: the survival share alone decides

  // With a base net of zero the guard percentages are null, and a missing value trips an active
  // guard. The reason names the absent base profit instead of a percentile.
  cfg.gates.stab_guarda_p25_pct = 10.0;
  auto ctx2 = fn::make_context(*g, bars, cfg);
  const auto guarded = fn::stage_stability(*g, ctx2);
  EXPECT_FALSE(guarded.passed);
  EXPECT_EQ(phrase(guarded.reason)["k"], "motivo.robustez.sem_lucro_base");
  EXPECT_EQ(phrase(guarded.reason)["v"].dump(), R"({"net_d":0.0})");
}

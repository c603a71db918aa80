/*
 * Checks how the sampler turns a catalogue and user constraints into settings, and then how it
 * turns random draws into strategies. The setup tests read test_settings() after construction and
 * compare clamped, reordered or rejected values. The draw tests hook a vector into
 * test_rng().trace, run sample() or one of its steps, and compare the recorded draws with an
 * expected sequence. Recorded results also tell which branch a coin took, so the expected sequence
 * and the resulting nodes can be worked out from the trace. Catalogues come from one small
 * fixture, either shared unchanged or edited as JSON before construction, and the hook has to be
 * set after construction but before the first draw to be followed.
 */
#include "quarnet/factory/generate/sampler.hpp"

#include <gtest/gtest.h>

#include <set>

#include "quarnet/factory/generate/levels.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

namespace gen = quarnet::factory::generate;
namespace cat = quarnet::factory::catalog;
using namespace quarnet::factory::genome;
using quarnet::py::Json;

namespace {

// Fixes both halves to int64_t. A std::pair made straight from literals such as 1 and 4 would be a
// pair of int, another type than the pairs built from 64-bit bounds.
std::pair<int64_t, int64_t> pair64(int64_t a, int64_t b) { return {a, b}; }

// Loads the fixture on the first call and hands the same const object to later callers, so no test
// can change the catalogue another test sees. Tests that need other contents edit the JSON and
// build their own catalogue.
const cat::Catalog& small() {
  static const cat::Catalog c = cat::Catalog::load(quarnet::testing::fixture("generate/catalog_small.json").string());
  return c;
}

// A catalogue with a single trigger block whose output compares with fixed levels.
cat::Catalog rsi_only(Json extra = Json::object()) {
  Json doc = Json::parse(quarnet::testing::read_text(quarnet::testing::fixture("generate/catalog_small.json")));
  // Keeps the block at position 0 alone, so these tests depend on RSI being first in the fixture.
  // The expected draws elsewhere also rely on its grid of 11 parameter values and its 2 levels.
  doc["indicators"] = Json::array({doc["indicators"][0]});
  // Each key in extra replaces the whole top-level value and nothing is merged. As this runs last,
  // an "indicators" key in extra would override the single block kept above.
  for (auto it = extra.begin(); it != extra.end(); ++it) doc[it.key()] = it.value();
  return cat::Catalog(doc);
}

// The sampler's order kinds as their texts.
std::vector<std::string> order_texts(const gen::Sampler& s) {
  std::vector<std::string> out;
  for (const auto k : s.test_settings().order_types) out.emplace_back(to_text(k));
  return out;
}

// Compares by size only: a whole 3 and a real 3.0 come out equal, so checks made through this
// helper say nothing about the kind of number.
std::vector<double> as_doubles(const std::vector<Number>& v) {
  std::vector<double> out;
  for (const auto& x : v) out.push_back(x.as_double());
  return out;
}

// Kind and bounds of each recorded draw: "integers[a,b)", "random", "uniform(a,b)", "choice/n".
std::vector<std::string> kinds(const std::vector<quarnet::py::Generator::Draw>& t) {
  std::vector<std::string> out;
  for (const auto& d : t) {
    const std::string k = d.kind;
    if (k == "integers") {
      // The bounds are recorded as numbers and printed as whole ones. The upper bound is excluded,
      // so "integers[3,13)" stands for a draw giving 3 to 12.
      out.push_back("integers[" + std::to_string(static_cast<long>(d.a)) + "," + std::to_string(static_cast<long>(d.b)) + ")");
    } else if (k == "uniform") {
      // Only the name is kept here, so a sequence check shows that a uniform draw happened but not
      // between which limits. Tests that care about the value look at the resulting strategy.
      out.push_back("uniform");
    } else if (k == "choice") {
      out.push_back("choice/" + std::to_string(static_cast<long>(d.a)));
    } else {
      out.push_back(k);
    }
  }
  return out;
}

}  // namespace

// Each text goes through all three parsers, so a row also pins the fallback of the parsers that do
// not know it: Off, Level and Other. "price", for example, is a scale, but as a use it reads as
// Off and as an exit mode as Other.
TEST(SamplerSetup, ModeTextsReadAndWritten) {
  struct Case {
    std::string_view text;
    gen::Use use;
    gen::Scale scale;
    gen::EscadaSaida saida;
  };
  const Case cases[] = {
      {"off", gen::Use::Off, gen::Scale::Level, gen::EscadaSaida::Other},
      {"always", gen::Use::Always, gen::Scale::Level, gen::EscadaSaida::Other},
      {"maybe", gen::Use::Maybe, gen::Scale::Level, gen::EscadaSaida::Other},
      {"price", gen::Use::Off, gen::Scale::Price, gen::EscadaSaida::Other},
      {"self", gen::Use::Off, gen::Scale::Self, gen::EscadaSaida::Other},
      {"slope", gen::Use::Off, gen::Scale::Slope, gen::EscadaSaida::Other},
      {"bool", gen::Use::Off, gen::Scale::Bool, gen::EscadaSaida::Other},
      {"saldo", gen::Use::Off, gen::Scale::Level, gen::EscadaSaida::Saldo},
      {"rastro", gen::Use::Off, gen::Scale::Level, gen::EscadaSaida::Rastro},
      {"estrutura", gen::Use::Off, gen::Scale::Level, gen::EscadaSaida::Estrutura},
      {"Always", gen::Use::Off, gen::Scale::Level, gen::EscadaSaida::Other},  // exact case only
      {"", gen::Use::Off, gen::Scale::Level, gen::EscadaSaida::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(gen::parse_use(c.text), c.use);
    EXPECT_EQ(gen::parse_scale(c.text), c.scale);
    EXPECT_EQ(gen::parse_escada_saida(c.text), c.saida);
  }
  EXPECT_EQ(gen::to_text(gen::Use::Off), "off");
  EXPECT_EQ(gen::to_text(gen::Use::Always), "always");
  EXPECT_EQ(gen::to_text(gen::Use::Maybe), "maybe");
}

TEST(SamplerSetup, DefaultsWithoutConstraints) {
  gen::Sampler s(small());
  EXPECT_EQ(s.test_settings().dirs, (std::vector<std::string>{"long", "short"}));
  EXPECT_EQ(order_texts(s), (std::vector<std::string>{"market"}));
  EXPECT_EQ(s.test_settings().k_lo, 1);
  EXPECT_EQ(s.test_settings().k_hi, 4);
  EXPECT_EQ(gen::to_text(s.test_settings().trail_mode), "off");
  EXPECT_EQ(gen::to_text(s.test_settings().be_mode), "off");
  EXPECT_EQ(s.test_settings().be_gatilho, "atr");
  EXPECT_TRUE(s.test_settings().use_time_exit);
  EXPECT_EQ(s.test_settings().esp_lo, 0.25);
  // With no spacing range given there is a floor of 0.25 but no ceiling, and infinity lets a later
  // comparison with the upper bound work without a special case.
  EXPECT_TRUE(std::isinf(s.test_settings().esp_hi));
  EXPECT_EQ(s.regime_gate(), nullptr);
  // These five stop distances are the pool that sl_range narrows in the next test: a range of 1.0
  // to 2.0 keeps 1.0, 1.5 and 2.0.
  EXPECT_EQ(as_doubles(s.test_settings().sl_choices), (std::vector<double>{0.5, 1.0, 1.5, 2.0, 3.0}));
  EXPECT_EQ(s.test_settings().inds.size(), 4u);      // "OFF" is not enabled
  EXPECT_EQ(s.test_settings().gatilhos.size(), 3u);  // ADX is a filter
  // The weights stand in the order of the four enabled blocks and are kept as given, not scaled to
  // a sum of 1.
  EXPECT_EQ(s.test_settings().w, (std::vector<double>{3, 2, 1, 1}));
  EXPECT_EQ(s.test_settings().escala.at({"SMA", "value"}), gen::Scale::Price);
}

// Builds one sampler per row with a single group of constraints and inspects the settings.
// Out-of-range input is corrected here, not refused; the shapes that throw are covered in
// SettingsOfTheWrongShapeFailTheDraw.
TEST(SamplerSetup, ConstraintsAreClampedAndOrdered) {
  struct Case {
    const char* what;
    Json constraints;
    std::function<void(const gen::Sampler&)> check;
  };
  // Reversed pairs are handled in two ways. The ladder window {10, 3} and the expiry {9, 4} are
  // swapped, while stops, conditions and ladder steps collapse onto the low end: {3, 1} gives 3.0,
  // {5, 2} gives 4 and 4 after the cap, and {30, 5} gives 30 and 30. The cap of 20 steps therefore
  // holds for the high end but not for a low end above it.
  const std::vector<Case> cases = {
      {"directions reordered", Json{{"directions", {"both", "long"}}},
       [](const gen::Sampler& s) { EXPECT_EQ(s.test_settings().dirs, (std::vector<std::string>{"long", "both"})); }},
      {"directions unknown", Json{{"directions", {"up"}}},
       [](const gen::Sampler& s) { EXPECT_EQ(s.test_settings().dirs, (std::vector<std::string>{"long", "short"})); }},
      {"a lone direction as text", Json{{"directions", "both"}},
       [](const gen::Sampler& s) { EXPECT_EQ(s.test_settings().dirs, (std::vector<std::string>{"both"})); }},
      {"order types as a mapping: its keys count", Json{{"order_types", {{"stop", true}, {"market", false}}}},
       [](const gen::Sampler& s) { EXPECT_EQ(order_texts(s), (std::vector<std::string>{"market", "stop"})); }},
      {"order types reordered", Json{{"order_types", {"limit", "stop"}}},
       [](const gen::Sampler& s) { EXPECT_EQ(order_texts(s), (std::vector<std::string>{"stop", "limit"})); }},
      {"sl inside", Json{{"sl_range", {1.0, 2.0}}},
       [](const gen::Sampler& s) { EXPECT_EQ(as_doubles(s.test_settings().sl_choices), (std::vector<double>{1.0, 1.5, 2.0})); }},
      {"sl grid", Json{{"sl_range", {1.1, 1.2}}},
       [](const gen::Sampler& s) {
         // None of the five default stops lies between 1.1 and 1.2, so eight evenly spaced values
         // take their place, rounded to three decimals. The gap is 0.1 / 7 = 0.01429, hence 1.1,
         // then 1.11429 as 1.114, then 1.12857 as 1.129, up to 1.2.
         EXPECT_EQ(as_doubles(s.test_settings().sl_choices), (std::vector<double>{1.1, 1.114, 1.129, 1.143, 1.157, 1.171, 1.186, 1.2}));
       }},
      {"sl single", Json{{"sl_range", {2.2, 2.2}}},
       [](const gen::Sampler& s) { EXPECT_EQ(as_doubles(s.test_settings().sl_choices), (std::vector<double>{2.2})); }},
      {"sl reversed", Json{{"sl_range", {3, 1}}},
       [](const gen::Sampler& s) { EXPECT_EQ(as_doubles(s.test_settings().sl_choices), (std::vector<double>{3.0})); }},
      {"sl one bound, nothing inside", Json{{"sl_range", {nullptr, 0.3}}},
       [](const gen::Sampler& s) { EXPECT_EQ(as_doubles(s.test_settings().sl_choices), (std::vector<double>{0.3})); }},
      {"sl low bound only", Json{{"sl_range", {4.0, nullptr}}},
       [](const gen::Sampler& s) { EXPECT_EQ(as_doubles(s.test_settings().sl_choices), (std::vector<double>{4.0})); }},
      {"conditions wide", Json{{"condicoes_range", {0, 99}}},
       [](const gen::Sampler& s) { EXPECT_EQ(std::make_pair(s.test_settings().k_lo, s.test_settings().k_hi), pair64(1, 4)); }},
      {"conditions reversed", Json{{"condicoes_range", {5, 2}}},
       [](const gen::Sampler& s) { EXPECT_EQ(std::make_pair(s.test_settings().k_lo, s.test_settings().k_hi), pair64(4, 4)); }},
      {"conditions truncated", Json{{"condicoes_range", {2.9, 3.9}}},
       [](const gen::Sampler& s) { EXPECT_EQ(std::make_pair(s.test_settings().k_lo, s.test_settings().k_hi), pair64(2, 3)); }},
      {"ladder steps", Json{{"escada_degraus_range", {1, 50}}},
       [](const gen::Sampler& s) { EXPECT_EQ(std::make_pair(s.test_settings().deg_lo, s.test_settings().deg_hi), pair64(2, 20)); }},
      {"ladder steps reversed", Json{{"escada_degraus_range", {30, 5}}},
       [](const gen::Sampler& s) { EXPECT_EQ(std::make_pair(s.test_settings().deg_lo, s.test_settings().deg_hi), pair64(30, 30)); }},
      {"ladder spacing floor", Json{{"escada_espaco_range", {0.1, 0.2}}},
       [](const gen::Sampler& s) { EXPECT_EQ(s.test_settings().esp_lo, 0.25);
         // Both ends, 0.1 and 0.2, lie below the floor and are raised to it. The high end must
         // follow the low one, or the range would be upside down.
         EXPECT_EQ(s.test_settings().esp_hi, 0.25); }},
      {"ladder window floor", Json{{"escada_janela_range", {0, 0}}},
       [](const gen::Sampler& s) { EXPECT_EQ(std::make_pair(s.test_settings().jan_lo, s.test_settings().jan_hi), pair64(1, 1)); }},
      {"ladder window upside down is ordered", Json{{"escada_janela_range", {10, 3}}},
       [](const gen::Sampler& s) { EXPECT_EQ(std::make_pair(s.test_settings().jan_lo, s.test_settings().jan_hi), pair64(3, 10)); }},
      {"expiry upside down is ordered", Json{{"entry_expiry_range", {9, 4}}},
       [](const gen::Sampler& s) { EXPECT_EQ(std::make_pair(s.test_settings().eexp_lo, s.test_settings().eexp_hi), pair64(4, 9)); }},
      {"trail from trail_on", Json{{"trail_on", true}},
       [](const gen::Sampler& s) { EXPECT_EQ(gen::to_text(s.test_settings().trail_mode), "always"); }},
      {"be mode kept", Json{{"be_mode", "maybe"}}, [](const gen::Sampler& s) { EXPECT_EQ(gen::to_text(s.test_settings().be_mode), "maybe"); }},
      {"be trigger exact r only", Json{{"be_gatilho", "R"}}, [](const gen::Sampler& s) { EXPECT_EQ(s.test_settings().be_gatilho, "atr"); }},
      {"stepped be needs r", Json{{"be_degrau", true}, {"be_gatilho", "atr"}},
       [](const gen::Sampler& s) { EXPECT_FALSE(s.test_settings().be_degrau); }},
      {"time exit present but null", Json{{"use_time_exit", nullptr}},
       [](const gen::Sampler& s) { EXPECT_FALSE(s.test_settings().use_time_exit); }},
      {"higher timeframes", Json{{"base_tf", "h1"}, {"mtf_on", true}},
       [](const gen::Sampler& s) {
         // The four candidates are M15, H4, d1 and MN1. Base h1 drops M15 as not higher, and MN1
         // is left out as well, as it is with base D1. Case does not matter in the comparison, and
         // the kept texts retain their catalogue spelling.
         EXPECT_EQ(s.test_settings().mtf_tfs, (std::vector<std::string>{"H4", "d1"}));
         EXPECT_EQ(s.test_settings().mtf_prob, 0.3);
       }},
      {"all higher timeframes without a base", Json{{"mtf_on", true}},
       [](const gen::Sampler& s) { EXPECT_EQ(s.test_settings().mtf_tfs.size(), 4u); }},
      {"no higher timeframe left", Json{{"base_tf", "D1"}, {"mtf_on", true}},
       [](const gen::Sampler& s) {
         EXPECT_TRUE(s.test_settings().mtf_tfs.empty());
         // With an empty list the probability falls to 0.0 although mtf_on is true, so there is no
         // chance of picking a timeframe from nothing.
         EXPECT_EQ(s.test_settings().mtf_prob, 0.0);
       }},
      {"higher timeframes off", Json{{"base_tf", "h1"}},
       [](const gen::Sampler& s) {
         EXPECT_TRUE(s.test_settings().mtf_tfs.empty());
         EXPECT_EQ(s.test_settings().mtf_prob, 0.0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gen::Sampler s(small(), 0, false, std::nullopt, c.constraints);
    c.check(s);
  }
}

TEST(SamplerSetup, PaletteOnlyAndBlockParams) {
  // A palette that matches no block is ignored and all four blocks stay. This differs from a
  // palette that matches filters only, which is an error.
  gen::Sampler none_match(small(), 0, false, std::vector<std::string>{"NOPE"});
  EXPECT_EQ(none_match.test_settings().inds.size(), 4u);
  try {
    // ADX exists but is a filter, so the palette leaves nothing that can trigger an entry. The
    // constructor throws, and FAIL() is reached only if it returns normally.
    gen::Sampler filters_only(small(), 0, false, std::vector<std::string>{"ADX"});
    FAIL() << "expected a screen error";
  } catch (const quarnet::i18n::ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.paleta_sem_gatilho");
    EXPECT_EQ(e.valores()["blocos"], "ADX");
  }
  // The overrides are matched by position: the outer list has one entry per parameter and each
  // entry is a low and high pair. {{8, 12}} therefore sets the first parameter of RSI, and the
  // reversed {{30, 20}} leaves SMA at its own bounds.
  gen::Sampler narrowed(small(), 0, false, std::nullopt, Json{{"block_params", {{"RSI", {{8, 12}}}, {"SMA", {{30, 20}}}}}});
  EXPECT_EQ(narrowed.test_settings().inds[0].params[0].lo.as_double(), 8.0);
  EXPECT_EQ(narrowed.test_settings().inds[0].params[0].hi.as_double(), 12.0);
  EXPECT_EQ(narrowed.test_settings().inds[0].params[0].kind, "int");
  EXPECT_EQ(narrowed.test_settings().inds[1].params[0].lo.as_double(), 10.0);  // equal or reversed bounds are ignored

  // Overrides that cannot be read by position fail the construction; a block without parameters
  // ignores whatever it is given.
  for (const Json& bad : {Json{{"block_params", {{"RSI", 5}}}}, Json{{"block_params", {{"RSI", {{"0", {8, 12}}}}}}},
                          Json{{"block_params", {{"RSI", true}}}}, Json{{"block_params", {"RSI"}}}}) {
    // The four shapes are a plain number, a mapping keyed by "0", a boolean, and a list where the
    // mapping from block name to overrides belongs. EXPECT_THROW accepts py::TypeError or a class
    // derived from it, so another kind of exception fails the test.
    EXPECT_THROW(gen::Sampler(small(), 0, false, std::nullopt, bad), quarnet::py::TypeError) << bad.dump();
  }
  const cat::IndicatorSpec bare{"TICK", 1, "x", {}, {{"value", "level", {}}}, "gatilho"};
  // The value 5 makes the construction throw for RSI above, yet here it is harmless: there is no
  // parameter to look up, so the override is not read by position at all.
  EXPECT_EQ(gen::apply_block_params(bare, 5), bare);
  const cat::IndicatorSpec rsi = small().enabled_indicators()[0];
  // A text can be read by position, unlike the number 5, but its characters are not pairs of
  // bounds. The block comes back unchanged and nothing is thrown.
  EXPECT_EQ(gen::apply_block_params(rsi, "ab"), rsi);
}

TEST(SamplerSetup, BlockParamsOverrideOnlyTheBounds) {
  const cat::IndicatorSpec three{"X", 4, "cat", {{5, 50, "int", 0.0}, {1.0, 3.0, "float", 0.5}, {2, 9, "int", 1.0}},
                                 {{"value", "level", {1}}}, "filtro"};
  // Four entries meet three parameters. {10, 30} replaces the first bounds, null skips the second
  // parameter, {5, 5} is ignored because its ends are equal, and {1, 2} has no parameter to apply
  // to.
  const auto out = gen::apply_block_params(three, Json::array({{10, 30}, nullptr, {5, 5}, {1, 2}}));
  EXPECT_EQ(out.params[0], (cat::ParamRange{10.0, 30.0, "int", 0.0}));
  // The override was written as whole numbers but is stored as real ones, while kind stays "int".
  // Code that uses the bounds must go by kind and not by the type of the number.
  EXPECT_TRUE(out.params[0].lo.is_real());
  EXPECT_EQ(out.params[1], three.params[1]);
  EXPECT_EQ(out.params[2], three.params[2]);
  EXPECT_EQ(out.weight, 4);
  EXPECT_EQ(out.outputs, three.outputs);
  EXPECT_EQ(out.papel, "filtro");
  // The pair {1, null} lacks a bound and is skipped without disturbing the entry after it. Bounds
  // given as text are converted, so "2.0" and "2.5" become numbers while the step of 0.5 stays.
  EXPECT_EQ(gen::apply_block_params(three, Json::array({{1, nullptr}, {"2.0", "2.5"}})).params[1],
            (cat::ParamRange{2.0, 2.5, "float", 0.5}));
}

// Draws many values from each range and compares the set seen with the whole grid, which catches
// both a missing value and one that does not belong.
TEST(SamplerDraws, ParameterGrids) {
  struct Case {
    const char* what;
    Number lo, hi;
    const char* kind;
    double step;
    std::set<double> values;
  };
  // Without a step, the expected integer grids fit a tenth of the span, rounded to the nearest
  // even number on a tie. For 10 to 35 that is 25 / 10 = 2.5, so 2, and the grid ends at 34
  // because 36 would pass the bound. With a step of 0.4 the values are 1.0, 1.4 and 1.8, as 2.2
  // lies outside.
  const std::vector<Case> cases = {
      {"int 0..10 floors at 1", 0, 10, "int", 0.0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"int 10..35 step rounds to even", 10, 35, "int", 0.0, {10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34}},
      {"float with step", 1.0, 2.0, "float", 0.4, {1.0, 1.4, 1.8}},
      {"equal bounds", 7, 7, "int", 0.0, {7}},
  };
  for (const auto& c : cases) {
    cat::ParamRange pr;
    pr.lo = c.lo;
    pr.hi = c.hi;
    pr.kind = c.kind;
    pr.step = c.step;
    gen::Sampler s(small(), 3);
    std::set<double> seen;
    std::vector<quarnet::py::Generator::Draw> trace;
    // The generator keeps only the address of the vector, so the vector has to exist as long as
    // draws are made. It is hooked in after construction, so the trace starts with the first call
    // to param().
    s.test_rng().trace = &trace;
    // The largest grid here has 13 values, so 400 draws miss one with negligible chance, and the
    // fixed seed makes the outcome the same on each run.
    for (int i = 0; i < 400; ++i) seen.insert(s.param(pr).as_double());
    EXPECT_EQ(seen, c.values) << c.what;
    EXPECT_EQ(trace.size(), 400u) << c.what;  // one draw per value
  }
}

TEST(SamplerDraws, CombineShapes) {
  gen::Sampler s(small(), 5);
  const auto a = make_compare(make_indicator("RSI", {14}), "GT", make_num(70.0));
  const auto b = make_compare(make_indicator("SMA", {20}), "LT", make_indicator("PRICE", {}, "close"));
  const auto c = make_compare(make_indicator("BOS", {5}), "GT", make_num(0.5));
  std::vector<quarnet::py::Generator::Draw> trace;
  s.test_rng().trace = &trace;
  // A single condition comes back as the very same node, with neither a wrapper nor a coin. The
  // empty trace matters, because the draw sequences in other tests count on no combination coin
  // for one condition.
  EXPECT_EQ(s.combine({a}), a);
  EXPECT_TRUE(trace.empty());

  cat::Catalog plain = rsi_only(Json{{"fuzzy_prob", 0.0}, {"or_prob", 0.0}});
  gen::Sampler and_only(plain, 5);
  // The same vector can be used again because the call before left it empty. Anything recorded
  // from here on belongs to and_only.
  and_only.test_rng().trace = &trace;
  const auto r = and_only.combine({a, b});
  ASSERT_TRUE(r->is<Logic>());
  EXPECT_EQ(r->as<Logic>()->op, "AND");
  // One coin is drawn even with both probabilities at 0.0. The draw does not depend on the
  // settings, so changing a probability alters the outcome but not the number of draws at this
  // point.
  EXPECT_EQ(kinds(trace), (std::vector<std::string>{"random"}));

  // Every OR split of three conditions is (A) OR (B AND C) or (A AND B) OR (C).
  cat::Catalog or_cat = rsi_only(Json{{"fuzzy_prob", 0.0}, {"or_prob", 1.0}});
  std::set<std::string> shapes;
  // One seed gives one shape, so many seeds are needed to meet all three. The set comparison at
  // the end fails if a shape never occurs or if an unknown one appears.
  for (uint64_t seed = 0; seed < 60; ++seed) {
    gen::Sampler o(or_cat, seed);
    const auto out = o.combine({a, b, c});
    const auto* lg = out->as<Logic>();
    ASSERT_EQ(lg->op, "OR");
    // Three operands mean that no cut was made. With two operands, the node kinds show where the
    // cut fell: "Compare|Logic" is A OR (B AND C), and "Logic|Compare" is (A AND B) OR C.
    if (lg->operands.size() == 3) {
      shapes.insert("flat");
    } else {
      shapes.insert(std::string(lg->operands[0]->type_name()) + "|" + std::string(lg->operands[1]->type_name()));
    }
  }
  EXPECT_EQ(shapes, (std::set<std::string>{"flat", "Compare|Logic", "Logic|Compare"}));
}

// The gate is built from the constraints alone and wrapped in a Context node. That wrapper matters
// elsewhere, since tem_gatilho does not look inside a Context when it searches for a trigger.
TEST(SamplerDraws, RegimeGate) {
  gen::Sampler range_only(small(), 0, false, std::nullopt, Json{{"regime", {{"range", true}}}});
  const auto g = range_only.regime_gate();
  ASSERT_TRUE(g && g->is<Context>());
  const auto& cmp = *g->as<Context>()->cond->as<Compare>();
  // The texts are compared because the two indicators are separate nodes, and comparing the
  // pointers would report a difference even for equal contents.
  EXPECT_EQ(debug_string(cmp.left), debug_string(make_indicator("ADX", {14})));
  EXPECT_EQ(cmp.op, "LT");
  EXPECT_EQ(cmp.right->as<Num>()->value.as_double(), 18.0);

  gen::Sampler vol(small(), 0, false, std::nullopt, Json{{"regime", {{"vol", true}, {"vol_window", 60}, {"calm", true}}}});
  // The gate is held in a variable because the reference taken next points into its nodes. Calling
  // regime_gate() inside that expression would leave the reference without an owner once the
  // statement ends.
  const auto vol_gate = vol.regime_gate();
  const auto& both = *vol_gate->as<Context>()->cond->as<Logic>();
  ASSERT_EQ(both.operands.size(), 2u);
  // vol_window reaches the rule as the first parameter of the indicator in the second operand, so
  // the order of the two joined conditions matters to this check.
  EXPECT_EQ(both.operands[1]->as<Compare>()->left->as<Indicator>()->params[0].as_int(), 60);

  // A regime mapping whose only switch is false behaves like no regime at all: the gate is a null
  // pointer, not an empty Context.
  gen::Sampler off(small(), 0, false, std::nullopt, Json{{"regime", {{"vol", false}}}});
  EXPECT_EQ(off.regime_gate(), nullptr);
}

TEST(SamplerDraws, PendingPartsAnchorOnARuleLevel) {
  gen::Sampler s(small(), 11);
  const auto sma = make_indicator("SMA", {20});
  const auto close = make_indicator("PRICE", {}, "close");
  const auto rule = make_compare(close, "GT", sma);
  auto [entry, anchor, range, order] = s.sample_pending_parts(rule, "long", "stop");
  // A buy stop waits above the price, but "close GT SMA" places the average below it. The operator
  // is therefore turned round, which moves the level to the side the order needs, while the anchor
  // remains the SMA from the rule.
  EXPECT_EQ(entry->as<Compare>()->op, "LT");
  EXPECT_TRUE(equal(anchor, sma));
  EXPECT_EQ(order, "stop");
  auto [entry2, anchor2, range2, order2] = s.sample_pending_parts(rule, "long", "limit");
  EXPECT_EQ(entry2, rule);  // already on the limit side: the very same node
  EXPECT_TRUE(equal(anchor2, sma));
  // The rule compares an oscillator with a number, so it offers no price level to anchor at. The
  // close serves as the anchor instead, and the rule itself needs no change.
  const auto osc = make_compare(make_indicator("RSI", {14}), "GT", make_num(70.0));
  auto [entry3, anchor3, range3, order3] = s.sample_pending_parts(osc, "short", "stop");
  EXPECT_EQ(entry3, osc);
  EXPECT_TRUE(equal(anchor3, close));
}

TEST(SamplerDraws, OrderOfDrawsForOneStrategy) {
  // One block, one condition, market orders, one direction: every draw of the recipe in order.
  cat::Catalog c = rsi_only();
  // Fixing the count and the direction removes the branches that depend on them. What remains
  // variable is the exit coin, which decides whether a second condition is drawn.
  const Json constraints = {{"condicoes_range", {1, 1}}, {"directions", {"long"}}};
  for (uint64_t seed = 0; seed < 20; ++seed) {
    gen::Sampler s(c, seed, false, std::nullopt, constraints);
    std::vector<quarnet::py::Generator::Draw> trace;
    s.test_rng().trace = &trace;
    const auto g = s.sample();
    // The five draws of one condition are the block, its output, the operator, the parameter and
    // the level. The upper bounds are the number of choices: 1 block, 1 output, 3 operators, 11
    // grid values and 2 levels.
    const std::vector<std::string> condition = {"choice/1", "integers[0,1)", "integers[0,3)", "integers[0,11)",
                                                "integers[0,2)"};
    // The condition count is drawn even though {1, 1} leaves a single outcome, so it appears in
    // the trace as "integers[1,2)".
    std::vector<std::string> expected = {"integers[1,2)"};
    expected.insert(expected.end(), condition.begin(), condition.end());
    expected.push_back("random");  // exit coin
    // The exit rule, if there is one, is drawn by the same recipe as the entry condition, so the
    // same five kinds follow the coin.
    if (g->exit_rule) expected.insert(expected.end(), condition.begin(), condition.end());
    // The first two draws pick the order kind and the direction, each out of one option here. A
    // choice out of one is recorded like any other, so narrowing a setting changes the bounds in
    // the trace but not its length.
    for (const char* k : {"integers[0,1)", "integers[0,1)", "integers[0,5)", "integers[0,2)", "integers[0,2)"}) {
      expected.push_back(k);
    }
    EXPECT_EQ(kinds(trace), expected) << seed;
  }
}

// Walks through the trace with the index i and follows each optional branch by the recorded coin.
// An extra or missing draw shifts the positions that come after it, so the first failure is the
// one to read.
TEST(SamplerDraws, OrderOfDrawsWithPendingOrdersLadderAndExits) {
  cat::Catalog c = rsi_only();
  // The ranges leave one condition, one direction and one order kind, so the variable parts are
  // the coins. "maybe" and "always" are mixed on purpose of coverage: the first draws a coin
  // before its value, the second goes straight to the value.
  const Json constraints = {{"condicoes_range", {1, 1}}, {"directions", {"short"}}, {"order_types", {"stop"}},
                            {"trail_mode", "maybe"}, {"be_mode", "always"}, {"be_ativ_range", {0.5, 1.0}},
                            {"escada", true}, {"escada_saida", "rastro"}};
  gen::Sampler s(c, 42, true, std::nullopt, constraints);
  std::vector<quarnet::py::Generator::Draw> trace;
  s.test_rng().trace = &trace;
  const auto g = s.sample();
  auto k = kinds(trace);
  // k, the condition (5 draws), the time-filter coin and its condition or not...
  std::size_t i = 6;
  ASSERT_EQ(k[i++], "random");  // time-filter coin (has_time)
  // The field, operator and level are drawn as soon as the coin falls below the limit, even though
  // one condition is the maximum here and the time condition will be dropped. Index 6 is the coin
  // itself: the count takes place 0 and the condition places 1 to 5.
  if (trace[6].result < 0.5) i += 3;  // time condition: field, operator, level
  EXPECT_EQ(k[i++], "random");   // trailing coin ("maybe")
  if (trace[i - 1].result < 0.5) {
    EXPECT_EQ(k[i++], "uniform");
  }
  EXPECT_EQ(k[i++], "uniform");  // be_buf ("always")
  EXPECT_EQ(k[i++], "uniform");  // be_ativ
  EXPECT_EQ(k[i++], "random");   // exit coin
  if (g->exit_rule) i += 5;
  EXPECT_EQ(k[i++], "integers[0,1)");  // order
  EXPECT_EQ(k[i++], "integers[0,1)");  // direction
  EXPECT_EQ(k[i++], "uniform");        // entry distance
  EXPECT_EQ(k[i++], "integers[3,13)");  // expiry
  EXPECT_EQ(k[i++], "random");         // range node
  const double r = trace[i - 1].result;
  // The result of the range draw selects the kind of node, and only two of the bands need draws of
  // their own: one more for 0.28 up to 0.46 and two more for 0.46 up to 0.58. A result of 0.30
  // thus adds "integers[7,30)", while 0.70 adds nothing.
  if (r >= 0.28 && r < 0.46) {
    EXPECT_EQ(k[i++], "integers[7,30)");
  }
  if (r >= 0.46 && r < 0.58) {
    EXPECT_EQ(k[i++], "integers[14,40)");
    EXPECT_EQ(k[i++], "random");
  }
  EXPECT_EQ(k[i++], "integers[3,11)");  // ladder steps
  EXPECT_EQ(k[i++], "uniform");         // span
  EXPECT_EQ(k[i++], "random");          // two sides
  EXPECT_EQ(k[i++], "random");          // stop anchor
  EXPECT_EQ(k[i++], "random");          // anchor at a level
  EXPECT_EQ(k[i++], "uniform");         // "rastro" give-back
  // After the ladder come the same three draws that end a plain market strategy. Comparing the
  // whole remainder, not only the next items, also proves that nothing is drawn after them.
  EXPECT_EQ(std::vector<std::string>(k.begin() + static_cast<std::ptrdiff_t>(i), k.end()),
            (std::vector<std::string>{"integers[0,5)", "integers[0,2)", "integers[0,2)"}));
  EXPECT_EQ(g->entry_order, "stop");
  EXPECT_EQ(g->escada_saida, "rastro");
  // A break-even that is off leaves -1.0 here, so a value from 0.0 up shows that "always" took
  // effect.
  EXPECT_GE(g->be_buf.as_double(), 0.0);
}

// Switches on many options at once and runs two samplers with equal arguments side by side. Equal
// hashes show that a strategy depends on nothing but the arguments and the earlier draws.
TEST(SamplerDraws, SameSeedSameStrategiesAndEveryRuleHasATrigger) {
  const Json constraints = {{"order_types", {"market", "stop", "limit"}}, {"directions", {"long", "short", "both"}},
                            {"trail_mode", "maybe"}, {"be_mode", "maybe"}, {"mare", true},
                            {"regime", {{"trend", true}}}, {"escada", true}};
  gen::Sampler a(small(), 77, true, std::nullopt, constraints);
  gen::Sampler b(small(), 77, true, std::nullopt, constraints);
  for (int i = 0; i < 300; ++i) {
    const auto ga = a.sample();
    const auto gb = b.sample();
    // The comparison stops the test at the first difference, since both generators would be in
    // different states from there on and further reports would add nothing.
    ASSERT_EQ(struct_hash(*ga), struct_hash(*gb)) << i;
    EXPECT_TRUE(a.tem_gatilho(ga->entry)) << debug_string(ga->entry);
    // The Keltner gate closes every rule.
    const auto* last = ga->entry->as<Logic>();
    // With the gate switched on, even an entry made from one condition becomes a Logic node,
    // because the gate is added as a further operand.
    ASSERT_TRUE(last != nullptr);
    EXPECT_EQ(last->operands.back(), gen::mare_cond());
    // A ladder placed at a rule level is the exception: it sets an anchor and an expiry even for a
    // market order. Without that second check the test would reject valid strategies.
    if (ga->entry_order == "market" && ga->escada_ancora != "nivel") {
      EXPECT_EQ(ga->entry_anchor, nullptr);
      EXPECT_EQ(ga->entry_expiry.as_int(), 0);
    }
  }
}

namespace {

using Trace = std::vector<quarnet::py::Generator::Draw>;

// A step of 0.0 leaves the grid to be derived from the span. Small spans fall back to steps of 1,
// so the range 5 to 6 gives two values and the draw "integers[0,2)".
cat::ParamRange int_range(int64_t lo, int64_t hi) { return {lo, hi, "int", 0.0}; }
cat::IndicatorSpec block(const std::string& name, std::vector<cat::ParamRange> params, cat::OutputSpec out,
                         std::string papel = "gatilho") {
  return {name, 1, "x", std::move(params), {std::move(out)}, std::move(papel)};
}
// The catalogue of the small fixture with other blocks and settings.
cat::Catalog with_blocks(Json indicators, Json extra = Json::object()) {
  Json doc = Json::parse(quarnet::testing::read_text(quarnet::testing::fixture("generate/catalog_small.json")));
  doc["indicators"] = std::move(indicators);
  // The extra keys are applied after the blocks, so they change other settings of the fixture,
  // such as probabilities or operators, by replacing the whole value of a key.
  for (auto it = extra.begin(); it != extra.end(); ++it) doc[it.key()] = it.value();
  return cat::Catalog(doc);
}
std::vector<std::string> tail(const std::vector<std::string>& v, std::size_t from) {
  // Limiting the start to the size avoids an iterator beyond the end. With 7 draws and a start of
  // 9 the result is empty, so a trace that is too short fails a comparison instead of reading
  // outside the vector.
  return {v.begin() + static_cast<std::ptrdiff_t>(std::min(from, v.size())), v.end()};
}

}  // namespace

// Every right-hand side of a single condition, with the draws it makes: the operator, one draw per
// parameter, the timeframe and side when they apply, then the right-hand side's own draw.
TEST(SamplerDraws, ConditionDrawsForEveryRightHandSide) {
  // Each row supplies a block, the draws it should cause and a check of the node. Both functions
  // receive the trace, because some draws happen only after certain coins and the node is
  // predicted from the recorded results.
  struct Case {
    const char* what;
    cat::IndicatorSpec spec;
    Json constraints;
    bool has_time;
    // Expected kinds, given the recorded results (for the draws that depend on earlier ones).
    std::function<std::vector<std::string>(const Trace&)> expected;
    std::function<void(const Compare&, const Trace&)> check;
  };
  const auto price_node = [](const NodePtr& n) { return n->is<Indicator>() && n->as<Indicator>()->name == "PRICE"; };
  const std::vector<Case> cases = {
      {"price: the swap coin decides the sides", block("SMA", {int_range(10, 50)}, {"value", "price", {}}), nullptr, false,
       [](const Trace&) { return std::vector<std::string>{"integers[0,3)", "integers[0,11)", "random"}; },
       [&](const Compare& c, const Trace& t) {
         // Below 0.5 the block stays on the left, as in "SMA GT PRICE", otherwise the sides change
         // places and the operator stays. The meaning of the rule turns with them, and the ladder
         // test further down relies on that.
         if (t.back().result < 0.5) {
           EXPECT_EQ(c.left->as<Indicator>()->name, "SMA");
           EXPECT_TRUE(price_node(c.right));
         } else {
           EXPECT_TRUE(price_node(c.left));
           EXPECT_EQ(c.right->as<Indicator>()->name, "SMA");
         }
       }},
      {"self: a second parameter draw, 0.0 when it repeats the first",
       block("MOM", {int_range(5, 6)}, {"value", "self", {}}), nullptr, false,
       [](const Trace&) { return std::vector<std::string>{"integers[0,3)", "integers[0,2)", "integers[0,2)"}; },
       [](const Compare& c, const Trace& t) {
         // The recorded result is a position in the grid, not the parameter. In the range 5 to 6
         // position 0 means 5 and position 1 means 6, hence the addition.
         const int64_t first = 5 + static_cast<int64_t>(t[1].result), second = 5 + static_cast<int64_t>(t[2].result);
         EXPECT_EQ(c.left->as<Indicator>()->params[0].as_int(), first);
         // Equal parameters would compare the indicator with itself, and such a rule could never
         // hold for GT or LT. A comparison with 0.0 replaces it, and no further draw is made.
         if (first == second) {
           ASSERT_TRUE(c.right->is<Num>());
           EXPECT_EQ(c.right->as<Num>()->value.as_double(), 0.0);
         } else {
           ASSERT_TRUE(c.right->is<Indicator>());
           EXPECT_EQ(c.right->as<Indicator>()->params[0].as_int(), second);
           EXPECT_EQ(c.right->as<Indicator>()->output, "value");
         }
       }},
      {"self without parameters compares with its levels", block("TICK", {}, {"value", "self", {-1, 1}}), nullptr,
       false, [](const Trace&) { return std::vector<std::string>{"integers[0,3)", "integers[0,2)"}; },
       [](const Compare& c, const Trace& t) {
         EXPECT_EQ(c.right->as<Num>()->value.as_double(), t.back().result == 0 ? -1.0 : 1.0);
       }},
      {"slope: a shift picked from slope_shifts", block("EMA", {int_range(5, 6)}, {"value", "slope", {}}), nullptr,
       false, [](const Trace&) { return std::vector<std::string>{"integers[0,3)", "integers[0,2)", "integers[0,2)"}; },
       [](const Compare& c, const Trace& t) {
         const auto* r = c.right->as<Indicator>();
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(r->shift.as_int(), t.back().result == 0 ? 5 : 10);  // the default shifts (5, 10)
         // The two sides are the same indicator with the same parameters and differ in the shift
         // alone. A second parameter draw would mix two different curves into what should be one
         // slope.
         EXPECT_EQ(r->params, c.left->as<Indicator>()->params);
         EXPECT_EQ(c.left->as<Indicator>()->shift.as_int(), 0);
       }},
      {"bool: the operator is drawn and dropped", block("FLAG", {int_range(5, 6)}, {"value", "bool", {}}), nullptr, false,
       [](const Trace&) { return std::vector<std::string>{"integers[0,3)", "integers[0,2)"}; },
       [](const Compare& c, const Trace&) {
         // For an on/off output the operator draw still takes its place in the sequence, but the
         // rule is fixed to "above 0.5". The general operator check after the loop skips this
         // scale for that reason.
         EXPECT_EQ(c.op, "GT");
         EXPECT_EQ(c.right->as<Num>()->value.as_double(), 0.5);
       }},
      {"level without levels: 0.0, still one pick", block("OSC", {int_range(5, 6)}, {"value", "level", {}}), nullptr,
       false, [](const Trace&) { return std::vector<std::string>{"integers[0,3)", "integers[0,2)", "integers[0,1)"}; },
       [](const Compare& c, const Trace&) { EXPECT_EQ(c.right->as<Num>()->value.as_double(), 0.0); }},
      {"structure block: the side coin", block("BREAKCLOSE", {int_range(5, 6)}, {"value", "level", {0.5}}), nullptr,
       false,
       [](const Trace&) { return std::vector<std::string>{"integers[0,3)", "integers[0,2)", "random", "integers[0,1)"}; },
       [](const Compare& c, const Trace& t) {
         // For this block the source depends on a coin drawn between the parameter and the level:
         // below 0.5 gives the low, otherwise the close.
         EXPECT_EQ(c.left->as<Indicator>()->source, t[2].result < 0.5 ? "low" : "close");
       }},
      {"higher timeframe: a coin, then a pick below mtf_prob",
       block("OSC", {int_range(5, 6)}, {"value", "level", {1, 2, 3}}), Json{{"mtf_on", true}}, true,
       [](const Trace& t) {
         std::vector<std::string> k = {"integers[0,3)", "integers[0,2)", "random"};
         // The size is tested first so that a trace shorter than expected yields a mismatch in the
         // comparison and not a read past the end. The extra pick covers the four timeframes left
         // when no base is set.
         if (t.size() > 2 && t[2].result < 0.3) k.push_back("integers[0,4)");
         k.push_back("integers[0,3)");
         return k;
       },
       [](const Compare& c, const Trace& t) {
         static const char* const kTfs[] = {"M15", "H4", "d1", "MN1"};
         // The fourth draw is the timeframe only when the coin fell below 0.3. Otherwise that
         // place holds the level pick, so it must not be used as an index here and the timeframe
         // stays empty.
         const std::string tf = t[2].result < 0.3 ? kTfs[static_cast<int>(t[3].result)] : "";
         EXPECT_EQ(c.left->as<Indicator>()->timeframe, tf);
       }},
      {"bar times without higher timeframes: no timeframe draw",
       block("OSC", {int_range(5, 6)}, {"value", "level", {1}}), nullptr, true,
       [](const Trace&) { return std::vector<std::string>{"integers[0,3)", "integers[0,2)", "integers[0,1)"}; },
       [](const Compare& c, const Trace&) { EXPECT_EQ(c.left->as<Indicator>()->timeframe, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint64_t seed = 0; seed < 40; ++seed) {
      gen::Sampler s(small(), seed, c.has_time, std::nullopt, c.constraints);
      Trace trace;
      s.test_rng().trace = &trace;
      // The block is passed in directly, so it need not exist in the catalogue. The sampler still
      // takes the operators, the slope shifts and the timeframes from the small catalogue and the
      // constraints.
      const auto node = s.condition(c.spec, c.spec.outputs[0]);
      // This has to stop the test on a mismatch, because the checks below read the trace by
      // position and would otherwise interpret the wrong draw.
      ASSERT_EQ(kinds(trace), c.expected(trace)) << seed;
      const auto* cmp = node->as<Compare>();
      ASSERT_NE(cmp, nullptr);
      if (c.spec.outputs[0].scale != "bool") {
        EXPECT_EQ(cmp->op, (std::vector<std::string>{"GT", "LT", "CROSS_UP"})[static_cast<std::size_t>(trace[0].result)]);
      }
      c.check(*cmp, trace);
    }
  }
}

TEST(SamplerDraws, VoteAndOrDraws) {
  const auto above_high = make_compare(make_indicator("PRICE", {}, "close"), "GT", make_indicator("SWING", {5}, "close", 0, "high"));
  // This condition and above_high count as contradicting. Where a group must hold as a whole, the
  // later of the two is removed, so the order in which they are passed decides which one survives.
  const auto false_break = make_compare(make_indicator("FALSEBREAK", {5}, "high"), "GT", make_num(0.5));
  const auto rsi = make_compare(make_indicator("RSI", {14}), "GT", make_num(70.0));

  // A vote: one coin, then min_true from (0.6, 1.0). With 1.0 the contradicting member goes and the
  // one left is returned alone; with 0.6 both stay.
  cat::Catalog vote = rsi_only(Json{{"fuzzy_prob", 1.0}, {"or_prob", 0.0}});
  std::set<double> thresholds;
  for (uint64_t seed = 0; seed < 30; ++seed) {
    // A fuzzy_prob of 1.0 always passes the coin, as the draw lies below 1.0. What varies over the
    // seeds is only the pick between the two thresholds.
    gen::Sampler s(vote, seed);
    Trace trace;
    s.test_rng().trace = &trace;
    const auto out = s.combine({above_high, false_break});
    ASSERT_EQ(kinds(trace), (std::vector<std::string>{"random", "integers[0,2)"}));
    const double min_true = trace[1].result == 0 ? 0.6 : 1.0;
    thresholds.insert(min_true);
    if (min_true == 1.0) {
      // A threshold of 1.0 asks for every member, which two contradicting conditions cannot
      // satisfy together. One is dropped, and a vote of one member would be pointless, so the node
      // itself is returned.
      EXPECT_EQ(out, above_high);
    } else {
      const auto* fz = out->as<Fuzzy>();
      ASSERT_NE(fz, nullptr);
      EXPECT_EQ(fz->members, (Nodes{above_high, false_break}));
      // At 0.6 the members may contradict, because the vote does not require both. They keep their
      // order and get equal weights of 1.0.
      EXPECT_EQ(fz->weights, (Numbers{1.0, 1.0}));
      EXPECT_EQ(fz->min_true.as_double(), 0.6);
    }
  }
  EXPECT_EQ(thresholds.size(), 2u);

  // An OR of two conditions: flat, contradictions kept, no second coin.
  cat::Catalog or_cat = rsi_only(Json{{"fuzzy_prob", 0.0}, {"or_prob", 1.0}});
  gen::Sampler two(or_cat, 1);
  Trace trace;
  two.test_rng().trace = &trace;
  const auto flat = two.combine({above_high, false_break});
  // With two conditions there is only one way to cut, and it gives the flat form, so neither the
  // second coin nor a cut position is drawn.
  EXPECT_EQ(kinds(trace), (std::vector<std::string>{"random"}));
  EXPECT_EQ(flat->as<Logic>()->operands, (Nodes{above_high, false_break}));

  // An OR of three: a second coin, and the cut only below 0.5. A split group drops contradictions.
  std::set<std::string> seen;
  for (uint64_t seed = 0; seed < 40; ++seed) {
    gen::Sampler s(or_cat, seed);
    Trace t;
    s.test_rng().trace = &t;
    const auto out = s.combine({rsi, above_high, false_break});
    const auto& ops = out->as<Logic>()->operands;
    // The second coin decides between a cut and the flat form. The cut position is drawn from 1 to
    // 2, the number of conditions in the first group, so neither group is empty.
    if (t[1].result < 0.5) {
      ASSERT_EQ(kinds(t), (std::vector<std::string>{"random", "random", "integers[1,3)"}));
      if (t[2].result == 1) {
        seen.insert("cut 1");
        EXPECT_EQ(ops[0], rsi);
        // The AND group starts as above_high and false_break, loses the second and collapses to
        // the single node. A Logic with one operand would fail this pointer comparison.
        EXPECT_EQ(ops[1], above_high);  // the AND of the other two lost its contradicting member
      } else {
        seen.insert("cut 2");
        EXPECT_EQ(ops[0]->as<Logic>()->operands, (Nodes{rsi, above_high}));
        // The contradicting pair is split between the groups here, and either side of an OR may
        // hold alone, so both conditions stay.
        EXPECT_EQ(ops[1], false_break);
      }
    } else {
      seen.insert("flat");
      ASSERT_EQ(kinds(t), (std::vector<std::string>{"random", "random"}));
      EXPECT_EQ(ops, (Nodes{rsi, above_high, false_break}));
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"cut 1", "cut 2", "flat"}));
}

// Runs each seed with a limit of one and of two conditions. The time draws have to be the same in
// both cases, so that dropping the condition does not shift the draws that follow.
TEST(SamplerDraws, TimeFilterDrawsItsThreeValuesEvenWhenDropped) {
  cat::Catalog c = rsi_only(Json{{"time_filter_prob", 1.0}, {"time_fields", {"hour", "dow"}}, {"fuzzy_prob", 0.0},
                                 {"or_prob", 0.0}});
  const std::vector<std::string> condition = {"choice/1", "integers[0,1)", "integers[0,3)", "integers[0,11)",
                                              "integers[0,2)"};
  std::set<std::string> fields;
  for (uint64_t seed = 0; seed < 20; ++seed) {
    for (int64_t k_hi : {1, 2}) {
      gen::Sampler s(c, seed, true, std::nullopt, Json{{"condicoes_range", {1, k_hi}}});
      Trace trace;
      s.test_rng().trace = &trace;
      const auto g = s.sample();
      const auto k = kinds(trace);
      // The count draw gives the number of conditions itself, not a position. Each condition then
      // takes five places, so with two conditions the time coin stands at 1 + 10 + 1 = 12, the
      // last 1 being the combination coin.
      const std::size_t n_conds = static_cast<std::size_t>(trace[0].result);
      std::size_t i = 1 + 5 * n_conds;
      if (n_conds == 2) ++i;  // the combination coin
      ASSERT_EQ(k[i], "random") << seed;  // the time-filter coin
      const bool hour = trace[i + 1].result == 0;
      fields.insert(hour ? "hour" : "dow");
      EXPECT_EQ(std::vector<std::string>(k.begin() + static_cast<std::ptrdiff_t>(i + 1), k.begin() + static_cast<std::ptrdiff_t>(i + 4)),
                (std::vector<std::string>{"integers[0,2)", "integers[0,2)", "integers[0,3)"}));
      EXPECT_EQ(k[i + 4], "random");  // the exit coin comes next
      // The level pick uses the same bounds for both fields but reads another list: position 1
      // means 13 for "hour" and 2 for "dow".
      const std::vector<double> levels = hour ? std::vector<double>{8, 13, 16} : std::vector<double>{1, 2, 3};
      // A limit of one leaves no room for a time condition beside the trigger, so the entry
      // remains the bare comparison. With a limit of two it is joined as the last operand.
      if (k_hi == 1) {
        EXPECT_TRUE(g->entry->is<Compare>()) << debug_string(g->entry);  // drawn, then dropped
      } else {
        const auto* last = g->entry->as<Logic>();
        ASSERT_NE(last, nullptr);
        const auto* hora = last->operands.back()->as<Compare>();
        ASSERT_NE(hora, nullptr);
        EXPECT_EQ(hora->left->as<Time>()->field, hour ? "hour" : "dow");
        EXPECT_EQ(hora->op, trace[i + 2].result == 0 ? "GT" : "LT");
        EXPECT_EQ(hora->right->as<Num>()->value.as_double(), levels[static_cast<std::size_t>(trace[i + 3].result)]);
      }
    }
  }
  EXPECT_EQ(fields.size(), 2u);
}

// A rule without a trigger must not leave the sampler. The test recognises such cases from the
// recorded block picks and expects one more condition, drawn from trigger blocks only, to take the
// place of the first.
TEST(SamplerDraws, MissingTriggerIsDrawnAgainInTheFirstPlace) {
  // A heavy filter block beside a light trigger: often neither of two conditions holds a trigger.
  cat::Catalog c = with_blocks(
      Json::array({Json{{"name", "ADX"}, {"weight", 30}, {"category", "t"}, {"papel", "filtro"},
                        {"params", {{{"lo", 10}, {"hi", 30}}}},
                        {"outputs", {{{"name", "value"}, {"scale", "level"}, {"levels", {20, 25}}}}}},
                   Json{{"name", "RSI"}, {"weight", 1}, {"category", "o"}, {"params", {{{"lo", 5}, {"hi", 25}}}},
                        {"outputs", {{{"name", "value"}, {"scale", "level"}, {"levels", {30, 70}}}}}}}),
      Json{{"fuzzy_prob", 0.0}, {"or_prob", 0.0}});
  // Both blocks share this list because their grids are equal in size: 10 to 30 and 5 to 25 both
  // span 20, which gives steps of 2 and 11 values. Changing one range alone would make the kinds
  // depend on the block picked.
  const std::vector<std::string> one = {"choice/2", "integers[0,1)", "integers[0,3)", "integers[0,11)", "integers[0,2)"};
  int replaced = 0;
  for (uint64_t seed = 0; seed < 30; ++seed) {
    gen::Sampler s(c, seed, false, std::nullopt, Json{{"condicoes_range", {2, 2}}});
    Trace trace;
    s.test_rng().trace = &trace;
    const auto g = s.sample();
    const auto k = kinds(trace);
    std::vector<std::string> expected = {"integers[2,3)"};
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), one.begin(), one.end());
    // The block pick: RSI (weight 1 of 31) when the draw reaches the first cumulative share.
    const auto rsi_drawn = [](double u) { return 30.0 / 31.0 / (30.0 / 31.0 + 1.0 / 31.0) <= u; };
    // Places 1 and 6 hold the block picks, as the count comes first and each condition takes five
    // draws. The shares are 30/31, about 0.968, and 1/31, so a pick needs a result of roughly
    // 0.968 or more to be RSI.
    const bool first_rsi = rsi_drawn(trace[1].result), second_rsi = rsi_drawn(trace[6].result);
    if (!first_rsi && !second_rsi) {
      ++replaced;
      // The extra condition draws on the trigger blocks alone; the two filter conditions stay drawn.
      expected.insert(expected.end(), {"choice/1", "integers[0,1)", "integers[0,3)", "integers[0,11)", "integers[0,2)"});
    }
    expected.push_back("random");  // the combination coin
    // Only the beginning of the trace is compared. The exit, order and remaining draws follow, and
    // other tests cover them.
    ASSERT_EQ(std::vector<std::string>(k.begin(), k.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected)
        << seed;
    const auto* rule = g->entry->as<Logic>();
    ASSERT_NE(rule, nullptr);
    ASSERT_EQ(rule->operands.size(), 2u);
    const auto name = [&](std::size_t i) {
      return rule->operands[i]->as<Compare>()->left->as<Indicator>()->name;
    };
    const bool again = !first_rsi && !second_rsi;
    // After a replacement the first place holds RSI and the second keeps its filter. If a trigger
    // was drawn at either place, both conditions stay as they were.
    EXPECT_EQ(name(0), first_rsi || again ? "RSI" : "ADX");
    EXPECT_EQ(name(1), second_rsi ? "RSI" : "ADX");
  }
  // Shows that the replacement branch was taken at least once; otherwise the loop could pass
  // without testing it.
  EXPECT_GT(replaced, 0);
}

TEST(SamplerDraws, LadderAtARuleLevelDrawsTheExpiryOfAMarketOrder) {
  // One price-scale block compared "LT" with the close: the level lies above price (the stop side
  // of a buy) when price is the left operand.
  cat::Catalog c = with_blocks(
      Json::array({Json{{"name", "SMA"}, {"weight", 1}, {"category", "t"}, {"params", {{{"lo", 10}, {"hi", 50}}}},
                        {"outputs", {{{"name", "value"}, {"scale", "price"}}}}}}),
      Json{{"compare_ops", {"LT"}}});
  const Json constraints = {{"condicoes_range", {1, 1}}, {"directions", {"long"}}, {"escada", true},
                            {"escada_saida", "estrutura"}};
  std::set<std::string> outcomes;
  for (uint64_t seed = 0; seed < 40; ++seed) {
    gen::Sampler s(c, seed, false, std::nullopt, constraints);
    Trace trace;
    s.test_rng().trace = &trace;
    const auto g = s.sample();
    const auto k = kinds(trace);
    // k, the condition (block, output, operator, parameter, swap coin), the exit coin and maybe an
    // exit condition, order, direction, then the ladder: steps, span, three coins and the window.
    std::size_t i = 7;
    // The index starts after the count, five condition draws and the exit coin, which makes 7. An
    // exit rule adds five more places, and the order and direction take the next two.
    if (g->exit_rule) i += 5;
    i += 2;
    ASSERT_EQ(tail(k, i).size() >= 6, true);
    EXPECT_EQ(std::vector<std::string>(k.begin() + static_cast<std::ptrdiff_t>(i), k.begin() + static_cast<std::ptrdiff_t>(i + 6)),
              (std::vector<std::string>{"integers[3,11)", "uniform", "random", "random", "random", "integers[3,13)"}));
    // Place 5 is the swap coin. From 0.5 up the rule reads PRICE LT SMA, so the average is above
    // the price, where a buy stop and a ladder at a level need it. Below 0.5 it reads SMA LT PRICE
    // and the level is on the wrong side.
    const bool level_above = trace[5].result >= 0.5;  // PRICE LT SMA
    // From the first ladder draw, steps and span take two places and three coins follow. This is
    // the third coin, the one for anchoring at a level. It is drawn even if no level is suitable.
    const bool coin = trace[i + 4].result < 0.5;
    std::vector<std::string> rest = {"integers[0,5)", "integers[0,2)", "integers[0,2)"};
    EXPECT_EQ(g->entry_dist_atr.as_double(), 0.0);
    if (level_above && coin) {
      outcomes.insert("nivel");
      rest.insert(rest.begin(), "integers[3,13)");  // the expiry of the level anchor
      EXPECT_EQ(g->escada_ancora, "nivel");
      ASSERT_NE(g->entry_anchor, nullptr);
      EXPECT_EQ(g->entry_anchor->as<Indicator>()->name, "SMA");
      // The window draw at i + 5 belongs to the "estrutura" exit. The expiry is the separate draw
      // after it, made only when the ladder is anchored at a level.
      EXPECT_EQ(g->entry_expiry.as_int(), static_cast<int64_t>(trace[i + 6].result));
    } else {
      outcomes.insert(level_above ? "coin" : "below");
      EXPECT_EQ(g->escada_ancora, "abertura");
      EXPECT_EQ(g->entry_anchor, nullptr);
      EXPECT_EQ(g->entry_expiry.as_int(), 0);
    }
    EXPECT_EQ(tail(k, i + 6), rest) << seed;
  }
  EXPECT_EQ(outcomes, (std::set<std::string>{"nivel", "coin", "below"}));
}

TEST(SamplerDraws, LadderAnchorStaysAtARuleLevelOnlyForStopOrders) {
  // A limit order's anchor is a rule level moved to the limit side, never the side the ladder
  // needs, so its ladder opens at the open; a stop order's anchor lies on the ladder's side.
  cat::Catalog c = with_blocks(
      Json::array({Json{{"name", "SMA"}, {"weight", 1}, {"category", "t"}, {"params", {{{"lo", 10}, {"hi", 50}}}},
                        {"outputs", {{{"name", "value"}, {"scale", "price"}}}}}}));
  for (const char* order : {"limit", "stop"}) {
    SCOPED_TRACE(order);
    const Json constraints = {{"condicoes_range", {2, 2}}, {"order_types", {order}}, {"escada", true}};
    gen::Sampler s(c, 9, false, std::nullopt, constraints);
    int at_level = 0;
    for (int i = 0; i < 150; ++i) {
      const auto g = s.sample();
      // An anchor may also be the price itself, which is the fallback when a rule has no level.
      // Such an anchor does not count as a rule level and is excluded.
      const bool level_anchor = g->entry_anchor && !gen::e_preco(g->entry_anchor);
      if (g->escada_ancora == "nivel") {
        ++at_level;
        EXPECT_TRUE(level_anchor);
        // The side is worked out from the final entry rule, after any rewriting for the order. It
        // must match the side a stop order needs, and "both" is treated as a buy like "long".
        EXPECT_EQ(gen::lado_do_nivel(g->entry, g->entry_anchor),
                  gen::lado_que_a_ordem_pede("stop", g->direction.text() != "short"));
        EXPECT_GE(g->entry_expiry.as_int(), 3);
      }
    }
    // The count for stop orders must be above zero, or the checks inside the loop would never have
    // run.
    if (std::string(order) == "limit") {
      EXPECT_EQ(at_level, 0);
    } else {
      EXPECT_GT(at_level, 0);
    }
  }
}

TEST(SamplerDraws, LadderFieldsSpacingAndExitModes) {
  struct Case {
    const char* what;
    Json constraints;
    double espaco;
    std::vector<std::string> exit_draw;  // the exit mode's own draw
    const char* key;                     // the exit mode's key, or ""
  };
  const Json base = {{"escada", true}, {"escada_leque_range", {2.5, 2.5}}};
  const auto with = [&](Json extra) {
    Json c = base;
    for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
    return c;
  };
  // The span is fixed at 2.5, and the spacing is the span divided by the gaps between steps,
  // rounded to two decimals. Ten steps have 9 gaps: 2.5 / 9 = 0.2778, so 0.28. Twenty steps give
  // 2.5 / 19 = 0.13, which is raised to the floor of 0.25, and two steps give 2.5, which is cut to
  // the ceiling of 0.4.
  const std::vector<Case> cases = {
      {"10 steps", with({{"escada_degraus_range", {10, 10}}}), 0.28, {"uniform"}, "escada_alvo"},
      {"20 steps: the floor", with({{"escada_degraus_range", {20, 20}}}), 0.25, {"uniform"}, "escada_alvo"},
      {"a ceiling", with({{"escada_degraus_range", {2, 2}}, {"escada_espaco_range", {0.3, 0.4}}}), 0.4, {"uniform"},
       "escada_alvo"},
      {"give-back", with({{"escada_degraus_range", {10, 10}}, {"escada_saida", "rastro"}}), 0.28, {"uniform"},
       "escada_trail"},
      {"structure", with({{"escada_degraus_range", {10, 10}}, {"escada_saida", "estrutura"}}), 0.28,
       {"integers[3,13)"}, "escada_janela"},
      {"another mode", with({{"escada_degraus_range", {10, 10}}, {"escada_saida", "outro"}}), 0.28, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gen::Sampler s(small(), 5, false, std::nullopt, c.constraints);
    std::vector<quarnet::py::Generator::Draw> trace;
    s.test_rng().trace = &trace;
    const Json esc = s.escada_fields({}).to_json();
    // The bounds of the step draw differ between rows, so its text is copied from the trace and
    // not checked here. The order and the number of the draws after it are.
    std::vector<std::string> expected = {kinds(trace)[0], "uniform", "random", "random", "random"};
    expected.insert(expected.end(), c.exit_draw.begin(), c.exit_draw.end());
    EXPECT_EQ(kinds(trace), expected);
    EXPECT_EQ(esc["escada_espaco"].get<double>(), c.espaco);
    EXPECT_EQ(esc["escada_ancora"], "abertura");  // no level to anchor at, whatever the coin
    EXPECT_EQ(esc["escada_dois_lados"], trace[2].result < 0.5);
    EXPECT_EQ(esc["escada_ancora_stop"], trace[3].result < 0.5 ? "ultimo" : "primeiro");
    // Each exit mode writes its own key only. For an unknown mode the expected key is "", so none
    // of the three may appear.
    for (const char* k : {"escada_alvo", "escada_trail", "escada_janela"}) {
      EXPECT_EQ(esc.contains(k), std::string(k) == c.key) << k;
    }
  }
  gen::Sampler off(small(), 5);
  std::vector<quarnet::py::Generator::Draw> trace;
  off.test_rng().trace = &trace;
  EXPECT_TRUE(off.escada_fields({}).to_json().empty());
  // With the ladder off nothing is drawn, so strategies without a ladder do not depend on its
  // settings.
  EXPECT_TRUE(trace.empty());
}

TEST(SamplerDraws, LadderFieldsAsStoredByteForByte) {
  gen::EscadaDraw esc;
  esc.degraus = 4;  // kept but not written while the ladder is off
  EXPECT_EQ(quarnet::py::dumps(esc.to_json()), "{}");
  esc.on = true;
  esc.espaco = 0.5;
  esc.dois_lados = true;
  esc.ancora_stop = "primeiro";
  esc.saida = "estrutura";
  esc.ancora = "nivel";
  EXPECT_EQ(quarnet::py::dumps(esc.to_json()),
            R"({"escada_degraus": 4, "escada_espaco": 0.5, "escada_dois_lados": true, )"
            R"("escada_ancora_stop": "primeiro", "escada_saida": "estrutura", "escada_ancora": "nivel"})");
  // The three optional values are written because they are set, not because of the exit mode:
  // "escada_alvo" appears here although the mode is "estrutura". Choosing the right one is the
  // task of the code that fills the struct.
  esc.alvo = 1.25;
  esc.trail = 0.3;
  esc.janela = 7;
  EXPECT_EQ(quarnet::py::dumps(esc.to_json()),
            R"({"escada_degraus": 4, "escada_espaco": 0.5, "escada_dois_lados": true, )"
            R"("escada_ancora_stop": "primeiro", "escada_saida": "estrutura", "escada_ancora": "nivel", )"
            R"("escada_alvo": 1.25, "escada_trail": 0.3, "escada_janela": 7})");
  esc.alvo.reset();
  esc.janela.reset();
  EXPECT_EQ(quarnet::py::dumps(esc.to_json()),
            R"({"escada_degraus": 4, "escada_espaco": 0.5, "escada_dois_lados": true, )"
            R"("escada_ancora_stop": "primeiro", "escada_saida": "estrutura", "escada_ancora": "nivel", )"
            R"("escada_trail": 0.3})");
}

TEST(SamplerDraws, TrailingAndBreakEvenSettings) {
  cat::Catalog c = rsi_only();
  // Ranges with equal ends make the uniform draws predictable, so exact values can be expected
  // whatever the seed.
  const Json be = {{"be_gatilho", "r"}, {"be_degrau", true}, {"be_ativ_range", {0.5, 0.5}}, {"be_buf_range", {0.0, 0.0}}};
  struct Case {
    const char* what;
    Json constraints;
    double trail_atr, be_buf, be_ativ;
    const char* be_gatilho;
    bool be_degrau;
  };
  const auto with = [](Json a, const Json& b) {
    for (auto it = b.begin(); it != b.end(); ++it) a[it.key()] = it.value();
    return a;
  };
  // The value -1.0 means no break-even, which is why 0.0 can be a real setting. While the mode is
  // off, the trigger and the stepped flag also return to "atr" and false, so leftover constraints
  // have no effect.
  const std::vector<Case> cases = {
      {"off: defaults whatever else is set", be, 0.0, -1.0, -1.0, "atr", false},
      {"a break-even of exactly 0.0 counts", with(be, {{"be_mode", "always"}}), 0.0, 0.0, 0.5, "r", true},
      {"an unknown mode is off", with(be, {{"be_mode", "sometimes"}}), 0.0, -1.0, -1.0, "atr", false},
      {"trailing always", Json{{"trail_mode", "always"}, {"trail_range", {2.0, 2.0}}}, 2.0, -1.0, -1.0, "atr", false},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    gen::Sampler s(c, 3, false, std::nullopt, with(cs.constraints, {{"condicoes_range", {1, 1}}}));
    const auto g = s.sample();
    EXPECT_EQ(g->trail_atr.as_double(), cs.trail_atr);
    EXPECT_EQ(g->be_buf.as_double(), cs.be_buf);
    EXPECT_EQ(g->be_ativ.as_double(), cs.be_ativ);
    EXPECT_EQ(g->be_gatilho, cs.be_gatilho);
    EXPECT_EQ(g->be_degrau, cs.be_degrau);
  }
  // "maybe" draws a coin first and the value only below 0.5.
  std::set<bool> used;
  for (uint64_t seed = 0; seed < 20; ++seed) {
    gen::Sampler s(c, seed, false, std::nullopt, Json{{"condicoes_range", {1, 1}}, {"trail_mode", "maybe"}});
    std::vector<quarnet::py::Generator::Draw> trace;
    s.test_rng().trace = &trace;
    const auto g = s.sample();
    const bool on = trace[6].result < 0.5;  // after k and the condition's five draws
    used.insert(on);
    // If the coin selects trailing, its value comes next as a uniform draw. If not, break-even is
    // off and draws nothing, so the next entry is already the exit coin.
    EXPECT_EQ(kinds(trace)[7], on ? "uniform" : "random");
    EXPECT_EQ(g->trail_atr.as_double() > 0.0, on);
  }
  EXPECT_EQ(used.size(), 2u);
}

TEST(SamplerSetup, ConstructionDrawsNothing) {
  gen::Sampler s(small(), 123, true, std::nullopt, Json{{"escada", true}, {"regime", {{"vol", true}}}});
  quarnet::py::Generator fresh(123);
  // Comparing the next raw output with that of a new generator on the same seed shows that
  // construction used none. This is what lets the other tests hook in their trace after
  // construction and still see the full sequence.
  EXPECT_EQ(s.test_rng().next_uint64(), fresh.next_uint64());
}

TEST(SamplerDraws, TriggerTestLooksThroughTheWholeRule) {
  gen::Sampler s(small());
  const auto close = make_indicator("PRICE", {}, "close");
  const auto filter = make_compare(make_indicator("ADX", {14}), "GT", close);
  const auto trigger = make_compare(make_indicator("RSI", {14}), "GT", make_num(70.0));
  // The filter compares ADX with the close, so this also shows that PRICE does not count as a
  // trigger.
  EXPECT_FALSE(s.tem_gatilho(filter));
  EXPECT_TRUE(s.tem_gatilho(make_logic("OR", {filter, make_logic("AND", {filter, trigger})})));
  EXPECT_TRUE(s.tem_gatilho(make_fuzzy({filter, trigger}, {1.0, 1.0}, 0.5)));
  EXPECT_FALSE(s.tem_gatilho(make_context(trigger)));  // a Context is not looked into
  // The names are listed from left to right, with the left side of a comparison before the right.
  // Repeated blocks stay in the list, and numbers add nothing.
  EXPECT_EQ(gen::nomes_de_bloco(make_logic("AND", {filter, trigger, filter})),
            (std::vector<std::string>{"ADX", "PRICE", "RSI", "ADX", "PRICE"}));
}

TEST(SamplerDraws, FirstLevelInListingOrderIsTheAnchorAndBothDirectionsBuy) {
  gen::Sampler s(small(), 2);
  const auto close = make_indicator("PRICE", {}, "close");
  const auto sma20 = make_indicator("SMA", {20}), sma50 = make_indicator("SMA", {50});
  // SMA 20 lies below price (needs a rewrite for a buy stop), SMA 50 above (needs none): the first wins.
  const auto rule = make_logic("AND", {make_compare(close, "GT", sma20), make_compare(close, "LT", sma50)});
  // "both" must give the same result as "long", since the rule is written for the buy side.
  for (const char* direction : {"long", "both"}) {
    auto [entry, anchor, range, order] = s.sample_pending_parts(rule, direction, "stop");
    EXPECT_TRUE(equal(anchor, sma20)) << direction;
    EXPECT_EQ(entry->as<Logic>()->operands[0]->as<Compare>()->op, "LT") << direction;
    // Only the comparison with the chosen level is rewritten. The other operand is still the
    // original node, not a copy, which the pointer comparison proves.
    EXPECT_EQ(entry->as<Logic>()->operands[1], rule->as<Logic>()->operands[1]) << direction;
  }
  // A sell stop wants the level below price: SMA 20 already is, the rule stays the very same node.
  auto [entry, anchor, range, order] = s.sample_pending_parts(rule, "short", "stop");
  EXPECT_EQ(entry, rule);
  EXPECT_TRUE(equal(anchor, sma20));
  // Higher-timeframe or shifted closes are never levels, whatever the scale table says.
  s.test_settings().escala[{"PRICE", "value"}] = gen::Scale::Price;
  const auto shifted = make_compare(close, "GT", make_indicator("PRICE", {}, "close", 1, "value", "H4"));
  // The right side is a close with a shift of 1 on H4. Even with the scale table now marking PRICE
  // as a price scale, it must not be offered as an anchor.
  EXPECT_TRUE(s.niveis_da_regra(shifted).empty());
}

TEST(SamplerDraws, LadderFieldsKeepTheirDefaultsWhenNotDrawn) {
  gen::Sampler off(small(), 8);
  const auto g = off.sample();
  EXPECT_EQ(g->escada_degraus.as_int(), 0);
  EXPECT_EQ(g->escada_espaco.as_double(), 0.5);
  EXPECT_EQ(g->escada_ancora, "abertura");
  EXPECT_EQ(g->escada_rearma.as_int(), 0);
  gen::Sampler rastro(small(), 8, false, std::nullopt, Json{{"escada", true}, {"escada_saida", "rastro"}});
  const auto r = rastro.sample();
  EXPECT_GE(r->escada_degraus.as_int(), 3);
  EXPECT_EQ(r->escada_saida, "rastro");
  // The "rastro" mode draws its give-back only, so the target and the window keep the defaults 1.0
  // and 5. A reader must look at escada_saida before using either.
  EXPECT_EQ(r->escada_alvo.as_double(), 1.0);
  EXPECT_EQ(r->escada_janela.as_int(), 5);
  EXPECT_GE(r->escada_trail.as_double(), 0.2);
  EXPECT_LE(r->escada_trail.as_double(), 0.6);
  EXPECT_EQ(r->escada_rearma.as_int(), 0);
}

TEST(SamplerDraws, SettingsOfTheWrongShapeFailTheDraw) {
  struct Case {
    const char* what;
    Json constraints;
  };
  const std::vector<Case> cases = {
      {"break-even activation of three values", Json{{"be_mode", "always"}, {"be_ativ_range", {0.5, 1.0, 2.0}}}},
      {"regime window that is not a number", Json{{"regime", {{"vol", true}, {"vol_window", "sixty"}}}}},
      {"regime level that is absent", Json{{"regime", {{"trend", true}, {"trend_level", nullptr}}}}},
      {"regime settings that are not a mapping", Json{{"regime", {"vol"}}}},
  };
  for (const auto& c : cases) {
    gen::Sampler s(small(), 1, false, std::nullopt, c.constraints);  // built without complaint
    // The error appears only when a strategy is drawn, because these values are not examined
    // during construction. Code that wants to report bad settings early cannot rely on the
    // constructor alone.
    EXPECT_ANY_THROW(s.sample()) << c.what;
  }
  // Shapes the construction itself refuses.
  for (const Json& bad : {Json{{"directions", 3}}, Json{{"condicoes_range", {1, 2, 3}}}, Json{{"trail_range", {1.0}}},
                          Json{{"escada_degraus_range", {"a", 5}}}, Json{{"sl_range", 2.0}}}) {
    // These shapes are refused earlier, as the constructor reads the values into settings: a
    // number in place of a list, pairs with too many or too few items, and a text that is not a
    // number.
    EXPECT_ANY_THROW(gen::Sampler(small(), 0, false, std::nullopt, bad)) << bad.dump();
  }
  // Pairs read loosely take their first two items.
  gen::Sampler loose(small(), 0, false, std::nullopt, Json{{"escada_degraus_range", {4, 6, 99}}});
  // The surplus 99 is ignored for this key, whereas three values for condicoes_range throw above.
  // How strictly a pair is read depends on the setting.
  EXPECT_EQ(std::make_pair(loose.test_settings().deg_lo, loose.test_settings().deg_hi), pair64(4, 6));
}

/*
 * Builds catalogues from small JSON documents and checks what they hold: defaults, number
 * conversions, the listing of blocks, the step of a parameter's range, and the error raised for
 * each kind of bad input. The tests start from minimal_doc(), change one thing, then read the
 * fields or call enabled_indicators() and by_category(). The last test instead loads the default
 * catalogue from disk and holds it against the genome's block list and the preset tables, so a
 * change to any of the three can fail it. The one state kept between calls is the map inside
 * known_blocks().
 */
#include "quarnet/factory/catalog/blocks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "quarnet/factory/catalog/presets.hpp"
#include "quarnet/factory/genome/blocks.hpp"
#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::catalog {
namespace {

using py::Json;

// The seven top-level keys a document must have.
Json minimal_doc() {
  // How the numbers are written matters: Defaults checks that 1.5 is held as a real and 2 as an
  // integer, and other tests expect max_conditions to be 3.
  return py::loads(R"({"compare_ops":["GT","LT"],"sl_atr_choices":[1.5,2.0],"rr_choices":[2],
    "max_bars_choices":[20,50],"max_conditions":3,"fuzzy_prob":0.2,"fuzzy_min_true_choices":[0.5,1.0]})");
}

// BlockErrors builds and lists inside one lambda, so its expected texts hold whichever of the two
// steps raises the error.
Catalog with_blocks(const std::string& indicators) {
  Json d = minimal_doc();
  d["indicators"] = py::loads(indicators);
  return Catalog(d);
}

// Turns a failure into text that can be compared. A call that returns normally gives "(no error)",
// so a missing exception shows up as a readable mismatch. Only exceptions derived from
// std::exception are caught.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Catalog, Defaults) {
  const Catalog c(minimal_doc());
  EXPECT_THAT(c.compare_ops, ::testing::ElementsAre("GT", "LT"));
  // ASSERT, since the next line indexes both elements.
  ASSERT_EQ(c.slope_shifts.size(), 2u);
  EXPECT_TRUE(c.slope_shifts[0] == Number(5) && c.slope_shifts[1] == Number(10));
  EXPECT_EQ(c.or_prob, 0.0);
  EXPECT_EQ(c.mtf_prob, 0.0);
  EXPECT_EQ(c.time_filter_prob, 0.0);
  EXPECT_TRUE(c.mtf_timeframes.empty());
  EXPECT_THAT(c.time_fields, ::testing::ElementsAre("hour"));
  EXPECT_EQ(c.hour_levels.size(), 3u);
  EXPECT_TRUE(c.hour_levels[2] == Number(16));
  EXPECT_TRUE(c.dow_levels[0] == Number(1));
  EXPECT_EQ(c.max_conditions, 3);
  EXPECT_TRUE(c.sl_atr_choices[0].is_real());
  EXPECT_TRUE(c.rr_choices[0].is_int());  // kinds kept as written
}

TEST(Catalog, Conversions) {
  // Fractions are cut towards zero, not floored: -2.5 gives -2, where flooring would give -3. The
  // second case is a JSON string holding 4, which is converted too.
  for (const auto& [text, want] : std::vector<std::pair<std::string, int64_t>>{{"4.9", 4}, {"\"4\"", 4}, {"-2.5", -2}}) {
    Json d = minimal_doc();
    d["max_conditions"] = py::loads(text);
    EXPECT_EQ(Catalog(d).max_conditions, want) << text;
  }
  Json d = minimal_doc();
  d["fuzzy_prob"] = "0.25";
  EXPECT_EQ(Catalog(d).fuzzy_prob, 0.25);
  d["fuzzy_prob"] = "x";
  // The braces are needed: as a statement, `Catalog(d);` would declare a new variable d instead of
  // building from the document. Text that is no number is a ValueError; a value of the wrong type,
  // as below, is a TypeError.
  EXPECT_THROW(Catalog{d}, py::ValueError);
  // Starts again from a good document, or the bad fuzzy_prob left above could be what raises.
  d = minimal_doc();
  d["max_conditions"] = Json::array();
  EXPECT_THROW(Catalog{d}, py::TypeError);
  d = minimal_doc();
  // A lone number is not taken as a list of one.
  d["rr_choices"] = 2;
  EXPECT_THROW(Catalog{d}, py::TypeError);
}

TEST(Catalog, MissingKeysInOrder) {
  Json d = minimal_doc();
  d.erase("max_conditions");
  d.erase("rr_choices");
  // Two keys are missing and one is reported: rr_choices, although max_conditions was erased
  // first. The order is that in which the catalogue reads its keys.
  EXPECT_EQ(error_of([&] { Catalog{d}; }), "'rr_choices'");
  EXPECT_EQ(error_of([] { Catalog{Json::object()}; }), "'compare_ops'");
  // Without "indicators" the catalogue builds, but listing blocks fails.
  const Catalog c(minimal_doc());
  EXPECT_EQ(error_of([&] { c.enabled_indicators(); }), "'indicators'");
  EXPECT_THROW(c.by_category(), py::KeyError);
}

TEST(Catalog, Blocks) {
  // Four entries that cover the defaults and conversions. OFF is disabled, so its invalid papel
  // raises nothing and three blocks remain. The weights 2.7 and "3" become 2 and 3, "FILTRO" is
  // lowered to "filtro", and `"use":1` counts as enabled.
  const Catalog c = with_blocks(R"([
    {"name":"RSI","weight":2.7,"category":"B","params":[{"lo":5,"hi":50}]},
    {"name":"OFF","use":false,"weight":1,"category":"B","papel":"nada"},
    {"name":"ADX","weight":"3","category":"A","papel":"FILTRO","outputs":[]},
    {"name":"BB","weight":1,"category":"B","use":1,
     "params":[{"lo":10,"hi":50,"step":2},{"lo":1.5,"hi":3.0,"type":"float","step":"0.5"}],
     "outputs":[{"name":"upper","scale":"price"},{"name":"lower","scale":"level","levels":[1,2.5]}]}
  ])");
  const auto blocks = c.enabled_indicators();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].name, "RSI");
  EXPECT_EQ(blocks[0].weight, 2);
  EXPECT_EQ(blocks[0].papel, "gatilho");
  ASSERT_EQ(blocks[0].outputs.size(), 1u);
  // RSI has no "outputs" key and gets one default output. ADX below writes an empty list, which
  // stays empty: absent and empty differ.
  EXPECT_EQ(blocks[0].outputs[0], (OutputSpec{"value", "level", {}}));
  EXPECT_EQ(blocks[0].params[0].kind, "int");
  // A step that is not given is held as 0.0, which grid_step() takes as a request to derive one
  // from the range.
  EXPECT_EQ(blocks[0].params[0].step, 0.0);
  EXPECT_EQ(blocks[1].weight, 3);
  EXPECT_EQ(blocks[1].papel, "filtro");
  EXPECT_TRUE(blocks[1].outputs.empty());
  EXPECT_EQ(blocks[2].params[1].kind, "float");
  EXPECT_EQ(blocks[2].params[1].step, 0.5);
  EXPECT_TRUE(blocks[2].params[1].lo.is_real());
  EXPECT_EQ(blocks[2].outputs[1].levels.size(), 2u);
  // Fresh lists, equal records.
  EXPECT_EQ(c.enabled_indicators(), blocks);

  // Categories come in the order they first appear, not sorted: B precedes A because RSI is listed
  // first. BB joins B's group even though ADX stands between them.
  const auto cats = c.by_category();
  ASSERT_EQ(cats.size(), 2u);
  EXPECT_EQ(cats[0].first, "B");
  ASSERT_EQ(cats[0].second.size(), 2u);
  EXPECT_EQ(cats[0].second[0].name, "RSI");
  EXPECT_EQ(cats[0].second[1].name, "BB");
  EXPECT_EQ(cats[1].first, "A");
}

// The papel is lowered before it is checked and quoted, so "Nada" is reported as "nada". It is not
// trimmed: " filtro" is refused, and its blank gives the two spaces in the message. A missing key
// is reported by its quoted name alone, also inside params and outputs.
TEST(Catalog, BlockErrors) {
  EXPECT_EQ(error_of([] { with_blocks(R"([{"name":"X","weight":1,"category":"c","papel":"Nada"}])").enabled_indicators(); }),
            "papel invalido em X: nada");
  EXPECT_EQ(error_of([] { with_blocks(R"([{"name":"X","weight":1,"category":"c","papel":" filtro"}])").enabled_indicators(); }),
            "papel invalido em X:  filtro");
  EXPECT_EQ(error_of([] { with_blocks(R"([{"name":"X","category":"c"}])").enabled_indicators(); }), "'weight'");
  EXPECT_EQ(error_of([] { with_blocks(R"([{"weight":1,"category":"c"}])").enabled_indicators(); }), "'name'");
  EXPECT_EQ(error_of([] { with_blocks(R"([{"name":"X","weight":1}])").enabled_indicators(); }), "'category'");
  EXPECT_EQ(error_of([] { with_blocks(R"([{"name":"X","weight":1,"category":"c","params":[{"lo":1}]}])").enabled_indicators(); }),
            "'hi'");
  EXPECT_EQ(error_of([] { with_blocks(R"([{"name":"X","weight":1,"category":"c","outputs":[{"name":"v"}]}])").enabled_indicators(); }),
            "'scale'");
  // A bad enabled entry fails the whole call.
  EXPECT_THROW(with_blocks(R"([{"name":"A","weight":1,"category":"c"},{"name":"B","weight":1,"category":"c","papel":"x"}])")
                   .enabled_indicators(),
               py::ValueError);
}

// A positive step is used as given; zero or a negative one is replaced by a tenth of the span. For
// an int range that tenth is rounded half to even and is at least 1; for a float range it is at
// least 0.000001, which covers lo equal to hi.
TEST(Catalog, GridStep) {
  struct Case {
    ParamRange range;
    Number want;
  };
  const Case cases[] = {
      {{5, 50, "int", 0.0}, 4},         // 4.5 rounds to the even 4
      {{2, 7, "int", 0.0}, 1},          // 0.5 rounds to 0, raised to 1
      {{10, 35, "int", 0.0}, 2},        // 2.5 rounds to 2
      {{0.0, 1.0, "float", 0.0}, 0.1},
      {{1.0, 1.0, "float", 0.0}, 0.000001},
      {{1, 9, "int", 2.0}, 2.0},
      {{0, 100, "int", -1.0}, 10},
  };
  for (const auto& c : cases) {
    const Number got = c.range.grid_step();
    EXPECT_TRUE(got == c.want) << c.range.lo.as_double() << ".." << c.range.hi.as_double();
    // The kind is checked apart from the value: a step derived for an int range is an integer,
    // while a given 2.0 comes back real even there.
    EXPECT_EQ(got.is_int(), c.want.is_int());
  }
}

TEST(Catalog, LoadRefusesByteOrderMark) {
  testing::TempDir dir;
  // The same text is written with and without the mark, so the mark alone explains the refusal.
  const std::string text = py::dumps(minimal_doc());
  testing::write_text(dir / "ok.json", text);
  EXPECT_EQ(Catalog::load((dir / "ok.json").string()).max_conditions, 3);
  testing::write_text(dir / "bom.json", "\xEF\xBB\xBF" + text);
  EXPECT_THROW(Catalog::load((dir / "bom.json").string()), py::JSONDecodeError);
  testing::write_text(dir / "bad.json", "{");
  EXPECT_THROW(Catalog::load((dir / "bad.json").string()), py::JSONDecodeError);
  EXPECT_THROW(Catalog::load((dir / "missing.json").string()), std::filesystem::filesystem_error);
}

// Every block of the block list, with the outputs it serves: a native block's from its row; the
// blocks of several outputs the advisor writes itself, whose outputs the list does not hold, from
// the table below; any other block serves "value".
const std::map<std::string, std::set<std::string>>& known_blocks() {
  // Built once, on the first call, so a failed expectation inside the lambda is reported in the
  // test that makes that call.
  static const std::map<std::string, std::set<std::string>> known = [] {
    const std::map<std::string, std::set<std::string>> written = {
        {"VORTEX", {"plus", "minus"}},
        {"AROON", {"up", "down", "osc"}},
        {"HEIKEN", {"ha_open", "ha_close", "ha_high", "ha_low"}},
        {"FRACTALS", {"up", "down"}},
        {"PPO", {"ppo", "signal", "hist"}},
        {"SWING", {"high", "low", "prev_high", "prev_low"}},
        {"DONCHIAN", {"upper", "lower", "middle"}},
        {"PCHANNEL", {"upper", "lower"}},
        {"KELTNER", {"middle", "upper", "lower"}},
        {"SUPERTREND", {"value", "dir"}},
        {"SESSAO", {"high", "low"}},
        {"SESSION", {"open", "high", "low", "close"}},
    };
    std::map<std::string, std::set<std::string>> m;
    for (const auto& b : genome::blocks()) {
      const std::string name(b.name);
      auto& outs = m[name];
      // Native outputs come first: a table row is used only for a block whose native list is
      // empty.
      if (!b.native_outputs.empty()) {
        for (const auto& o : b.native_outputs) outs.insert(std::string(o.output));
      } else if (auto it = written.find(name); it != written.end()) {
        outs = it->second;
      } else {
        outs = {"value"};
      }
    }
    // The loop above visits only the genome's blocks, so a table row with a mistyped name would
    // otherwise go unnoticed.
    for (const auto& [name, outs] : written) EXPECT_TRUE(genome::find_block(name)) << "not a block: " << name;
    return m;
  }();
  return known;
}

TEST(DefaultCatalog, HoldsEveryKnownBlockSensibly) {
  const std::string path = default_catalog_path();
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  const Catalog c = Catalog::load(path);
  EXPECT_GE(c.max_conditions, 1);
  EXPECT_FALSE(c.compare_ops.empty());
  EXPECT_FALSE(c.sl_atr_choices.empty());
  EXPECT_FALSE(c.fuzzy_min_true_choices.empty());
  for (const auto& tf : c.mtf_timeframes) EXPECT_TRUE(genome::in_vocab(genome::TIMEFRAMES, tf)) << tf;
  for (const auto& op : c.compare_ops) EXPECT_TRUE(genome::in_vocab(genome::COMPARE_OPS, op)) << op;

  const auto blocks = c.enabled_indicators();
  std::set<std::string> names;
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.name);
    EXPECT_TRUE(names.insert(b.name).second) << "repeated";
    auto it = known_blocks().find(b.name);
    // ASSERT, because the iterator is dereferenced below.
    ASSERT_NE(it, known_blocks().end()) << "unknown block";
    EXPECT_GE(b.weight, 1);
    EXPECT_FALSE(b.outputs.empty());
    // The catalogue may offer fewer outputs than a block serves, but none that it does not serve.
    for (const auto& o : b.outputs) {
      EXPECT_TRUE(it->second.contains(o.name)) << o.name;
      if (o.scale == "self") {
        EXPECT_FALSE(b.params.empty());
      }
    }
    for (const auto& p : b.params) {
      EXPECT_LE(p.lo.as_double(), p.hi.as_double());
      EXPECT_GT(p.grid_step().as_double(), 0.0);
      EXPECT_TRUE(p.kind == "int" || p.kind == "float") << p.kind;
    }
  }
  // With the unknown-block check above, this makes the two sets of names equal: a block added to
  // the genome must also be enabled in the default catalogue.
  for (const auto& [name, outputs] : known_blocks()) EXPECT_TRUE(names.contains(name)) << "missing " << name;

  // Every block a preset names is in the catalogue, and every preset can draw a trigger.
  std::map<std::string, std::string> papel;
  for (const auto& b : blocks) papel[b.name] = b.papel;
  for (const auto* table : {&presets(), &aposentados()}) {
    for (const auto& p : *table) {
      bool trigger = p.indicators.empty();
      for (const auto& code : p.indicators) {
        EXPECT_TRUE(papel.contains(code)) << p.key << ": " << code;
        trigger = trigger || papel[code] == "gatilho";
      }
      EXPECT_TRUE(trigger) << p.key;
    }
  }
}

}  // namespace
}  // namespace quarnet::factory::catalog

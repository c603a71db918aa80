/*
 * Checks the preset tables through their lookups: blocks by key, labels by language, and the JSON
 * lists of presets and ideas. Listed presets come from presets() and retired ones from
 * aposentados(); lookups by key reach both, while list_presets() gives only the first. Exact
 * counts and a stored fixture pin the contents, so editing a preset means updating them too. The
 * current language is shared state, which the label test changes and puts back.
 */
#include "quarnet/factory/catalog/presets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::catalog {
namespace {

TEST(Presets, Codes) {
  EXPECT_TRUE(preset_codes("").empty());
  EXPECT_TRUE(preset_codes(std::nullopt).empty());
  EXPECT_TRUE(preset_codes("todos").empty());
  // A retired preset still resolves by its key, though it is no longer listed.
  EXPECT_THAT(preset_codes("regime_aware"), ::testing::ElementsAre("EMA", "RSI", "ATR", "ADX", "HURST", "VOLREGIME"));
  EXPECT_EQ(preset_codes("padrao").size(), 17u);
  EXPECT_EQ(preset_codes("padrao").front(), "SMA");
  // Keys match exactly: neither another case nor a trailing blank is forgiven.
  for (const char* bad : {"nada", "TODOS", "padrao "}) {
    try {
      preset_codes(bad);
      ADD_FAILURE() << bad;
    } catch (const py::KeyError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("preset desconhecido: ") + bad);
    }
  }
}

TEST(Presets, Labels) {
  EXPECT_EQ(preset_label("todos", "en"), "All indicators");
  EXPECT_EQ(preset_label("todos", "pt"), "Todos os indicadores");
  EXPECT_EQ(preset_label("velas", "es"), "Velas");
  EXPECT_EQ(preset_label("velas", ""), "Velas");  // an empty language is a given language
  EXPECT_EQ(preset_label("regime_aware", "en"), "Regime-aware (lean)");
  EXPECT_EQ(preset_label("momentum", "en"), "Momentum");
  EXPECT_EQ(preset_label("momentum", "pt"), "Momentum");
  // An unknown key comes back as its own label, where preset_codes() would throw.
  EXPECT_EQ(preset_label("sem_isso", "en"), "sem_isso");
  EXPECT_EQ(preset_label("", "en"), "");
  EXPECT_EQ(preset_label(std::nullopt, "en"), "");

  // Without a language argument the label follows the current language, so that is saved here and
  // restored at the end. The checks between are EXPECT, which do not leave the test before the
  // restore.
  const std::string before = i18n::idioma_atual();
  i18n::definir_idioma("en");
  EXPECT_EQ(preset_label("tendencia"), "Trend");
  i18n::definir_idioma("pt");
  EXPECT_EQ(preset_label("tendencia"), "Tendência");
  i18n::definir_idioma(before);
}

TEST(Presets, Lists) {
  const py::Json presets = list_presets();
  ASSERT_EQ(presets.size(), 14u);
  EXPECT_EQ(presets.front()["key"], "padrao");
  EXPECT_EQ(presets.back()["key"], "par_ativos");
  std::vector<std::string> keys;
  // Reads the keys in stored order, since the order of the fields is checked as well as their
  // names.
  for (auto it = presets[0].begin(); it != presets[0].end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("key", "name_pt", "name_en", "desc_pt", "desc_en", "indicators", "origin",
                                           "order_types"));
  for (const auto& p : presets) {
    EXPECT_NE(p["key"], "regime_aware");
    const std::string key = p["key"].get<std::string>();
    if (key == "rompimento" || key == "estrutura_rompimento")
      EXPECT_EQ(py::dumps(p["order_types"]), R"(["market", "stop"])") << key;
    else
      EXPECT_TRUE(p["order_types"].empty()) << key;
  }
  EXPECT_EQ(presets[1]["indicators"].size(), 0u);

  const py::Json ideas = list_ideas();
  ASSERT_EQ(ideas.size(), 10u);
  int gold = 0;
  for (const auto& i : ideas) {
    // The comparison adds 1 for each match.
    gold += i["symbol"] == "XAUUSD";
    EXPECT_NE(by_key(i["preset"].get<std::string>()), nullptr);
  }
  EXPECT_EQ(gold, 6);
  std::vector<std::string> ikeys;
  for (auto it = ideas[0].begin(); it != ideas[0].end(); ++it) ikeys.push_back(it.key());
  EXPECT_THAT(ikeys, ::testing::ElementsAre("text_pt", "text_en", "preset", "symbol"));
}

TEST(Presets, Tables) {
  // A key repeated within a table or shared by both would leave fewer than 15: the 14 listed and
  // the retired one.
  std::set<std::string> keys;
  for (const auto* t : {&presets(), &aposentados()})
    for (const auto& p : *t) keys.insert(p.key);
  EXPECT_EQ(keys.size(), 15u);
  const std::map<std::string, std::size_t> counts = {
      {"padrao", 17}, {"todos", 0}, {"tendencia", 33}, {"reversao", 23}, {"momentum", 25},
      {"rompimento", 14}, {"volume", 14}, {"estrutura_rompimento", 17}, {"estrutura_armadilha", 16},
      {"estrutura_range", 12}, {"estrutura_figuras", 8}, {"velas", 14}, {"sessao_liquidez", 8},
      {"par_ativos", 10}, {"regime_aware", 6}};
  for (const auto& [key, n] : counts) EXPECT_EQ(by_key(key)->indicators.size(), n) << key;
}

// Every preset, listed and retired, as the screens receive it: its blocks and their order, its
// texts and its order types, byte for byte. A preset whose blocks are made from the block list
// must come out exactly as it was written by hand.
TEST(Presets, EveryPresetIsTheOneTheScreensAlwaysReceived) {
  py::Json todos = py::Json::object();
  todos["listed"] = list_presets();
  py::Json retired = py::Json::array();
  for (const auto& p : aposentados()) {
    py::Json d = py::Json::object();
    d["key"] = p.key;
    // Set before the loop so that a preset without blocks would still be written as an empty list.
    d["indicators"] = py::Json::array();
    for (const auto& i : p.indicators) d["indicators"].push_back(i);
    retired.push_back(std::move(d));
  }
  todos["retired"] = std::move(retired);
  py::DumpOptions linhas;
  // Accented letters are written as they are, not as escapes. The comparison is of bytes, so the
  // indent, the order in which keys are added and the final newline all count.
  linhas.ensure_ascii = false;
  linhas.indent = 1;
  const std::string got = py::dumps(todos, linhas) + "\n";
  EXPECT_EQ(got, quarnet::testing::read_text(quarnet::testing::fixture("catalog/presets.json")));
}

}  // namespace
}  // namespace quarnet::factory::catalog

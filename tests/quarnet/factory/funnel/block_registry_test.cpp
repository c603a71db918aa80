// The block registry: every block of the catalogue has its texts in the block guide, its words in
// the rule's phrases, an MQL5 emitter or a listed refusal, and a rule for the short-side mirror. A block added to the catalogue
// and forgotten in one of those lists fails here. Each known gap is listed with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/codegen/regra.hpp"
#include "quarnet/factory/genome/mirror.hpp"
#include "quarnet/py/json.hpp"
#include "support/testing.hpp"

namespace {

namespace ct = quarnet::factory::catalog;
namespace mq = quarnet::factory::codegen::mql5;
namespace gn = quarnet::factory::genome;
using quarnet::py::Json;

std::vector<ct::IndicatorSpec> blocos() {
  return ct::Catalog::load(ct::default_catalog_path()).enabled_indicators();
}

bool tem_nivel(const ct::IndicatorSpec& s) {
  return std::any_of(s.outputs.begin(), s.outputs.end(), [](const auto& o) { return o.scale == "level"; });
}

TEST(BlockRegistry, EveryBlockHasItsNameDescriptionAndShortLabelInBothLanguages) {
  const Json guia =
      Json::parse(quarnet::testing::read_text(quarnet::testing::source_dir() / "web" / "blocos.json"));
  // Known gaps: blocks the guide (web/blocos.json) does not describe yet.
  const std::set<std::string> sem_texto = {"MACD_HIST", "STOCH_K", "BB_POS", "ROLL_MAX",
                                           "ROLL_MIN",  "SESSION", "PRICE"};
  std::set<std::string> faltam;
  for (const auto& b : blocos()) {
    SCOPED_TRACE(b.name);
    if (!guia.contains(b.name)) {
      faltam.insert(b.name);
      continue;
    }
    for (const std::string lang : {"pt", "en"})
      for (const std::string campo : {"nome", "desc", "curto"}) {
        SCOPED_TRACE(lang + "." + campo);
        ASSERT_TRUE(guia[b.name].contains(lang) && guia[b.name][lang].contains(campo));
        EXPECT_FALSE(guia[b.name][lang][campo].get<std::string>().empty());
      }
  }
  EXPECT_EQ(faltam, sem_texto);
}

// Without its words a block reads as its code in the rule shown on screen and written into the
// advisor's header.
TEST(BlockRegistry, EveryBlockHasItsWordsInTheRuleInBothLanguages) {
  // Known gaps: blocks the rule still writes as their code ("MACD_HIST(12, 26, 9)"). Left as they
  // are: words for them would change the rule text of strategies already in banks and exports.
  const std::set<std::string> sem_palavras = {"MACD_HIST", "RATIO", "RS", "STOCH_K"};
  for (const std::string lang : {"pt", "en"}) {
    SCOPED_TRACE(lang);
    std::set<std::string> faltam;
    for (const auto& b : blocos())
      if (!quarnet::factory::codegen::tem_nome_na_regra(b.name, lang)) faltam.insert(b.name);
    EXPECT_EQ(faltam, sem_palavras);
  }
}

TEST(BlockRegistry, EveryBlockHasAnEmitterOrIsListedAsRefused) {
  const std::set<std::string> sem_emissor_nem_recusa;
  std::set<std::string> faltam;
  for (const auto& b : blocos()) {
    const bool recusado = std::find(mq::SEM_EMISSOR.begin(), mq::SEM_EMISSOR.end(), b.name) != mq::SEM_EMISSOR.end();
    const int formas = int(mq::is_native(b.name)) + int(mq::is_composite(b.name)) + int(recusado);
    EXPECT_LE(formas, 1) << b.name << ": one emitter, or the refusal, never two";
    if (formas == 0) faltam.insert(b.name);
  }
  EXPECT_EQ(faltam, sem_emissor_nem_recusa);
}

TEST(BlockRegistry, EveryLevelBlockHasAMirrorRule) {
  // Level blocks the mirror treats without a centre, each with its rule. A new oscillator gets a
  // centre in the mirror's table or a line here saying why it needs none.
  const std::map<std::string, std::string> sem_centro = {
      {"ADX", "side-less"},         {"ADXW", "side-less"},           {"HURST", "side-less"},
      {"VOLREGIME", "side-less"},   {"VOLHOUR", "side-less"},        {"RANGE", "side-less"},
      {"INSIDEBAR", "side-less"},   {"VORTEX", "paired lines swapped"},
      {"DISTATR", "structure signal: anchor mirror"},                {"ABSORCAO", "structure event: side flipped"},
      {"BULLS", "one half of a pair, compared with 0: operator only"},
      {"BEARS", "one half of a pair, compared with 0: operator only"},
      {"MACD_HIST", "compared with 0 only: operator only"},
      {"RS", "compared with 0 only: operator only"},
      {"SUPERTREND", "its direction compared with 0 only: operator only"},
  };
  std::set<std::string> sem_regra;
  for (const auto& b : blocos()) {
    if (!tem_nivel(b) || gn::oscillator_centre(b.name) || sem_centro.count(b.name)) continue;
    sem_regra.insert(b.name);
  }
  // Known gaps: level blocks whose levels lie about a centre the mirror's table does not hold yet,
  // so a comparison of one of them only has its operator mirrored (STOCH_K 80 becomes "below 80",
  // not "below 20"). Left as they are: a change would change what mining writes.
  const std::set<std::string> lacunas = {"BB_POS", "ESTADO", "STOCH_K"};
  EXPECT_EQ(sem_regra, lacunas);
}

}  // namespace

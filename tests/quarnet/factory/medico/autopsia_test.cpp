/*
 * Checks the text traduzir_autopsia builds from deaths per stage and from the yields of presets.
 * The fixture's SetUp installs a small catalogue before each test, so an expected string shows
 * which text was chosen and which values filled it. The first test covers the stage lines, the
 * second the closing line that names a cheaper preset, then both together. Number separators
 * follow the current language, which the second test switches as it goes.
 */
#include "quarnet/factory/medico/autopsia.hpp"

#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "quarnet/i18n/catalogo_fixture.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace md = quarnet::factory::medico;
namespace i18n = quarnet::i18n;

namespace {

// Catalogues whose texts show their placeholders, so a line reads back as its values.
class Autopsia : public i18n::teste::CatalogoDoTeste {
 protected:
  void SetUp() override {
    usar_catalogo(R"({"medico.autopsia.linha": "{etapa}|{n}|{porque}",
      "medico.autopsia.rende": "rende {atual} {alt} {melhor}", "medico.autopsia.zero": "zero {minerados} {alt} {melhor}",
      "medico.etapa.stability": "instavel", "medico.etapa.is_oos": "isoos", "medico.etapa.outra": "outra"})");
  }
};

}  // namespace

TEST_F(Autopsia, OneLinePerStageMostDeathsFirst) {
  const md::Mortes deaths = {
      {"is_oos", 40}, {"stability", 75}, {"deflated", 9}, {"stability#2", 40}, {"xyz", 1}};
  // "stability#2" keeps its own line and count but takes the text of "stability", and the unknown
  // "xyz" falls back to "outra". "deflated" gets no line, though it has more deaths than "xyz".
  EXPECT_EQ(md::traduzir_autopsia(deaths, 500, {}, ""),
            "stability|75|instavel\nis_oos|40|isoos\nstability#2|40|instavel\nxyz|1|outra");
  EXPECT_EQ(md::traduzir_autopsia({}, 0, {}, ""), "");
}

TEST_F(Autopsia, NamesAFarCheaperPreset) {
  struct Case {
    std::vector<md::Rendimento> r;
    const char* lang;
    const char* esperado;
  };
  // A preset is named from five times cheaper on: 5000 against 1000 speaks, 5000 against 1001 does
  // not. Without a current yield the mined count stands in: 12000 / 2000 = 6 speaks, 9000 / 2000 =
  // 4.5 does not. On a tie the first entry wins.
  const Case cases[] = {
      {{{"atual", 5000.0, 20000}, {"estrutura_rompimento", 1000.0, 9000}},
       "pt",
       "rende 5.000 rompimento 1.000"},
      {{{"atual", 5000.0, 20000}, {"estrutura_rompimento", 1000.0, 9000}},
       "en",
       "rende 5,000 rompimento 1,000"},
      {{{"atual", 5000.0, 20000}, {"rompimento", 1001.0, 9000}}, "pt", ""},
      {{{"atual", std::nullopt, 12000}, {"b", 2000.0, 1}}, "pt", "zero 12.000 b 2.000"},
      {{{"atual", std::nullopt, 9000}, {"b", 2000.0, 1}}, "pt", ""},
      {{{"b", 2000.0, 1}}, "pt", ""},  // no entry of the current preset
      {{{"atual", 5000.0, 1}, {"b", 0.0, 1}, {"c", std::nullopt, 1}}, "pt", ""},  // no other yield
      {{{"atual", 9000.0, 1}, {"b", 1500.0, 1}, {"c", 1500.0, 1}, {"d", 1600.0, 1}},
       "pt",
       "rende 9.000 b 1.500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.esperado);
    i18n::definir_idioma(c.lang);
    EXPECT_EQ(md::traduzir_autopsia({}, 0, c.r, "atual"), c.esperado);
  }
  i18n::definir_idioma("pt");
  EXPECT_EQ(md::traduzir_autopsia({{"stability", 2}}, 0, cases[0].r, "atual"),
            "stability|2|instavel\nrende 5.000 rompimento 1.000");
}

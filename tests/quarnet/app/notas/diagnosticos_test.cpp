/*
 * Checks the sentences that explain why mining stopped, why first-tier candidates failed and why a
 * strategy was skipped. Whole rendered strings are compared, so wording, order, rounding and
 * number format all count, with the texts coming from the fixture's catalogues.
 */
#include "quarnet/app/notas/diagnosticos.hpp"

#include "quarnet/app/notas/notas_fixture.hpp"

namespace nt = quarnet::app::notas;
using quarnet::py::Json;
using Diagnosticos = nt::teste::ComCatalogo;

TEST_F(Diagnosticos, StopDiagnosisNamesTheMainStage) {
  struct Case {
    nt::Mortes deaths;
    int64_t approved;
    const char* esperado;
  };
  // Deaths under "deflated" are left out of both list and share: 5 of the remaining 8 is 62.5%,
  // shown as 62, while 7 of 8 is 87.5%, shown as 88, so halves round to even. On a tie the first
  // stage wins. The "#2" suffix is ignored for the label but kept in the list.
  const Case cases[] = {
      {{{"is_oos", 9}}, 1, ""},
      {{}, 0, "PALETA"},
      {{{"deflated", 4}}, 0, "PALETA"},
      {{{"stability", 5}, {"is_oos", 5}},
       0,
       "FRASE n=1.234 pct=50% porque=E_STAB dica=GERAL\nstability:5\nis_oos:5"},
      {{{"is_oos", 3}, {"oos2", 1}},
       0,
       "FRASE n=1.234 pct=75% porque=E_ISOOS dica=OVERFIT\nis_oos:3\noos2:1"},
      {{{"is_oos#2", 3}}, 0, "FRASE n=1.234 pct=100% porque=E_ISOOS dica=GERAL\nis_oos#2:3"},
      {{{"deflated", 50}, {"zzz", 5}, {"oos2", 3}},
       0,
       "FRASE n=1.234 pct=62% porque=E_OUTRA dica=GERAL\nzzz:5\noos2:3"},
      {{{"a", 7}, {"oos2", 1}}, 0, "FRASE n=1.234 pct=88% porque=E_OUTRA dica=GERAL\na:7\noos2:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.esperado);
    EXPECT_EQ(nt::stop_diagnosis(c.deaths, 1234, c.approved, {}, ""), c.esperado);
  }
  // The yield sentence of the autopsy follows the head.
  const std::vector<nt::Rendimento> r = {{"atual", 5000.0, 1}, {"estrutura_x", 100.0, 1}};
  // The current preset is not suggested to itself, and estrutura_x is shown without its prefix.
  EXPECT_EQ(nt::stop_diagnosis({}, 0, 0, r, "atual"), "PALETA\nRENDE x");
}

TEST_F(Diagnosticos, FirstTierDiagnosisListsCausesAndTheDominantTip) {
  struct Case {
    const char* st;
    const char* esperado;
  };
  // Shares are taken of "tried", with zero counted as one, hence 3 / 1 = 300%. 100 of 800 is
  // 12.5%, shown as 12. The 4 to 4 tie takes the low_pf tip although sem_vizinho is listed first.
  const Case cases[] = {
      {R"({"tried": 800, "no_trades": 500, "low_pf": 200, "fora_banda": 100})",
       "T1 [fb 12%; nt 62%; pf 25%] dica=D_NT"},
      {"{}", "T1 [] dica=D_NT"},
      {R"({"tried": 0, "low_net": 3})", "T1 [net 300%] dica=D_NET"},
      {R"({"tried": 10, "sem_vizinho": 4, "low_pf": 4})", "T1 [sv 40%; pf 40%] dica=D_PF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.st);
    EXPECT_EQ(nt::tier1_diagnosis(Json::parse(c.st)), c.esperado);
  }
}

TEST_F(Diagnosticos, ShortReasonsAndSkippedStrategies) {
  EXPECT_EQ(nt::motivo_curto(std::nullopt), "");
  EXPECT_EQ(nt::motivo_curto(std::string("  {\"k\": \"x\"}")), "  {\"k\": \"x\"}");
  const std::string longo(500, 'a');
  EXPECT_EQ(nt::motivo_curto(longo), std::string(120, 'a'));
  // The accented letter takes two bytes in UTF-8, so 120 characters make 121 bytes; a cut by bytes
  // would give 120.
  EXPECT_EQ(nt::motivo_curto(std::string("\u00e9") + longo).size(), 1u + 1u + 119u);  // 120 characters
  EXPECT_EQ(Json::parse(nt::motivo_filtro()), Json::parse(R"({"k": "job.morte.filtro", "v": {}})"));
  EXPECT_EQ(nt::pulada_frase(Json::object()), "SEM_PNL ?");
  EXPECT_EQ(nt::pulada_frase(Json::parse(R"({"porque": "relatorio", "sid": 7})")), "REL 7 []");
  EXPECT_EQ(nt::pulada_frase(Json::parse(R"({"porque": "relatorio", "sid": 7, "erro": "KeyError"})")),
            "REL 7 [KeyError]");
}

/*
 * Checks the JSON form of a mining round through its life: created, shown, counted, closed and
 * numbered. A new round starts in phase candidatas, where cuts are counted; robustez refuses them,
 * and closing fixes the duration. The public form drops the start time and gives elapsed seconds
 * instead, from the clock passed in while the round is open and from the stored value once it is
 * closed.
 */
#include "quarnet/factory/mining/rodada.hpp"

#include <gtest/gtest.h>

namespace rd = quarnet::factory::mining::rodada;
using quarnet::py::Json;

TEST(RodadaNova, TwelveMembersInOrder) {
  std::vector<std::string> etapas = {"oos2", "stability"};
  const auto r = rd::rodada_nova(3, 40, etapas, 1000.0);
  // Both sides go through dump, so member order counts but the spacing of the literal does not.
  EXPECT_EQ(r.dump(),
            Json::parse(R"({"n": 3, "fase": "candidatas", "meta": 40, "candidatas": 0, "sorteadas": 0,
      "inicio": 1000.0, "segundos": 0.0, "cortes": {"no_trades": 0, "low_pf": 0, "low_net": 0, "fora_banda": 0,
      "sem_vizinho": 0, "filtro": 0, "isoos": 0, "pendente_recusada": 0}, "etapas": ["oos2", "stability"],
      "mortes": {}, "etapa_viva": null, "aprovadas": 0})")
                .dump());
  etapas.push_back("stress");
  EXPECT_EQ(r["etapas"].size(), 2u);  // a copy of the caller's list
}

TEST(RodadaPublica, LiveDurationAndCopiedParts) {
  const auto r = rd::rodada_nova(1, 10, {"oos2"}, 1000.0);
  struct Case {
    double agora;
    double segundos;
  };
  // A clock earlier than the start gives 0, not a negative time: 990 - 1000 = -10.
  for (const Case c : {Case{1012.5, 12.5}, Case{990.0, 0.0}}) {
    SCOPED_TRACE(c.agora);
    const auto p = rd::rodada_publica(r, c.agora);
    EXPECT_FALSE(p.contains("inicio"));
    EXPECT_EQ(p["segundos"], c.segundos);
    EXPECT_EQ(p.begin().key(), "n");
  }
  auto fechada = r;
  fechada["fase"] = "fim";
  fechada["segundos"] = 80.0;
  // The round is closed, so the stored 80 seconds stand whatever the clock says.
  EXPECT_EQ(rd::rodada_publica(fechada, 99999.0)["segundos"], 80.0);

  // An incomplete round: a null or absent part becomes an empty object or list, and without a
  // start time the duration is 0.
  Json sem = {{"n", 2}, {"fase", "robustez"}, {"cortes", nullptr}, {"mortes", Json::object()}};
  const auto p = rd::rodada_publica(sem, 50.0);
  EXPECT_EQ(p["segundos"], 0.0);
  EXPECT_EQ(p["cortes"], Json::object());
  EXPECT_EQ(p["etapas"], Json::array());
  EXPECT_EQ(p["mortes"], Json::object());

  // The public form shares nothing with the round.
  auto viva = rd::rodada_nova(1, 10, {"oos2"}, 0.0);
  auto pub = rd::rodada_publica(viva, 1.0);
  pub["cortes"]["low_pf"] = 9;
  pub["etapas"].push_back("x");
  viva["mortes"]["oos2"] = 4;
  EXPECT_EQ(viva["cortes"]["low_pf"], 0);
  EXPECT_EQ(viva["etapas"].size(), 1u);
  EXPECT_EQ(pub["mortes"], Json::object());
}

TEST(RodadaCortes, CountedOnlyWhileMining) {
  auto r = rd::rodada_nova(1, 10, {}, 0.0);
  EXPECT_TRUE(rd::contar_corte(r, "isoos"));
  EXPECT_TRUE(rd::contar_corte(r, "low_pf", 7));
  EXPECT_FALSE(rd::contar_corte(r, "outro"));
  r["fase"] = "robustez";
  // These reasons are known and would count in the first phase; the phase alone makes them fail.
  for (const char* m : {"isoos", "filtro", "pendente_recusada"}) EXPECT_FALSE(rd::contar_corte(r, m));
  EXPECT_EQ(r["cortes"]["isoos"], 1);
  EXPECT_EQ(r["cortes"]["low_pf"], 7);
  EXPECT_EQ(r["cortes"]["filtro"], 0);
}

TEST(RodadaFechar, StoresThePublicFormOfTheClosedRound) {
  auto r = rd::rodada_nova(4, 10, {}, 100.0);
  // fechar changes r as well as returning its public form; 160 - 100 = 60 seconds, which a later
  // clock leaves alone.
  const auto guardar = rd::fechar(r, 160.0);
  EXPECT_EQ(r["fase"], "fim");
  EXPECT_EQ(guardar["segundos"], 60.0);
  EXPECT_EQ(rd::rodada_publica(r, 5000.0)["segundos"], 60.0);
  EXPECT_FALSE(guardar.contains("inicio"));
}

TEST(RodadaNumero, NextRoundFollowsTheStoredOne) {
  struct Case {
    const char* ultima;
    int64_t n;
  };
  // A whole number is accepted as integer, float or text; null, absent or unreadable values give 0
  // instead of an error.
  const Case cases[] = {{R"({"n": 7})", 7},    {"null", 0},         {"{}", 0},
                        {R"({"n": null})", 0}, {R"({"n": 0})", 0},  {R"({"n": 7.0})", 7},
                        {R"({"n": "7"})", 7},  {R"({"n": "x"})", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ultima);
    EXPECT_EQ(rd::numero_da_ultima(Json::parse(c.ultima)), c.n);
  }
}

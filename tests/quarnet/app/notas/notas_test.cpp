#include "quarnet/app/notas/notas.hpp"

#include <atomic>
#include <thread>

#include "quarnet/app/notas/notas_fixture.hpp"
#include "quarnet/app/notas/painel.hpp"
#include "quarnet/factory/mining/rodada.hpp"

namespace nt = quarnet::app::notas;
namespace rd = quarnet::factory::mining::rodada;
using quarnet::py::Json;
using Notas = nt::teste::ComCatalogo;

TEST_F(Notas, RendersEachKindFromItsData) {
  struct Case {
    const char* dados;
    const char* esperado;
  };
  const Case cases[] = {
      {"null", ""},
      {"{}", ""},
      {R"({"tipo": ""})", ""},
      {R"({"tipo": "etapas", "n": 9, "total": 12})", "ETAPAS 9/12"},
      {R"({"tipo": "etapas", "n": 1234, "total": 2000})", "ETAPAS 1.234/2.000"},
      {R"({"tipo": "etapas"})", "ETAPAS 0/0"},
      {R"({"tipo": "avisos"})", ""},
      {R"({"tipo": "avisos", "itens": [["job.filtro.selada", {"nome": "oos2_pf"}], ["job.filtro.inexistente", {"nome": "x"}]]})",
       "SELADA oos2_pf \u00b7 INEXISTENTE x"},
      {R"({"tipo": "tier1", "stats": {"tried": 10, "no_trades": 10}})", "T1 [nt 100%] dica=D_NT"},
      {R"({"tipo": "tier1"})", "T1 [] dica=D_NT"},
      {R"({"tipo": "parada", "deaths": {"oos2": 2}, "n_checked": 4})",
       "FRASE n=4 pct=100% porque=E_OOS2 dica=OVERFIT\noos2:2"},
      {R"({"tipo": "parada", "n_approved": 2})", ""},
      {R"({"tipo": "criador_parado"})", "PARADO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dados);
    EXPECT_EQ(nt::render_nota(Json::parse(c.dados)), c.esperado);
  }
  EXPECT_TRUE(registros->copia().empty());
}

TEST_F(Notas, AnUnknownKindLogsOneErrorPerRendering) {
  EXPECT_EQ(nt::render_nota(Json::parse(R"({"tipo": "estranho"})")), "");
  EXPECT_EQ(registros->copia(), std::vector<std::string>{"nota de job com tipo desconhecido: 'estranho'"});
}

TEST_F(Notas, TheCreatorsNote) {
  struct Case {
    const char* dados;
    const char* esperado;
  };
  const Case cases[] = {
      {R"({"tipo": "criador"})", "TESTOU 0/0 M_NENHUM \u00b7 GUARDOU0 []"},
      {R"({"tipo": "criador", "testados": 1500, "espaco_total": 12345678901234, "modo": "sorteio",
           "guardados": 1, "banco": "B", "recusados_teto": 1, "teto": 2000, "fim": "parado"})",
       "TESTOU 1.500/12.345.678.901.234 M_SORTEIO \u00b7 GUARDOU1 [B] \u00b7 TETO1 2.000 \u00b7 FIM_PARADO"},
      {R"({"tipo": "criador", "modo": null, "banco": null, "recusados_teto": 0, "fim": ""})",
       "TESTOU 0/0 M_NENHUM \u00b7 GUARDOU0 []"},
      {R"({"tipo": "criador", "puladas": [{"sid": 1}, {"sid": 2}, {"sid": 3}, {"sid": 4}, {"sid": 5}]})",
       "TESTOU 0/0 M_NENHUM \u00b7 GUARDOU0 [] \u00b7 PULADAS5 SEM_PNL 1; SEM_PNL 2; SEM_PNL 3; SEM_PNL 4; "
       "SEM_PNL 5"},
      {R"({"tipo": "criador", "puladas": [{"sid": 1}, {"sid": 2}, {"sid": 3}, {"sid": 4}, {"sid": 5}, {"sid": 6}]})",
       "TESTOU 0/0 M_NENHUM \u00b7 GUARDOU0 [] \u00b7 PULADAS6 SEM_PNL 1; SEM_PNL 2; SEM_PNL 3; SEM_PNL 4; "
       "SEM_PNL 5\u2026"},
      {R"({"tipo": "criador", "motor_antigo": [1, 2, 3, 4, 5, 6, 7, 42]})",
       "TESTOU 0/0 M_NENHUM \u00b7 GUARDOU0 [] \u00b7 ANTIGO8 #1, #2, #3, #4, #5, #6, #7, #42"},
      {R"({"tipo": "criador", "motor_antigo": [1, 2, 3, 4, 5, 6, 7, 8, 9]})",
       "TESTOU 0/0 M_NENHUM \u00b7 GUARDOU0 [] \u00b7 ANTIGO9 #1, #2, #3, #4, #5, #6, #7, #8\u2026"},
      // A run that kept nothing names no bank; an older note without the name still counts.
      {R"({"tipo": "criador", "testados": 35, "espaco_total": 35, "modo": "exaustivo", "guardados": 0, "banco": ""})",
       "TESTOU 35/35 M_TODAS \u00b7 SEM_BANCO"},
      // Every combination in turn: "all of them" only when the run saw the last one.
      {R"({"tipo": "criador", "testados": 8192, "espaco_total": 21679, "modo": "exaustivo", "fim": "parado"})",
       "TESTOU 8.192/21.679 M_PARCIAL \u00b7 GUARDOU0 [] \u00b7 FIM_PARADO"},
      {R"({"tipo": "criador", "testados": 21679, "espaco_total": 21679, "modo": "exaustivo", "fim": "esgotado"})",
       "TESTOU 21.679/21.679 M_TODAS \u00b7 GUARDOU0 [] \u00b7 FIM_ESGOTADO"},
      // A space beyond 64 bits arrives as a float; an unexpected end is looked up all the same.
      {R"({"tipo": "criador", "espaco_total": 2.5e20, "fim": "outro_fim"})",
       "TESTOU 0/250.000.000.000.000.000.000 M_NENHUM \u00b7 GUARDOU0 [] \u00b7 Outro fim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dados);
    EXPECT_EQ(nt::render_nota(Json::parse(c.dados)), c.esperado);
  }
}

TEST_F(Notas, CombinedNoteEndsWithTheResultsLeftOut) {
  EXPECT_EQ(nt::nota_combinada(Json::object(), {}), "");
  const nt::ForaDeContexto um = {{7, {"timeframe", "symbol"}}};
  EXPECT_EQ(nt::nota_combinada(Json::object(), um), "UM 1 [ativo, tf]");
  const nt::ForaDeContexto dois = {{7, {"timeframe", "symbol"}}, {9, {"date_to"}}};
  EXPECT_EQ(nt::nota_combinada(Json::parse(R"({"tipo": "etapas", "n": 1, "total": 2})"), dois),
            "ETAPAS 1/2\nVARIOS 2 [ativo, tf, fim]");
  EXPECT_EQ(nt::onde_o_contexto_difere(dois), "ativo, tf, fim");
  EXPECT_EQ(nt::onde_o_contexto_difere({{1, {"nao_e_campo"}}}), "");
}

TEST_F(Notas, FinalReportRules) {
  const Json vazio = Json::object();
  const Json tier1 = Json::parse(R"({"tipo": "tier1", "stats": {}})");
  const Json avisos = Json::parse(R"({"tipo": "avisos", "itens": []})");
  const Json etapas = Json::parse(R"({"tipo": "etapas", "n": 1, "total": 2})");
  struct Case {
    const char* nome;
    Json nota;
    int64_t aprovadas;
    bool parando;
    Json deaths;
    bool so_robustez;
    int64_t checadas;
    bool escreve;
  };
  const Case cases[] = {
      {"aprovou", vazio, 1, false, nullptr, false, 5, false},
      {"nada", vazio, 0, false, nullptr, false, 0, true},
      {"parado sem mortes", vazio, 0, true, Json{{"oos2", 0}}, false, 3, false},
      {"parado com mortes", vazio, 0, true, Json{{"oos2", 3}}, false, 3, true},
      {"tier1 fica", tier1, 0, false, nullptr, false, 3, false},
      {"avisos saem", avisos, 0, false, nullptr, false, 3, true},
      {"etapas saem", etapas, 0, false, nullptr, false, 3, true},
      {"so robustez sem candidatas", vazio, 0, false, nullptr, true, 0, false},
      {"so robustez com candidatas", vazio, 0, false, nullptr, true, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(nt::escreve_laudo_final(c.nota, c.aprovadas, c.parando, c.deaths, c.so_robustez, c.checadas),
              c.escreve);
  }
  EXPECT_EQ(nt::sem_nota_de_etapas(etapas), Json::object());
  EXPECT_EQ(nt::sem_nota_de_etapas(avisos), avisos);
  EXPECT_TRUE(nt::sem_nota_de_etapas(nullptr).is_null());
  EXPECT_EQ(
      nt::nota_parada(Json{{"is_oos", 2}}, 5, 0, Json::array(), "p").dump(),
      R"({"tipo":"parada","deaths":{"is_oos":2},"n_checked":5,"n_approved":0,"rendimentos":[],"preset":"p"})");
}

// Poll threads copy the round and the notes while the job's thread writes them; run under
// ThreadSanitizer to check the one lock.
TEST_F(Notas, PollsReadAConsistentBoardWhileTheJobWrites) {
  nt::Painel painel;
  painel.definir_rodada(rd::rodada_nova(1, 50, {"oos2", "stability"}, 0.0));
  painel.definir_nota(Json::parse(R"({"tipo": "etapas", "n": 1, "total": 2})"));
  std::atomic<bool> fim{false};
  std::thread job([&] {
    quarnet::i18n::Usando nesta_thread(catalogos);
    for (int i = 0; i < 2000; ++i) {
      painel.contar_corte("low_pf", 2);
      painel.contar_corte("no_trades");
      painel.na_rodada([&](Json& r) {
        r["sorteadas"] = r["sorteadas"].get<int64_t>() + 200;
        r["mortes"]["oos2"] = i;
        r["etapa_viva"] = i % 2 ? "oos2" : "stability";
      });
      if (i % 100 == 0) painel.definir_nota(Json{{"tipo", "etapas"}, {"n", i}, {"total", 2000}});
      if (i % 250 == 0) painel.juntar_fora_de_contexto({{i, {"symbol"}}});
    }
    fim = true;
  });
  std::vector<std::thread> polls;
  for (int p = 0; p < 3; ++p) {
    polls.emplace_back([&] {
      quarnet::i18n::Usando nesta_thread(catalogos);
      while (!fim) {
        const auto pub = painel.rodada_publica(1.0);
        // Every copy is a whole record: all eight cuts, both stages, low_pf grown by whole steps.
        EXPECT_EQ(pub["cortes"].size(), 8u);
        EXPECT_EQ(pub["etapas"].size(), 2u);
        EXPECT_EQ(pub["cortes"]["low_pf"].get<int64_t>() % 2, 0);
        const auto nota = painel.nota();
        EXPECT_EQ(nota.rfind("ETAPAS ", 0), 0u);
      }
    });
  }
  job.join();
  for (auto& t : polls) t.join();
  const auto r = painel.rodada();
  EXPECT_EQ(r["cortes"]["low_pf"], 4000);
  EXPECT_EQ(r["cortes"]["no_trades"], 2000);
  EXPECT_EQ(r["sorteadas"], 400000);
  EXPECT_EQ(painel.fora_de_contexto().size(), 8u);
  EXPECT_EQ(painel.nota_rodada(), "ETAPAS 1.900/2.000");
}

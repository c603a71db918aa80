// The engine's typed records and the JSON the job record, the bank and the stored notes keep: the
// same members in the same order, the same numbers.
#include <gtest/gtest.h>

#include "quarnet/factory/mining/counts.hpp"
#include "quarnet/factory/mining/nota.hpp"
#include "quarnet/factory/mining/rodada.hpp"
#include "quarnet/py/json.hpp"

namespace mn = quarnet::factory::mining;
namespace rd = quarnet::factory::mining::rodada;
using quarnet::py::Json;

// Order comes from the first death at a stage, not from the count or a fixed list; a stage without
// deaths reads 0 and adds no member.
TEST(MiningRecords, DeathsKeepTheOrderOfTheFirstDeath) {
  mn::DeathsByStage d;
  EXPECT_FALSE(d.any());
  EXPECT_EQ(quarnet::py::dumps(mn::to_json(d)), "{}");
  for (const char* s : {"oos2", "erro", "oos2", "filtro", "erro", "oos2"}) d.bump(s);
  EXPECT_TRUE(d.any());
  EXPECT_EQ(d.count("oos2"), 3);
  EXPECT_EQ(d.count("stability"), 0);
  EXPECT_EQ(quarnet::py::dumps(mn::to_json(d)), R"({"oos2": 3, "erro": 2, "filtro": 1})");
}

TEST(MiningRecords, NotesAsStored) {
  mn::Tier1Cuts t1;
  t1.tried = 600;
  t1.no_trades = 410;
  t1.sem_vizinho = 2;
  mn::DeathsByStage mortes;
  mortes.bump("is_oos");
  mortes.bump("is_oos");
  struct Case {
    const char* nome;
    mn::JobNote nota;
    mn::NoteKind kind;
    const char* json;
  };
  // Counters left unset are still written, as 0. A missing yield is std::nullopt in the record and
  // null in the JSON, so it stays apart from a yield of 0. The texts are compared whole, which
  // fixes member order and spacing too.
  const Case cases[] = {
      {"none", mn::JobNote{}, mn::NoteKind::Empty, "{}"},
      {"tier1", mn::Tier1Note{t1}, mn::NoteKind::Tier1,
       R"({"tipo": "tier1", "stats": {"tried": 600, "no_trades": 410, "low_pf": 0, "low_net": 0, "fora_banda": 0, "sem_vizinho": 2}})"},
      {"parada", mn::StopNote{mortes, 5, 0, {{"p", 250.5, 1000}, {"q", std::nullopt, 20}}, "p"},
       mn::NoteKind::Parada,
       R"({"tipo": "parada", "deaths": {"is_oos": 2}, "n_checked": 5, "n_approved": 0, "rendimentos": [{"preset": "p", "por_aprovada": 250.5, "n_mined_total": 1000}, {"preset": "q", "por_aprovada": null, "n_mined_total": 20}], "preset": "p"})"},
      {"etapas", mn::StagesNote{3, 20}, mn::NoteKind::Etapas, R"({"tipo": "etapas", "n": 3, "total": 20})"},
      {"sem_etapas", mn::NoStagesNote{"a, b"}, mn::NoteKind::SemEtapas,
       R"({"tipo": "sem_etapas", "chaves": "a, b"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    // The note is turned into JSON once and both forms are then put through the same rules; a rule
    // changed for one form alone makes a row fail.
    const Json j = mn::to_json(c.nota);
    EXPECT_EQ(quarnet::py::dumps(j), c.json);
    EXPECT_EQ(mn::note_kind(c.nota), c.kind);
    EXPECT_EQ(mn::note_kind(j), c.kind);  // the stored note reads back as the same kind
    // The rules give the same answers on the record and on its stored form.
    EXPECT_EQ(mn::laudo_final_cabe(mn::note_kind(c.nota)), mn::laudo_final_cabe(j));
    EXPECT_EQ(mn::to_json(mn::sem_nota_de_etapas(c.nota)), mn::sem_nota_de_etapas(j));
    for (const bool parando : {false, true})
      EXPECT_EQ(mn::escreve_laudo_final(c.nota, 0, parando, mortes, false, 3),
                mn::escreve_laudo_final(j, 0, parando, mn::to_json(mortes), false, 3));
  }
  // With no note and no deaths no final report is written, even with parando set.
  EXPECT_FALSE(mn::escreve_laudo_final(mn::JobNote{}, 0, true, mn::DeathsByStage{}, false, 3));
}

// The live round changed as the engine changes it and its JSON changed as the job record's was.
TEST(MiningRecords, RoundAsTheRecordKeepsIt) {
  // Typed and JSON rounds start from the same arguments and get the same changes side by side;
  // comparing the dumps after each step shows where they part.
  rd::Round r = rd::new_round(4, 30, {"oos2", "stability"}, 1000.25);
  Json j = rd::rodada_nova(4, 30, {"oos2", "stability"}, 1000.25);
  EXPECT_EQ(quarnet::py::dumps(rd::to_json(r)), quarnet::py::dumps(j));

  struct Cut {
    const char* motivo;
    int64_t quantos;
  };
  // "outro" is not a known reason, so both forms must turn it down alike, as well as agree on the
  // counted ones.
  for (const Cut c : {Cut{"low_pf", 7}, Cut{"isoos", 1}, Cut{"outro", 2}, Cut{"pendente_recusada", 3}}) {
    SCOPED_TRACE(c.motivo);
    EXPECT_EQ(r.count_cut(c.motivo, c.quantos), rd::contar_corte(j, c.motivo, c.quantos));
  }
  r.sorteadas += 400;
  r.candidatas = 12;
  j["sorteadas"] = 400;
  j["candidatas"] = 12;
  EXPECT_EQ(quarnet::py::dumps(rd::to_json(r)), quarnet::py::dumps(j));

  // The phase has to change before the next check: cuts are counted while candidates are mined and
  // refused from here on.
  r.fase = rd::RoundPhase::Robustez;
  j["fase"] = "robustez";
  EXPECT_FALSE(r.count_cut("filtro"));
  r.mortes.bump("stability");
  r.mortes.bump("oos2");
  r.etapa_viva = "oos2";
  r.aprovadas = 1;
  j["mortes"] = Json{{"stability", 1}, {"oos2", 1}};
  j["etapa_viva"] = "oos2";
  j["aprovadas"] = 1;
  EXPECT_EQ(quarnet::py::dumps(rd::to_json(r)), quarnet::py::dumps(j));
  // The round is still open, so its seconds come from the clock passed in: 1010.0 - 1000.25 =
  // 9.75.
  EXPECT_EQ(quarnet::py::dumps(rd::rodada_publica(rd::to_json(r), 1010.0)),
            quarnet::py::dumps(rd::rodada_publica(j, 1010.0)));

  // close and fechar change their round and also return its public form, so r and j are compared
  // again afterwards. The duration is 1062.5 - 1000.25 = 62.25 seconds.
  const Json guardada = r.close(1062.5);
  EXPECT_EQ(quarnet::py::dumps(guardada), quarnet::py::dumps(rd::fechar(j, 1062.5)));
  EXPECT_EQ(quarnet::py::dumps(rd::to_json(r)), quarnet::py::dumps(j));
  EXPECT_EQ(guardada["segundos"], 62.25);
  EXPECT_EQ(guardada["fase"], "fim");
}

// Every member of a full record, as the job record and the bank keep it: names, order, numbers.
TEST(MiningRecords, FullRecordsAsStoredByteForByte) {
  // The fraction .125 is exact in binary, so the start time prints without rounding noise.
  rd::Round r = rd::new_round(7, 40, {"is_oos", "stability#2"}, 1700000000.125);
  r.candidatas = 12;
  r.sorteadas = 4000;
  r.segundos = 62.5;
  // Both cuts must be counted before fase becomes Robustez further down, since count_cut refuses
  // them after that.
  ASSERT_TRUE(r.count_cut("no_trades", 3));
  ASSERT_TRUE(r.count_cut("pendente_recusada", 1));
  // stability#2 dies first, so it leads mortes although etapas lists is_oos first.
  r.mortes.bump("stability#2");
  r.mortes.bump("is_oos");
  r.mortes.bump("stability#2");
  r.etapa_viva = "is_oos";
  r.aprovadas = 2;
  r.fase = rd::RoundPhase::Robustez;
  EXPECT_EQ(quarnet::py::dumps(rd::to_json(r)),
            R"({"n": 7, "fase": "robustez", "meta": 40, "candidatas": 12, "sorteadas": 4000, )"
            R"("inicio": 1700000000.125, "segundos": 62.5, "cortes": {"no_trades": 3, "low_pf": 0, "low_net": 0, )"
            R"("fora_banda": 0, "sem_vizinho": 0, "filtro": 0, "isoos": 0, "pendente_recusada": 1}, )"
            R"("etapas": ["is_oos", "stability#2"], "mortes": {"stability#2": 2, "is_oos": 1}, )"
            R"("etapa_viva": "is_oos", "aprovadas": 2})");
  // Without a live stage the member stays, as null; likewise a zero duration is written with its
  // decimal, 0.0.
  r.etapa_viva.reset();
  r.fase = rd::RoundPhase::Fim;
  r.segundos = 0.0;
  EXPECT_EQ(quarnet::py::dumps(rd::to_json(r)),
            R"({"n": 7, "fase": "fim", "meta": 40, "candidatas": 12, "sorteadas": 4000, )"
            R"("inicio": 1700000000.125, "segundos": 0.0, "cortes": {"no_trades": 3, "low_pf": 0, "low_net": 0, )"
            R"("fora_banda": 0, "sem_vizinho": 0, "filtro": 0, "isoos": 0, "pendente_recusada": 1}, )"
            R"("etapas": ["is_oos", "stability#2"], "mortes": {"stability#2": 2, "is_oos": 1}, )"
            R"("etapa_viva": null, "aprovadas": 2})");

  // Filled by position with six different numbers, so two swapped members would show in the text.
  const mn::Tier1Cuts t1{1000, 1, 2, 3, 4, 5};
  EXPECT_EQ(quarnet::py::dumps(mn::to_json(t1)),
            R"({"tried": 1000, "no_trades": 1, "low_pf": 2, "low_net": 3, "fora_banda": 4, "sem_vizinho": 5})");
}

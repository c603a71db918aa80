/*
 * Follows the stamp, a JSON copy of the time zone record kept with a run, from writing to reuse.
 * carimbo_do_fuso and carimbo_de write it, carimbo_valido decides whether it can be used, and
 * do_carimbo reads it into a FusoMinerado. completa then fills gaps from today's record, and
 * carimbo_a_gravar decides whether a new stamp is worth storing. For a whole run, fuso_minerado
 * reads a valid stamp and otherwise derives the record from the asset's folder.
 */
#include <gtest/gtest.h>

#include "fuso_testing.hpp"
#include "support/testing.hpp"

namespace cg = quarnet::factory::codegen;
namespace fs = std::filesystem;
using quarnet::py::Json;
using quarnet::testing::TempDir;
using namespace fuso_testing;

TEST(FusoCarimbo, StampOfAMissingAsset) {
  TempDir root;
  RelogioFixo r(utc(2025, 1, 31, 14));
  // A missing asset still gives a complete stamp, with empty values and sem_ativo as the reason,
  // rather than an error.
  const Json st = cg::carimbo_do_fuso("EURUSD", "Nowhere", r, "K#1", root.path(), "");
  std::vector<std::string> keys;
  for (auto it = st.begin(); it != st.end(); ++it) keys.push_back(it.key());
  // The keys were gathered in iteration order, so their order is checked as well as their
  // presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"versao", "carimbado_em", "origem", "conta_custos", "esquema", "motivo",
                                            "motivo_fuso", "motivo_arquivo", "corte", "servidores", "empresa", "servidor",
                                            "conta", "conta_rotulo", "fuso_s", "medido_em", "fuso_verao_s",
                                            "fuso_inverno_s", "informado", "informado_contradiz"}));
  EXPECT_EQ(st["versao"], 1);
  EXPECT_EQ(st["carimbado_em"], "2025-01-31T14:00:00+00:00");
  EXPECT_EQ(st["origem"], "carimbo");
  EXPECT_EQ(st["conta_custos"], "K#1");
  EXPECT_EQ(st["esquema"], "desconhecido");
  EXPECT_TRUE(st["fuso_s"].is_null());
  EXPECT_EQ(st["motivo"], "sem_ativo");
  EXPECT_EQ(st["motivo_fuso"], "sem_ativo");
  EXPECT_EQ(st["corte"], oito());
  EXPECT_EQ(st["servidores"], Json::array());
  EXPECT_TRUE(cg::carimbo_valido(st));
  EXPECT_FALSE(cg::do_carimbo(st).conhecido());
  // A time passed in is stored as given, even without a zone suffix, and the clock is not used.
  EXPECT_EQ(cg::carimbo_de(cg::FusoMinerado{}, r, "", "2020-01-01T00:00:00", "carimbo")["carimbado_em"], "2020-01-01T00:00:00");
}

TEST(FusoCarimbo, ValidityAndReading) {
  // The version is not compared with a known number: 2 and even the text "x" pass, while 0, null
  // and a missing key do not.
  const std::vector<std::pair<Json, bool>> validos = {
      {{{"versao", 1}}, true},   {{{"versao", 2}}, true},       {{{"versao", "x"}}, true}, {{{"versao", 0}}, false},
      {{{"versao", nullptr}}, false}, {Json::object(), false}, {"stamp", false},          {Json::array({1}), false}};
  for (const auto& [st, want] : validos) {
    SCOPED_TRACE(st.dump());
    EXPECT_EQ(cg::carimbo_valido(st), want);
  }
  // The scheme fixo is not recognised in a stamp, yet the record counts as known because it has an
  // offset. Servers are trimmed and lower-cased and blank ones dropped, but duplicates stay. 1440
  // is past the last minute of a day, 1439, so that one cut becomes -1 while the 60 beside it
  // stays.
  const Json st = {{"versao", 2},
                   {"esquema", "fixo"},
                   {"fuso_s", 7200},
                   {"servidores", Json::array({" Srv ", "\t", "srv", 12})},
                   {"empresa", " Big FIRM "},
                   {"fuso_verao_s", 99999},
                   {"informado_contradiz", 1},
                   {"corte", Json::array({60, 1440, -1, -1, -1, -1, -1, -1})}};
  const auto fm = cg::do_carimbo(st);
  EXPECT_EQ(fm.esquema, "desconhecido");
  EXPECT_TRUE(fm.conhecido());
  EXPECT_EQ(fm.servidores, (std::vector<std::string>{"srv", "srv", "12"}));
  EXPECT_EQ(fm.empresa, "big firm");
  EXPECT_FALSE(fm.fuso_verao_s.has_value());
  EXPECT_EQ(fm.origem, "carimbo");
  EXPECT_TRUE(fm.informado_contradiz);
  EXPECT_EQ(fm.corte, (std::array<int64_t, 8>{60, -1, -1, -1, -1, -1, -1, -1}));
  EXPECT_TRUE(cg::do_carimbo(Json{{"versao", 1}, {"servidores", "srv"}}).servidores.empty());
  EXPECT_EQ(cg::do_carimbo(Json{{"versao", 1}, {"origem", "derivado"}}).origem, "derivado");
  // A stamp written and read back gives the record without its completion flags.
  cg::FusoMinerado full{.esquema = "ny_close", .fuso_s = 10800, .medido_em = "2024-07-01", .empresa = "firm",
                        .corte = {0, -1, 0, 0, 60, -1, 60, 60}, .servidores = {"a", "b"}, .medida_descartada = true,
                        .servidor = "A", .conta = "A#1", .conta_rotulo = "A", .origem = "carimbo",
                        .carimbado_em = "2024-07-02T00:00:00+00:00", .medido_depois = true, .fuso_verao_s = 10800,
                        .informado = "dados"};
  // Passing full.carimbado_em keeps the system clock out of the comparison. medida_descartada and
  // medido_depois have no key in a stamp, so they come back false.
  auto back = cg::do_carimbo(cg::carimbo_de(full, quarnet::platform::system_clock(), "", full.carimbado_em));
  EXPECT_EQ(back, full.replace([](cg::FusoMinerado& c) { c.medida_descartada = c.medido_depois = false; }));
}

TEST(FusoCarimbo, CompletionWithTodaysData) {
  const cg::FusoMinerado julho_ny{.esquema = "ny_close", .fuso_s = 10800, .medido_em = "2024-07-01T00:00:00+00:00",
                                  .empresa = "firm", .motivo = "", .corte = {0, -1, 0, 0, 60, -1, 60, 60},
                                  .servidor = "SRV", .motivo_arquivo = ""};
  // This server differs from today's "SRV" only in case and white space, so both count as one
  // server and the gaps may be filled.
  const cg::FusoMinerado stamp{.servidor = " srv\t", .motivo_fuso = "sem_medida", .motivo_arquivo = "sem_esquema"};
  const auto c = cg::completa(stamp, julho_ny);
  EXPECT_EQ(c.esquema, "ny_close");
  EXPECT_TRUE(c.esquema_depois);
  EXPECT_EQ(c.fuso_s, 10800);
  EXPECT_TRUE(c.medido_depois);
  EXPECT_EQ(c.empresa, "firm");
  EXPECT_EQ(c.motivo_fuso, "");
  EXPECT_EQ(c.servidor, " srv\t");  // never changed

  // Another server, or a stamp without a server: never completed.
  EXPECT_EQ(cg::completa(stamp.replace([](auto& s) { s.servidor = "other"; }), julho_ny), stamp.replace([](auto& s) { s.servidor = "other"; }));
  // Two empty server names are not a match: without a name nothing shows that both records
  // describe the same server.
  const cg::FusoMinerado sem_srv{.motivo_fuso = "sem_conta"};
  EXPECT_EQ(cg::completa(sem_srv, julho_ny.replace([](auto& h) { h.servidor = ""; })), sem_srv);
  EXPECT_EQ(cg::completa(stamp, std::nullopt), stamp);
  // ... except by a stated zone when today's record has no server either.
  const cg::FusoMinerado dito{.fuso_s = 7200, .motivo = "informado", .corte = {5, -1, -1, -1, -1, -1, -1, -1},
                              .informado = "dados"};
  const auto s = cg::completa(sem_srv, dito);
  EXPECT_EQ(s.fuso_s, 7200);
  EXPECT_EQ(s.informado, "dados");
  EXPECT_EQ(s.motivo_fuso, "");
  EXPECT_EQ(s.corte, dito.corte);
  // The offset was filled in, but from a statement and not from a measure.
  EXPECT_FALSE(s.medido_depois);

  // Today's offset that disagrees with New York close at its instant is not taken; the scheme is.
  const auto errado = cg::completa(stamp, julho_ny.replace([](auto& h) { h.fuso_s = 7200; }));
  EXPECT_EQ(errado.esquema, "ny_close");
  EXPECT_FALSE(errado.fuso_s.has_value());
  // Without a cut on either side the New York scheme is not taken over.
  const auto sem_corte = cg::completa(stamp, julho_ny.replace([](auto& h) { h.corte = cg::SEM_CORTE; h.fuso_s.reset(); }));
  EXPECT_EQ(sem_corte.esquema, "desconhecido");
  EXPECT_EQ(sem_corte.empresa, "firm");
  EXPECT_EQ(sem_corte.motivo_fuso, "sem_medida");  // only the firm changed
}

TEST(FusoCarimbo, StampToStore) {
  RelogioFixo r(utc(2025, 3, 1));
  const cg::FusoMinerado known{.fuso_s = 7200};
  const cg::FusoMinerado unknown{};
  const Json unknown_stamp = {{"versao", 1}, {"conta_custos", "K#1"}, {"carimbado_em", "2024-01-01T00:00:00+00:00"},
                              {"origem", "derivado"}};
  const Json known_stamp = {{"versao", 1}, {"esquema", "ny_close"}};
  // Null means there is nothing to store: first because the record itself is unknown, then because
  // the stored stamp is already known and must not be overwritten.
  EXPECT_TRUE(cg::carimbo_a_gravar(unknown, Json::object(), r).is_null());
  EXPECT_TRUE(cg::carimbo_a_gravar(known, Json{{"fuso", known_stamp}}, r).is_null());
  const Json novo = cg::carimbo_a_gravar(known, Json{{"exec", {{"conta_custos", "E#1"}}}}, r);
  EXPECT_EQ(novo["origem"], "derivado");
  EXPECT_EQ(novo["conta_custos"], "E#1");
  EXPECT_EQ(novo["carimbado_em"], "2025-03-01T00:00:00+00:00");
  // An unknown stamp is replaced but hands on its account, time and origin, so the new one still
  // tells when the run was first stamped.
  const Json re = cg::carimbo_a_gravar(known, Json{{"fuso", unknown_stamp}}, r);
  EXPECT_EQ(re["conta_custos"], "K#1");
  EXPECT_EQ(re["carimbado_em"], "2024-01-01T00:00:00+00:00");
  EXPECT_EQ(re["origem"], "derivado");
  // An empty time falls back to the clock, and an unrecognised origin to carimbo.
  Json sem_hora = unknown_stamp;
  sem_hora["carimbado_em"] = "";
  sem_hora["origem"] = "x";
  const Json re2 = cg::carimbo_a_gravar(known, Json{{"fuso", sem_hora}}, r);
  EXPECT_EQ(re2["carimbado_em"], "2025-03-01T00:00:00+00:00");
  EXPECT_EQ(re2["origem"], "carimbo");
}

TEST(FusoCarimbo, ZoneOfTheRunAndOfTheAccountNow) {
  TempDir root;
  const Json ny = {{"esquema", "ny_close"}, {"corte", oito(0)}, {"motivo", ""}};
  instalar(root.path(), "EURUSD", "Broker", Json{{"fuso", ny}, {"conta_ref", "A#1"}, {"contas", {{"A#1", {{"servidor", "Srv"}}}}}});
  const Json rc = {{"symbol", "EURUSD"}, {"broker", "Broker"}};
  // No stamp (or an invalid one): derived from the asset.
  for (const Json& st : {Json(nullptr), Json{{"versao", 0}}, Json("x")}) {
    Json r = rc;
    r["fuso"] = st;
    const auto fm = cg::fuso_minerado(r, root.path());
    EXPECT_EQ(fm.origem, "derivado");
    EXPECT_EQ(fm.esquema, "ny_close");
  }
  // A stamped run whose asset is gone keeps its stamp's record.
  const Json stamped = {{"symbol", "GONE"}, {"broker", "Broker"}, {"fuso", {{"versao", 1}, {"fuso_s", 3600}, {"servidor", "Srv"}}}};
  EXPECT_EQ(cg::fuso_minerado(stamped, root.path()).fuso_s, 3600);
  const auto sem = cg::fuso_minerado(Json{{"symbol", "GONE"}, {"broker", "Broker"}}, root.path());
  EXPECT_EQ(sem.motivo, "sem_ativo");
  EXPECT_EQ(sem.origem, "derivado");
  // The account now: no symbol gives the missing-asset record with no origin.
  const auto agora = cg::fuso_agora(Json(nullptr), "", root.path());
  EXPECT_EQ(agora.motivo_fuso, "sem_ativo");
  EXPECT_EQ(agora.origem, "");
  EXPECT_EQ(cg::fuso_agora(rc, "", root.path()).conta, "A#1");
}

TEST(FusoCarimbo, AccountOfTheMining) {
  // The account in exec comes first, and an empty one falls through to the stamp's. A stamp with
  // version 0 is invalid, so its F#2 is not used even when nothing else is left.
  EXPECT_EQ(cg::conta_da_mineracao(Json{{"exec", {{"conta_custos", "E#1"}}}, {"fuso", {{"versao", 1}, {"conta_custos", "F#2"}}}}), "E#1");
  EXPECT_EQ(cg::conta_da_mineracao(Json{{"exec", {{"conta_custos", ""}}}, {"fuso", {{"versao", 1}, {"conta_custos", "F#2"}}}}), "F#2");
  EXPECT_EQ(cg::conta_da_mineracao(Json{{"fuso", {{"versao", 0}, {"conta_custos", "F#2"}}}}), "");
  EXPECT_EQ(cg::conta_da_mineracao(Json{{"exec", "list"}}), "");
  EXPECT_EQ(cg::conta_da_mineracao(nullptr), "");
}

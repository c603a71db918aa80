/*
 * Checks how an asset's manifest, its sibling manifests and a registry of servers are turned into
 * one time zone record. Most tests build JSON in memory and call do_manifesto, passing siblings,
 * registry or account where the case needs them. The folder test writes manifests under a
 * temporary root instead, so that do_ativo also has to find and load them. Bad input is expected
 * to give defaults and reason codes in the record, or no record when the asset itself can't be
 * loaded.
 */
#include <gtest/gtest.h>

#include "fuso_testing.hpp"
#include "support/testing.hpp"

namespace cg = quarnet::factory::codegen;
namespace fs = std::filesystem;
using quarnet::py::Json;
using quarnet::testing::TempDir;
using namespace fuso_testing;

namespace {

const Json NY = {{"esquema", "ny_close"}, {"corte", oito(0)}, {"motivo", ""}};
const Json DESC = {{"esquema", "desconhecido"}, {"corte", oito()}, {"motivo", "corte_fora"}};

}  // namespace

TEST(FusoDoManifesto, NewYorkSchemeDropsDisagreeingMeasures) {
  // In July New York is at UTC-4, so its 17:00 close is 21:00 UTC and a server day starting then
  // runs at UTC+3, 10800 seconds. The account's 7200 doesn't fit ny_close and is dropped, while
  // the registry's 10800 from June fits and supplies offset and date. Registry keys are lower
  // case, so "Srv" is found under "srv".
  const Json man = {{"fuso", NY},
                    {"conta_ref", "A#1"},
                    {"contas", {{"A#1", {{"servidor", "Srv"}, {"fuso_s", 7200}, {"fuso_medido_em", "2024-07-02T00:00:00+00:00"}}}}}};
  const Json fusos = {{"srv", {{"fuso_s", 10800}, {"medido_em", "2024-06-01T00:00:00+00:00"}, {"empresa", "Firm Ltd"}}}};
  const auto fm = cg::do_manifesto(man, {}, fusos);
  EXPECT_TRUE(fm.medida_descartada);
  EXPECT_EQ(fm.fuso_s, 10800);
  EXPECT_EQ(fm.medido_em, "2024-06-01T00:00:00+00:00");
  EXPECT_EQ(fm.motivo, "");
  EXPECT_EQ(fm.empresa, "firm ltd");
  EXPECT_EQ(fm.conta, "A#1");
  EXPECT_EQ(fm.servidores, std::vector<std::string>{"srv"});
  EXPECT_EQ(fm.corte, (std::array<int64_t, 8>{0, -1, 0, 0, 60, -1, 60, 60}));

  // With no registry nothing replaces the dropped measure. The reason stays empty as well:
  // medida_descartada tells this case apart from sem_medida, where there was no measure to drop.
  const auto todas_erradas = cg::do_manifesto(man);  // only the disagreeing account measure
  EXPECT_FALSE(todas_erradas.fuso_s.has_value());
  EXPECT_EQ(todas_erradas.medido_em, "");
  EXPECT_TRUE(todas_erradas.medida_descartada);
  EXPECT_EQ(todas_erradas.motivo_fuso, "");
}

TEST(FusoDoManifesto, ReasonsWhenNothingIsKnown) {
  struct Case {
    const char* nome;
    Json man;
    std::string motivo, motivo_arquivo, motivo_fuso;
  };
  // motivo keeps a reason given without a cut list, but motivo_arquivo then still says
  // sem_esquema; DESC has a cut list, so both carry corte_fora. motivo_fuso is separate: sem_conta
  // without accounts, sem_medida once an account names a server but has no offset.
  const std::vector<Case> cases = {
      {"no analysis, no accounts", Json::object(), "sem_esquema", "sem_esquema", "sem_conta"},
      {"reason without a cut list", {{"fuso", {{"motivo", "poucos_dados"}}}}, "poucos_dados", "sem_esquema", "sem_conta"},
      {"analysis as text", {{"fuso", "ny_close"}}, "sem_esquema", "sem_esquema", "sem_conta"},
      {"accounts with a server, no measure",
       {{"fuso", DESC}, {"contas", {{"B#2", {{"servidor", "Srv"}}}}}},
       "corte_fora",
       "corte_fora",
       "sem_medida"},
      {"not an object", Json::array({1}), "sem_esquema", "sem_esquema", "sem_conta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    const auto fm = cg::do_manifesto(c.man);
    EXPECT_EQ(fm.esquema, "desconhecido");
    EXPECT_EQ(fm.motivo, c.motivo);
    EXPECT_EQ(fm.motivo_arquivo, c.motivo_arquivo);
    EXPECT_EQ(fm.motivo_fuso, c.motivo_fuso);
    EXPECT_FALSE(fm.conhecido());
  }
}

TEST(FusoDoManifesto, SchemeFromSiblingsAndFromBothSeasons) {
  // Servers are compared trimmed and in lower case, so this name meets the sibling's "srv-1".
  const Json man = {{"fuso", DESC}, {"contas", {{"B#2", {{"servidor", "  SRV-1 "}}}}}};
  const auto irmao = std::make_shared<const Json>(Json{{"fuso", NY}, {"contas", {{"C#3", {{"servidor", "srv-1"}}}}}});
  const auto alheio = std::make_shared<const Json>(Json{{"fuso", NY}, {"contas", {{"D#4", {{"servidor", "other"}}}}}});
  EXPECT_EQ(cg::do_manifesto(man, {alheio, irmao}).motivo, "herdado_do_servidor");
  EXPECT_EQ(cg::do_manifesto(man, {alheio}).esquema, "desconhecido");

  // 10800 in summer and 7200 in winter differ by the hour New York's clock moves, so one account
  // holding both is enough to infer ny_close although the analysis found no scheme.
  Json duas = man;
  duas["contas"]["B#2"]["fuso_verao_s"] = 10800;
  duas["contas"]["B#2"]["fuso_inverno_s"] = 7200;
  const auto fm = cg::do_manifesto(duas);
  EXPECT_EQ(fm.esquema, "ny_close");
  EXPECT_EQ(fm.motivo, "medido_nas_duas_estacoes");
  EXPECT_FALSE(fm.fuso_verao_s.has_value());  // seasonal offsets come from measures, and there is none

  // The same two values split over two accounts of one server are not enough: both seasons must
  // come from a single entry.
  Json separadas = man;
  separadas["contas"]["B#2"]["fuso_verao_s"] = 10800;
  separadas["contas"]["E#5"] = Json{{"servidor", "srv-1"}, {"fuso_inverno_s", 7200}};
  EXPECT_EQ(cg::do_manifesto(separadas).esquema, "desconhecido");
  // Inheritance is tested first.
  EXPECT_EQ(cg::do_manifesto(duas, {irmao}).motivo, "herdado_do_servidor");
}

TEST(FusoDoManifesto, StatedZones) {
  const Json base = {{"fuso", NY},
                     {"contas", {{"A#1", {{"servidor", "Srv"}, {"fuso_s", 10800}, {"fuso_medido_em", "2024-07-02T00:00:00+00:00"},
                                          {"fuso_verao_s", 10800}}}}}};
  struct Case {
    const char* nome;
    Json informado;
    std::string esquema;
    std::optional<int64_t> fuso_s;
    std::string motivo, informado_de;
    bool contradiz;
  };
  // A fixed zone replaces scheme and offset, and without an origem it counts as importacao. 50401
  // is one second over the 14 hour limit (14 * 3600 = 50400), so the whole statement is ignored
  // and the measured 10800 stays. Stating New York clears the offset, since that zone has no
  // single one over the year.
  const std::vector<Case> cases = {
      {"fixed, imported", {{"esquema", "fixo"}, {"fuso_s", 7200}}, "desconhecido", 7200, "informado", "importacao", true},
      {"fixed, on the data screen", {{"esquema", "fixo"}, {"fuso_s", "3600"}, {"origem", "dados"}}, "desconhecido", 3600,
       "informado", "dados", true},
      {"fixed beyond range", {{"esquema", "fixo"}, {"fuso_s", 50401}}, "ny_close", 10800, "", "", false},
      {"New York", {{"esquema", "ny_close"}}, "ny_close", std::nullopt, "informado", "importacao", false},
      {"unknown form", {{"esquema", "ny"}}, "ny_close", 10800, "", "", false},
      {"not an object", "ny_close", "ny_close", 10800, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    Json man = base;
    man["fuso_informado"] = c.informado;
    const auto fm = cg::do_manifesto(man);
    EXPECT_EQ(fm.esquema, c.esquema);
    EXPECT_EQ(fm.fuso_s, c.fuso_s);
    EXPECT_EQ(fm.motivo, c.motivo);
    EXPECT_EQ(fm.informado, c.informado_de);
    EXPECT_EQ(fm.informado_contradiz, c.contradiz);
    EXPECT_FALSE(fm.medida_descartada);
    EXPECT_EQ(fm.fuso_verao_s, 10800);  // seasonal measures stay
    // A stated zone was not measured, so the time of the old measure must not stay beside it.
    if (!c.informado_de.empty()) {
      EXPECT_EQ(fm.medido_em, "");
    }
  }
}

TEST(FusoDoManifesto, ChoiceOfTheAccount) {
  // zeta is inserted first, so taking the first entry instead of the smallest key would fail. The
  // firm is chosen apart from the account: zeta has no name, and beta's 2024-05-01 is later than
  // alpha's 2023-01-01.
  const Json man = {{"contas",
                     {{"zeta#1", {{"servidor", "Z"}, {"empresa", ""}, {"fuso_medido_em", "2024-01-01"}}},
                      {"alpha#2", {{"servidor", "A"}, {"empresa", "Alpha Co"}, {"fuso_medido_em", "2023-01-01"}}},
                      {"beta#3", {{"servidor", "B"}, {"empresa", "Beta Co"}, {"fuso_medido_em", "2024-05-01"}}}}}};
  const auto fm = cg::do_manifesto(man, {}, nullptr, "missing#9");
  EXPECT_EQ(fm.conta, "alpha#2");  // no such account and no reference: the smallest key
  EXPECT_EQ(fm.servidor, "A");
  EXPECT_EQ(fm.empresa, "beta co");  // latest measured account with a firm name
  EXPECT_EQ(cg::do_manifesto(man, {}, nullptr, "zeta#1").conta, "zeta#1");
  // A reference account with a firm name wins over beta's later measure.
  Json com_ref = man;
  com_ref["conta_ref"] = "zeta#1";
  com_ref["contas"]["zeta#1"]["empresa"] = "Ref Firm";
  EXPECT_EQ(cg::do_manifesto(com_ref).empresa, "ref firm");
  EXPECT_EQ(cg::do_manifesto(com_ref).conta, "zeta#1");
}

TEST(FusoDoAtivo, FolderSiblingsAndMissingAssets) {
  TempDir root;
  EXPECT_FALSE(cg::do_ativo("EURUSD", "", root.path()).has_value());
  EXPECT_FALSE(cg::do_ativo("EURUSD", "Broker", root.path()).has_value());  // no folder
  const fs::path d = instalar(root.path(), "EURUSD", "Broker", Json{{"fuso", DESC}, {"contas", {{"B#2", {{"servidor", "srv"}}}}}});
  // The same asset under another letter case is another folder here: a sibling.
  instalar(root.path(), "EURUSD", "broker", Json{{"fuso", NY}, {"contas", {{"C#3", {{"servidor", "SRV"}}}}}});
  instalar(root.path(), "GBPUSD", "Broker", Json{{"fuso", NY}, {"contas", {{"X#1", {{"servidor", "other"}}}}}});
  // A hidden folder and a plain file, both with a double underscore in the name, must not be
  // counted as siblings.
  fs::create_directories(root / ".hidden__x");
  quarnet::testing::write_text(root / "loose__file.json", "{}");
  const auto irmaos = cg::manifestos_irmaos(root.path(), d);
  EXPECT_EQ(irmaos.size(), 2u);
  EXPECT_EQ(cg::manifestos_irmaos(root.path(), d / "." / "").size(), 2u);  // own folder however spelled
  const auto fm = cg::do_ativo("EURUSD", "Broker", root.path());
  ASSERT_TRUE(fm.has_value());
  EXPECT_EQ(fm->motivo, "herdado_do_servidor");
  // An array is valid JSON but not an object: do_ativo gives no record for it, whereas
  // do_manifesto given an array returns a record of defaults.
  quarnet::testing::write_text(d / "manifest.json", "[]");
  EXPECT_FALSE(cg::do_ativo("EURUSD", "Broker", root.path()).has_value());
}

TEST(FusoDoAtivo, CurrentTimeText) {
  RelogioFixo r(utc(2025, 1, 31, 14) + 5 * 60 + 9);
  EXPECT_EQ(cg::agora_iso(r), "2025-01-31T14:05:09+00:00");
}

// Mistyped parts of the stored data degrade one by one; nothing raises.
TEST(FusoDoManifesto, MistypedEntriesDegrade) {
  const Json ny = NY;
  struct Case {
    const char* nome;
    Json man, fusos;
    std::string conta, servidor, empresa;
    std::optional<int64_t> fuso_s;
  };
  // A null reference entry counts as missing and the smallest key is taken, which may be that same
  // entry. A text entry can still be the chosen account but supplies no fields. In the offsets
  // case the account is A#1 yet the offset comes from B#2, because "2.5" is no whole number and
  // 1e30 is out of range.
  const std::vector<Case> cases = {
      {"accounts as a list", {{"fuso", ny}, {"contas", Json::array({1, 2})}}, nullptr, "", "", "", std::nullopt},
      {"reference entry null: the smallest key, here the same null entry",
       {{"fuso", ny}, {"conta_ref", "R#1"}, {"contas", {{"R#1", nullptr}, {"S#2", {{"servidor", "Srv"}}}}}},
       nullptr, "R#1", "", "", std::nullopt},
      {"reference entry null: the smallest key",
       {{"fuso", ny}, {"conta_ref", "T#1"}, {"contas", {{"T#1", nullptr}, {"S#2", {{"servidor", "Srv"}}}}}},
       nullptr, "S#2", "Srv", "", std::nullopt},
      {"reference entry a text",
       {{"fuso", ny}, {"conta_ref", "R#1"}, {"contas", {{"R#1", "junk"}}}}, nullptr, "R#1", "", "", std::nullopt},
      {"registry entries mistyped",
       {{"fuso", ny}, {"contas", {{"S#2", {{"servidor", "Srv"}, {"empresa", 7}}}}}},
       {{"srv", Json::array({10800})}, {"other", "x"}}, "S#2", "Srv", "7", std::nullopt},
      {"registry not an object", {{"fuso", ny}, {"contas", {{"S#2", {{"servidor", "Srv"}}}}}}, Json::array(), "S#2", "Srv", "",
       std::nullopt},
      {"offsets mistyped",
       {{"fuso", ny},
        {"contas",
         {{"A#1", {{"servidor", "Srv"}, {"fuso_s", "2.5"}}},
          {"B#2", {{"servidor", "Srv"}, {"fuso_s", true}, {"fuso_medido_em", "not a date"}}},
          {"C#3", {{"servidor", "Srv"}, {"fuso_s", 1e30}}}}}},
       nullptr, "A#1", "Srv", "", 1},  // true reads as 1; an unreadable date is not discarded
      {"server a number", {{"contas", {{"N#1", {{"servidor", 12}}}}}}, nullptr, "N#1", "12", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    const auto fm = cg::do_manifesto(c.man, {}, c.fusos);
    EXPECT_EQ(fm.conta, c.conta);
    EXPECT_EQ(fm.servidor, c.servidor);
    EXPECT_EQ(fm.empresa, c.empresa);
    EXPECT_EQ(fm.fuso_s, c.fuso_s);
  }
}

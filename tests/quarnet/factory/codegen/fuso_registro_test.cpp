/*
 * Tests the small parts the time zone record is built from: readers that turn loosely typed JSON
 * into cuts, offsets, epochs and scheme names, and helpers that collect servers, labels and
 * measures. The readers are tolerant by rule and give an empty or default value for what they
 * can't read, so callers need no type checks of their own. The last test sends the text fields of
 * a FusoMinerado out to JSON and back.
 */
#include <gtest/gtest.h>

#include "quarnet/factory/codegen/fuso_da_ea.hpp"
#include "quarnet/i18n/i18n.hpp"

namespace cg = quarnet::factory::codegen;
using quarnet::py::Json;

TEST(FusoRegistro, KnownAndCutProperties) {
  const cg::FusoMinerado d;
  EXPECT_FALSE(d.conhecido());
  EXPECT_FALSE(d.tem_corte());
  EXPECT_EQ(d.corte, cg::SEM_CORTE);
  EXPECT_TRUE(cg::FusoMinerado{.esquema = "ny_close"}.conhecido());
  // Zero is a real offset, UTC, so what counts is having a value and not its being non-zero. In
  // the cut below, 0 is likewise a real minute, midnight, and -1 marks none.
  EXPECT_TRUE(cg::FusoMinerado{.fuso_s = 0}.conhecido());
  EXPECT_TRUE((cg::FusoMinerado{.corte = {-1, -1, -1, -1, 0, -1, -1, -1}}.tem_corte()));
  const auto c = d.replace([](cg::FusoMinerado& f) { f.servidor = "x"; });
  EXPECT_EQ(d.servidor, "");
  EXPECT_EQ(c.servidor, "x");
  EXPECT_NE(c, d);
}

TEST(FusoRegistro, CutPatternReader) {
  using A = std::array<int64_t, 8>;
  // Two kinds of bad entry behave differently. One outside 0 to 1439 becomes -1 alone, as 1440, -5
  // and 2000 do in the first case. One that can't be read as a whole number, such as "x", "2.5" or
  // 1e30, voids all eight, and so does a wrong length.
  const std::vector<std::pair<Json, A>> cases = {
      {{{"corte", Json::array({"60", 120.9, 1440, -5, 0, 1439, -1, 2000})}}, A{60, 120, -1, -1, 0, 1439, -1, -1}},
      {{{"corte", Json::array({1, 2, 3, 4, 5, 6, 7})}}, cg::SEM_CORTE},
      {{{"corte", Json::array({1, 2, 3, 4, 5, 6, 7, 8, 9})}}, cg::SEM_CORTE},
      {{{"corte", Json::array({1, 2, 3, "x", 5, 6, 7, 8})}}, cg::SEM_CORTE},
      {{{"corte", Json::array({1, 2, 3, "2.5", 5, 6, 7, 8})}}, cg::SEM_CORTE},
      {{{"corte", Json::array({1, 2, 3, 1e30, 5, 6, 7, 8})}}, cg::SEM_CORTE},
      {{{"corte", "0,1,2,3,4,5,6,7"}}, cg::SEM_CORTE},
      {Json::array({1, 2, 3, 4, 5, 6, 7, 8}), cg::SEM_CORTE},
      {nullptr, cg::SEM_CORTE},
      {Json::object(), cg::SEM_CORTE},
  };
  for (const auto& [info, want] : cases) {
    SCOPED_TRACE(info.dump());
    EXPECT_EQ(cg::corte(info), want);
  }
}

TEST(FusoRegistro, PlausibleOffsetReader) {
  // The range is -12 to +14 hours, both ends included: -12 * 3600 = -43200 and 14 * 3600 = 50400.
  // A number loses its fraction, 7200.9 giving 7200, but a text with a fraction is refused.
  const std::vector<std::pair<Json, std::optional<int64_t>>> cases = {
      {50400, 50400},       {50401, std::nullopt}, {-43200, -43200},      {-43201, std::nullopt},
      {" +7200 ", 7200},    {7200.9, 7200},        {true, 1},             {"2.5", std::nullopt},
      {nullptr, std::nullopt}, {Json::array(), std::nullopt}, {1e30, std::nullopt}, {"abc", std::nullopt},
      {"-3600", -3600}};
  for (const auto& [v, want] : cases) {
    SCOPED_TRACE(v.dump());
    EXPECT_EQ(cg::int_plausivel(v), want);
  }
}

TEST(FusoRegistro, EpochReader) {
  // 19792 days after 1970-01-01, times 86400 seconds. The readable forms below all name this
  // instant: a missing zone means UTC, 02:00 at +02:00 is 00:00 UTC, and the fraction .9 is
  // dropped.
  const int64_t midnight = 1710028800;  // 2024-03-10T00:00:00Z
  const std::vector<std::pair<Json, std::optional<int64_t>>> cases = {
      {"2024-03-10", midnight},
      {"2024-03-10T02:00:00+02:00", midnight},
      {"2024-03-10T00:00:00Z", midnight},
      {"2024-03-10 00:00:00.9", midnight},
      {"20240310T000000Z", midnight},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {"10/03/2024", std::nullopt},
      {12, std::nullopt},
  };
  for (const auto& [v, want] : cases) {
    SCOPED_TRACE(v.dump());
    EXPECT_EQ(cg::epoca(v), want);
  }
}

TEST(FusoRegistro, SchemeOfTheFile) {
  // fixo is accepted as a stated zone but not as the scheme of the analysis, where it reads as
  // desconhecido.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"fuso", {{"esquema", "ny_close"}}}}, "ny_close"},
      {{{"fuso", {{"esquema", "fixo"}}}}, "desconhecido"},
      {{{"fuso", "ny_close"}}, "desconhecido"},
      {Json::object(), "desconhecido"},
      {{{"fuso", {{"esquema", nullptr}}}}, "desconhecido"},
  };
  for (const auto& [man, want] : cases) {
    SCOPED_TRACE(man.dump());
    EXPECT_EQ(cg::esquema_do_arquivo(man), want);
  }
}

TEST(FusoRegistro, ServersAndAccountLabel) {
  // Both spellings of broker-live become one entry, and alpha comes first although it is inserted
  // last, because the result is sorted.
  const Json man = {{"contas",
                     {{"a", {{"servidor", " Broker-Live "}}},
                      {"b", {{"servidor", "broker-live"}}},
                      {"c", "not an entry"},
                      {"d", {{"servidor", "\t"}}},
                      {"e", {{"servidor", "Alpha"}}}}}};
  EXPECT_EQ(cg::servidores(man), (std::vector<std::string>{"alpha", "broker-live"}));
  EXPECT_TRUE(cg::servidores(Json{{"contas", Json::array()}}).empty());

  const std::string real = quarnet::i18n::t("dados.conta.real", Json::object(), "pt");
  EXPECT_EQ(cg::rotulo_da_conta(Json{{"demo", false}, {"simbolo", "EURUSD"}, {"servidor", "Broker-Live"}}, "pt"),
            real + " \u00b7 EURUSD \u00b7 Broker-Live");
  // A false demo names a real account, while a missing or null one adds neither a word nor a
  // separator.
  EXPECT_EQ(cg::rotulo_da_conta(Json{{"simbolo", "EURUSD"}, {"servidor", "Broker-Live"}}), "EURUSD \u00b7 Broker-Live");
  EXPECT_EQ(cg::rotulo_da_conta(Json{{"demo", nullptr}, {"simbolo", ""}}), "");
  EXPECT_EQ(cg::rotulo_da_conta(nullptr), "");
}

TEST(FusoRegistro, MeasuresOrder) {
  // An account of another server measured today comes after a registry measure of the target
  // server from a year ago; of two target measures, the undated one comes last.
  const Json man = {{"contas",
                     {{"x", {{"servidor", "Other"}, {"fuso_s", 7200}, {"fuso_medido_em", "2025-06-01T00:00:00+00:00"}}},
                      {"y", {{"servidor", "Target"}, {"fuso_s", "10800"}}},
                      {"z", {{"servidor", "Target"}, {"fuso_s", 99999}}},
                      {"w", "junk"}}}};
  const Json fusos = {{"target", {{"fuso_s", 10800}, {"medido_em", "2024-06-01T00:00:00+00:00"}, {"fuso_verao_s", 10800}}},
                      {"other", {{"fuso_s", "bad"}}}};
  const auto m = cg::medidas(man, fusos, "target");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], (cg::Medida{true, "2024-06-01T00:00:00+00:00", 10800, 10800, std::nullopt}));
  EXPECT_EQ(m[1], (cg::Medida{true, "", 10800, std::nullopt, std::nullopt}));
  EXPECT_EQ(m[2], (cg::Medida{false, "2025-06-01T00:00:00+00:00", 7200, std::nullopt, std::nullopt}));

  // Empty target: accounts without a server are the target's; no registry entry for "".
  const Json sem = {{"contas", {{"k", {{"fuso_s", 3600}}}}}};
  const auto s = cg::medidas(sem, Json{{"", {{"fuso_s", 7200}}}}, "");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s[0].alvo);
  EXPECT_EQ(s[0].fuso, 3600);
}

TEST(FusoRegistro, TextDetailsTravelAndComeBack) {
  cg::FusoMinerado fm{.esquema = "ny_close", .servidor = "Srv", .conta = "Srv#1", .origem = "carimbo",
                      .medido_depois = true, .fuso_verao_s = 10800, .informado = "dados"};
  const Json d = cg::detalhes_de_texto(fm);
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, std::vector<std::string>(cg::CAMPOS_DE_TEXTO.begin(), cg::CAMPOS_DE_TEXTO.end()));
  EXPECT_TRUE(d["fuso_inverno_s"].is_null());
  Json extra = d;
  extra["esquema"] = "desconhecido";  // not a text field: ignored
  extra["fuso_inverno_s"] = 99999;    // implausible: none
  // The starting record supplies only the scheme, so the other values that match fm, medido_depois
  // included, have travelled through the JSON.
  const auto back = cg::com_detalhes(cg::FusoMinerado{.esquema = "ny_close"}, extra);
  EXPECT_EQ(back, fm);
}

/*
 * Tests the chain that turns a mined time zone into displayed text: offsets at an instant, the
 * comparison of the mined zone with the current one, the choice of a case and its lines, and the
 * full section built from a stored manifest. A clock held at 20 July 2024 makes a New York zone
 * resolve to UTC+3, or 10800 seconds, while January instants give 7200. Expected sentences are
 * looked up in the Portuguese catalogue, so the tests pin which keys and values are chosen, not
 * the wording. The section tests write asset folders under a temporary root.
 */
#include <gtest/gtest.h>

#include "fuso_testing.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/esquema.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace cg = quarnet::factory::codegen;
namespace gn = quarnet::factory::genome;
namespace fs = std::filesystem;
using quarnet::py::Json;
using quarnet::testing::TempDir;
using namespace fuso_testing;

namespace {

std::string T(std::string_view key, const Json& v = Json::object()) { return quarnet::i18n::t(key, v, "pt"); }

// One instant on each side of New York's daylight saving: the ny_close zone is UTC+2 at JAN and
// UTC+3 at JUL, so an hour's difference between measures taken at the two can be seasonal.
const std::string JAN = "2024-01-15T12:00:00+00:00";
const std::string JUL = "2024-07-15T12:00:00+00:00";

// An empty quando means the offset has no measuring instant, which rules out a seasonal
// explanation in comparar.
cg::FusoMinerado fixo(int64_t f, std::string srv, std::string quando = "") {
  return cg::FusoMinerado{.fuso_s = f, .medido_em = std::move(quando), .servidor = std::move(srv)};
}
cg::FusoMinerado nyz(std::string srv) { return cg::FusoMinerado{.esquema = "ny_close", .servidor = std::move(srv)}; }

// The texts as the screens and the export read them, byte for byte.
TEST(TextosDoFuso, FullRecordByteForByte) {
  cg::TextosDoFuso t;
  t.conhecido = true;
  t.ajusta = false;
  t.caso = "2b";
  t.chip = "c";
  t.aviso = "g1";
  t.estado = "mudou";
  t.linhas = {"l1", "l2"};
  t.nota = "n";
  // The comparison covers key order and the blanks after commas and colons too, so reordering the
  // fields in to_json breaks it.
  EXPECT_EQ(quarnet::py::dumps(t.to_json()), R"({"conhecido": true, "ajusta": false, "caso": "2b", "chip": "c", )"
                                             R"("aviso": "g1", "estado": "mudou", "linhas": ["l1", "l2"], "nota": "n"})");
}

}  // namespace

TEST(FusoComparar, States) {
  RelogioFixo r(utc(2024, 7, 20));
  struct Case {
    const char* nome;
    // m is the mined zone and a the current one; want holds the state and then their offsets in
    // the same order, in seconds.
    cg::FusoMinerado m, a;
    cg::Comparacao want;
  };
  // Server names are matched first, ignoring case and outer blanks, so equal names give igual even
  // when the offsets differ or one is missing. Only then does an unresolved zone give sem_base.
  // After that the offsets decide: 7200 in January against 10800 in July is one hour across
  // seasons and gives igual_verao, while the same hour within July, or two hours across seasons,
  // gives mudou. A New York zone is evaluated at the other side's measuring instant, so against
  // 10800 it matches in July and differs, as 7200, in January.
  const std::vector<Case> cases = {
      {"same server up to case and blanks", fixo(7200, "Srv"), cg::FusoMinerado{.servidor = " srv "}, {"igual", std::nullopt, std::nullopt}},
      {"two empty names", fixo(7200, ""), fixo(10800, ""), {"igual", std::nullopt, std::nullopt}},
      {"unresolved mined zone", cg::FusoMinerado{.servidor = "Srv"}, fixo(7200, "Srv"), {"sem_base", std::nullopt, std::nullopt}},
      {"unresolved current zone", fixo(7200, "A"), cg::FusoMinerado{.servidor = "B"}, {"sem_base", std::nullopt, std::nullopt}},
      {"one hour across New York seasons", fixo(7200, "A", JAN), fixo(10800, "B", JUL), {"igual_verao", 7200, 10800}},
      {"one hour in one season", fixo(7200, "A", JUL), fixo(10800, "B", JUL), {"mudou", 7200, 10800}},
      {"two hours across seasons", fixo(3600, "A", JAN), fixo(10800, "B", JUL), {"mudou", 3600, 10800}},
      {"no measuring instant", fixo(7200, "A"), fixo(10800, "B", JUL), {"mudou", 7200, 10800}},
      {"New York against fixed, summer", nyz("A"), fixo(10800, "B", JUL), {"igual_conta", 10800, 10800}},
      {"New York against fixed, winter", nyz("A"), fixo(10800, "B", JAN), {"mudou", 7200, 10800}},
      {"two New York zones", nyz("A"), nyz("B"), {"igual_conta", 10800, 10800}},
      {"two New York zones, unnamed now", nyz("A"), nyz(""), {"igual", 10800, 10800}},
      {"same offset, other server", fixo(7200, "A"), fixo(7200, "B"), {"igual_conta", 7200, 7200}},
      {"seasonal measure at the instant",
       cg::FusoMinerado{.fuso_s = 7200, .servidor = "A", .fuso_verao_s = 10800}, fixo(10800, "B", JUL),
       {"igual_conta", 10800, 10800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    // The clock supplies the instant when neither side has one, which is why two New York zones
    // come out as 10800.
    EXPECT_EQ(cg::comparar(c.m, c.a, r), c.want);
  }
}

TEST(FusoComparar, OffsetsTodayAndNoteLines) {
  RelogioFixo r(utc(2024, 7, 20));
  EXPECT_EQ(cg::no_instante(nyz("A"), std::nullopt), std::nullopt);
  const cg::FusoMinerado sazonal{.fuso_s = 7200, .fuso_verao_s = 10800};
  // With a separate summer value, today's offset is still fuso_s even on this July clock; the
  // summer value comes in when a July instant is passed to no_instante.
  EXPECT_EQ(cg::utc_de_hoje(sazonal, r), 7200);
  EXPECT_EQ(cg::no_instante(sazonal, utc(2024, 7, 1)), 10800);
  EXPECT_EQ(cg::utc_de_hoje(nyz("A"), r), 10800);
  EXPECT_EQ(cg::utc_de_hoje(nyz("A"), r, utc(2024, 1, 1)), 7200);
  // Half hours keep their minutes and leftover seconds are dropped: 19800 gives 5:30 and 3630
  // gives 1:00. Whole hours are written without minutes.
  for (const auto& [f, want] : std::vector<std::pair<int64_t, std::string>>{{-18000, "-5"}, {19800, "5:30"}, {3630, "1:00"}, {0, "0"}, {10800, "3"}})
    EXPECT_EQ(cg::utc_do_testador(fixo(f, ""), r), want) << f;

  // A pending read wins over a missing asset, so lendo comes out although motivo says sem_ativo.
  // Both sem_medida and an empty record become geral.
  const std::vector<std::pair<cg::FusoMinerado, std::string>> motivos = {
      {cg::FusoMinerado{.motivo = "sem_ativo", .motivo_fuso = "lendo"}, "lendo"},
      {cg::FusoMinerado{.motivo = "sem_ativo"}, "sem_ativo"},
      {cg::FusoMinerado{.motivo_fuso = "sem_conta"}, "sem_conta"},
      {cg::FusoMinerado{.motivo_fuso = "sem_medida"}, "geral"},
      {cg::FusoMinerado{}, "geral"}};
  for (const auto& [fm, want] : motivos) EXPECT_EQ(cg::motivo_de(fm), want);

  EXPECT_EQ(cg::data_de("2024-07-01T00:00:00", "pt"), T("res.viz.data", {{"dia", "01"}, {"mes", "07"}, {"ano", "2024"}}));
  // The day has to have two digits. A malformed date yields an empty text, and linha_cinza below
  // then names the file as the source instead of a measuring date.
  EXPECT_EQ(cg::data_de("2024-07-1", "pt"), "");
  EXPECT_EQ(cg::linha_cinza(cg::FusoMinerado{}, "pt"), "");
  const std::string sep = " \u00b7 ";
  EXPECT_EQ(cg::linha_cinza(fixo(7200, "Srv", "2024-7-1"), "pt"),
            T("fuso.cinza.minerada", {{"fuso", "UTC+2"}}) + sep + T("fuso.cinza.servidor", {{"servidor", "Srv"}}) + sep +
                T("fuso.fonte.arquivo"));
  EXPECT_EQ(cg::linha_cinza(fixo(7200, "", JUL), "pt"),
            T("fuso.cinza.minerada", {{"fuso", "UTC+2"}}) + sep + T("fuso.fonte.medido", {{"data", cg::data_de(JUL, "pt")}}));
  // A stated source takes the place of the measured date, and a contradiction adds one more piece
  // after it.
  auto dito = fixo(7200, "", JUL);
  dito.informado = "importacao";
  dito.informado_contradiz = true;
  EXPECT_EQ(cg::linha_cinza(dito, "pt"), T("fuso.cinza.minerada", {{"fuso", "UTC+2"}}) + sep + T("fuso.fonte.importacao") +
                                             sep + T("fuso.fonte.contradiz"));
  EXPECT_EQ(cg::linha_cinza(nyz(""), "pt"), T("fuso.cinza.minerada", {{"fuso", T("fuso.v.ny")}}) + sep + T("fuso.fonte.arquivo"));

  auto ny_corte = nyz("A");
  ny_corte.corte = {0, -1, 0, 0, 60, -1, 60, 60};
  // The filled corte changes the answer for the same New York zone: with it the tester text is the
  // barras one, without it the text gives an offset to type, 3 on this clock.
  EXPECT_EQ(cg::testador(ny_corte, r, "pt"), T("fuso.testador.barras"));
  EXPECT_EQ(cg::testador(nyz("A"), r, "pt"), T("fuso.testador.digitar", {{"ex", "3"}}));
  EXPECT_EQ(cg::testador(fixo(7200, "A"), r, "pt"), T("fuso.testador.sem_ajuste"));
}

TEST(FusoTextos, Cases) {
  RelogioFixo r(utc(2024, 7, 20));
  const auto h4 = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {14}), "GT", gn::make_num(50)), "long", 2.0, 2.0, 20);
  const auto h1_ind = gn::make_genome(
      gn::make_compare(gn::make_indicator("RSI", {14}, "close", 0, "value", "H1"), "GT", gn::make_num(50)), "long", 2.0, 2.0, 20);
  cg::FusoMinerado ny_corte = nyz("Srv");
  ny_corte.corte = {0, -1, 0, 0, 60, -1, 60, 60};
  const cg::FusoMinerado fixo_sem_ajuste = fixo(10800, "Srv");
  // Whether a move is a whole number of hours matters when hourly candles are in play: 7200 to
  // 10800 leaves their edges in place, while 9000 to 10800 shifts them by half an hour and leads
  // to case 2b below.
  const cg::Comparacao mudou_1h{"mudou", 7200, 10800};
  const cg::Comparacao mudou_meia{"mudou", 9000, 10800};
  const cg::Comparacao igual{"igual", std::nullopt, std::nullopt};
  const cg::FusoMinerado agora_srv = fixo(10800, "Srv");

  struct Case {
    const char* nome;
    int64_t grupo;
    cg::FusoMinerado fm;
    // Null pointers stand for no current zone and no comparison, and an empty rel for a relevance
    // that was not given.
    const cg::FusoMinerado* agora;
    const cg::Comparacao* cmp;
    std::optional<int> rel;
    const gn::Genome* g;
    std::string tf, caso, chip, aviso, estado;
    std::vector<std::string> linhas;
  };
  const std::string utc3 = "UTC+3";
  // An unresolved zone gives livre at relevance 0, lendo while it is being read, and case 3
  // otherwise. A known zone gives case 1 unless the comparison says mudou. In these rows a change
  // gives 2a when the strategy is group 2, the zone adjusts and the move is a whole hour; group 1,
  // a fixed zone or a half-hour move with an H1 indicator gives 2b and the state mudou. An empty
  // timeframe is written as M1 in 2a.
  const std::vector<Case> cases = {
      {"free strategy, unknown zone", 2, cg::FusoMinerado{}, nullptr, nullptr, 0, nullptr, "M15", "livre", T("fuso.chip.livre"), "", "", {T("fuso.ok.livre")}},
      {"reading", 2, cg::FusoMinerado{.motivo_fuso = "lendo"}, nullptr, nullptr, std::nullopt, nullptr, "M15", "lendo", T("fuso.chip.lendo"), "", "", {T("fuso.lendo")}},
      {"no asset", 2, cg::FusoMinerado{.motivo = "sem_ativo"}, nullptr, nullptr, 2, nullptr, "M15", "3", T("fuso.chip.nao_informado"), "", "",
       {T("fuso.nao_informado"), T("fuso.nao_informado.sem_ativo"), T("fuso.testador.sem_ajuste")}},
      {"no account", 2, cg::FusoMinerado{.motivo_fuso = "sem_conta"}, nullptr, nullptr, 2, nullptr, "M15", "3", T("fuso.chip.nao_informado"), "", "",
       {T("fuso.nao_informado"), T("fuso.nao_informado.csv"), T("fuso.testador.sem_ajuste")}},
      {"no usable measure", 2, cg::FusoMinerado{.motivo_fuso = "sem_medida"}, nullptr, nullptr, 2, nullptr, "M15", "3", T("fuso.chip.nao_informado"), "", "",
       {T("fuso.nao_informado"), T("fuso.nao_informado.mt5"), T("fuso.testador.sem_ajuste")}},
      {"known, group 2 adjusts", 2, ny_corte, nullptr, nullptr, 2, nullptr, "M15", "1", T("fuso.chip.utc", {{"fuso", utc3}}), "", "",
       {T("fuso.ok.mineracao", {{"fuso", utc3}}), T("fuso.impacto.2", {{"outro", "UTC+2"}}), T("fuso.testador.barras")}},
      {"known, group 3 counts as 2, no adjustment", 3, fixo_sem_ajuste, &agora_srv, &igual, 2, nullptr, "M15", "1", T("fuso.chip.utc", {{"fuso", utc3}}), "", "",
       {T("fuso.ok.conta", {{"fuso", utc3}}), T("fuso.impacto.nada"), T("fuso.testador.sem_ajuste")}},
      {"known, group 1", 1, ny_corte, nullptr, nullptr, 1, h4.get(), "H4", "1", T("fuso.chip.utc", {{"fuso", utc3}}), "", "",
       {T("fuso.ok.mineracao", {{"fuso", utc3}}), T("fuso.impacto.1", {{"candle", T("fuso.candle.4h")}}), T("fuso.testador.barras")}},
      {"changed by an hour, H1, adjusts", 2, ny_corte, nullptr, &mudou_1h, 2, h1_ind.get(), "M15", "2a", T("fuso.chip.mudou", {{"fuso", utc3}}), "g2", "",
       {T("fuso.mudou.2", {{"antes", "UTC+2"}, {"agora", utc3}}), T("fuso.mudou.2.impacto", {{"tf", "M15"}}), T("fuso.testador.barras")}},
      {"changed by half an hour, H1", 2, ny_corte, nullptr, &mudou_meia, 2, h1_ind.get(), "", "2b", T("fuso.chip.mudou_alerta", {{"fuso", utc3}}), "g1", "mudou",
       {T("fuso.mudou.1", {{"antes", "UTC+2:30"}, {"agora", utc3}, {"candle", T("fuso.candle.1h")}}), T("fuso.mudou.1.impacto", {{"fuso", "UTC+2:30"}})}},
      {"changed, empty timeframe", 2, ny_corte, nullptr, &mudou_1h, 2, nullptr, "", "2a", T("fuso.chip.mudou", {{"fuso", utc3}}), "g2", "",
       {T("fuso.mudou.2", {{"antes", "UTC+2"}, {"agora", utc3}}), T("fuso.mudou.2.impacto", {{"tf", "M1"}}), T("fuso.testador.barras")}},
      {"changed, no adjustment, group 2", 2, fixo_sem_ajuste, nullptr, &mudou_1h, 2, nullptr, "M15", "2b", T("fuso.chip.mudou_alerta", {{"fuso", utc3}}), "g1", "mudou",
       {T("fuso.mudou.nada.2", {{"antes", "UTC+2"}, {"agora", utc3}, {"candle", ""}}), T("fuso.mudou.nada.impacto", {{"fuso", "UTC+2"}})}},
      {"changed, no adjustment, group 1", 1, fixo_sem_ajuste, nullptr, &mudou_1h, 1, h4.get(), "D1", "2b", T("fuso.chip.mudou_alerta", {{"fuso", utc3}}), "g1", "mudou",
       {T("fuso.mudou.nada.1", {{"antes", "UTC+2"}, {"agora", utc3}, {"candle", T("fuso.candle.diario")}}), T("fuso.mudou.nada.impacto", {{"fuso", "UTC+2"}})}},
      {"changed, group 1, adjusts", 1, ny_corte, nullptr, &mudou_1h, 1, h4.get(), " h4 ", "2b", T("fuso.chip.mudou_alerta", {{"fuso", utc3}}), "g1", "mudou",
       {T("fuso.mudou.1", {{"antes", "UTC+2"}, {"agora", utc3}, {"candle", T("fuso.candle.4h")}}), T("fuso.mudou.1.impacto", {{"fuso", "UTC+2"}})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    const auto t = cg::textos_do_fuso(c.grupo, c.fm, r, "pt", c.agora, c.cmp, c.rel, c.g, c.tf);
    EXPECT_EQ(t.caso, c.caso);
    EXPECT_EQ(t.chip, c.chip);
    EXPECT_EQ(t.aviso, c.aviso);
    EXPECT_EQ(t.estado, c.estado);
    EXPECT_EQ(t.linhas, c.linhas);
    EXPECT_EQ(t.conhecido, c.fm.conhecido());
    // The grey line is left out while the zone is being read or is unknown. The livre row expects
    // an empty note as well, since linha_cinza returns nothing for an empty record.
    const std::string nota = (t.caso == "lendo" || t.caso == "3") ? "" : cg::linha_cinza(c.fm, "pt");
    EXPECT_EQ(t.nota, nota);
  }
  // Known zone with a comparison that did not change, or none: case 1.
  for (const char* e : {"igual", "igual_conta", "igual_verao", "sem_base"}) {
    // The offsets differ by an hour, yet the case must stay 1, because the state decides and not
    // the numbers.
    const cg::Comparacao cmp{e, 7200, 10800};
    EXPECT_EQ(cg::textos_do_fuso(2, ny_corte, r, "pt", nullptr, &cmp, 2, nullptr, "").caso, "1") << e;
  }
  // A current record with an unnamed mined server keeps the mining line.
  EXPECT_EQ(cg::textos_do_fuso(2, nyz(""), r, "pt", &agora_srv, &igual, 2, nullptr, "").linhas[0], T("fuso.ok.mineracao", {{"fuso", utc3}}));
}

TEST(FusoDaEa, Section) {
  TempDir root;
  RelogioFixo r(utc(2024, 7, 20));
  const Json ny = {{"esquema", "ny_close"}, {"corte", oito(0)}, {"motivo", ""}};
  // A#1 is the reference account and has no measure of its own, so the manifest's New York scheme
  // applies to it. B#2 carries 7200 measured in July, when that scheme gives 10800.
  instalar(root.path(), "EURUSD", "Broker",
           Json{{"fuso", ny}, {"conta_ref", "A#1"}, {"contas", {{"A#1", {{"servidor", "Srv"}}}, {"B#2", {{"servidor", "Other"}, {"fuso_s", 7200}, {"fuso_medido_em", JUL}}}}}});
  const auto g = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {14}), "GT", gn::make_num(50)), "long", 2.0, 2.0, 20);
  // The 8 to 16 session is what raises the relevance to 2; RSI on M15 alone would give 0.
  const Json rc = {{"symbol", "EURUSD"}, {"broker", "Broker"}, {"timeframe", "M15"}, {"exec", {{"session_start_hour", 8}, {"session_end_hour", 16}}}};
  const Json s = cg::fuso_da_ea(g.get(), rc, r, root.path(), "pt", std::nullopt);
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  // The keys must appear in this order, which is not alphabetical, so the JSON type has to keep
  // insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"grupo", "relevancia", "mostrar", "esquema", "fuso_s", "medido_em", "pelas_barras",
                                            "origem", "agora", "comparacao", "carimbo_novo", "conhecido", "ajusta", "caso",
                                            "chip", "aviso", "estado", "linhas", "nota"}));
  EXPECT_EQ(s["grupo"], 2);
  EXPECT_EQ(s["relevancia"], 2);
  EXPECT_EQ(s["mostrar"], true);
  EXPECT_EQ(s["origem"], "derivado");
  EXPECT_EQ(s["pelas_barras"], true);
  EXPECT_EQ(s["agora"]["conta"], "A#1");
  EXPECT_EQ(s["comparacao"], "igual");
  EXPECT_EQ(s["carimbo_novo"]["origem"], "derivado");  // no stamp stored and the zone is known
  EXPECT_EQ(s["caso"], "1");

  // An empty account now is the empty account, not the mining one; none is the mining one.
  const Json outra = cg::fuso_da_ea(g.get(), rc, r, root.path(), "pt", std::string("B#2"));
  EXPECT_EQ(outra["agora"]["conta"], "B#2");
  // That account's own measure disagrees with the inherited New York scheme and is dropped: two
  // New York zones on different servers.
  EXPECT_EQ(outra["comparacao"], "igual_conta");
  EXPECT_EQ(outra["caso"], "1");
  const Json vazia = cg::fuso_da_ea(g.get(), rc, r, root.path(), "pt", std::string(""));
  EXPECT_EQ(vazia["agora"]["conta"], "A#1");  // the reference account answers for an empty key

  // No run configuration: no asset, unknown zone, no stamp proposed.
  const Json nada = cg::fuso_da_ea(nullptr, nullptr, r, root.path(), "pt", std::nullopt);
  // A null genome without a timeframe cannot be shown to be independent of the clock, so the
  // relevance is 2 and the unknown zone leads to case 3 rather than livre.
  EXPECT_EQ(nada["relevancia"], 2);
  EXPECT_EQ(nada["caso"], "3");
  EXPECT_TRUE(nada["carimbo_novo"].is_null());
  EXPECT_TRUE(nada["fuso_s"].is_null());
}

TEST(FusoDaEa, WhileTheSchemeIsBeingRead) {
  TempDir root;
  RelogioFixo r(utc(2024, 7, 20));
  // No scheme stored but minute data present: a deduction is requested; a stated zone is known.
  const fs::path d = instalar(root.path(), "EURUSD", "Broker",
                              Json{{"fuso_informado", {{"esquema", "fixo"}, {"fuso_s", 7200}}}, {"contas", {{"A#1", {{"servidor", "Srv"}}}}}});
  quarnet::factory::data::Ohlcv o;
  o.time.emplace();
  for (int i = 0; i < 5; ++i) {
    o.open.push_back(1), o.high.push_back(1), o.low.push_back(1), o.close.push_back(1), o.volume.push_back(1);
    // Five bars one minute apart; the column is in nanoseconds, so the seconds are scaled up.
    o.time->push_back((utc(2024, 1, 1) + i * 60) * quarnet::py::kNsPerSecond);
  }
  quarnet::factory::data::write_ohlcv(o, d / "M1.csv");
  const Json rc = {{"symbol", "EURUSD"}, {"broker", "Broker"}, {"timeframe", "H2"}};
  const Json s = cg::fuso_da_ea(nullptr, rc, r, root.path(), "pt", std::nullopt);
  quarnet::factory::data::parar_curas();
  // The offset stated in the manifest is used although no scheme is stored, which also makes the
  // zone known and gives case 1.
  EXPECT_EQ(s["fuso_s"], 7200);
  EXPECT_TRUE(s["carimbo_novo"].is_null());  // withheld while reading
  EXPECT_EQ(s["caso"], "1");
  // Without minute data no deduction is asked for and the stamp is proposed.
  fs::remove(d / "M1.csv");
  // Manifest and settings are the same as above, so the missing M1.csv alone accounts for the
  // stamp.
  EXPECT_FALSE(cg::fuso_da_ea(nullptr, rc, r, root.path(), "pt", std::nullopt)["carimbo_novo"].is_null());
}

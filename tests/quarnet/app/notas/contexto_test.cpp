/*
 * Checks how stored strategy rows are matched against the current mining context and how yields
 * per preset are read from a databank. Rows are compared with ATUAL and split into those that fit
 * and those that don't; the ids and differing fields of the latter feed a note rendered with the
 * fixture's catalogues. The last test fills a temporary databank with runs, sessions and
 * strategies instead.
 */
#include "quarnet/factory/mining/contexto.hpp"

#include "quarnet/app/notas/notas.hpp"
#include "quarnet/app/notas/notas_fixture.hpp"
#include "quarnet/factory/mining/rendimentos.hpp"

namespace nt = quarnet::app::notas;
namespace mn = quarnet::factory::mining;
namespace bank = quarnet::factory::bank;
using quarnet::py::Json;
using Contexto = nt::teste::ComCatalogo;

namespace {

// The context is stored as text rather than parsed, so a test can pass broken JSON; the id may be
// a number or a string.
Json linha(Json id, const char* context_json) {
  return {{"id", std::move(id)}, {"status", "RESULTADO"}, {"context_json", context_json}};
}

const Json ATUAL =
    Json::parse(R"({"symbol": "GBPUSD", "broker": "B", "timeframe": "H1", "date_from": "2020-01-01",
    "date_to": "", "csv_path": "C:/dados/gbp.csv", "conta_custos": "123"})");

}  // namespace

// A field the row doesn't mention, such as broker, is not reported, and text that is empty, broken
// or not a JSON object reports nothing.
TEST_F(Contexto, DifferingFieldsOfAStoredRow) {
  struct Case {
    const char* context_json;
    std::vector<std::string> campos;
  };
  // Paths match despite case and slash direction, and a different date_to is not reported. The
  // account is found at the top level or inside exec; an empty one differs from "123" just as
  // another number does.
  const Case cases[] = {
      {"", {}},
      {"isto nao e json", {}},
      {"[1, 2]", {}},
      {"null", {}},
      {R"({"symbol": "EURUSD", "broker": "B", "timeframe": "H1", "conta_custos": "123"})", {"symbol"}},
      {R"({"symbol": "GBPUSD", "timeframe": "M15", "date_to": "2021-01-01"})", {"timeframe"}},
      {R"({"symbol": "GBPUSD", "csv_path": "c:\\DADOS\\gbp.csv"})", {}},
      {R"({"symbol": "GBPUSD", "conta_custos": ""})", {"conta_custos"}},
      {R"({"symbol": "GBPUSD", "exec": {"conta_custos": "999"}})", {"conta_custos"}},
      {R"({"symbol": "GBPUSD", "exec": {}})", {"conta_custos"}},  // settings that name no account
      {R"({"symbol": "GBPUSD", "exec": null})", {}},              // no account known
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context_json);
    EXPECT_EQ(mn::campos_fora_do_contexto(linha(1, c.context_json), ATUAL), c.campos);
  }
  EXPECT_TRUE(mn::campos_fora_do_contexto(Json{{"id", 1}, {"context_json", nullptr}}, ATUAL).empty());
}

TEST_F(Contexto, SplitKeepsTheFittingRowsInOrder) {
  const std::vector<Json> linhas = {
      linha(1, ""), linha("7", R"({"symbol": "EURUSD"})"), linha(3, "{}"),
      linha(9, R"({"timeframe": "M5", "symbol": "X", "date_to": "2019-01-01"})")};
  const auto [cabem, fora] = mn::separar_por_contexto(linhas, ATUAL);
  ASSERT_EQ(cabem.size(), 2u);
  EXPECT_EQ(cabem[0], linhas[0]);
  EXPECT_EQ(cabem[1], linhas[2]);
  // The string id "7" comes back as a number. Row 9 lists symbol first although its text starts
  // with timeframe, and its date_to is left out.
  EXPECT_EQ(fora, (nt::ForaDeContexto{{7, {"symbol"}}, {9, {"symbol", "timeframe"}}}));
  // The 2 counts rows; symbol differs in both, yet its label ativo appears once.
  EXPECT_EQ(nt::nota_fora_de_contexto(fora), "VARIOS 2 [ativo, tf]");
  EXPECT_EQ(nt::nota_fora_de_contexto({}), "");
  const auto [todas, nenhuma] = mn::separar_por_contexto({}, ATUAL);
  EXPECT_TRUE(todas.empty());
  EXPECT_TRUE(nenhuma.empty());
}

TEST_F(Contexto, TypedRowsSplitAsTheirStoredRows) {
  const std::pair<int64_t, const char*> linhas[] = {
      {1, ""}, {7, R"({"symbol": "EURUSD"})"}, {3, "{}"}, {4, "isto nao e json"},
      {9, R"({"timeframe": "M5", "symbol": "X", "date_to": "2019-01-01"})"}, {5, R"({"symbol": "GBPUSD"})"}};
  std::vector<Json> guardadas;
  std::vector<quarnet::factory::bank::StrategyRow> tipadas;
  for (const auto& [id, contexto] : linhas) {
    guardadas.push_back(linha(id, contexto));
    quarnet::factory::bank::StrategyRow r;
    r.id = id;
    r.context_json = contexto;
    tipadas.push_back(r);
  }
  const auto [cabem, fora] = mn::separar_por_contexto(guardadas, ATUAL);
  const auto [cabem_t, fora_t] = mn::separar_estrategias_por_contexto(tipadas, ATUAL);
  EXPECT_EQ(fora_t, fora);
  ASSERT_EQ(cabem_t.size(), cabem.size());
  for (std::size_t i = 0; i < cabem.size(); ++i) EXPECT_EQ(cabem_t[i].id, cabem[i]["id"].get<int64_t>());
  // Rows 1, 3, 4 and 5 fit. The fixed count catches both splits being wrong in the same way.
  EXPECT_EQ(cabem_t.size(), 4u);
}

TEST_F(Contexto, YieldsOfTheFactorysMarket) {
  quarnet::testing::TempDir pasta;
  bank::Databank b((pasta / "databank.sqlite").string());
  auto fabrica = [&](const char* preset, const char* symbol) {
    return b.create_run(preset, "", "",
                        Json{{"symbol", symbol}, {"timeframe", "H1"}, {"saved", {{"preset", preset}}}});
  };
  const int64_t atual = fabrica("atual", "EURUSD"), segunda = fabrica("segunda", "EURUSD"),
                terceira = fabrica("terceira", "EURUSD"), outra = fabrica("segunda", "GBPUSD");
  const struct {
    int64_t run, minerados, aprovadas;
  } sessoes[] = {{atual, 1200, 0}, {segunda, 900, 3}, {terceira, 500, 0}, {outra, 10, 5}};
  int k = 0;
  for (const auto& s : sessoes) {
    const int64_t sid = b.abrir_sessao(s.run);
    b.acumular_mineradas(s.run, s.minerados, sid);
    // k runs on across sessions, so the eight strategies get distinct keys, h0 to h7.
    for (int i = 0; i < s.aprovadas; ++i) {
      b.add_strategy(s.run, "h" + std::to_string(k++), Json::object(), "APROVADO", Json::object(),
                     {.session_id = sid});
    }
  }
  const auto [r, preset] = mn::rendimentos_do_run(b, atual);
  EXPECT_EQ(preset, "atual");
  // segunda gives 900 / 3 = 300 mined per approved; mixing in its GBPUSD run would give 910 / 8.
  // atual has no approvals but stays listed with a null yield as the current preset, while
  // terceira, also without approvals, is dropped.
  EXPECT_EQ(mn::rendimentos_json(r),
            Json::parse(R"([{"preset": "atual", "por_aprovada": null, "n_mined_total": 1200},
      {"preset": "segunda", "por_aprovada": 300.0, "n_mined_total": 900}])"));

  // A configuration that is not JSON: no current preset, the approved presets are still listed.
  b.con().execute("UPDATE runs SET config_json = 'nao e json' WHERE id = ?", {atual});
  const auto [r2, preset2] = mn::rendimentos_do_run(b, atual);
  EXPECT_EQ(preset2, "");
  // With no current preset, atual drops out as terceira did. The total of 900 shows that the
  // GBPUSD run is still kept apart.
  EXPECT_EQ(mn::rendimentos_json(r2),
            Json::parse(R"([{"preset": "segunda", "por_aprovada": 300.0, "n_mined_total": 900}])"));
}

// Factory record access, the stored and served configuration, context rows and exportable blocks.
#include "quarnet/app/server/registros.hpp"

#include <gtest/gtest.h>

#include "quarnet/app/app_fixture.hpp"
#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/catalog/presets.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {
using py::Json;
Json J(const char* texto) { return py::loads(texto); }

// Gives each test a temporary folder. Only the first test puts a database in it; the others work
// on JSON values in memory.
class Registros : public teste::ComPasta {
 protected:
  std::string banco() { return (dir / "databank.sqlite").string(); }
};

// A run with hub set to 1 must look the same to callers as one that does not exist: neither yields
// an object.
TEST_F(Registros, FabricaEscondeACentral) {
  factory::bank::Databank b(banco());
  const int64_t comum = b.create_run("A");
  const int64_t zero = b.create_run("B");
  const int64_t central = b.create_run("C");
  // This run has an explicit 0, while the first keeps whatever create_run stored. Both must count
  // as ordinary, so the lookup may not depend on one of the two forms alone.
  b.con().execute("UPDATE runs SET hub = 0 WHERE id = ?", {zero});
  b.con().execute("UPDATE runs SET hub = 1 WHERE id = ?", {central});
  b.con().commit();
  const struct {
    int64_t id;
    // central + 100 is an id no run has, which covers the plain not-found path.
    bool acha;
  } casos[] = {{comum, true}, {zero, true}, {central, false}, {central + 100, false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.id);
    const Json r = fabrica(b, c.id);
    EXPECT_EQ(r.is_object(), c.acha);
    if (c.acha) EXPECT_EQ(r["id"], c.id);
  }
}

// Any row gives an object back, so callers can read keys without checking first. The cases cover a
// missing or null field, malformed text, valid JSON that is not an object, and a row that is
// itself null.
TEST_F(Registros, ConfigDaRunNuncaFalha) {
  const Json casos[] = {Json::object(), Json{{"config_json", nullptr}}, Json{{"config_json", ""}},
                        Json{{"config_json", "null"}}, Json{{"config_json", "[]"}}, Json{{"config_json", "{}"}},
                        Json{{"config_json", "{nao e json"}}, Json{{"config_json", "[1]"}}, Json(nullptr)};
  for (const auto& r : casos) {
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(config_da_run(r), Json::object());
  }
  EXPECT_EQ(config_da_run(Json{{"config_json", R"({"saved": {"seed": 3}})"}}), J(R"({"saved": {"seed": 3}})"));
}

// Both robustness keys describe one request and are dropped from the saved settings. When
// so_robustez was true, continuous becomes true whatever it held, as in the first case. When it
// was false, continuous keeps its value, as in the second.
TEST_F(Registros, SavedSemPedido) {
  const struct {
    const char* saved;
    const char* esperado;
  } casos[] = {
      {R"({"seed": 1, "so_robustez": true, "robustez_ids": [3, 4], "continuous": false})",
       R"({"seed": 1, "continuous": true})"},
      {R"({"so_robustez": false, "continuous": false})", R"({"continuous": false})"},
      {"null", "{}"},
      {R"({"robustez_ids": [1]})", "{}"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.saved);
    const Json antes = J(c.saved);
    // The function gets a separate copy, so the last check can show that it leaves its argument
    // unchanged.
    const Json entrada = antes;
    EXPECT_EQ(py::dumps(saved_sem_pedido(entrada)), py::dumps(J(c.esperado)));
    EXPECT_EQ(entrada, antes);
  }
}

// The idea typed in the request wins over the one stored in the run, after trimming: "  Outra  "
// gives "Outra". A blank one falls back to the stored idea, and with neither the key is left out.
// Only ideia_base is trimmed and cut, so 61 characters become 60, while ideia_custom is saved as
// typed.
TEST_F(Registros, SavedDaFabricaGuardaAIdeiaBase) {
  const std::string longa(61, 'x');
  const Json com_ideia = Json{{"config_json", R"({"saved": {"ideia_base": "Minha ideia"}})"}};
  const struct {
    std::string ideia_custom;
    Json run;
    const char* ideia_base;  // nullptr: absent
  } casos[] = {
      {longa, Json::object(), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"   ", com_ideia, "Minha ideia"},
      {"  Outra  ", com_ideia, "Outra"},
      {"", Json::object(), nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ideia_custom);
    // Sent as a robustness-only request, so the result must lose both robustness keys and still
    // come out with continuous true, which the request never mentions.
    const auto m =
        validar<MineIn>(Json{{"ideia_custom", c.ideia_custom}, {"so_robustez", true}, {"robustez_ids", {1}}, {"seed", 4}});
    ASSERT_TRUE(m.ok());
    const Json saved = saved_da_fabrica(*m.valor, c.run);
    EXPECT_FALSE(saved.contains("so_robustez"));
    EXPECT_FALSE(saved.contains("robustez_ids"));
    EXPECT_EQ(saved["seed"], 4);
    EXPECT_EQ(saved["continuous"], true);
    EXPECT_EQ(saved["ideia_custom"], c.ideia_custom);
    if (c.ideia_base)
      EXPECT_EQ(saved.value("ideia_base", Json()), c.ideia_base);
    else
      EXPECT_FALSE(saved.contains("ideia_base"));
  }
}

TEST_F(Registros, ConfigServidaLimpaSoQuandoPrecisa) {
  // The uneven spacing and the number written as 1e3 would both change if the text were parsed and
  // written again, so equality here proves that a config with nothing to remove is not touched.
  const std::string limpo = R"({"saved":{"seed":1,"continuous":false},  "exec": {"capital": 1e3}})";
  Json r = Json{{"config_json", limpo}};
  config_servida(r);
  EXPECT_EQ(r["config_json"], limpo);  // byte for byte
  // This one carries request keys, so it is rewritten, and continuous appears as true because
  // so_robustez was set. It is compared as parsed JSON, since the exact spacing no longer matters.
  Json sujo = Json{{"config_json", R"({"saved": {"seed": 1, "robustez_ids": [2], "so_robustez": true}, "exec": {}})"}};
  config_servida(sujo);
  EXPECT_EQ(py::loads(sujo["config_json"].get<std::string>()),
            J(R"({"saved": {"seed": 1, "continuous": true}, "exec": {}})"));
  // Text that cannot be parsed is served as it was, without an error.
  Json ruim = Json{{"config_json", "{x"}};
  config_servida(ruim);
  EXPECT_EQ(ruim["config_json"], "{x");
}

TEST_F(Registros, RotularRun) {
  // Labels depend on the current language, so it is fixed before any is compared.
  i18n::definir_idioma("pt");
  // A stored ideia_base replaces the preset's name and sets ideia_override. Without one, the
  // preset stays and the flag is false. Malformed config still gets all three fields.
  const struct {
    const char* config;
    const char* preset;
    bool override_;
  } casos[] = {
      {R"({"saved": {"preset": "todos"}})", "todos", false},
      {R"({"saved": {"preset": "todos", "ideia_base": "Cruzamento lento"}})", "Cruzamento lento", true},
      {"{x", "", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.config);
    Json r = Json{{"config_json", c.config}};
    rotular_run(r);
    EXPECT_EQ(r["preset"], c.preset);
    EXPECT_EQ(r["ideia_override"], c.override_);
    EXPECT_EQ(r["preset_label"], factory::catalog::preset_label(std::string_view(c.preset)));
  }
  // With no preset at all, the idea itself serves as the label. The call also returns the row, so
  // it can be read directly.
  Json livre = Json{{"config_json", R"({"saved": {"ideia_base": "Cruzamento lento"}})"}};
  EXPECT_EQ(rotular_run(livre)["preset_label"], "Cruzamento lento");
}

// A robustness request is rebuilt from the settings the strategies were born with (ctx), then
// adjusted by the run's own. The ids to test still come from the request.
TEST_F(Registros, CorpoDaRobustez) {
  const Json nasc = J(R"({"saved": {"seed": 3, "wf_mode": "standard", "ideia_base": "X", "continuous": true,
                                   "builder": {"checks": ["A"], "rigor": "basico", "xm_symbols": ["GBPUSD"],
                                               "mtf_timeframes": ["H4"], "lot": 0.1}}})");
  const auto run = [](const char* saved) { return Json{{"config_json", Json{{"saved", J(saved)}}.dump()}}; };
  // In the first case checks comes from the run, while rigor and lot stay from ctx. xm_symbols and
  // mtf_timeframes are not inherited once the run has a builder, so both vanish there; in the
  // second only the run's AUDUSD survives, and its empty checks list still replaces ["A"]. A run
  // with no config keeps ctx whole. With nothing saved in ctx the request passes unchanged, so its
  // seed stays 5 and not 3.
  const struct {
    Json ctx;
    Json run;
    const char* builder;  // expected builder of the result
    const char* wf_mode;
    int64_t seed;
  } casos[] = {
      {nasc, run(R"({"wf_mode": "quick", "builder": {"checks": ["B"]}})"), R"({"checks": ["B"], "rigor": "basico", "lot": 0.1})",
       "quick", 3},
      {nasc, run(R"({"wf_mode": "", "builder": {"checks": [], "xm_symbols": ["AUDUSD"], "mtf_timeframes": []}})"),
       R"({"checks": [], "rigor": "basico", "xm_symbols": ["AUDUSD"], "lot": 0.1})", "standard", 3},
      {nasc, Json::object(), R"({"checks": ["A"], "rigor": "basico", "xm_symbols": ["GBPUSD"], "mtf_timeframes": ["H4"], "lot": 0.1})",
       "standard", 3},
      {Json{{"saved", Json::object()}}, run("{}"), "{}", "standard", 5},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.run.dump());
    auto v = validar<MineIn>(Json{{"seed", 5}, {"so_robustez", true}, {"robustez_ids", {7, 9}}, {"continuous", true}});
    ASSERT_TRUE(v.ok());
    const MineIn m = corpo_da_robustez(*v.valor, c.ctx, c.run);
    // A request left unchanged may have a null builder, which is treated here as an empty object.
    Json b = m.builder.is_null() ? Json::object() : m.builder;
    EXPECT_EQ(b, J(c.builder));
    EXPECT_EQ(m.wf_mode, c.wf_mode);
    EXPECT_EQ(m.seed, c.seed);
    EXPECT_EQ(m.robustez_ids, (std::vector<int64_t>{7, 9}));
    EXPECT_TRUE(m.so_robustez);
    EXPECT_EQ(m.continuous, c.seed == 5);  // rebuilt requests never continue; an unchanged one keeps its own
  }
}

TEST_F(Registros, MudancasDeContexto) {
  // csv_path and exec exist only on this side, and no case expects a row for them, so they are not
  // compared as context.
  const Json velho = J(R"({"symbol": "EURUSD", "broker": "B", "timeframe": "H1", "date_from": "2020-01-01",
                          "date_to": "2021-01-01", "csv_path": "", "exec": {"conta_custos": "k1"}})");
  const struct {
    const char* novo;
    std::vector<std::string> campos;
  } casos[] = {
      {R"({"symbol": "EURUSD", "broker": "B", "timeframe": "M15", "date_from": "2020-01-01", "date_to": "2021-01-01"})",
       {"timeframe"}},
      {R"({"symbol": "EURUSD", "broker": "", "timeframe": "H1", "date_from": "2020-01-01", "date_to": "2021-01-01"})", {}},
      {R"({"symbol": "EURUSD", "broker": "B", "timeframe": "H1", "date_from": "2019-01-01", "date_to": "2022-01-01"})",
       {"date_from", "date_to"}},
      {R"({"symbol": "EURUSD", "broker": "B", "timeframe": "H1", "date_from": "2020-01-01", "date_to": "2021-01-01"})", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.novo);
    const Json novo = J(c.novo);
    const Json linhas = mudancas_de_contexto(velho, novo);
    std::vector<std::string> campos;
    // Each row must carry the old and new values as text and a translated label. The field names
    // are collected in order, so date_from has to come before date_to.
    for (const auto& l : linhas) {
      campos.push_back(l["campo"]);
      EXPECT_EQ(l["de"], py::str_or_empty(velho[l["campo"].get<std::string>()]));
      EXPECT_EQ(l["para"], py::str_or_empty(novo[l["campo"].get<std::string>()]));
      EXPECT_EQ(l["rotulo"], i18n::t("ctx.campo." + l["campo"].get<std::string>()));
    }
    EXPECT_EQ(campos, c.campos);
  }
}

TEST_F(Registros, SoExportaveis) {
  // RSI appears twice on purpose: filtering drops BB_POS but keeps the order and the duplicates.
  const std::vector<std::string> pedido{"RSI", "BB_POS", "EMA", "RSI"};
  EXPECT_EQ(so_exportaveis(pedido, Json::object()), (std::vector<std::string>{"RSI", "EMA", "RSI"}));
  EXPECT_EQ(so_exportaveis(pedido, Json{{"permitir_nao_exportavel", true}}), pedido);
  // An empty request stays empty when non-exportable blocks are allowed. Without that permission,
  // as below, it is replaced by the full list of exportable ones.
  EXPECT_TRUE(so_exportaveis({}, Json{{"permitir_nao_exportavel", true}}).empty());
  const auto todos = so_exportaveis({}, Json::object());
  std::vector<std::string> esperado;
  // The expected list is built from the catalog itself, in its order, so newly enabled indicators
  // are included without editing the test. Only the four names excluded here are fixed.
  for (const auto& s : factory::catalog::Catalog::load(factory::catalog::default_catalog_path()).enabled_indicators())
    if (s.name != "ROLL_MAX" && s.name != "ROLL_MIN" && s.name != "BB_POS" && s.name != "MACD_HIST")
      esperado.push_back(s.name);
  // Keeps the comparison below from passing on two empty lists.
  EXPECT_FALSE(todos.empty());
  EXPECT_EQ(todos, esperado);
}

}  // namespace
}  // namespace quarnet::app::server

// Factory record routes through real HTTP on a temporary bank.
#include <gtest/gtest.h>

#include <signal.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <atomic>
#include <optional>
#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "quarnet/app/server/memoria_curta.hpp"
#include "quarnet/app/server/pedido_direto.hpp"
#include "quarnet/app/server/registros.hpp"
#include "quarnet/backup/backup.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/bank/wal_alheio.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/catalog/presets.hpp"
#include "quarnet/factory/genome/blocks.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/text.hpp"
#include "support/banco_antigo.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {
using py::Json;
using teste::Recebida;
using teste::ServidorDeTeste;
Json J(const char* texto) { return py::loads(texto); }

class Fabricas : public app::teste::ComPasta {
 protected:
  void SetUp() override {
    ComPasta::SetUp();
    banco_ = (dir / "banco" / "databank.sqlite").string();
    std::filesystem::create_directories(dir / "banco");
    ::setenv("QUARNET_DB", banco_.c_str(), 1);
    ::setenv("QUARNET_DATA", (dir / "dados").c_str(), 1);
    i18n::definir_idioma("pt");
  }
  void TearDown() override {
    ::unsetenv("QUARNET_DB");
    ::unsetenv("QUARNET_DATA");
    ComPasta::TearDown();
  }
  int64_t criar(const std::string& nome, const Json& config = nullptr) {
    factory::bank::Databank b(banco_);
    return b.create_run(nome, "EURUSD", "H1", config);
  }
  int64_t central() {
    factory::bank::Databank b(banco_);
    const int64_t id = b.create_run("__hub__");
    b.con().execute("UPDATE runs SET hub = 1 WHERE id = ?", {id});
    b.con().commit();
    return id;
  }
  std::string config_guardada(int64_t id) {
    factory::bank::Databank b(banco_);
    return b.get_run(id)["config_json"].get<std::string>();
  }
  std::string banco_;
};

TEST_F(Fabricas, CriarListarEDetalhar) {
  ServidorDeTeste s;
  EXPECT_EQ(s.get("/api/runs").json(), Json::array());
  const int64_t hub = central();
  Recebida criada = s.post_json("/api/runs", R"({"name": "", "symbol": " EURUSD ", "timeframe": "H1"})");
  ASSERT_EQ(criada.status, 200) << criada.corpo;
  const Json row = criada.json();
  EXPECT_EQ(row["name"], "");
  EXPECT_EQ(row["symbol"], " EURUSD ");
  EXPECT_EQ(row["config_json"], "{}");
  EXPECT_FALSE(row.contains("preset"));
  EXPECT_EQ(s.post_json("/api/runs", R"({"symbol": "X"})").status, 422);

  const int64_t segunda = criar("Segunda", Json{{"saved", {{"preset", "todos"}, {"robustez_ids", {1}}}}});
  const Json lista = s.get("/api/runs").json();
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0]["id"], segunda);  // newest first, the Central never listed
  for (const auto& r : lista) {
    SCOPED_TRACE(r["id"].dump());
    EXPECT_NE(r["id"], hub);
    for (const char* k : {"preset", "preset_label", "ideia_override", "arquivada", "arquivada_em", "n_approved",
                          "n_arquivadas", "active_job", "mining_phase", "n_mined_live"})
      EXPECT_TRUE(r.contains(k)) << k;
    EXPECT_EQ(r["active_job"], nullptr);
  }
  EXPECT_EQ(lista[0]["preset"], "todos");
  EXPECT_EQ(py::loads(lista[0]["config_json"].get<std::string>()), (Json{{"saved", {{"preset", "todos"}}}}));

  const Json detalhe = s.get("/api/runs/" + std::to_string(segunda)).json();
  for (const char* k : {"mortality", "n_approved", "n_skipped", "n_arquivadas", "active_job", "preset_label"})
    EXPECT_TRUE(detalhe.contains(k)) << k;
  // Served clean; the bank keeps what it had.
  EXPECT_NE(config_guardada(segunda).find("robustez_ids"), std::string::npos);
}

TEST_F(Fabricas, RotasDeUmaFabricaRecusamCentralEAusente) {
  ServidorDeTeste s;
  const int64_t hub = central();
  const std::string nada = std::to_string(hub + 50);
  const struct {
    const char* metodo;
    std::string alvo;
    const char* corpo;
  } casos[] = {
      {"GET", "/api/runs/" + std::to_string(hub), ""},
      {"GET", "/api/runs/" + nada, ""},
      {"POST", "/api/runs/" + nada + "/rename", R"({"name": "x"})"},
      {"POST", "/api/runs/" + nada + "/duplicate", "{}"},
      {"POST", "/api/runs/" + nada + "/arquivar", "{}"},
      {"POST", "/api/runs/" + nada + "/ideia_base", R"({"ideia_base": "x"})"},
      {"POST", "/api/runs/" + std::to_string(hub) + "/rename", R"({"name": "x"})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.alvo);
    Recebida r = s.pedir(c.metodo, c.alvo, {{"Content-Type", "application/json"}}, c.corpo);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["detail"], i18n::t("erro.fabrica"));
  }
}

// A bank made before several columns existed: the upgrade adds them last, and old rows hold values of
// other types than their columns declare. The list, the detail and the poll's summary answer every
// stored column as it stands, in the file's own order.
TEST_F(Fabricas, BancoAtualizadoRespondeAsColunasNaOrdemDoArquivo) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(banco_.c_str(), &db), SQLITE_OK);
    const std::string antigo = std::string(quarnet::testing::TABELAS_V0_SEM_RUNS) + R"SQL(
CREATE TABLE runs (id INTEGER PRIMARY KEY, name TEXT NOT NULL, nota, symbol TEXT, timeframe TEXT,
  n_mined INTEGER DEFAULT 0, n_tier1 INTEGER DEFAULT 0, n_funnelled INTEGER DEFAULT 0, config_json TEXT,
  created_at TEXT NOT NULL);
INSERT INTO runs VALUES (1, 'Velha', 'legado', 'EURUSD', 'H1', 12, 2.5, NULL,
  '{"saved": {"preset": "todos", "robustez_ids": [1]}}', '2020-01-01T00:00:00');
INSERT INTO runs VALUES (2, 'Outra', 3.25, NULL, NULL, 7, 0, -1, NULL, '2020-01-02T00:00:00');
INSERT INTO strategies(run_id, hash, genome_json, status, created_at)
  VALUES (1, 'h1', '{}', 'APROVADO', '2020-01-01T00:00:00');
)SQL";
    ASSERT_EQ(sqlite3_exec(db, antigo.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  ServidorDeTeste s;
  const struct {
    const char* alvo;
    const char* corpo;
  } casos[] = {
      {"/api/runs", R"J([{"id":2,"name":"Outra","nota":3.25,"symbol":null,"timeframe":null,"n_mined":7,"n_tier1":0,"n_funnelled":-1,"config_json":null,"created_at":"2020-01-02T00:00:00","n_mined_total":0,"arquivada":0,"arquivada_em":null,"hub":0,"preset":"","preset_label":"","ideia_override":false,"n_approved":0,"n_arquivadas":0,"active_job":null,"mining_phase":null,"n_mined_live":null},{"id":1,"name":"Velha","nota":"legado","symbol":"EURUSD","timeframe":"H1","n_mined":12,"n_tier1":2.5,"n_funnelled":null,"config_json":"{\"saved\": {\"preset\": \"todos\"}}","created_at":"2020-01-01T00:00:00","n_mined_total":0,"arquivada":0,"arquivada_em":null,"hub":0,"preset":"todos","preset_label":"All indicators","ideia_override":false,"n_approved":1,"n_arquivadas":0,"active_job":null,"mining_phase":null,"n_mined_live":null}])J"},
      {"/api/runs/1", R"J({"id":1,"name":"Velha","nota":"legado","symbol":"EURUSD","timeframe":"H1","n_mined":12,"n_tier1":2.5,"n_funnelled":null,"config_json":"{\"saved\": {\"preset\": \"todos\"}}","created_at":"2020-01-01T00:00:00","n_mined_total":0,"arquivada":0,"arquivada_em":null,"hub":0,"preset":"todos","preset_label":"All indicators","ideia_override":false,"mortality":[],"n_approved":1,"n_skipped":0,"n_arquivadas":0,"active_job":null})J"},
      {"/api/runs/2", R"J({"id":2,"name":"Outra","nota":3.25,"symbol":null,"timeframe":null,"n_mined":7,"n_tier1":0,"n_funnelled":-1,"config_json":null,"created_at":"2020-01-02T00:00:00","n_mined_total":0,"arquivada":0,"arquivada_em":null,"hub":0,"preset":"","preset_label":"","ideia_override":false,"mortality":[],"n_approved":0,"n_skipped":0,"n_arquivadas":0,"active_job":null})J"},
      {"/api/runs/1/resumo", R"J({"run":{"id":1,"name":"Velha","nota":"legado","symbol":"EURUSD","timeframe":"H1","n_mined":12,"n_tier1":2.5,"n_funnelled":null,"config_json":"{\"saved\": {\"preset\": \"todos\"}}","created_at":"2020-01-01T00:00:00","n_mined_total":0,"arquivada":0,"arquivada_em":null,"hub":0,"preset":"todos","preset_label":"All indicators","ideia_override":false,"mortality":[],"n_approved":1,"n_skipped":0,"n_arquivadas":0,"active_job":null},"listas":{"RESULTADO":{"n":0,"soma_ids":0},"ROBUSTEZ":{"n":0,"soma_ids":0},"APROVADO":{"n":1,"soma_ids":1},"PULADO":{"n":0,"soma_ids":0},"arquivadas":{"n":0,"soma_ids":0},"portfolios":{"n":0,"soma_ids":0},"colecoes":{"n":0,"soma_ids":0}}})J"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.alvo);
    const Recebida r = s.get(c.alvo);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo, c.corpo);
  }
}

TEST_F(Fabricas, RenomearDuplicarArquivar) {
  ServidorDeTeste s;
  const int64_t id = criar("Original", Json{{"saved", {{"seed", 3}}}, {"ultima_rodada", {{"n", 1}}}});
  const std::string base = "/api/runs/" + std::to_string(id);
  const struct {
    const char* nome;
    int status;
    const char* guardado;
  } renomes[] = {{"   ", 400, "Original"}, {"  Nova  ", 200, "Nova"}, {"", 400, "Nova"}};
  for (const auto& c : renomes) {
    SCOPED_TRACE(c.nome);
    Recebida r = s.post_json(base + "/rename", Json{{"name", c.nome}}.dump());
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) EXPECT_EQ(r.json(), (Json{{"ok", true}, {"name", c.guardado}}));
    if (c.status == 400) EXPECT_EQ(r.json()["detail"], i18n::t("erro.nome_vazio"));
    factory::bank::Databank b(banco_);
    EXPECT_EQ(b.get_run(id)["name"], c.guardado);
  }
  const struct {
    const char* corpo;
    const char* nome;
  } copias[] = {{"{}", "Nova (cópia)"}, {R"({"name": "  Irmã  "})", "Irmã"}};
  for (const auto& c : copias) {
    SCOPED_TRACE(c.corpo);
    Recebida r = s.post_json(base + "/duplicate", c.corpo);
    ASSERT_EQ(r.status, 200);
    factory::bank::Databank b(banco_);
    const Json copia = b.get_run(r.json()["id"].get<int64_t>());
    EXPECT_EQ(copia["name"], c.nome);
    EXPECT_EQ(py::loads(copia["config_json"].get<std::string>()), (Json{{"saved", {{"seed", 3}}}}));
  }
  const struct {
    const char* corpo;
    bool arquivada;
  } marcas[] = {{"{}", true}, {R"({"arquivada": false})", false}, {R"({"arquivada": 1})", true}};
  for (const auto& c : marcas) {
    SCOPED_TRACE(c.corpo);
    Recebida r = s.post_json(base + "/arquivar", c.corpo);
    EXPECT_EQ(r.json(), (Json{{"ok", true}, {"arquivada", c.arquivada}}));
    const Json lista = s.get("/api/runs").json();
    for (const auto& row : lista)
      if (row["id"] == id) EXPECT_EQ(row["arquivada"], c.arquivada ? 1 : 0);
  }
  EXPECT_EQ(s.post_json(base + "/arquivar", "[]").status, 422);
}

TEST_F(Fabricas, IdeiaBase) {
  ServidorDeTeste s;
  const int64_t id = criar("F", Json{{"saved", {{"preset", "todos"}, {"seed", 2}}}, {"exec", {{"capital", 500}}}});
  const std::string alvo = "/api/runs/" + std::to_string(id) + "/ideia_base";
  const std::string sessenta(60, 'a');
  const struct {
    std::string ideia;
    int status;
    const char* preset;  // effective idea after the call
  } casos[] = {
      {"  " + sessenta + " ", 200, sessenta.c_str()},
      {std::string(61, 'b'), 422, sessenta.c_str()},
      {"   ", 200, "todos"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ideia);
    Recebida r = s.post_json(alvo, Json{{"ideia_base", c.ideia}}.dump());
    EXPECT_EQ(r.status, c.status);
    if (c.status == 422) EXPECT_EQ(r.json()["detail"], i18n::t("erro.ideia_longa", Json{{"max", 60}}));
    if (c.status == 200) {
      EXPECT_EQ(r.json()["preset"], c.preset);
      EXPECT_EQ(r.json()["preset_label"], factory::catalog::preset_label(std::string_view(c.preset)));
    }
    const Json cfg = py::loads(config_guardada(id));
    EXPECT_EQ(factory::bank::ideia_efetiva(cfg), c.preset);
    EXPECT_EQ(cfg["saved"]["seed"], 2);
    EXPECT_EQ(cfg["exec"], (Json{{"capital", 500}}));
  }
}

TEST_F(Fabricas, PresetsECatalogo) {
  ServidorDeTeste s;
  const Json p = s.get("/api/presets").json();
  EXPECT_EQ(p["methods"], factory::catalog::list_presets());
  EXPECT_EQ(p["ideas"], factory::catalog::list_ideas());
  for (const auto& m : p["methods"])
    if (m["key"] == "todos") EXPECT_EQ(m["indicators"], Json::array());

  const Json c = s.get("/api/catalog").json();
  const auto cat = factory::catalog::Catalog::load(factory::catalog::default_catalog_path());
  const auto blocos = cat.enabled_indicators();
  EXPECT_EQ(c["total"], blocos.size());
  EXPECT_EQ(c["max_conditions"], cat.max_conditions);
  EXPECT_EQ(c["mtf_timeframes"], Json(cat.mtf_timeframes));
  // Expected: categories in first-seen order, blocks in catalogue order within each.
  Json esperado = Json::object();
  for (const auto& spec : blocos) {
    Json params = Json::array();
    for (const auto& p : spec.params) {
      const auto passo = p.grid_step();
      params.push_back(passo.is_real() ? Json(passo.as_double()) : Json(passo.as_int()));
    }
    esperado[spec.category].push_back(Json{{"name", spec.name}, {"papel", spec.papel}, {"steps", params}});
  }
  Json recebido = Json::object();
  for (const auto& [categoria, lista] : c["categories"].items())
    for (const auto& b : lista) {
      Json passos = Json::array();
      for (const auto& p : b["params"]) passos.push_back(p["step"]);
      EXPECT_FALSE(b["outputs"].empty());
      recebido[categoria].push_back(Json{{"name", b["name"]}, {"papel", b["papel"]}, {"steps", passos}});
    }
  EXPECT_EQ(py::dumps(recebido), py::dumps(esperado));
}

// The screens' block groups come from the block list: the launch scene's orbits and the palette's
// pictures are the ones the screens drew before they read them here.
TEST_F(Fabricas, BlocosComOsGruposDasTelas) {
  ServidorDeTeste s;
  const Json r = s.get("/api/blocos").json();
  ASSERT_TRUE(r.is_array());
  std::vector<std::string> nomes;
  std::map<std::string, std::set<std::string>> cenas, glifos;
  for (const auto& b : r) {
    nomes.push_back(b["nome"].get<std::string>());
    if (!b["cena"].is_null()) cenas[b["cena"].get<std::string>()].insert(b["nome"].get<std::string>());
    if (!b["glifo"].is_null()) glifos[b["glifo"].get<std::string>()].insert(b["nome"].get<std::string>());
  }
  std::vector<std::string> lista;
  for (const auto& b : factory::genome::blocks()) lista.emplace_back(b.name);
  EXPECT_EQ(nomes, lista);
  const auto de = [](std::string_view texto) {
    std::set<std::string> out;
    std::istringstream in{std::string(texto)};
    for (std::string n; in >> n;) out.insert(n);
    return out;
  };
  const std::map<std::string, std::set<std::string>> cenas_esperadas = {
      {"media", de("SMA EMA WMA SMMA DEMA TEMA HMA KAMA VIDYA ICHIMOKU SAR SUPERTREND HEIKEN")},
      {"banda", de("BB KELTNER ENVELOPES DONCHIAN PCHANNEL")},
      {"oscilador", de("ADX ADXW AROON VORTEX HURST VOLREGIME STDDEV VOLHOUR")},
  };
  EXPECT_EQ(cenas, cenas_esperadas);
  const std::map<std::string, std::set<std::string>> glifos_esperados = {
      {"ponto", de("SAR FRACTALS SUPERTREND SWING IGUAIS")},
      {"banda", de("ICHIMOKU BB DONCHIAN PCHANNEL KELTNER ENVELOPES RANGE SESSAO")},
      {"doji", de("DOJI")},
      {"martelo", de("HAMMER")},
      {"estrela", de("SHOOTINGSTAR")},
      {"engolfa-alta", de("ENGULFBULL")},
      {"engolfa-baixa", de("ENGULFBEAR")},
      {"nuvem", de("DARKCLOUD")},
      {"perfura", de("PIERCING")},
      {"heiken", de("HEIKEN")},
      {"dentro", de("INSIDEBAR")},
      {"barras", de("AO AC OSMA BULLS BEARS CHAIKINOSC VOLHOUR ABSORCAO")},
      {"quebra", de("BREAKCLOSE FALSEBREAK RECLAIM RETEST BOS CHOCH SWEEP NECKLINE")},
      {"osc", de("ADX ADXW HURST VOLREGIME ATR STDDEV DISTATR ESTADO VORTEX AROON")},
      {"media", de("OBV AD VWAP")},
  };
  EXPECT_EQ(glifos, glifos_esperados);
}

TEST_F(Fabricas, VocabularioDeFiltros) {
  ServidorDeTeste s;
  i18n::definir_idioma("pt");
  const Json pt = s.get("/api/filters").json()["filters"];
  i18n::definir_idioma("en");
  const Json en = s.get("/api/filters").json()["filters"];
  ASSERT_EQ(pt.size(), 42u);
  ASSERT_EQ(en.size(), 42u);
  EXPECT_EQ(pt[0]["key"], "net_money");
  EXPECT_EQ(pt[41]["key"], "max_corr_par");
  const struct {
    const char* key;
    const char* campos;  // members expected exactly (texts aside)
  } casos[] = {
      {"oos2_pf", R"({"key": "oos2_pf", "op": ">=", "value": 1.1, "phase": "fase-2", "unit": "num", "selada": true})"},
      {"net", R"({"key": "net", "op": ">=", "value": 10, "phase": "tier-1", "par_dinheiro": "net_money", "unit": "num",
                  "selada": false, "is_key": "net_is", "oos_key": "net_oos"})"},
      {"max_corr_par", R"({"key": "max_corr_par", "op": "<=", "value": 0.7, "phase": "conjunto", "unit": "num", "selada": false})"},
      {"k_ratio", R"({"key": "k_ratio", "op": ">=", "value": 0.0, "phase": "fase-2", "unit": "num", "selada": false,
                      "is_key": "k_ratio_is", "oos_key": "k_ratio_oos"})"},
      {"largest_win", R"({"key": "largest_win", "op": ">=", "value": 0, "phase": "fase-2", "unit": "money", "selada": false,
                          "is_key": "largest_win_is", "oos_key": "largest_win_oos"})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.key);
    for (std::size_t i = 0; i < 42; ++i) {
      if (pt[i]["key"] != c.key) continue;
      Json e = pt[i];
      for (const char* k : {"label", "help", "group"}) {
        EXPECT_TRUE(e[k].is_string() && !e[k].get<std::string>().empty());
        if (std::string(k) == "help") EXPECT_NE(e[k], en[i][k]);  // the texts follow the language
        e.erase(k);
      }
      EXPECT_EQ(py::dumps(e), py::dumps(J(c.campos)));
    }
  }
  for (std::size_t i = 0; i < 42; ++i) {
    Json a = pt[i], b = en[i];
    for (const char* k : {"label", "help", "group"}) {
      a.erase(k);
      b.erase(k);
    }
    EXPECT_EQ(a, b);
    EXPECT_NE(pt[i]["label"], "filtro." + pt[i]["key"].get<std::string>() + ".label");  // every text exists
  }
}

TEST_F(Fabricas, VizinhosSugeridosComOQueHaNoComputador) {
  const auto dados = dir / "dados";
  const auto pasta = [&](const std::string& nome, const char* manifesto) {
    std::filesystem::create_directories(dados / nome);
    quarnet::testing::write_text(dados / nome / "M1.csv", "time,open,high,low,close\n");
    if (manifesto) quarnet::testing::write_text(dados / nome / "manifest.json", manifesto);
  };
  pasta("GBPUSD__A", nullptr);
  pasta("GBPUSD__Z", R"({"symbol": "GBPUSD.z"})");  // installed under a decorated symbol; sorts last
  pasta("EURUSD__A", R"({"symbol": "EURUSD"})");
  ServidorDeTeste s;
  const Json sem_tf = s.get("/api/neighbours?symbol=EURUSD").json();
  EXPECT_EQ(sem_tf["available"], Json::array());
  EXPECT_EQ(sem_tf["timeframe"], "");
  const Json com_tf = s.get("/api/neighbours?symbol=EURUSD&timeframe=H1").json();
  EXPECT_EQ(com_tf["available"], (Json{"EURUSD__A", "GBPUSD__A", "GBPUSD__Z"}));
  ASSERT_FALSE(com_tf["suggestions"].empty());
  EXPECT_EQ(com_tf["suggestions"][0]["symbol"], "GBPUSD.z");
  for (const auto& [resposta, com_arquivo] : {std::pair{sem_tf, false}, std::pair{com_tf, true}}) {
    for (const auto& sug : resposta["suggestions"]) {
      SCOPED_TRACE(sug.dump());
      EXPECT_NE(sug["symbol"], "EURUSD");  // never its own market
      if (sug["symbol"] == "GBPUSD.z") {
        EXPECT_TRUE(sug["installed"].get<bool>());
        EXPECT_EQ(sug["file"], com_arquivo ? Json("GBPUSD__Z") : Json(nullptr));
        EXPECT_EQ(sug["downloaded"], com_arquivo);
      } else {
        EXPECT_FALSE(sug["installed"].get<bool>());
      }
      EXPECT_TRUE(sug.contains("why"));
    }
  }
  EXPECT_EQ(s.get("/api/neighbours").status, 422);
  EXPECT_EQ(s.get("/api/neighbours?symbol=NADA").json()["suggestions"], Json::array());
}

TEST_F(Fabricas, SalvarInteiroOuPorDiferencas) {
  ServidorDeTeste s;
  const Json inicial = Json{{"saved", {{"symbol", "EURUSD"}, {"seed", 1}, {"preset", "todos"}, {"ideia_base", "Minha"},
                                       {"builder", {{"lot", 0.1}, {"sizing", "risk"}}}}},
                            {"ultima_rodada", {{"n", 3}}}};
  const struct {
    const char* corpo;
    int status;
    const char* detalhe;  // expected detail for refusals ("" for 200)
    // members of the stored `saved` after a success
    const char* saved;
  } casos[] = {
      // Partial: a key changed and removed ends removed; absent topo keys are fine.
      {R"({"mudou": {"seed": 7, "builder": {"lot": 0.2, "max_lot": 3}}, "tirou": {"builder": ["max_lot", "sizing"], "topo": ["nada"]}})",
       200, "", R"({"seed": 7, "builder": {"lot": 0.2}, "ideia_base": "Minha", "preset": "todos"})"},
      // mudou null and empty list: partial save with nothing changed, still through MineIn.
      {R"({"mudou": null})", 200, "", R"({"seed": 7, "continuous": true, "ideia_base": "Minha"})"},
      {R"({"mudou": [], "tirou": {}})", 200, "", R"({"seed": 7})"},
      {R"({"mudou": [1]})", 422, "erro.fabrica", nullptr},
      {R"({"mudou": {"builder": 3}})", 422, "erro.fabrica", nullptr},
      {R"({"tirou": {"builder": "lot"}})", 422, "erro.fabrica", nullptr},
      {R"({"mudou": {"seed": "x"}})", 422, "1 validation error for MineIn", nullptr},
      {R"({"seed": "x", "is_pct": "y"})", 422, "2 validation errors for MineIn", nullptr},
      {R"({"mudou": {"preset": "nenhum_assim"}})", 400, "erro.preset_desconhecido", nullptr},
      {R"({"mudou": {"broker": "B", "builder": {"conta_custos": "srv#1"}}})", 400, "erro.conta_custos_sumiu", nullptr},
      // Whole body: unknown members dropped, defaults filled, request-only members never stored.
      {R"({"symbol": "GBPUSD", "seed": 2, "nada": 1, "so_robustez": true, "robustez_ids": [4]})", 200, "",
       R"({"symbol": "GBPUSD", "seed": 2, "continuous": true, "wf_mode": "standard", "ideia_base": "Minha"})"},
  };
  const int64_t id = criar("F", inicial);
  const std::string alvo = "/api/runs/" + std::to_string(id) + "/config";
  for (const auto& c : casos) {
    SCOPED_TRACE(c.corpo);
    const std::string antes = config_guardada(id);
    Recebida r = s.post_json(alvo, c.corpo);
    EXPECT_EQ(r.status, c.status) << r.corpo;
    Json cfg = py::loads(config_guardada(id));
    if (c.status != 200) {
      EXPECT_EQ(config_guardada(id), antes);  // byte for byte
      const std::string d = c.detalhe;
      if (d.rfind("erro.", 0) == 0)
        EXPECT_EQ(r.json()["detail"],
                  d == "erro.conta_custos_sumiu"    ? i18n::t(d, Json{{"ativo", "EURUSD \u00b7 B"}})
                  : d == "erro.preset_desconhecido" ? i18n::t(d, Json{{"preset", "nenhum_assim"}})
                                                    : i18n::t(d));
      else
        EXPECT_EQ(r.json()["detail"], d);
      continue;
    }
    const Json resposta = r.json();
    EXPECT_EQ(resposta["ok"], true);
    EXPECT_EQ(resposta["preset"], "Minha");
    EXPECT_EQ(py::loads(resposta["config_json"].get<std::string>()), cfg);
    EXPECT_EQ(cfg["ultima_rodada"], (Json{{"n", 3}}));
    EXPECT_FALSE(cfg["saved"].contains("so_robustez"));
    EXPECT_FALSE(cfg["saved"].contains("robustez_ids"));
    EXPECT_FALSE(cfg["saved"].contains("nada"));
    const Json esperado = J(c.saved);
    for (const auto& [k, v] : esperado.items()) EXPECT_EQ(cfg["saved"].value(k, Json("(absent)")), v) << k;
  }
}

TEST_F(Fabricas, SalvarPelaRedeSoComArquivoDaPastaDeDados) {
  Opcoes o;
  o.database = banco_;
  o.porteiro = [](const Pedido&) { return Decisao{true, "", 0, ""}; };
  o.da_mesma_conta = [](const Pedido&) { return true; };
  auto app = create_app(std::move(o));
  const std::string fora = (dir / "fora.csv").string();
  const int64_t id = criar("F", Json{{"saved", {{"csv_path", fora}, {"seed", 1}}}});
  for (const bool rede : {true, false}) {
    SCOPED_TRACE(rede);
    Pedido p;
    p.metodo = "POST";
    p.caminho = "/api/runs/" + std::to_string(id) + "/config";
    p.cabecalhos = {{"Host", rede ? "192.168.0.2:8770" : "127.0.0.1:8770"}, {"Content-Type", "application/json"}};
    p.cliente_ip = rede ? "192.168.0.5" : "127.0.0.1";
    p.servidor_ip = "127.0.0.1";
    p.pela_rede = rede;
    p.corpo = R"({"mudou": {"seed": 9}})";
    const std::string antes = config_guardada(id);
    const Resposta r = app->atender(p);
    EXPECT_EQ(r.status, rede ? 403 : 200) << r.corpo;
    if (rede) {
      EXPECT_EQ(py::loads(r.corpo)["detail"], i18n::t("remoto.erro.so_no_computador"));
      EXPECT_EQ(config_guardada(id), antes);
    }
  }
}

// What a request lays over a factory's settings is bounded where it is saved: a bomb is refused in
// words naming the key, and the stored settings stay as they were.
TEST_F(Fabricas, ConfiguracaoGrandeDemaisRecusadaNomeandoAChave) {
  ServidorDeTeste s;
  const auto chaves = [](int n) {
    Json o = Json::object();
    for (int i = 0; i < n; ++i) o["k" + std::to_string(i)] = i;
    return o;
  };
  const auto fundo = [](int niveis) {
    Json v = 1;
    for (int i = 0; i < niveis; ++i) v = Json{{"n", v}};
    return v;
  };
  Json largos = Json::object();
  for (int i = 0; i < 300; ++i) largos["t" + std::to_string(i)] = std::string(1000, 'x');
  const struct {
    std::string rota;  // "config" or "ajuste"
    Json corpo;
    const char* frase;
    const char* chave;
    int max;
  } casos[] = {
      {"config", Json{{"mudou", {{"builder", chaves(5000)}}}}, "erro.limite.entradas", "builder", 1024},
      {"config", Json{{"builder", chaves(2000)}, {"symbol", "EURUSD"}}, "erro.limite.entradas", "builder", 1024},
      {"config", Json{{"mudou", {{"symbol", std::string(100000, 'a')}}}}, "erro.limite.texto", "symbol", 8192},
      {"config", Json{{"mudou", {{"builder", {{"checks", fundo(20)}}}}}}, "erro.limite.fundo",
       "builder.checks.n.n.n.n.n.n.n.n.n.n", 12},
      {"config", Json{{"mudou", {{"builder", largos}}}}, "erro.limite.tamanho", "builder.t259", 256},
      {"config", Json{{"tirou", {{"builder", Json::array()}}}, {"mudou", {{"ideia_custom", std::string(9000, 'b')}}}},
       "erro.limite.texto", "ideia_custom", 8192},
      {"ajuste", Json{{"builder", {{"filters", Json(std::vector<int>(5000, 1))}}}}, "erro.limite.entradas",
       "builder.filters", 1024},
      {"ajuste", Json{{"saved", {{"date_to", std::string(9000, 'c')}}}}, "erro.limite.texto", "date_to", 8192},
  };
  const int64_t id = criar("F", Json{{"saved", {{"symbol", "EURUSD"}, {"builder", {{"lot", 0.1}}}}}});
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::Message() << c.rota << " " << c.chave);
    const std::string antes = config_guardada(id);
    Recebida r = s.post_json("/api/runs/" + std::to_string(id) + "/" + c.rota, py::dumps(c.corpo));
    ASSERT_EQ(r.status, 422) << r.corpo.substr(0, 300);
    EXPECT_EQ(r.json()["detail"], i18n::t(c.frase, Json{{"chave", c.chave}, {"max", c.max}}));
    EXPECT_EQ(config_guardada(id), antes);
  }
  // A configuration of the wizard's ordinary size is still saved.
  Recebida ok = s.post_json("/api/runs/" + std::to_string(id) + "/config",
                            py::dumps(Json{{"mudou", {{"builder", chaves(500)}}}}));
  EXPECT_EQ(ok.status, 200) << ok.corpo;
}

// A bank's or a portfolio's name is kept with it and shown in every list: one beyond its bound is
// refused in words wherever a request gives one, and nothing is stored.
TEST_F(Fabricas, NomesLongosDemaisRecusadosOndeForemDados) {
  ServidorDeTeste s;
  const int64_t id = criar("F");
  const std::string f = "/api/runs/" + std::to_string(id);
  const std::string longo = std::string(200, 'n') + "ç";
  const int64_t cid = [&] {
    factory::bank::Databank b(banco_);
    return b.create_collection(Json("Banco"), id);
  }();
  const struct {
    std::string rota;
    Json corpo;
  } casos[] = {
      {"/api/collections", Json{{"name", longo}, {"run_id", id}}},
      {"/api/collections/" + std::to_string(cid) + "/rename", Json{{"name", longo}}},
      {f + "/portfolios", Json{{"name", longo}, {"strategy_ids", Json::array({1})}}},
      {"/api/master", Json{{"name", longo}, {"strategy_ids", Json::array({1})}}},
      {"/api/portfolios/merge", Json{{"name", longo}, {"portfolio_ids", Json::array({1, 2})}}},
  };
  const auto contagem = [&] {
    factory::bank::Databank b(banco_);
    return std::make_pair(b.con().execute("SELECT COUNT(*) AS n, MAX(LENGTH(name)) AS m FROM collections").first(),
                          b.con().execute("SELECT COUNT(*) AS n FROM portfolios").first());
  };
  const auto antes = contagem();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rota);
    Recebida r = s.post_json(c.rota, py::dumps(c.corpo));
    EXPECT_EQ(r.status, 422) << r.corpo.substr(0, 200);
    if (r.status == 422)
      EXPECT_EQ(r.json()["detail"], i18n::t("erro.limite.texto", Json{{"chave", "name"}, {"max", 200}}));
  }
  EXPECT_EQ(contagem(), antes);
  Recebida ok = s.post_json("/api/collections/" + std::to_string(cid) + "/rename",
                            py::dumps(Json{{"name", std::string(199, 'n') + "ç"}}));
  EXPECT_EQ(ok.status, 200) << ok.corpo;
}

// A factory's name and symbol are kept with it and shown in every list of factories: one beyond
// its bound is refused in words at create, rename and duplicate, and nothing is stored. A copy
// named after a long name stays within the bound.
TEST_F(Fabricas, NomeESimboloDaFabricaLimitadosOndeForemDados) {
  ServidorDeTeste s;
  const int64_t id = criar("F");
  const std::string f = "/api/runs/" + std::to_string(id);
  const std::string longo = std::string(200, 'n') + "ç";
  const std::string simbolo = std::string(65, 'S');
  const struct {
    std::string rota;
    Json corpo;
    const char* chave;
    int max;
  } casos[] = {
      {"/api/runs", Json{{"name", longo}}, "name", 200},
      {"/api/runs", Json{{"name", "F"}, {"symbol", simbolo}}, "symbol", 64},
      {"/api/runs", Json{{"name", "F"}, {"timeframe", simbolo}}, "timeframe", 64},
      {f + "/rename", Json{{"name", longo}}, "name", 200},
      {f + "/duplicate", Json{{"name", longo}}, "name", 200},
  };
  const auto fabricas = [&] {
    factory::bank::Databank b(banco_);
    return b.con().execute("SELECT COUNT(*) AS n, MAX(LENGTH(name)) AS m FROM runs").first();
  };
  const Json antes = fabricas();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rota + " " + c.chave);
    Recebida r = s.post_json(c.rota, py::dumps(c.corpo));
    ASSERT_EQ(r.status, 422) << r.corpo.substr(0, 200);
    EXPECT_EQ(r.json()["detail"], i18n::t("erro.limite.texto", Json{{"chave", c.chave}, {"max", c.max}}));
    EXPECT_EQ(fabricas(), antes);
  }
  // At the bounds: stored; the copy of a 200-character name keeps its mark within 200.
  Recebida criada = s.post_json("/api/runs", py::dumps(Json{{"name", std::string(199, 'n') + "ç"},
                                                            {"symbol", std::string(64, 'S')}}));
  ASSERT_EQ(criada.status, 200) << criada.corpo;
  Recebida copia = s.post_json("/api/runs/" + std::to_string(criada.json()["id"].get<int64_t>()) + "/duplicate", "{}");
  ASSERT_EQ(copia.status, 200) << copia.corpo;
  factory::bank::Databank b(banco_);
  const std::string nome = b.get_run(copia.json()["id"].get<int64_t>())["name"].get<std::string>();
  EXPECT_EQ(py::len(nome), 200u);
  EXPECT_TRUE(nome.ends_with(" (cópia)")) << nome;
}

// Every route that stores a factory's configuration takes it through the same bounds, and a whole
// configuration too large is refused naming the configuration itself, in the reader's language.
TEST_F(Fabricas, ConfiguracaoInteiraGrandeDemaisRecusadaPeloNome) {
  ServidorDeTeste s;
  Json muitas = Json::object();
  for (int i = 0; i < 2000; ++i) muitas["k" + std::to_string(i)] = i;
  const int64_t id = criar("F", Json{{"saved", {{"symbol", "EURUSD"}}}});
  const std::string f = "/api/runs/" + std::to_string(id);
  for (const char* idioma : {"pt", "en"}) {
    i18n::definir_idioma(idioma);
    const struct {
      std::string rota;
      Json corpo;
    } casos[] = {
        {f + "/config", muitas},
        {f + "/config", Json{{"mudou", muitas}}},
        {f + "/ajuste", Json{{"saved", muitas}}},
    };
    for (const auto& c : casos) {
      SCOPED_TRACE(std::string(idioma) + " " + c.rota + " " + c.corpo.begin().key());
      const std::string antes = config_guardada(id);
      Recebida r = s.post_json(c.rota, py::dumps(c.corpo));
      ASSERT_EQ(r.status, 422) << r.corpo.substr(0, 200);
      const std::string detalhe = r.json()["detail"].get<std::string>();
      EXPECT_EQ(detalhe, i18n::t("erro.limite.entradas",
                                 Json{{"chave", i18n::t("fabricas.limite.a_configuracao")}, {"max", 1024}}));
      EXPECT_EQ(detalhe.find("“”"), std::string::npos) << detalhe;
      EXPECT_EQ(config_guardada(id), antes);
    }
  }
  i18n::definir_idioma("pt");
}

// A bounded configuration times an unbounded count of factories would still make the list of
// factories, which every screen polls, as large as anyone likes: copies and new factories are
// refused in words once the bank's configurations together reach their bound, and the list stays
// within it.
TEST_F(Fabricas, CopiasSemFimNaoInchamAListaDeFabricas) {
  ServidorDeTeste s;
  Json builder = Json::object();
  for (int i = 0; i < 30; ++i) builder["t" + std::to_string(i)] = std::string(8000, 'a' + i % 26);
  const int64_t id = criar("F");
  const std::string f = "/api/runs/" + std::to_string(id);
  Recebida salvo = s.post_json(f + "/config", py::dumps(Json{{"symbol", "EURUSD"}, {"builder", builder}}));
  ASSERT_EQ(salvo.status, 200) << salvo.corpo.substr(0, 300);
  ASSERT_GT(config_guardada(id).size(), 240'000u);
  int copias = 0;
  Recebida recusa;
  for (int i = 0; i < 100; ++i) {
    Recebida r = s.post_json(f + "/duplicate", "{}");
    if (r.status != 200) {
      recusa = r;
      break;
    }
    ++copias;
  }
  ASSERT_EQ(recusa.status, 422) << copias << " copies";
  EXPECT_EQ(recusa.json()["detail"], i18n::t("fabricas.limite.configuracoes", Json{{"max", 16}}));
  EXPECT_GT(copias, 50);
  const Recebida lista = s.get("/api/runs");
  ASSERT_EQ(lista.status, 200);
  EXPECT_LT(lista.corpo.size(), (std::size_t{16} << 20) + (1 << 20));
  EXPECT_EQ(lista.json().size(), static_cast<std::size_t>(copias) + 1);
  // A save that grows a factory's configuration past the bound is refused the same way; one that
  // does not grow it is stored.
  const int64_t vazia = criar("Vazia");
  Recebida cresce = s.post_json("/api/runs/" + std::to_string(vazia) + "/config",
                                py::dumps(Json{{"symbol", "EURUSD"}, {"builder", builder}}));
  EXPECT_EQ(cresce.status, 422) << cresce.corpo.substr(0, 200);
  EXPECT_EQ(config_guardada(vazia), "{}");
  Recebida igual = s.post_json(f + "/config", py::dumps(Json{{"mudou", {{"seed", 4}}}}));
  EXPECT_EQ(igual.status, 200) << igual.corpo.substr(0, 200);
}

// The configurations' total is counted as the factories list carries it (each stored text a JSON
// text there, its quotes and backslashes escaped again), so that texts of quotes do not make the
// list twice the bound; and a device that fills the total, from a new factory's first save to
// copies, leaves the owner's own screens room to save a new factory's configuration.
TEST_F(Fabricas, OTotalDasConfiguracoesContaOQueAListaLevaEUmAparelhoNaoTrancaODono) {
  Opcoes o;
  o.database = banco_;
  o.da_mesma_conta = [](const Pedido&) { return true; };
  o.porteiro = [](const Pedido&) { return Decisao{true, "", 403, ""}; };
  auto app = create_app(std::move(o));
  const auto pedir = [&](bool do_aparelho, const std::string& metodo, const std::string& caminho,
                         const std::string& corpo = "") {
    return app->atender(teste::pedido_direto(metodo, caminho, corpo, do_aparelho));
  };
  Json builder = Json::object();
  for (int i = 0; i < 15; ++i) builder["t" + std::to_string(i)] = std::string(8000, '"');
  const std::string config = py::dumps(Json{{"symbol", "EURUSD"}, {"builder", builder}});
  const auto nova = [&](bool do_aparelho, const char* nome) {
    const Resposta r = pedir(do_aparelho, "POST", "/api/runs", py::dumps(Json{{"name", nome}}));
    EXPECT_EQ(r.status, 200) << r.corpo;
    return "/api/runs/" + std::to_string(py::loads(r.corpo)["id"].get<int64_t>());
  };
  const std::string f = nova(true, "do aparelho");
  ASSERT_EQ(pedir(true, "POST", f + "/config", config).status, 200);
  const std::string recusa_do_aparelho =
      i18n::t("fabricas.limite.configuracoes", Json{{"max", (CONFIGURACOES_MAX - RESERVA_DO_COMPUTADOR) >> 20}});
  int copias = 0;
  for (Resposta r; copias < 100; ++copias) {
    r = pedir(true, "POST", f + "/duplicate", "{}");
    if (r.status == 200) continue;
    ASSERT_EQ(r.status, 422) << r.corpo.substr(0, 200);
    EXPECT_EQ(py::loads(r.corpo)["detail"], recusa_do_aparelho);
    break;
  }
  EXPECT_GT(copias, 10);
  // The device's first save of a new factory meets the same bound.
  const std::string outra = nova(true, "outra do aparelho");
  const Resposta recusada = pedir(true, "POST", outra + "/config", config);
  EXPECT_EQ(recusada.status, 422) << recusada.corpo.substr(0, 200);
  EXPECT_EQ(config_guardada(std::stoll(outra.substr(outra.rfind('/') + 1))), "{}");
  // The owner's new factory saves its configuration in the room kept for this computer.
  const std::string do_dono = nova(false, "do dono");
  const Resposta salva = pedir(false, "POST", do_dono + "/config", config);
  EXPECT_EQ(salva.status, 200) << salva.corpo.substr(0, 200);
  const Resposta lista = pedir(false, "GET", "/api/runs");
  ASSERT_EQ(lista.status, 200);
  EXPECT_LT(lista.corpo.size(), CONFIGURACOES_MAX + (std::size_t{1} << 20)) << copias << " copies";
  EXPECT_EQ(py::loads(lista.corpo).size(), static_cast<std::size_t>(copias) + 3);
}

// The count of factories in a bank is bounded as well: past it, a new one and a copy are refused
// in words and nothing is added.
TEST_F(Fabricas, FabricasDeUmBancoTemTeto) {
  {
    factory::bank::Databank b(banco_);
    for (int i = 0; i < 1000; ++i)
      b.con().execute("INSERT INTO runs(name, config_json, created_at) VALUES(?, '{}', '2026-01-01')",
                      {"F" + std::to_string(i)});
    b.con().commit();
  }
  ServidorDeTeste s;
  const int64_t uma = s.get("/api/runs").json()[0]["id"].get<int64_t>();
  const struct {
    std::string rota;
    const char* corpo;
  } casos[] = {{"/api/runs", R"({"name": "Nova"})"}, {"/api/runs/" + std::to_string(uma) + "/duplicate", "{}"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rota);
    Recebida r = s.post_json(c.rota, c.corpo);
    ASSERT_EQ(r.status, 422) << r.corpo.substr(0, 200);
    EXPECT_EQ(r.json()["detail"], i18n::t("fabricas.limite.quantas", Json{{"max", 1000}}));
    EXPECT_EQ(s.get("/api/runs").json().size(), 1000u);
  }
}

// A connection that keeps asking does not keep its worker: while twice as many kept-alive clients
// as there are workers ask for the factories' list over and over, a new connection's first request
// waits about as long as each of theirs, not until dozens of theirs have been answered first.
TEST_F(Fabricas, UmaConexaoQuePedeSemPararNaoGuardaSeuTrabalhador) {
  for (int i = 0; i < 20; ++i) criar("F" + std::to_string(i), Json{{"saved", {{"seed", i}}}});
  ServidorDeTeste s;
  const int porta = s.porta();
  const std::string lista = teste::pedido_http("GET", "/api/runs", porta);
  using relogio = std::chrono::steady_clock;
  const auto inicio = relogio::now();
  const auto ms_desde = [](relogio::time_point t) {
    return std::chrono::duration<double, std::milli>(relogio::now() - t).count();
  };
  const auto mediana = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::atomic<bool> parar{false};
  std::atomic<int> prontos{0};  // clients whose first request was answered (or that gave up)
  std::mutex mu;
  std::vector<double> dos_clientes;
  std::vector<std::thread> clientes;
  for (int i = 0; i < 2 * TRABALHADORES; ++i)
    clientes.emplace_back([&] {
      teste::Conexao c(porta);
      std::vector<double> meus;
      bool primeiro = true;
      while (!parar && ms_desde(inicio) < 20000) {
        const auto t = relogio::now();
        const bool ok = c.enviar(lista) && c.receber().status == 200;
        if (std::exchange(primeiro, false)) ++prontos;
        if (!ok) break;
        meus.push_back(ms_desde(t));
      }
      if (primeiro) ++prontos;
      std::lock_guard g(mu);
      dos_clientes.insert(dos_clientes.end(), meus.begin(), meus.end());
    });
  // The probes start once every client is connected and asking.
  EXPECT_TRUE(quarnet::testing::ate_que([&] { return prontos == 2 * TRABALHADORES; }));
  std::vector<double> esperas;
  for (int i = 0; i < 15; ++i) {
    const auto t = relogio::now();
    EXPECT_EQ(s.get("/api/versao").status, 200);
    esperas.push_back(ms_desde(t));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  parar = true;
  for (auto& t : clientes) t.join();
  const double sonda = mediana(esperas), cliente = mediana(dos_clientes);
  EXPECT_LT(sonda, 5 * cliente + 20) << "a kept-alive client's answer: " << cliente << " ms, over "
                                     << dos_clientes.size() << " answers";
}

// A save that meets the bank held by another writer past the wait answers 503 in words, not 500.
TEST_F(Fabricas, BancoOcupadoResponde503EmPalavras) {
  const int64_t id = criar("F", Json{{"saved", {{"seed", 1}}}});
  Opcoes o;
  o.database = banco_;
  o.espera_do_banco_s = 0.2;
  o.porteiro = [](const Pedido&) { return Decisao{true, "", 0, ""}; };
  o.da_mesma_conta = [](const Pedido&) { return true; };
  auto app = create_app(std::move(o));
  factory::bank::Databank outro(banco_);
  outro.con().execute("BEGIN IMMEDIATE");
  const std::string antes = config_guardada(id);
  for (const std::string rota : {"config", "ajuste"}) {
    SCOPED_TRACE(rota);
    Pedido p;
    p.metodo = "POST";
    p.caminho = "/api/runs/" + std::to_string(id) + "/" + rota;
    p.cabecalhos = {{"Host", "127.0.0.1:8770"}, {"Content-Type", "application/json"}};
    p.cliente_ip = "127.0.0.1";
    p.servidor_ip = "127.0.0.1";
    p.corpo = rota == "config" ? R"({"mudou": {"seed": 9}})" : R"({"saved": {"date_to": "2024-01-01"}})";
    const Resposta r = app->atender(p);
    EXPECT_EQ(r.status, 503) << r.corpo;
    EXPECT_EQ(py::loads(r.corpo)["detail"], i18n::t("erro.banco_ocupado"));
  }
  outro.con().execute("ROLLBACK");
  EXPECT_EQ(config_guardada(id), antes);
}

// A bank of a build from before the id records, first opened while its disk is full or while
// another program holds its write lock: the upgrade that makes the records cannot run. Creating a
// factory and deleting strategies or a factory are refused in words (503, the remedy named, as for
// any write the disk or the lock refuses), each after one wait for the lock at most; the first
// request once the disk or the lock is free makes the records and does its work. Nothing is lost.
TEST_F(Fabricas, UmBancoAntigoSemLugarOuTravadoNaSubidaRespondeEmPalavrasEOProximoPedidoSobe) {
  struct Caso {
    std::string nome;
    bool disco_cheio;
  };
  for (const Caso& caso : {Caso{"disco cheio", true}, Caso{"outro programa com a trava", false}}) {
    SCOPED_TRACE(caso.nome);
    banco_ = (dir / (caso.disco_cheio ? "cheio" : "travado") / "databank.sqlite").string();
    std::filesystem::create_directories(std::filesystem::path(banco_).parent_path());
    const int64_t run = criar("F");
    int64_t a = 0, topo = 0;
    {
      factory::bank::Databank b(banco_);
      a = b.add_strategy(run, "a", Json{{"g", 1}}, "APROVADO", Json::object());
      topo = b.add_strategy(run, "b", Json{{"g", 2}}, "APROVADO", Json::object());
    }
    factory::bank::Databank{banco_};  // every other upgrade done, as an older build left it
    sqlite::Connection(banco_).executescript("DROP TABLE given_ids; DROP TABLE strategy_removals;");

    const quarnet::testing::FullDisk cheio(0);
    std::atomic<bool> sem_lugar = caso.disco_cheio;
    Opcoes o;
    o.database = banco_;
    o.espera_do_banco_s = 0.2;
    o.escrita_do_banco = [&](int fd, const void* p, std::size_t n) {
      return sem_lugar ? cheio.write()(fd, p, n) : ::write(fd, p, n);
    };
    o.porteiro = [](const Pedido&) { return Decisao{true, "", 0, ""}; };
    o.da_mesma_conta = [](const Pedido&) { return true; };
    auto app = create_app(std::move(o));
    std::optional<sqlite::Connection> outro;
    if (!caso.disco_cheio) {
      outro.emplace(banco_);
      outro->execute("BEGIN IMMEDIATE");
    }
    const auto pedir = [&](const std::string& caminho, const std::string& corpo) {
      Pedido p;
      p.metodo = "POST";
      p.caminho = caminho;
      p.cabecalhos = {{"Host", "127.0.0.1:8770"}, {"Content-Type", "application/json"}};
      p.cliente_ip = p.servidor_ip = "127.0.0.1";
      p.corpo = corpo;
      return app->atender(p);
    };
    const std::string criar_uma = "/api/runs", nova = R"({"name": "G", "symbol": "", "timeframe": ""})";
    const std::string apagar_estrategia = "/api/runs/" + std::to_string(run) + "/strategies/delete";
    const std::string topo_ids = "{\"ids\": [" + std::to_string(topo) + "]}";
    // The disk's words name the bank file; the system's reason between the parentheses is its own.
    const std::string molde = i18n::t("erro.disco_cheio", Json{{"caminho", app->db_path()}, {"motivo", "\x01"}});
    const std::string antes = molde.substr(0, molde.find('\x01')), depois = molde.substr(molde.find('\x01') + 1);
    const auto em_palavras = [&](const std::string& detalhe) {
      if (!caso.disco_cheio) return detalhe == i18n::t("erro.banco_ocupado");
      return detalhe.size() > antes.size() + depois.size() && detalhe.starts_with(antes) && detalhe.ends_with(depois);
    };
    for (const auto& [caminho, corpo] : {std::pair{criar_uma, nova}, std::pair{apagar_estrategia, topo_ids},
                                         std::pair{"/api/runs/" + std::to_string(run) + "/delete", std::string()}}) {
      SCOPED_TRACE(caminho);
      const Resposta r = pedir(caminho, corpo);
      EXPECT_EQ(r.status, 503) << r.corpo;
      EXPECT_TRUE(em_palavras(py::loads(r.corpo).value("detail", ""))) << r.corpo;
    }
    sem_lugar = false;
    outro.reset();
    const Resposta criada = pedir(criar_uma, nova);
    ASSERT_EQ(criada.status, 200) << criada.corpo;
    EXPECT_GT(py::loads(criada.corpo)["id"].get<int64_t>(), run);
    const Resposta apagada = pedir(apagar_estrategia, topo_ids);
    ASSERT_EQ(apagada.status, 200) << apagada.corpo;
    factory::bank::Databank b(banco_);
    EXPECT_FALSE(b.get_run(run).is_null());
    EXPECT_FALSE(b.get_strategy(a).is_null()) << "nothing lost";
    EXPECT_TRUE(b.get_strategy(topo).is_null());
    EXPECT_TRUE(b.removal_of(topo).has_value());
  }
}

TEST_F(Fabricas, AjusteRapido) {
  ServidorDeTeste s;
  const struct {
    const char* config;
    const char* corpo;
    const char* recusadas;
    const char* saved;
  } casos[] = {
      {R"({"saved": {"symbol": "EURUSD", "date_to": "2024-01-01"}})",
       R"({"saved": {"symbol": "GBPUSD", "date_to": "2024-06-01"}, "builder": {"lot": "muito", "capital": 5}})",
       R"(["symbol", "capital"])",
       R"({"symbol": "EURUSD", "date_to": "2024-06-01", "builder": {"lot": "muito"}})"},
      {R"({"saved": {"builder": {"sl_mode": "atr"}}})", R"({"builder": {"criterios_base": {"min_trades": 40}, "tp_mode": "rr"}})",
       R"(["criterios_base"])", R"({"builder": {"sl_mode": "atr", "tp_mode": "rr"}})"},
      {R"({"saved": {"builder": {"checks": [{"key": "stability", "on": true}]}}})",
       R"({"builder": {"criterios_base": {"min_pf_is": 0.5}}})", "[]",
       R"({"builder": {"checks": [{"key": "is_oos", "on": true, "params": {"min_pf_is": 1.0}}, {"key": "stability", "on": true}]}})"},
      {"{}", "{}", "[]", R"({"builder": {}})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.corpo);
    const int64_t id = criar("F", J(c.config));
    Recebida r = s.post_json("/api/runs/" + std::to_string(id) + "/ajuste", c.corpo);
    ASSERT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(r.json()["recusadas"], J(c.recusadas));
    const Json cfg = py::loads(config_guardada(id));
    EXPECT_EQ(py::loads(r.json()["config_json"].get<std::string>()), cfg);
    EXPECT_EQ(py::dumps(cfg["saved"]), py::dumps(J(c.saved)));
  }
  EXPECT_EQ(s.post_json("/api/runs/999/ajuste", "{}").status, 404);
  EXPECT_EQ(s.post_json("/api/runs/" + std::to_string(criar("G")) + "/ajuste", R"({"saved": 3})").status, 422);
}

TEST_F(Fabricas, ApagarDepoisDoBackup) {
  ServidorDeTeste s;
  const int64_t id = criar("F");
  EXPECT_EQ(s.post_json("/api/runs/" + std::to_string(id + 9) + "/delete", "").status, 404);
  const auto backups_antes_de_apagar = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      n += e.path().filename().string().find("antes-apagar-fabrica") != std::string::npos;
    return n;
  };
  EXPECT_EQ(backups_antes_de_apagar(), 0);  // no backup for a missing factory
  Recebida r = s.post_json("/api/runs/" + std::to_string(id) + "/delete", "");
  EXPECT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.json(), (Json{{"ok", true}}));
  EXPECT_GE(backups_antes_de_apagar(), 1);
  factory::bank::Databank b(banco_);
  EXPECT_TRUE(b.get_run(id).is_null());
}

// The wizard's period measure reads only the asset store, and every lookup or measuring problem is
// the failure object with status 200; only a missing symbol is refused.
TEST_F(Fabricas, MedidasDoPeriodo) {
  factory::data::Ohlcv m1;
  m1.time.emplace();
  for (int i = 0; i < 3 * 1440; i += 30) {  // three days of half-hourly bars from 2024-01-01
    const double p = 1.0 + 0.001 * (i % 17);
    m1.open.push_back(p);
    m1.high.push_back(p + 0.002);
    m1.low.push_back(p - 0.002);
    m1.close.push_back(p + 0.001);
    m1.volume.push_back(1);
    m1.time->push_back(1'704'067'200'000'000'000LL + int64_t{i} * 60'000'000'000LL);
  }
  const auto pasta = factory::data::asset_dir("EURUSD", "Corr");
  std::filesystem::create_directories(pasta);
  factory::data::write_ohlcv(m1, pasta / "M1.csv");
  // A loose price file of the same symbol is never a fallback for the empty broker.
  quarnet::testing::write_text(dir / "dados" / "EURUSD_M30.csv", "time,open,high,low,close\n");

  ServidorDeTeste s;
  const Json ok = s.get("/api/medidas/periodo?symbol=EURUSD&broker=Corr&timeframe=M30").json();
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(ok["timeframe"], "M30");
  EXPECT_EQ(ok["arquivo_de"], "2024-01-01");
  EXPECT_EQ(ok["arquivo_ate"], "2024-01-03");
  EXPECT_EQ(ok["barras_dia"], Json::parse("[48,48,48]"));
  struct Caso {
    const char* alvo;
    int status;
  } casos[] = {
      {"/api/medidas/periodo?symbol=GBPUSD&broker=Corr", 200},        // not installed
      {"/api/medidas/periodo?symbol=EURUSD", 200},                    // empty broker: not the loose file
      {"/api/medidas/periodo?symbol=EURUSD&broker=Corr&timeframe=X9", 200},  // bad timeframe
      {"/api/medidas/periodo?broker=Corr", 422},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.alvo);
    const Recebida r = s.get(c.alvo);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) EXPECT_EQ(r.corpo, R"({"ok":false})");
  }
}

// The asset list: installed assets only, by symbol then broker, each with its base asset, tab and
// icon; trash folders and folders without a manifest are left out.
TEST_F(Fabricas, ListaDeAtivos) {
  ServidorDeTeste s;
  EXPECT_EQ(s.get("/api/assets").corpo, R"({"assets":[]})");

  const auto dados = dir / "dados";
  const auto pasta = [&](const std::string& nome, const std::string& manifesto) {
    std::filesystem::create_directories(dados / nome);
    if (!manifesto.empty()) quarnet::testing::write_text(dados / nome / "manifest.json", manifesto);
  };
  pasta("XAUUSD__B", R"({"asset_id": "XAUUSD__B", "symbol": "XAUUSD", "broker": "B", "bars": 5,
                         "spec": {"name": "Ouro"}, "mt5_path": "Metals\\XAUUSD"})");
  pasta("EURUSD__Zeta", R"({"asset_id": "EURUSD__Zeta", "symbol": "EURUSD", "broker": "Zeta"})");
  pasta("EURUSD__Alfa", R"({"asset_id": "EURUSD__Alfa", "symbol": "EURUSD", "broker": "Alfa", "aba": "velha"})");
  pasta("QWZK__Corr", R"({"asset_id": "QWZK__Corr", "symbol": "QWZK", "broker": "Corr", "mt5_path": "Stocks\\QWZK"})");
  pasta("GBPUSD__Lixo.lixeira-20240101", R"({"symbol": "GBPUSD", "broker": "Lixo"})");
  pasta("GBPUSD__Sem", "");
  pasta("USDJPY__Vazio", "{}");

  i18n::definir_idioma("en");
  const Json lista = s.get("/api/assets").json()["assets"];
  i18n::definir_idioma("pt");
  ASSERT_EQ(lista.size(), 4u);
  struct Caso {
    const char* symbol;
    const char* broker;
    const char* aba;
    const char* tipo;
  } casos[] = {
      {"EURUSD", "Alfa", "forex", "par"},
      {"EURUSD", "Zeta", "forex", "par"},
      {"QWZK", "Corr", "outros", "monograma"},
      {"XAUUSD", "B", "metais", "arte"},
  };
  for (std::size_t i = 0; i < lista.size(); ++i) {
    SCOPED_TRACE(casos[i].symbol + std::string(" ") + casos[i].broker);
    EXPECT_EQ(lista[i]["symbol"], casos[i].symbol);
    EXPECT_EQ(lista[i]["broker"], casos[i].broker);
    EXPECT_EQ(lista[i]["aba"], casos[i].aba);
    EXPECT_EQ(lista[i]["icone"]["tipo"], casos[i].tipo);
    EXPECT_TRUE(lista[i]["ativo_base"].is_string());
  }
  EXPECT_EQ(lista[0]["ativo_base"], lista[1]["ativo_base"]);
  EXPECT_EQ(lista[3]["bars"], 5);                  // the manifest's members come through
  EXPECT_EQ(lista[3]["spec"]["name"], "Gold");     // in the language in force...
  EXPECT_EQ(py::loads(quarnet::testing::read_text(dados / "XAUUSD__B" / "manifest.json"))["spec"]["name"],
            "Ouro");                               // ...never written back
}

}  // namespace
}  // namespace quarnet::app::server

namespace quarnet::app::server {
namespace {

// A damaged bank file answers 503 with a translated text on the bank's routes, and nothing is
// written to it; an empty (0-byte) one is set aside at start and a fresh bank takes its place.
class BancoDanificado : public app::teste::ComPasta {};

TEST_F(BancoDanificado, RotasDoBancoRespondem503ESemGravar) {
  i18n::definir_idioma("pt");
  const auto zerar_tipos = [](std::string& b) {
    const std::size_t pagina = (static_cast<unsigned char>(b[16]) << 8) | static_cast<unsigned char>(b[17]);
    for (std::size_t p = pagina; p < b.size(); p += pagina) b[p] = 0;  // every page's type byte but the first
  };
  const struct {
    const char* nome;
    std::function<void(std::string&)> danificar;
  } casos[] = {
      {"truncated", [](std::string& b) { b.resize(b.size() / 2 + 100); }},
      {"page types zeroed", zerar_tipos},
      {"header", [](std::string& b) { std::fill(b.begin(), b.begin() + 16, 'x'); }},
      {"garbage", [](std::string& b) {
         for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 7919u + 13u) & 0xff);
       }},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string banco = (dir / ("b" + std::to_string(++n)) / "databank.sqlite").string();
    std::filesystem::create_directories(std::filesystem::path(banco).parent_path());
    {
      factory::bank::Databank b(banco);
      for (int i = 0; i < 300; ++i) b.create_run("F" + std::to_string(i) + std::string(200, 'n'), "EURUSD", "H1");
    }
    ASSERT_FALSE(std::filesystem::exists(banco + "-wal"));  // the last close checkpointed
    std::string bytes = quarnet::testing::read_text(banco);
    c.danificar(bytes);
    quarnet::testing::write_text(banco, bytes);

    Opcoes o;
    o.database = banco;
    ServidorDeTeste s(std::move(o));
    for (const auto& [metodo, alvo, corpo] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"GET", "/api/runs", ""}, {"POST", "/api/runs", R"({"name": "Nova"})"}, {"GET", "/api/runs/1", ""},
             {"POST", "/api/backups", ""}}) {
      SCOPED_TRACE(metodo + " " + alvo);
      const Recebida r = metodo == "GET" ? s.get(alvo) : s.post_json(alvo, corpo);
      EXPECT_EQ(r.status, 503) << r.corpo;
      const std::string detalhe = r.json().value("detail", Json("")).get<std::string>();
      EXPECT_NE(detalhe.find(banco), std::string::npos) << detalhe;
      // Translated in the server's language, not the bare key.
      EXPECT_TRUE(detalhe.find("danificado") != std::string::npos || detalhe.find("damaged") != std::string::npos)
          << detalhe;
    }
    s.parar();
    EXPECT_EQ(quarnet::testing::read_text(banco), bytes);  // nothing written
  }
}

// With no catalogue the program can read, an error still reaches the user with its status: the key
// (and its values) stand in for the words, never a 500.
TEST_F(BancoDanificado, SemCatalogoLegivelOErroSaiComAChaveEOStatus) {
  const std::string bom = (dir / "bom" / "databank.sqlite").string();
  const std::string ruim = (dir / "ruim" / "databank.sqlite").string();
  for (const auto& b : {bom, ruim}) {
    std::filesystem::create_directories(std::filesystem::path(b).parent_path());
    factory::bank::Databank(b).create_run("F", "EURUSD", "H1");
  }
  std::string bytes = quarnet::testing::read_text(ruim);
  std::fill(bytes.begin(), bytes.begin() + 16, 'x');
  quarnet::testing::write_text(ruim, bytes);
  std::filesystem::create_directories(dir / "sem_catalogo");
  const auto sem_catalogo = std::make_shared<i18n::Catalogos>(dir / "sem_catalogo");
  const struct {
    const char* nome;
    std::string banco;
    const char* alvo;
    int status;
    const char* chave;
  } casos[] = {
      {"a factory that does not exist", bom, "/api/runs/424242", 404, "erro.fabrica"},
      {"a damaged bank", ruim, "/api/runs", 503, "erro.banco_danificado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Opcoes o;
    o.database = c.banco;
    o.catalogos = sem_catalogo;
    ServidorDeTeste s(std::move(o));
    const Recebida r = s.get(c.alvo);
    EXPECT_EQ(r.status, c.status) << r.corpo;
    const std::string detalhe = r.json().value("detail", Json("")).get<std::string>();
    EXPECT_EQ(detalhe.rfind(c.chave, 0), 0u) << detalhe;
    // A refusal of the bank file itself is marked so, for the screens to tell it from one worth asking again.
    EXPECT_EQ(r.json().value("banco", false), c.status == 503) << r.corpo;
  }
}

TEST_F(BancoDanificado, ArquivoVazioESeparadoAoIniciar) {
  const std::string banco = (dir / "databank.sqlite").string();
  quarnet::testing::write_text(banco, "");
  Opcoes o;
  o.database = banco;
  ServidorDeTeste s(std::move(o));
  std::vector<std::string> separados;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("databank.sqlite.vazio-", 0) == 0) separados.push_back(e.path().string());
  ASSERT_EQ(separados.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(separados[0]), 0u);
  const Recebida r = s.get("/api/runs");
  EXPECT_EQ(r.status, 200) << r.corpo;
  EXPECT_GT(std::filesystem::file_size(banco), 0u);  // a fresh bank in its place
}

// A bank folder the program may not write: writes answer 503 naming the folder and the system's
// reason, and the file is left as it was. Run in a child process that, when the tests run as root
// (who writes anywhere), first becomes an unprivileged user, so that the folder's modes hold.
TEST_F(BancoDanificado, PastaSomenteLeituraResponde503NomeandoAPasta) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  i18n::definir_idioma("pt");
  const auto pasta = dir / "banco";
  const std::string banco = (pasta / "databank.sqlite").string();
  std::filesystem::create_directories(pasta);
  { factory::bank::Databank(banco).create_run("F", "EURUSD", "H1"); }
  ASSERT_FALSE(std::filesystem::exists(banco + "-wal"));
  const std::string antes = quarnet::testing::read_text(banco);
  using std::filesystem::perms;
  std::filesystem::permissions(dir.path(), perms::owner_all | perms::group_read | perms::group_exec |
                                               perms::others_read | perms::others_exec);
  std::filesystem::permissions(pasta, perms::owner_read | perms::owner_exec | perms::group_read |
                                          perms::group_exec | perms::others_read | perms::others_exec);
  std::filesystem::permissions(banco, perms::owner_read | perms::group_read | perms::others_read);
  EXPECT_EXIT(
      {
        // Every catalogue read before giving up rights: the clone may sit where others cannot enter.
        for (const auto lang : i18n::LANGS) (void)i18n::_carrega(lang);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        bool ok = true;
        {
          Opcoes o;
          o.database = banco;
          ServidorDeTeste s(std::move(o));
          const Recebida r = s.post_json("/api/runs", R"({"name": "Nova"})");
          const std::string detalhe = r.status == 503 ? r.json().value("detail", Json("")).get<std::string>() : "";
          ok = r.status == 503 && detalhe.find(pasta.string()) != std::string::npos &&
               detalhe.find("Permission denied") != std::string::npos &&
               (detalhe.find("gravação") != std::string::npos || detalhe.find("cannot be written") != std::string::npos);
          if (!ok) std::fprintf(stderr, "status %d: %s\n", r.status, r.corpo.c_str());
          // The backups (their folder cannot be made there): the same answer, naming that folder.
          for (const char* metodo : {"GET", "POST"}) {
            const Recebida b = std::string(metodo) == "GET" ? s.get("/api/backups") : s.post_json("/api/backups", "");
            const std::string d = b.status == 503 ? b.json().value("detail", Json("")).get<std::string>() : "";
            const bool este = b.status == 503 && d.find((pasta / "backups").string()) != std::string::npos &&
                              d.find("Permission denied") != std::string::npos &&
                              (d.find("backups") != std::string::npos);
            if (!este) std::fprintf(stderr, "%s /api/backups: status %d: %s\n", metodo, b.status, b.corpo.c_str());
            ok = ok && este;
          }
        }
        std::fflush(stderr);
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  std::filesystem::permissions(pasta, perms::owner_all);
  EXPECT_EQ(quarnet::testing::read_text(banco), antes);  // nothing written
}

// Restoring a backup the documented way after a crash that left frames in the write-ahead log: the
// stale log is set aside at start (kept, not replayed), so the bank equals the copy; without a
// restore the same log is the bank's own and is replayed.
TEST_F(BancoDanificado, LogDeOutroArquivoESeparadoAoRestaurarUmaCopia) {
  struct Caso {
    const char* nome;
    bool restaurar;
    std::size_t tamanho;  // of each new factory's name: large ones make the writer checkpoint
    int64_t fabricas;     // after the second start
  };
  int n = 0;
  for (const Caso& c : {Caso{"copy restored", true, 3000, 3}, Caso{"no restore", false, 3000, 6},
                        Caso{"no restore, the writer checkpointed", false, 3'000'000, 6}}) {
    SCOPED_TRACE(c.nome);
    const auto pasta = dir / ("r" + std::to_string(++n));
    const std::string banco = (pasta / "databank.sqlite").string();
    std::filesystem::create_directories(pasta);
    {
      factory::bank::Databank b(banco);
      for (int i = 0; i < 3; ++i) b.create_run("F" + std::to_string(i), "EURUSD", "H1");
    }
    Opcoes o;
    o.database = banco;
    {
      ServidorDeTeste s(o);
      ASSERT_EQ(s.get("/api/runs").status, 200);
    }
    const Json copia = backup::fazer_backup(banco, "manual");
    ASSERT_TRUE(copia.value("ok", false)) << copia.dump();
    // A writer killed with its last transactions only in the log.
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
      factory::bank::Databank b(banco);
      for (int i = 0; i < 2; ++i) b.create_run("N" + std::to_string(i) + std::string(c.tamanho, 'x'), "EURUSD", "H1");
      b.create_run("depois", "EURUSD", "H1");  // after any checkpoint: only in the log
      ::raise(SIGKILL);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(filho, &st, 0), filho);
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    ASSERT_GT(std::filesystem::file_size(banco + "-wal"), 32u);
    if (c.restaurar)
      std::filesystem::copy_file(copia["arquivo"].get<std::string>(), banco,
                                 std::filesystem::copy_options::overwrite_existing);
    {
      ServidorDeTeste s(o);
      const Recebida r = s.get("/api/runs");
      ASSERT_EQ(r.status, 200) << r.corpo;
      EXPECT_EQ(static_cast<int64_t>(r.json().size()), c.fabricas) << r.corpo;
    }
    {
      factory::bank::Databank b(banco);
      EXPECT_EQ(b.con().execute("PRAGMA integrity_check").scalar(), "ok");
    }
    std::vector<std::string> separados;
    for (const auto& e : std::filesystem::directory_iterator(pasta))
      if (e.path().filename().string().rfind("databank.sqlite-wal.alheio-", 0) == 0) separados.push_back(e.path().string());
    EXPECT_EQ(separados.size(), c.restaurar ? 1u : 0u);  // kept, never deleted
  }
}

// A trader on a new computer: the program makes an empty bank, is killed before it ever closes
// cleanly, and the old bank is copied in as the program's hint says. The new bank's log is set
// aside (not replayed over the copy) and the screen is told where it went.
TEST_F(BancoDanificado, CopiaSobreOLogDeUmBancoNovoFicaInteiraEOAvisoApareceNaTela) {
  i18n::definir_idioma("en");
  const std::string copia = (dir / "copia" / "databank.sqlite").string();
  std::filesystem::create_directories(dir / "copia");
  {
    factory::bank::Databank b(copia);
    for (int i = 0; i < 3; ++i) b.create_run("F" + std::to_string(i), "EURUSD", "H1");
  }
  const auto pasta = dir / "novo";
  const std::string banco = (pasta / "databank.sqlite").string();
  std::filesystem::create_directories(pasta);
  const pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    factory::bank::separar_wal_alheio(banco);
    factory::bank::Databank b(banco);
    b.create_run("Nova", "EURUSD", "H1");
    ::raise(SIGKILL);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(filho, &st, 0), filho);
  ASSERT_TRUE(WIFSIGNALED(st)) << st;
  std::filesystem::copy_file(copia, banco, std::filesystem::copy_options::overwrite_existing);

  Opcoes o;
  o.database = banco;
  ServidorDeTeste s(std::move(o), teste::sem_backup_diario);
  const Recebida r = s.get("/api/runs");
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.json().size(), 3u) << r.corpo;
  const std::string aviso = s.get("/api/health").json()["wal_alheio"].get<std::string>();
  EXPECT_NE(aviso.find(banco), std::string::npos) << aviso;
  EXPECT_NE(aviso.find("databank.sqlite-wal.alheio-"), std::string::npos) << aviso;
  EXPECT_NE(aviso.find("was not applied"), std::string::npos) << aviso;
}

// A copy written over the bank while the program runs (a factory being mined, its log holding
// frames): the screens answer 503 in the reader's language, saying the bank was replaced and asking
// for a restart, the running job's next write stops it with the same sentence, and the program's
// end writes nothing into the copy.
TEST_F(BancoDanificado, CopiaPostaSobOProgramaEmExecucaoRespondeEmPalavrasEFicaInteira) {
  i18n::definir_idioma("en");
  const std::string copia = (dir / "copia" / "databank.sqlite").string();
  std::filesystem::create_directories(dir / "copia");
  {
    factory::bank::Databank b(copia);
    for (int i = 0; i < 3; ++i) b.create_run("F" + std::to_string(i), "EURUSD", "H1");
  }
  ASSERT_TRUE(factory::bank::fechar_banco(copia));
  const std::string banco = (dir / "rodando" / "databank.sqlite").string();
  std::filesystem::create_directories(dir / "rodando");
  {
    Opcoes o;
    o.database = banco;
    ServidorDeTeste s(std::move(o), teste::sem_backup_diario);
    ASSERT_EQ(s.post_json("/api/runs", R"({"name": "Minerando"})").status, 200);
    factory::bank::Databank mineracao(banco);  // the job's own connection, open all along
    int64_t run = 0;
    for (const auto& r : mineracao.list_runs())
      if (r.columns["name"] == "Minerando") run = r.id;
    ASSERT_NE(run, 0);
    mineracao.add_strategy(run, "h1", Json{{"g", 1}}, "RESULTADO", Json::object());

    std::filesystem::copy_file(copia, banco, std::filesystem::copy_options::overwrite_existing);
    for (const auto& [metodo, alvo] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/api/runs"}, {"POST", "/api/runs"}, {"GET", "/api/runs/1"}}) {
      SCOPED_TRACE(metodo + " " + alvo);
      const Recebida r = metodo == "GET" ? s.get(alvo) : s.post_json(alvo, R"({"name": "Outra"})");
      EXPECT_EQ(r.status, 503) << r.corpo;
      const std::string texto = r.json().value("detail", "");
      EXPECT_NE(texto.find("was replaced by another file"), std::string::npos) << r.corpo;
      EXPECT_NE(texto.find("open it again"), std::string::npos) << r.corpo;
      EXPECT_NE(texto.find(banco), std::string::npos) << r.corpo;
    }
    try {
      mineracao.add_strategy(run, "h2", Json{{"g", 2}}, "RESULTADO", Json::object());
      ADD_FAILURE() << "the job wrote on";
    } catch (const i18n::ErroDeTela& e) {
      EXPECT_EQ(e.chave(), "erro.banco_substituido");
      EXPECT_NE(e.texto().find("was replaced by another file"), std::string::npos) << e.texto();
    }
  }  // the server's end: its log is not checkpointed into the copy
  sqlite::Connection so_o_arquivo(sqlite::file_uri(banco) + "?mode=ro&immutable=1", sqlite::OpenOptions{.uri = true});
  EXPECT_EQ(so_o_arquivo.execute("SELECT COUNT(*) FROM runs").scalar(), 3);
  EXPECT_EQ(so_o_arquivo.execute("PRAGMA integrity_check").scalar(), "ok");
}

// A bank kept on another disk behind a link: the program works on the real file, so that its mark,
// its log and the logs it sets aside all sit where SQLite keeps them, beside that file.
TEST_F(BancoDanificado, UmBancoAtrasDeUmLinkGuardaTudoAoLadoDoArquivoReal) {
  const auto disco = dir / "disco";
  const auto pasta = dir / "pasta";
  std::filesystem::create_directories(disco);
  std::filesystem::create_directories(pasta);
  const std::string real = (disco / "databank.sqlite").string();
  const std::string link = (pasta / "databank.sqlite").string();
  std::filesystem::create_symlink(real, link);
  Opcoes o;
  o.database = link;
  ServidorDeTeste s(std::move(o), teste::sem_backup_diario);
  EXPECT_EQ(s.app().db_path(), std::filesystem::weakly_canonical(real).string());
  ASSERT_EQ(s.post_json("/api/runs", R"({"name": "Nova"})").status, 200);
  EXPECT_TRUE(std::filesystem::exists(real + ".ident"));
  EXPECT_FALSE(std::filesystem::exists(link + ".ident"));
  EXPECT_FALSE(std::filesystem::exists(link + "-wal"));
}

TEST(BancoSomenteLeitura, MotivoDoSistemaOuDoSQLite) {
  namespace bank = factory::bank;
  const struct {
    int code, sys;
    std::optional<std::string> motivo;
  } casos[] = {
      {SQLITE_READONLY, 0, "attempt to write a readonly database"},
      {SQLITE_READONLY, EROFS, "Read-only file system"},
      {SQLITE_CANTOPEN, EACCES, "Permission denied"},
      {SQLITE_IOERR, EPERM, "Operation not permitted"},
      {SQLITE_CANTOPEN, ENOENT, std::nullopt},  // a missing folder is not a read-only one
      {SQLITE_IOERR, ENOSPC, std::nullopt},      // a full disk has its own answer
      {SQLITE_BUSY, 0, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.code) + " errno " + std::to_string(c.sys));
    const sqlite::OperationalError e(c.code, c.code, "attempt to write a readonly database", "/x/b.sqlite", c.sys);
    EXPECT_EQ(bank::banco_somente_leitura_pelo_erro(e), c.motivo);
  }
}

// The doctor's pre-flight over one day of minute bars: 60 bins of M5 and 20 of M15, too few of M30
// and H1; the yield of a preset read from the bank's sessions.
TEST_F(Fabricas, MedicoPrevoo) {
  factory::data::Ohlcv m1;
  m1.time.emplace();
  m1.spread.emplace();
  for (int i = 0; i < 300; ++i) {  // 2024-05-02 from 10:00 to 14:59
    const double p = 2300.0 + 0.1 * (i % 13);
    m1.open.push_back(p);
    m1.high.push_back(p + 0.5);
    m1.low.push_back(p - 0.5);
    m1.close.push_back(p);
    m1.volume.push_back(1);
    m1.spread->push_back(20);
    m1.time->push_back(1'714'644'000'000'000'000LL + int64_t{i} * 60'000'000'000LL);
  }
  const auto pasta = factory::data::asset_dir("XAUUSD", "Corr");
  std::filesystem::create_directories(pasta);
  factory::data::write_ohlcv(m1, pasta / "M1.csv");
  {
    factory::bank::Databank b(banco_);
    const int64_t f = b.create_run("f", "", "", Json{{"symbol", "XAUUSD"}, {"timeframe", "M15"}, {"saved", Json{{"preset", "a"}}}});
    const int64_t g = b.create_run("g", "", "", Json{{"symbol", "XAUUSD"}, {"timeframe", "M15"}, {"saved", Json{{"preset", "b"}}}});
    const int64_t sf = b.abrir_sessao(f), sg = b.abrir_sessao(g);
    b.acumular_mineradas(f, 30, sf);
    b.acumular_mineradas(g, 30, sg);
    b.add_strategy(f, "x1", Json::object(), "APROVADO", Json::object(), {.session_id = sf});
    b.add_strategy(f, "x2", Json::object(), "APROVADO", Json::object(), {.session_id = sf});
  }

  ServidorDeTeste s;
  const Recebida ok = s.post_json("/api/medico/prevoo", R"({"symbol": "XAUUSD", "broker": "Corr", "preset": "a",
      "builder": {"spread_points": 80}})");
  ASSERT_EQ(ok.status, 200) << ok.corpo;
  const Json r = ok.json();
  EXPECT_EQ(r["rendimento_genomas_por_aprovada"], 15.0);
  ASSERT_EQ(r["diags"].size(), 2u);  // 20 bars leave a tiny out-of-sample slice; the spread is off
  EXPECT_EQ(r["diags"][0]["nivel"], 0);
  EXPECT_EQ(r["diags"][0]["medidas"], J(R"({"barras": 20, "menor_fatia": 4.0})"));
  EXPECT_EQ(r["diags"][1]["sugestao"], J(R"({"spread_points": 20.0})"));
  std::vector<std::string> membros;
  for (const auto& [k, v] : r["diags"][0].items()) membros.push_back(k);
  EXPECT_EQ(membros, (std::vector<std::string>{"nivel", "icone", "frase", "porque", "sugestao", "medidas"}));

  const struct {
    const char* nome;
    const char* corpo;
    int status;
    const char* chave;
  } casos[] = {
      {"a preset without approvals", R"({"symbol": "XAUUSD", "broker": "Corr", "preset": "b"})", 200, nullptr},
      {"no preset", R"({"symbol": "XAUUSD", "broker": "Corr", "builder": {}})", 200, nullptr},
      {"H1 has 5 bars", R"({"symbol": "XAUUSD", "broker": "Corr", "timeframe": "H1"})", 409, "erro.janela_curta"},
      {"H4 is never measured", R"({"symbol": "XAUUSD", "broker": "Corr", "timeframe": "H4"})", 409, "erro.janela_curta"},
      {"a symbol without data", R"({"symbol": "GBPUSD", "broker": "Corr"})", 409, "erro.sem_dados_medir"},
      {"an unreadable date", R"({"symbol": "XAUUSD", "broker": "Corr", "date_from": "ontem"})", 409, "erro.sem_dados_medir"},
      {"no symbol", R"({"broker": "Corr"})", 422, nullptr},
      {"a percentage that is no number", R"({"symbol": "XAUUSD", "is_pct": "x"})", 422, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const Recebida a = s.post_json("/api/medico/prevoo", c.corpo);
    EXPECT_EQ(a.status, c.status) << a.corpo;
    if (c.status == 200) EXPECT_TRUE(a.json()["rendimento_genomas_por_aprovada"].is_null());
    if (c.chave && std::string(c.chave) == "erro.janela_curta") {
      EXPECT_EQ(a.json()["detail"], i18n::t(c.chave));
    } else if (c.chave) {
      const std::string detalhe = a.json()["detail"].get<std::string>();
      const std::string prefixo = i18n::t(c.chave, Json{{"erro", ""}});
      EXPECT_EQ(detalhe.substr(0, prefixo.size()), prefixo);
      EXPECT_GT(detalhe.size(), prefixo.size());  // the underlying message follows
    }
  }
}

// Memory that runs out while a route other than the strategies list makes its answer (the
// factories list, the largest answer of the factories screen) is said in words, 503, as the list's
// own refusal is, instead of a bare 500 or the program's end: what unwinds from the failure finds
// room (in a child process whose memory is capped just above what it holds before the request).
TEST_F(Fabricas, AnyRouteShortOfMemoryAnswers503InWords) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process when memory runs out instead of throwing";
#endif
  {
    factory::bank::Databank b(banco_);
    const Json saved{{"builder", {{"nota", std::string(2'500'000, 'x')}}}};
    for (int i = 0; i < 16; ++i) b.create_run("f" + std::to_string(i), "EURUSD", "H1", Json{{"saved", saved}});
  }
  Opcoes o;
  o.database = banco_;
  o.da_mesma_conta = [](const Pedido&) { return true; };
  auto app = create_app(std::move(o));
  const Pedido p = teste::pedido_direto("GET", "/api/runs");
  const std::string dito = teste::no_filho_com_memoria_curta(
      [&] {
        // Large blocks taken afresh, as in a process of its own: not out of what earlier tests of
        // this process left free in the heap.
        ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        const Resposta r = app->atender(p);
        return std::to_string(r.status) + " " + r.corpo.substr(0, 2000);
      },
      std::size_t{16} << 20);
  ASSERT_GE(dito.size(), 4u) << dito;
  EXPECT_EQ(dito.substr(0, 4), "503 ") << dito.substr(0, 300);
  EXPECT_EQ(py::loads(dito.substr(4))["detail"], i18n::t("app.erro.sem_memoria")) << dito.substr(0, 300);
}

}  // namespace
}  // namespace quarnet::app::server

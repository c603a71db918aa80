// Factory record routes through real HTTP on a temporary bank.
#include <gtest/gtest.h>

#include "quarnet/app/server/registros.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/catalog/presets.hpp"
#include "quarnet/i18n/i18n.hpp"

namespace quarnet::app::server {
namespace {
using py::Json;
using teste::Recebida;
using teste::ServidorDeTeste;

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

}  // namespace
}  // namespace quarnet::app::server

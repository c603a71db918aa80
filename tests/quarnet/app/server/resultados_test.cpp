// The strategy results routes through real requests, on a bank filled with the bank's own
// operations: rows, lists, detail, deletion impact, deletion behind the backup, archiving.
#include "quarnet/app/server/resultados.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/i18n/i18n.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
namespace gn = factory::genome;
using factory::bank::AddStrategyOptions;
using factory::bank::Databank;
using py::Json;
using teste::ServidorDeTeste;

// The daily backup would race the pre-deletion copy (which may reuse a copy of the same day).
void sem_backup_diario(Aplicacao& app) {
  auto& passos = app.subida();
  std::erase_if(passos, [](const Passo& p) { return p.nome == "backup_diario"; });
}

Json genoma_rsi(const char* bloco = "RSI") {
  auto g = gn::make_genome(gn::make_compare(gn::make_indicator(bloco, {14}), "LT", gn::make_num(30)), "long", 1.5, 2.0,
                           20);
  return gn::to_dict(*g);
}

class Resultados : public app::teste::ComPasta {
 protected:
  void SetUp() override {
    ComPasta::SetUp();
    banco_ = (dir / "databank.sqlite").string();
    i18n::definir_idioma("pt");
  }
  std::unique_ptr<Databank> bank() { return std::make_unique<Databank>(banco_); }
  Opcoes opcoes() const { return Opcoes{.database = banco_}; }
  int64_t estrategia(Databank& b, int64_t run, const std::string& hash, const std::string& status, Json metrics,
                     AddStrategyOptions opt = {}) {
    return b.add_strategy(run, hash, genoma_rsi(), status, metrics, opt);
  }
  int64_t contar(const std::string& sql) {
    sqlite::Connection con(banco_);
    return con.execute(sql).scalar().get<int64_t>();
  }
  std::vector<std::string> backups() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "backups", ec)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("databank-", 0) == 0) out.push_back(n);  // not the lock or the snapshot record
    }
    return out;
  }
  static std::vector<int64_t> ids(const Json& linhas) {
    std::vector<int64_t> out;
    for (const Json& l : linhas) out.push_back(l["id"].get<int64_t>());
    return out;
  }
  std::string banco_;
};

// ---- rows --------------------------------------------------------------------------------------

TEST_F(Resultados, RowOfAStoredStrategy) {
  const Json run{{"id", 1}, {"config_json", nullptr}};
  const std::string ctx = R"({"symbol": "EURUSD", "timeframe": "H1"})";
  struct Caso {
    const char* label;
    Json s;
    bool motor_antigo;
    const char* reprovaria;
    Json pf;
    bool regua_antiga;
    Json metrics_json;  // as the row carries it
  };
  const std::string dolar = R"({"motor_versao": 2, "pf_em_dolar": true, "pf": 1.4})";
  const std::string em_r = R"({"motor_versao": 2, "pf_is": 1.2, "net": 5, "oos2.pf_oos2": 1.1, "win": 0.5})";
  const std::vector<Caso> casos = {
      {"null metrics", Json{{"metrics_json", nullptr}, {"pf", 1.3}}, true, "", nullptr, true, nullptr},
      {"empty metrics", Json{{"metrics_json", ""}, {"pf", 1.3}}, true, "", nullptr, true, ""},
      {"unreadable metrics", Json{{"metrics_json", "{nope"}, {"pf", 1.3}}, true, "", 1.3, false, "{nope"},
      {"metrics on money", Json{{"metrics_json", dolar}, {"pf", 1.4}}, false, "", 1.4, false, dolar},
      {"R-multiple keys withheld, order kept", Json{{"metrics_json", em_r}, {"pf", 1.2}}, false, "", nullptr, true,
       R"({"motor_versao": 2, "net": 5, "win": 0.5})"},
      {"failed re-measure",
       Json{{"metrics_json", R"({"motor_versao": 2, "pf_em_dolar": true, "remedida_status": "FALHOU", "remedida_etapa": "stability"})"},
            {"pf", 1.0}},
       false, "stability", 1.0, false, nullptr},
      {"failed without a stage",
       Json{{"metrics_json", R"({"motor_versao": 2, "pf_em_dolar": 1, "remedida_status": "FALHOU"})"}, {"pf", 1.0}}, false,
       "", 1.0, false, nullptr},
      {"approved re-measure",
       Json{{"metrics_json", R"({"motor_versao": 1, "pf_em_dolar": true, "remedida_status": "APROVADO", "remedida_etapa": "x"})"},
            {"pf", 1.0}},
       true, "", 1.0, false, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.label);
    Json s = c.s;
    s["id"] = 40;
    s["rule"] = "COMPRA quando ...";
    s["context_json"] = ctx;
    s["context_presumido"] = 0;
    const Json l = linha_estrategia(s, run);
    EXPECT_EQ(l["motor_antigo"], c.motor_antigo);
    EXPECT_EQ(l["reprovaria"], c.reprovaria);
    EXPECT_EQ(l["pf"], c.pf);
    EXPECT_EQ(l.contains("pf_regua_antiga"), c.regua_antiga);
    if (!c.metrics_json.is_null() || std::string(c.label) == "null metrics") EXPECT_EQ(l["metrics_json"], c.metrics_json);
    EXPECT_FALSE(l.contains("rule"));
    EXPECT_EQ(l["symbol"], "EURUSD");
    EXPECT_EQ(l["timeframe"], "H1");
    EXPECT_EQ(l["contexto_presumido"], false);
    EXPECT_EQ(l["numero"], 40);
  }
}

TEST_F(Resultados, RowNumberAndPresumedContext) {
  struct Caso {
    Json origem_sid;
    Json context_json;
    Json presumido_guardado;
    int64_t numero;
    bool presumido;
  };
  const Caso casos[] = {
      {12, R"({"symbol": "X"})", 0, 12, false},
      {nullptr, R"({"symbol": "X"})", 1, 40, true},
      {0, nullptr, 0, 40, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.origem_sid.dump() + " " + c.context_json.dump());
    const Json l = linha_estrategia(Json{{"id", 40},
                                         {"origem_sid", c.origem_sid},
                                         {"context_json", c.context_json},
                                         {"context_presumido", c.presumido_guardado},
                                         {"metrics_json", "{}"}},
                                    nullptr);
    EXPECT_EQ(l["numero"], c.numero);
    EXPECT_EQ(l["contexto_presumido"], c.presumido);
  }
}

// ---- lists and detail --------------------------------------------------------------------------

TEST_F(Resultados, ListsOrderByOneColumnNullsLast) {
  int64_t f, a, b_, c_, d;
  {
    auto b = bank();
    f = b->create_run("f", "EURUSD", "H1");
    a = estrategia(*b, f, "a", "APROVADO", Json{{"retdd", 3.0}, {"pf", 1.1}, {"n_trades", 50}});
    b_ = estrategia(*b, f, "b", "APROVADO", Json{{"retdd", 1.0}, {"pf", nullptr}, {"n_trades", 90}});
    c_ = estrategia(*b, f, "c", "RESULTADO", Json{{"retdd", 2.0}, {"pf", 1.5}, {"n_trades", 10}});
    d = estrategia(*b, f, "d", "APROVADO", Json{{"retdd", 9.0}, {"pf", 2.0}, {"n_trades", 70}});
    b->arquivar(Json::array({d}));
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  struct Caso {
    std::string alvo;
    std::vector<int64_t> ids;
  };
  const std::string base = "/api/runs/" + std::to_string(f);
  const std::vector<Caso> casos = {
      {base + "/strategies", {a, c_, b_}},
      {base + "/strategies?order_by=sharpe", {a, c_, b_}},
      {base + "/strategies?order_by=n_trades", {b_, a, c_}},
      {base + "/strategies?order_by=pf", {c_, a, b_}},
      {base + "/strategies?status=APROVADO", {a, b_}},
      {base + "/strategies?status=", {a, c_, b_}},
      {base + "/strategies?status=PULADO", {}},
      {base + "/arquivadas", {d}},
      {"/api/runs/999/strategies", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.alvo);
    const auto r = s.get(c.alvo);
    ASSERT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(ids(r.json()), c.ids);
  }
  const Json linha = s.get(base + "/strategies").json()[0];
  EXPECT_EQ(linha["symbol"], "EURUSD");
  EXPECT_FALSE(linha.contains("rule"));
  EXPECT_EQ(linha["numero"], a);
  EXPECT_EQ(linha["motor_antigo"], false);
  EXPECT_EQ(s.get("/api/runs/x/strategies").status, 422);
}

TEST_F(Resultados, DetailRendersTheRuleInTheReadersLanguage) {
  int64_t com_regra, sem_regra, roll;
  {
    auto b = bank();
    const int64_t f = b->create_run("f", "EURUSD", "H1");
    AddStrategyOptions o;
    o.rule = "regra guardada";
    com_regra = estrategia(*b, f, "a", "APROVADO", Json{{"pf_em_dolar", true}, {"pf", 1.5}}, o);
    sem_regra = estrategia(*b, f, "b", "APROVADO", Json::object());
    roll = b->add_strategy(f, "c", genoma_rsi("ROLL_MAX"), "APROVADO", Json::object(), o);
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const std::string en = "BUY when RSI(14) below 30 · stop 1.5×ATR · target 2R · exit within 20 bars";
  const std::string pt = "COMPRA quando RSI(14) abaixo de 30 · stop 1.5×ATR · alvo 2R · sai em até 20 barras";
  struct Caso {
    int64_t sid;
    const char* lang;
    std::string rule;
  };
  const std::vector<Caso> casos = {
      {com_regra, "en", en},  {com_regra, "pt", "regra guardada"}, {sem_regra, "pt", pt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.sid) + " lang=" + c.lang);
    const auto r = s.get("/api/strategies/" + std::to_string(c.sid) + "?lang=" + c.lang);
    ASSERT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(r.json()["rule"], c.rule);
  }
  // Any other code, or none, means the process's current language.
  for (const char* atual : {"pt", "en"}) {
    i18n::definir_idioma(atual);
    for (const char* lang : {"", "de"}) {
      SCOPED_TRACE(std::string(atual) + " lang=" + lang);
      EXPECT_EQ(s.get("/api/strategies/" + std::to_string(com_regra) + "?lang=" + lang).json()["rule"],
                std::string(atual) == "pt" ? "regra guardada" : en);
    }
  }
  i18n::definir_idioma("pt");

  const Json d = s.get("/api/strategies/" + std::to_string(com_regra)).json();
  EXPECT_EQ(d["exportable"], true);
  EXPECT_EQ(d["unsupported"], Json::array());
  EXPECT_EQ(d["symbol"], "EURUSD");
  EXPECT_EQ(d["pf"], 1.5);
  EXPECT_FALSE(d.contains("numero"));
  EXPECT_FALSE(d.contains("motor_antigo"));
  const Json r = s.get("/api/strategies/" + std::to_string(roll)).json();
  EXPECT_EQ(r["exportable"], false);
  EXPECT_FALSE(r["unsupported"].empty());
  EXPECT_EQ(s.get("/api/strategies/" + std::to_string(sem_regra)).json()["pf_regua_antiga"], true);
  const auto nada = s.get("/api/strategies/999");
  EXPECT_EQ(nada.status, 404);
  EXPECT_EQ(nada.json()["detail"], "Estratégia não encontrada.");
}

TEST_F(Resultados, DetailFallsBackToTheStoredRuleWhenRenderingFails) {
  int64_t sid;
  {
    auto b = bank();
    const int64_t f = b->create_run("f");
    AddStrategyOptions o;
    o.rule = "regra guardada";
    // A comparison operator outside the vocabulary cannot be phrased.
    auto g = gn::make_genome(gn::make_compare(gn::make_num(1), "EQ", gn::make_num(2)), "long", 1.5, 2.0, 20);
    sid = b->add_strategy(f, "a", gn::to_dict(*g), "APROVADO", Json::object(), o);
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const auto r = s.get("/api/strategies/" + std::to_string(sid) + "?lang=en");
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.json()["rule"], "regra guardada");
}

// ---- deletion impact ---------------------------------------------------------------------------

TEST_F(Resultados, DeletionImpact) {
  int64_t f, a, b_, c_, copia1, copia2;
  {
    auto b = bank();
    f = b->create_run("f");
    a = estrategia(*b, f, "a", "APROVADO", Json{{"retdd", 3.0}});
    b_ = estrategia(*b, f, "b", "RESULTADO", Json{{"retdd", 2.0}});
    c_ = estrategia(*b, f, "c", "APROVADO", Json{{"retdd", 1.0}});
    b->con().execute("INSERT INTO runs(id, name, created_at, hub) VALUES (90, '__hub__', 't', 1)");
    b->con().commit();
    copia1 = estrategia(*b, 90, "x", "APROVADO", Json::object());
    copia2 = estrategia(*b, 90, "y", "APROVADO", Json::object());
    b->con().execute("UPDATE strategies SET origem_sid = 12 WHERE id = ?", {copia1});
    b->con().executescript(
        "INSERT INTO collections(id, name, run_id, created_at) VALUES (1, '__master__', NULL, 't'), (2, 'Minha', 1, 't');"
        "INSERT INTO portfolios(id, run_id, name, created_at) VALUES (4, 1, 'P4', 't'), (5, 1, '', 't');");
    auto item = [&](int64_t col, int64_t sid) {
      b->con().execute("INSERT INTO collection_items(collection_id, kind, item_id, added_at) VALUES (?, 'strategy', ?, 't')",
                       {col, sid});
    };
    item(1, a);  // the inbox alone makes no entry
    item(2, b_);
    item(2, copia1);
    for (int64_t p : {4, 5})
      b->con().execute("INSERT INTO portfolio_members(portfolio_id, strategy_id, magic) VALUES (?, ?, ?)", {p, c_, p});
    b->con().commit();
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  struct Caso {
    std::string corpo;
    std::vector<int64_t> itens;
    bool central;
    int64_t n_alvo, n_colecao, n_portfolio;
  };
  const std::string run = std::to_string(f);
  const std::vector<Caso> casos = {
      {"{}", {}, false, 0, 0, 0},
      {R"({"run_id": )" + run + "}", {}, false, 0, 0, 0},
      {R"({"run_id": )" + run + R"(, "status": ""})", {}, false, 0, 0, 0},
      {R"({"run_id": )" + run + R"(, "all": true})", {b_, c_}, false, 3, 1, 1},
      {R"({"run_id": )" + run + R"(, "status": "APROVADO"})", {c_}, false, 2, 0, 1},
      {R"({"run_id": )" + run + R"(, "all": true, "status": "APROVADO"})", {c_}, false, 2, 0, 1},
      {"{\"ids\": [" + std::to_string(a) + "], \"run_id\": " + run + ", \"all\": true}", {}, false, 1, 0, 0},
      {"{\"ids\": [" + std::to_string(copia1) + ", " + std::to_string(copia2) + "]}", {copia1}, true, 2, 1, 0},
      {"{\"ids\": [" + std::to_string(copia1) + ", " + std::to_string(a) + "]}", {copia1}, false, 2, 1, 0},
      {"{\"ids\": [" + std::to_string(b_) + ", " + std::to_string(b_) + ", 999]}", {b_, b_}, false, 3, 2, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.corpo);
    const auto r = s.post_json("/api/strategies/impacto", c.corpo);
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json j = r.json();
    EXPECT_EQ(ids(j["itens"]), c.itens);
    EXPECT_EQ(j["central"], c.central);
    EXPECT_EQ(j["n_alvo"], c.n_alvo);
    EXPECT_EQ(j["n_referenciadas"], static_cast<int64_t>(c.itens.size()));
    EXPECT_EQ(j["n_em_colecao"], c.n_colecao);
    EXPECT_EQ(j["n_em_portfolio"], c.n_portfolio);
  }
  const Json j = s.post_json("/api/strategies/impacto", "{\"ids\": [" + std::to_string(copia1) + ", " + std::to_string(c_) + "]}").json();
  EXPECT_EQ(j["itens"][0], (Json{{"id", copia1}, {"numero", 12}, {"colecoes", Json::array({Json{{"id", 2}, {"name", "Minha"}}})},
                                 {"portfolios", Json::array()}}));
  EXPECT_EQ(j["itens"][1]["portfolios"], Json::parse(R"([{"id": 4, "name": "P4"}, {"id": 5, "name": ""}])"));
  EXPECT_EQ(s.post_json("/api/strategies/impacto", R"({"ids": ["x"]})").status, 422);
}

// ---- deletion ----------------------------------------------------------------------------------

class Apagar : public Resultados {
 protected:
  // 10 shown strategies (4 approved) and 3 archived.
  void SetUp() override {
    Resultados::SetUp();
    encher();
  }
  void encher() {
    todos_.clear();
    arquivadas_.clear();
    auto b = bank();
    f_ = b->create_run("f");
    for (int i = 0; i < 13; ++i) {
      const int64_t id = estrategia(*b, f_, "h" + std::to_string(i), i < 4 ? "APROVADO" : "RESULTADO",
                                    Json{{"retdd", i}});
      todos_.push_back(id);
      if (i >= 10) arquivadas_.push_back(id);
    }
    b->arquivar(Json(arquivadas_));
  }
  std::string rota() const { return "/api/runs/" + std::to_string(f_) + "/strategies/delete"; }
  int64_t f_ = 0;
  std::vector<int64_t> todos_, arquivadas_;
};

TEST_F(Apagar, FactoryRouteCountsAndBackupReason) {
  struct Caso {
    std::string corpo;
    int64_t deleted, remaining, arquivadas;
    bool backup;
  };
  const std::vector<Caso> casos = {
      {"{}", 0, 10, 3, false},
      {R"({"status": "APROVADO"})", 4, 6, 3, true},
      {R"({"all": true})", 10, 0, 3, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.corpo);
    fs::remove_all(dir / "databank.sqlite");
    fs::remove_all(dir / "backups");
    for (const char* sufixo : {"-wal", "-shm"}) fs::remove(dir / (std::string("databank.sqlite") + sufixo));
    encher();
    ServidorDeTeste s(opcoes(), sem_backup_diario);
    const auto r = s.post_json(rota(), c.corpo);
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json j = r.json();
    EXPECT_EQ(j["deleted"], c.deleted);
    EXPECT_EQ(j["remaining"], c.remaining);
    EXPECT_EQ(j["arquivadas"], c.arquivadas);
    EXPECT_FALSE(j.contains("aviso_backup"));
    const auto copias = backups();
    bool com_motivo = false;
    for (const auto& n : copias) com_motivo = com_motivo || n.find("antes-limpar-banco") != std::string::npos;
    EXPECT_EQ(com_motivo, c.backup);
  }
}

TEST_F(Apagar, ExplicitIdsWinAndReachOtherFactoriesAndArchived) {
  int64_t outra;
  {
    auto b = bank();
    outra = estrategia(*b, b->create_run("g"), "z", "APROVADO", Json::object());
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const std::string corpo = "{\"ids\": [" + std::to_string(todos_[0]) + ", " + std::to_string(arquivadas_[0]) + ", " +
                            std::to_string(outra) + ", 999], \"all\": true}";
  const Json j = s.post_json(rota(), corpo).json();
  EXPECT_EQ(j["deleted"], 4) << "an id of no strategy deletes nothing and raises nothing";
  EXPECT_EQ(j["remaining"], 9);
  EXPECT_EQ(j["arquivadas"], 2);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM strategies"), 11);
}

TEST_F(Apagar, GlobalRouteNamesTheAffectedPortfolios) {
  {
    auto b = bank();
    b->con().executescript(
        "INSERT INTO portfolios(id, run_id, name, created_at) VALUES (4, 1, 'P4', 't'), (2, 1, 'P2', 't');"
        "INSERT INTO collections(id, name, run_id, created_at) VALUES (1, 'c1', 1, 't'), (3, 'c3', 1, 't');");
    for (const auto& [p, sid] : std::vector<std::pair<int, int64_t>>{{4, todos_[0]}, {2, todos_[1]}, {4, todos_[5]}})
      b->con().execute("INSERT INTO portfolio_members(portfolio_id, strategy_id, magic) VALUES (?, ?, ?)", {p, sid, sid});
    for (int col : {1, 3})
      b->con().execute("INSERT INTO collection_items(collection_id, kind, item_id, added_at) VALUES (?, 'strategy', ?, 't')",
                       {col, todos_[0]});
    b->con().commit();
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  EXPECT_EQ(s.post_json("/api/strategies/delete", R"({"all": true, "status": "APROVADO"})").json(),
            (Json{{"deleted", 0}, {"portfolios_afetados", Json::array()}}));
  EXPECT_TRUE(backups().empty()) << ::testing::PrintToString(backups());
  const Json j = s.post_json("/api/strategies/delete",
                             "{\"ids\": [" + std::to_string(todos_[0]) + ", " + std::to_string(todos_[1]) + "]}")
                     .json();
  EXPECT_EQ(j["deleted"], 2);
  EXPECT_EQ(j["portfolios_afetados"], Json::array({2, 4}));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM collection_items"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM portfolios"), 2) << "portfolios stay, even when left empty";
  EXPECT_EQ(contar("SELECT COUNT(*) FROM portfolio_members"), 1);
  bool com_motivo = false;
  for (const auto& n : backups()) com_motivo = com_motivo || n.find("antes-apagar-estrategias") != std::string::npos;
  EXPECT_TRUE(com_motivo) << ::testing::PrintToString(backups());
}

TEST_F(Apagar, AFailedBackupRefusesAndDeletesNothing) {
  // A file where the backup folder belongs: the copy cannot be made.
  std::ofstream(dir / "backups") << "x";
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const std::string ids = "{\"ids\": [" + std::to_string(todos_[0]) + "]}";
  for (const std::string& alvo : {rota(), std::string("/api/strategies/delete")}) {
    for (const std::string& corpo : {ids, std::string(R"({"all": true})")}) {
      SCOPED_TRACE(alvo + " " + corpo);
      const auto r = s.post_json(alvo, corpo);
      if (alvo != rota() && corpo != ids) {
        EXPECT_EQ(r.status, 200) << "no targets: no backup asked";
        continue;
      }
      EXPECT_EQ(r.status, 409) << r.corpo;
      EXPECT_TRUE(r.json()["detail"].is_string());
      EXPECT_EQ(contar("SELECT COUNT(*) FROM strategies"), 13);
    }
  }
}

// ---- archiving ---------------------------------------------------------------------------------

TEST_F(Resultados, ArchivingAndTheStrategiesNotInUse) {
  int64_t f;
  std::vector<int64_t> ss;
  {
    auto b = bank();
    f = b->create_run("f");
    for (int i = 0; i < 10; ++i) ss.push_back(estrategia(*b, f, "h" + std::to_string(i), "APROVADO", Json::object()));
    b->con().executescript(
        "INSERT INTO collections(id, name, run_id, created_at) VALUES (1, 'c', 1, 't');"
        "INSERT INTO portfolios(id, run_id, name, created_at) VALUES (4, 1, 'P', 't');");
    b->con().execute("INSERT INTO collection_items VALUES (1, 'strategy', ?, 't'), (1, 'strategy', ?, 't')", {ss[0], ss[2]});
    b->con().execute("INSERT INTO portfolio_members VALUES (4, ?, 1), (4, ?, 2)", {ss[1], ss[2]});
    b->con().commit();
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  const std::string previa = "/api/strategies/nao-usadas?run_id=" + std::to_string(f);
  EXPECT_EQ(s.get(previa).json(), (Json{{"n_arquivaveis", 7}, {"n_ativas", 10}, {"n_em_uso", 3}, {"n_arquivadas", 0}}));
  const Json lote = s.post_json("/api/strategies/arquivar-nao-usadas", "{\"run_id\": " + std::to_string(f) + "}").json();
  EXPECT_EQ(lote["arquivadas"], 7);
  EXPECT_EQ(lote["ids"], Json(std::vector<int64_t>(ss.begin() + 3, ss.end())));
  EXPECT_EQ(s.get(previa).json(), (Json{{"n_arquivaveis", 0}, {"n_ativas", 3}, {"n_em_uso", 3}, {"n_arquivadas", 7}}));
  EXPECT_EQ(ids(s.get("/api/runs/" + std::to_string(f) + "/strategies").json()), (std::vector<int64_t>{ss[0], ss[1], ss[2]}));

  // By ids: a strategy in use is archived too; an archived one counts 0; a repeat counts once.
  const std::string dois = "{\"ids\": [" + std::to_string(ss[1]) + ", " + std::to_string(ss[1]) + ", 999]}";
  EXPECT_EQ(s.post_json("/api/strategies/arquivar", dois).json(), (Json{{"arquivadas", 1}}));
  EXPECT_EQ(s.post_json("/api/strategies/arquivar", dois).json(), (Json{{"arquivadas", 0}}));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM portfolio_members"), 2) << "archiving removes no reference";
  EXPECT_EQ(s.post_json("/api/strategies/desarquivar", dois).json(), (Json{{"desarquivadas", 1}}));
  EXPECT_EQ(s.post_json("/api/strategies/arquivar", "{}").json(), (Json{{"arquivadas", 0}}));
  EXPECT_EQ(s.post_json("/api/strategies/desarquivar", "{}").json(), (Json{{"desarquivadas", 0}}));
  const Json volta = s.get("/api/runs/" + std::to_string(f) + "/strategies?status=APROVADO").json();
  EXPECT_EQ(ids(volta).size(), 3u);
  EXPECT_TRUE(volta[1]["arquivada_em"].is_null());
  EXPECT_EQ(s.get("/api/strategies/nao-usadas?run_id=x").status, 422);
}

TEST_F(Resultados, WholeBankInUseCountsTheSameFactoriesAsTheActiveCount) {
  {
    auto b = bank();
    const int64_t f = b->create_run("f");
    const int64_t g = b->create_run("g");
    estrategia(*b, f, "a", "APROVADO", Json::object());
    const int64_t usada = estrategia(*b, g, "b", "APROVADO", Json::object());
    b->con().execute("INSERT INTO runs(id, name, created_at, hub) VALUES (90, '__hub__', 't', 1)");
    b->con().commit();
    for (const char* h : {"x", "y", "z"}) estrategia(*b, 90, h, "APROVADO", Json::object());
    b->con().executescript("INSERT INTO collections(id, name, run_id, created_at) VALUES (1, '__master__', NULL, 't');");
    b->con().execute("INSERT INTO collection_items VALUES (1, 'strategy', ?, 't')", {usada});
    b->con().commit();
  }
  ServidorDeTeste s(opcoes(), sem_backup_diario);
  // Three unused Central copies are archivable but not active: the in-use count stays 1, not -2.
  EXPECT_EQ(s.get("/api/strategies/nao-usadas").json(),
            (Json{{"n_arquivaveis", 4}, {"n_ativas", 2}, {"n_em_uso", 1}, {"n_arquivadas", 0}}));
  const Json lote = s.post_json("/api/strategies/arquivar-nao-usadas", "{}").json();
  EXPECT_EQ(lote["arquivadas"], 4) << "the inbox reference keeps its strategy";
}

}  // namespace
}  // namespace quarnet::app::server

// Mining sessions, their counters, time-zone stamps and the yield per combination.
#include "bank_fixture.hpp"

namespace quarnet::factory::bank::teste {
namespace {

using Sessions = BankTest;

TEST_F(Sessions, OpeningFreezesTheFactoryContextAndTheDataSignature) {
  const std::string csv = (dir / "EURUSD_H1.csv").string();
  quarnet::testing::write_text(csv, "0123456789");
  Databank b(db());
  const int64_t f = b.create_run("f");
  b.set_run_config(f, Json{{"symbol", "EURUSD"}, {"timeframe", "H1"}, {"csv_path", csv}, {"date_from", "2020-01-01"}});
  struct Case {
    const char* nome;
    Json fuso;
    bool guarda;
  } cases[] = {{"null", nullptr, false},
               {"empty map", Json::object(), false},
               {"a list", Json::array({1}), false},
               {"a stamp", Json{{"versao", 1}, {"fuso_s", 7200}}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    const int64_t sid = b.abrir_sessao(f, c.fuso);
    const Json s = b.get_sessao(sid);
    const Json ctx = *read_json(s["config_json"]);
    EXPECT_EQ(ctx.contains("fuso"), c.guarda);
    if (c.guarda) EXPECT_EQ(ctx["fuso"], c.fuso);
    EXPECT_EQ(s["symbol"], "EURUSD");
    EXPECT_EQ(s["date_to"], "");
    EXPECT_EQ(s["csv_path"], csv);
    EXPECT_EQ(s["dados_sig"].get<std::string>().rfind(csv + "|10|", 0), 0u);
    EXPECT_EQ(s["dados_at"].get<std::string>().size(), 10u);
  }
  EXPECT_EQ(b.sessao_atual(f)["id"], 4);
  const auto lista = b.list_sessoes(f);
  ASSERT_EQ(lista.size(), 4u);
  EXPECT_EQ(lista[0]["id"], 4);

  const int64_t g = b.create_run("g", "", "", Json{{"csv_path", (dir / "sumiu.csv").string()}});
  const Json sg = b.get_sessao(b.abrir_sessao(g));
  EXPECT_EQ(sg["dados_sig"], (dir / "sumiu.csv").string() + "|sumido");
  EXPECT_EQ(sg["dados_at"], "");
  const Json sh = b.get_sessao(b.abrir_sessao(b.create_run("h")));
  EXPECT_EQ(sh["csv_path"], "");
  EXPECT_EQ(sh["dados_sig"], "");
  EXPECT_THROW(b.abrir_sessao(999), sqlite::IntegrityError);
  EXPECT_FALSE(b.con().in_transaction());
}

TEST_F(Sessions, MinedGenomesCountOnceInSessionAndFactory) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t g = b.create_run("g");
  b.acumular_mineradas(f, 0);
  b.acumular_mineradas(f, -3);
  EXPECT_TRUE(b.sessao_atual(f).is_null()) << "nothing opened for no genomes";
  b.acumular_mineradas(f, 3);
  b.acumular_mineradas(f, 4);
  const Json s = b.sessao_atual(f);
  EXPECT_EQ(s["n_mined"], 7);
  EXPECT_EQ(b.get_run(f)["n_mined_total"], 7);
  b.acumular_mineradas(g, 5, s["id"].get<int64_t>());
  EXPECT_EQ(b.get_sessao(s["id"])["n_mined"], 12) << "another factory's session counts";
  EXPECT_EQ(b.get_run(g)["n_mined_total"], 5);
  EXPECT_TRUE(b.sessao_atual(g).is_null());
  b.acumular_mineradas(g, 2, 999);
  EXPECT_EQ(b.get_run(g)["n_mined_total"], 7) << "an unknown session still counts for the factory";
}

TEST_F(Sessions, CountersAndBirthContext) {
  Databank b(db());
  const int64_t f = b.create_run("f", "EURUSD", "H1");
  const int64_t sid = b.abrir_sessao(f);
  b.acumular_mineradas(f, 9, sid);
  b.atualizar_contagens_sessao(sid, Json{{"n_tier1", "4"}, {"n_funnelled", 2}, {"bogus", 1}});
  b.atualizar_contagens_sessao(sid, Json{{"bogus", 1}});
  const Json s = b.get_sessao(sid);
  EXPECT_EQ(s["n_mined"], 9);
  EXPECT_EQ(s["n_tier1"], 4);
  EXPECT_EQ(s["n_funnelled"], 2);
  EXPECT_EQ(b.contexto_de_nascimento(f)["symbol"], "EURUSD");
  exec("UPDATE run_sessions SET config_json = '{}'; UPDATE runs SET timeframe = 'D1'");
  EXPECT_EQ(b.contexto_de_nascimento(f, sid)["timeframe"], "D1") << "an empty session context falls back";
  EXPECT_EQ(b.sessao_corrente(f)["id"], sid) << "no new session when one exists";
}

TEST_F(Sessions, TimeZoneStampIsReplacedOnlyWhenNotKnown) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const Json novo{{"versao", 2}, {"esquema", "fixo"}, {"fuso_s", 10800}};
  struct Case {
    const char* nome;
    Json stored_ctx;  // what context_json holds (text)
    Json carimbo;
    bool gravou;
  } cases[] = {
      {"stamp without versao", R"({"symbol": "X"})", Json{{"fuso_s", 1}}, false},
      {"stamp with versao 0", R"({"symbol": "X"})", Json{{"versao", 0}}, false},
      {"no stored stamp", R"({"symbol": "X"})", novo, true},
      {"stored versao 0 is unknown", R"({"symbol": "X", "fuso": {"versao": 0, "esquema": "ny_close", "fuso_s": 0}})", novo, true},
      {"ny_close is known", R"({"fuso": {"versao": 1, "esquema": "ny_close"}})", novo, false},
      {"fuso_s 0 is known", R"({"fuso": {"versao": 1, "fuso_s": 0}})", novo, false},
      {"fuso_s null is unknown", R"({"a": 1, "fuso": {"versao": 1, "fuso_s": null}})", novo, true},
      {"null context", nullptr, novo, false},
      {"empty object", "{}", novo, false},
      {"not JSON", "{{", novo, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    const int64_t sid = b.add_strategy(f, "h" + std::to_string(++n), Json::object(), "RESULTADO", Json::object());
    exec("UPDATE strategies SET context_json = " + (c.stored_ctx.is_null() ? std::string("NULL") : "'" + c.stored_ctx.get<std::string>() + "'") +
         " WHERE id = " + std::to_string(sid));
    EXPECT_EQ(b.gravar_fuso_da_estrategia(sid, c.carimbo), c.gravou);
    const Json after = b.get_strategy(sid)["context_json"];
    if (c.gravou) {
      const Json ctx = *read_json(after);
      EXPECT_EQ(ctx["fuso"], novo);
      Json antes = *read_json(c.stored_ctx);
      antes.erase("fuso");
      for (const auto& [k, v] : antes.items()) EXPECT_EQ(ctx[k], v) << k;
    } else {
      EXPECT_EQ(after, c.stored_ctx);
    }
  }
  EXPECT_FALSE(b.gravar_fuso_da_estrategia(999, novo));
}

TEST_F(Sessions, YieldPerCombinationLeavesTheCentralOut) {
  Databank b(db());
  const int64_t f = b.create_run("f", "", "", Json{{"symbol", "EURUSD"}, {"timeframe", "H1"}, {"saved", Json{{"preset", "a"}}}});
  const int64_t g = b.create_run("g", "", "", Json{{"symbol", "EURUSD"}, {"timeframe", "H1"}, {"saved", Json{{"preset", "a"}}}});
  const int64_t h = b.create_run("h", "", "", Json{{"symbol", "EURUSD"}, {"timeframe", "H1"}, {"saved", Json{{"preset", "b"}}}});
  const int64_t sf = b.abrir_sessao(f), sg = b.abrir_sessao(g), sh = b.abrir_sessao(h);
  b.acumular_mineradas(f, 10, sf);
  b.acumular_mineradas(g, 5, sg);
  b.acumular_mineradas(h, 1, sh);
  b.add_strategy(f, "x1", Json::object(), "APROVADO", Json::object(), {.session_id = sf});
  const int64_t arch = b.add_strategy(g, "x2", Json::object(), "APROVADO", Json::object(), {.session_id = sg});
  b.add_strategy(g, "x3", Json::object(), "RESULTADO", Json::object(), {.session_id = sg});
  b.arquivar(Json::array({arch}));
  exec("INSERT INTO runs(id, name, created_at, hub) VALUES(90, '__hub__', 'x', 1);"
       "INSERT INTO run_sessions(run_id, config_json, symbol, timeframe, n_mined, created_at) "
       "VALUES(90, '{}', 'EURUSD', 'H1', 1000, 'x');"
       "INSERT INTO run_sessions(run_id, config_json, symbol, timeframe, n_mined, created_at) "
       "VALUES(1, 'not json', 'GBPUSD', 'H1', NULL, 'x');");
  const auto y = b.rendimento_por_combo();
  ASSERT_EQ(y.size(), 3u);
  EXPECT_EQ(y[0].dump(), R"({"symbol":"EURUSD","timeframe":"H1","preset":"a","n_mined_total":15,"aprovadas":2})");
  EXPECT_EQ(y[1].dump(), R"({"symbol":"EURUSD","timeframe":"H1","preset":"b","n_mined_total":1,"aprovadas":0})");
  EXPECT_EQ(y[2].dump(), R"({"symbol":"GBPUSD","timeframe":"H1","preset":"","n_mined_total":0,"aprovadas":0})");
}

}  // namespace
}  // namespace quarnet::factory::bank::teste

// Mining sessions, their counters, time-zone stamps and the yield per combination.
#include "bank_fixture.hpp"

#include <map>
#include <utility>

namespace quarnet::factory::bank::teste {
namespace {

using Sessions = BankTest;

TEST_F(Sessions, OpeningFreezesTheFactoryContextAndTheDataSignature) {
  const std::string csv = (dir / "EURUSD_H1.csv").string();
  // Ten bytes exactly, because the size is part of the data signature checked below as path|10|.
  quarnet::testing::write_text(csv, "0123456789");
  Databank b(db());
  const int64_t f = b.create_run("f");
  b.set_run_config(f, Json{{"symbol", "EURUSD"}, {"timeframe", "H1"}, {"csv_path", csv}, {"date_from", "2020-01-01"}});
  // A time-zone stamp enters the session's context only if it is a map with something in it. Null,
  // an empty map and a list are left out without an error, and the session opens all the same.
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
    // The configuration has no date_to, so the column gets an empty string and not null.
    EXPECT_EQ(s["date_to"], "");
    EXPECT_EQ(s["csv_path"], csv);
    EXPECT_EQ(s["dados_sig"].get<std::string>().rfind(csv + "|10|", 0), 0u);
    EXPECT_EQ(s["dados_at"].get<std::string>().size(), 10u);
  }
  // The four cases opened sessions 1 to 4 in a new file. The current session is the newest, and
  // the list also starts with it.
  EXPECT_EQ(b.sessao_atual(f)["id"], 4);
  const auto lista = b.list_sessoes(f);
  ASSERT_EQ(lista.size(), 4u);
  EXPECT_EQ(lista[0]["id"], 4);

  // A configured file that isn't there still lets the session open: the signature records the path
  // with a sumido mark and the data date is empty. With no path configured at all, as in factory
  // h, the signature itself is empty, so the two situations can be told apart.
  const int64_t g = b.create_run("g", "", "", Json{{"csv_path", (dir / "sumiu.csv").string()}});
  const Json sg = b.get_sessao(b.abrir_sessao(g));
  EXPECT_EQ(sg["dados_sig"], (dir / "sumiu.csv").string() + "|sumido");
  EXPECT_EQ(sg["dados_at"], "");
  const Json sh = b.get_sessao(b.abrir_sessao(b.create_run("h")));
  EXPECT_EQ(sh["csv_path"], "");
  EXPECT_EQ(sh["dados_sig"], "");
  // The foreign key refuses an unknown factory, and the transaction begun for the insert must not
  // be left open.
  EXPECT_THROW(b.abrir_sessao(999), sqlite::IntegrityError);
  EXPECT_FALSE(b.con().in_transaction());
}

TEST_F(Sessions, MinedGenomesCountOnceInSessionAndFactory) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t g = b.create_run("g");
  // Zero and negative counts return before a session is opened, so a job that mined nothing leaves
  // no empty session behind.
  b.acumular_mineradas(f, 0);
  b.acumular_mineradas(f, -3);
  EXPECT_TRUE(b.sessao_atual(f).is_null()) << "nothing opened for no genomes";
  // With no session given, the first call opens one and the second reuses it: 3 + 4 = 7, both in
  // the session and in the factory's total.
  b.acumular_mineradas(f, 3);
  b.acumular_mineradas(f, 4);
  const Json s = b.sessao_atual(f);
  EXPECT_EQ(s["n_mined"], 7);
  EXPECT_EQ(b.get_run(f)["n_mined_total"], 7);
  // Session and factory are counted separately: the session named grows from 7 to 12 although it
  // belongs to f, while the 5 go to g's total. g gets no session of its own from this.
  b.acumular_mineradas(g, 5, s["id"].get<int64_t>());
  EXPECT_EQ(b.get_sessao(s["id"])["n_mined"], 12) << "another factory's session counts";
  EXPECT_EQ(b.get_run(g)["n_mined_total"], 5);
  EXPECT_TRUE(b.sessao_atual(g).is_null());
  // No session 999 exists to be updated and that isn't an error; the factory's total still goes
  // from 5 to 7.
  b.acumular_mineradas(g, 2, 999);
  EXPECT_EQ(b.get_run(g)["n_mined_total"], 7) << "an unknown session still counts for the factory";
}

TEST_F(Sessions, CountersAndBirthContext) {
  Databank b(db());
  const int64_t f = b.create_run("f", "EURUSD", "H1");
  const int64_t sid = b.abrir_sessao(f);
  b.acumular_mineradas(f, 9, sid);
  // The text "4" is stored as the number 4, and the unknown key is skipped. n_mined isn't in the
  // map, so the 9 counted before stays.
  b.atualizar_contagens_sessao(sid, Json{{"n_tier1", "4"}, {"n_funnelled", 2}, {"bogus", 1}});
  // A map in which no key is known must change nothing and must not fail.
  b.atualizar_contagens_sessao(sid, Json{{"bogus", 1}});
  const Json s = b.get_sessao(sid);
  EXPECT_EQ(s["n_mined"], 9);
  EXPECT_EQ(s["n_tier1"], 4);
  EXPECT_EQ(s["n_funnelled"], 2);
  EXPECT_EQ(b.contexto_de_nascimento(f)["symbol"], "EURUSD");
  // The session was opened with H1. Emptying its context and moving the factory to D1 makes it
  // visible which of the two is read.
  exec("UPDATE run_sessions SET config_json = '{}'; UPDATE runs SET timeframe = 'D1'");
  EXPECT_EQ(b.contexto_de_nascimento(f, sid)["timeframe"], "D1") << "an empty session context falls back";
  // sessao_corrente gives back the existing session here, while sessao_atual, as seen above, gives
  // null when there is none and opens nothing.
  EXPECT_EQ(b.sessao_corrente(f)["id"], sid) << "no new session when one exists";
}

// A stored stamp counts as known when its versao isn't 0 and it either follows ny_close or has a
// fuso_s that isn't null. A known stamp is kept. An incoming stamp without a versao, or with 0, is
// not written, and a context that is null, empty or unreadable is left alone.
TEST_F(Sessions, TimeZoneStampIsReplacedOnlyWhenNotKnown) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const Json novo{{"versao", 2}, {"esquema", "fixo"}, {"fuso_s", 10800}};
  struct Case {
    const char* nome;
    // Held as text and not as an object, so that broken JSON can be stored too; a null here
    // becomes SQL NULL.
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
    // Each case needs a new hash, because add_strategy returns 0 for one the factory already has.
    const int64_t sid = b.add_strategy(f, "h" + std::to_string(++n), Json::object(), "RESULTADO", Json::object());
    // Written straight into the column so that the case controls the exact text, including forms
    // that are not valid JSON.
    exec("UPDATE strategies SET context_json = " + (c.stored_ctx.is_null() ? std::string("NULL") : "'" + c.stored_ctx.get<std::string>() + "'") +
         " WHERE id = " + std::to_string(sid));
    EXPECT_EQ(b.gravar_fuso_da_estrategia(sid, c.carimbo), c.gravou);
    const Json after = b.get_strategy(sid)["context_json"];
    if (c.gravou) {
      const Json ctx = *read_json(after);
      EXPECT_EQ(ctx["fuso"], novo);
      // Apart from the stamp, what the context held must survive the write: with {"a": 1, "fuso":
      // ...} the stamp is replaced and a stays 1.
      Json antes = *read_json(c.stored_ctx);
      antes.erase("fuso");
      for (const auto& [k, v] : antes.items()) EXPECT_EQ(ctx[k], v) << k;
    } else {
      // When nothing was written the text must be identical, not merely equal once parsed.
      EXPECT_EQ(after, c.stored_ctx);
    }
  }
  // An unknown strategy answers false and does not throw.
  EXPECT_FALSE(b.gravar_fuso_da_estrategia(999, novo));
}

TEST_F(Sessions, YieldPerCombinationLeavesTheCentralOut) {
  Databank b(db());
  // The market is given in the configuration and not as arguments: a session takes its symbol and
  // timeframe from there. f and g share the preset a, and h differs by preset alone.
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
  // Archiving doesn't take an approval away. x1 and the archived x2 give the 2 approved of the
  // first combination, and x3 adds none because its status is RESULTADO.
  b.arquivar(Json::array({arch}));
  // Two sessions no normal start would produce. The Central's 1000 genomes must not appear in the
  // EURUSD row, and the other one has a configuration that cannot be read and a NULL count, which
  // come out as an empty preset and 0.
  exec("INSERT INTO runs(id, name, created_at, hub) VALUES(90, '__hub__', 'x', 1);"
       "INSERT INTO run_sessions(run_id, config_json, symbol, timeframe, n_mined, created_at) "
       "VALUES(90, '{}', 'EURUSD', 'H1', 1000, 'x');"
       "INSERT INTO run_sessions(run_id, config_json, symbol, timeframe, n_mined, created_at) "
       "VALUES(1, 'not json', 'GBPUSD', 'H1', NULL, 'x');");
  const auto y = b.rendimento_por_combo();
  ASSERT_EQ(y.size(), 3u);
  // Two factories add up in one row: 10 + 5 = 15. Comparing the dumped text also fixes the order
  // of the keys.
  EXPECT_EQ(y[0].dump(), R"({"symbol":"EURUSD","timeframe":"H1","preset":"a","n_mined_total":15,"aprovadas":2})");
  EXPECT_EQ(y[1].dump(), R"({"symbol":"EURUSD","timeframe":"H1","preset":"b","n_mined_total":1,"aprovadas":0})");
  EXPECT_EQ(y[2].dump(), R"({"symbol":"GBPUSD","timeframe":"H1","preset":"","n_mined_total":0,"aprovadas":0})");
}

// A factory started again and again (each start opens a session holding the factory's whole
// form, here 200 KB) keeps a bounded history: at most SESSOES_POR_FABRICA sessions, the current
// one whole and the earlier ones with only what is read of them; what the yield per combination
// and the doctor read stays exactly what every start added, with each strategy in a session of its
// own combination.
TEST_F(Sessions, StartsRepeatedFastKeepABoundedHistoryAndTheWholeYield) {
  Databank b(db());
  // The long note stands for the bulk that earlier sessions may lose; preset and ideia_base are
  // the parts that must be kept.
  const auto forma = [](const char* preset) {
    return Json{{"preset", preset}, {"ideia_base", "rompimento"}, {"builder", {{"nota", std::string(200'000, 'x')}}}};
  };
  const int64_t f = b.create_run("f", "EURUSD", "H1", Json{{"symbol", "EURUSD"}, {"timeframe", "H1"}, {"saved", forma("a")}});
  const int64_t outra = b.create_run("g", "EURUSD", "H1", Json{{"saved", forma("a")}});
  // Opened before the loop and never mined into, this session shows whether trimming f's history
  // reaches another factory. It adds 0 to the yield of preset a.
  const int64_t da_outra = b.abrir_sessao(outra);
  constexpr int kInicios = 70;
  std::map<std::string, std::pair<int64_t, int64_t>> esperado;  // preset: genomes, approved
  for (int i = 0; i < kInicios; ++i) {
    // Starts 0 to 19 and 40 to 69 mine preset a, and 20 to 39 preset b, so a comes back after a
    // gap and its sessions are not all neighbours.
    const char* preset = i < 20 ? "a" : i < 40 ? "b" : "a";
    if (i == 20 || i == 40) b.set_run_config(f, Json{{"symbol", "EURUSD"}, {"timeframe", "H1"}, {"saved", forma(preset)}});
    const int64_t sid = b.abrir_sessao(f);
    b.acumular_mineradas(f, 10, sid);
    // Adds up to 50 starts and 500 genomes for a, and 20 starts and 200 genomes for b.
    esperado[preset].first += 10;
    // Approvals fall on starts 0, 7, 14, 42, 49, 56 and 63 for a, and on 21, 28 and 35 for b: 7
    // and 3. Several belong to early sessions that are later merged away, so their strategies have
    // to move to another session.
    if (i % 7 == 0) {
      b.add_strategy(f, "h" + std::to_string(i), Json::object(), "APROVADO", Json::object(), {.session_id = sid});
      ++esperado[preset].second;
    }
  }
  const int64_t atual = b.sessao_atual(f)["id"].get<int64_t>();
  EXPECT_EQ(b.list_sessoes(f).size(), static_cast<std::size_t>(SESSOES_POR_FABRICA));
  // The current session whole, as every reader of it (the next start, a robustness-only run) needs.
  EXPECT_EQ(*read_json(b.get_sessao(atual)["config_json"]), contexto_do_run(b.get_run(f)));
  EXPECT_EQ(b.contexto_de_nascimento(f)["saved"], forma("a"));
  const int64_t bytes = sql1("SELECT SUM(LENGTH(config_json)) FROM run_sessions WHERE run_id = ?", {f}).get<int64_t>();
  // Room for one whole context and about 1000 characters for each session. The limit is at most
  // the 70 starts made, so the bound is at most 270,000 and a second whole context would break it.
  EXPECT_LT(bytes, 200'000 + SESSOES_POR_FABRICA * 1'000) << "earlier sessions kept whole";
  for (const Json& s : b.list_sessoes(f)) {
    // The current session is skipped because it alone still holds the builder part.
    if (s["id"] == atual) continue;
    const Json ctx = *read_json(s["config_json"]);
    EXPECT_EQ(ctx["saved"]["ideia_base"], "rompimento");
    EXPECT_EQ(ctx["symbol"], "EURUSD");
    EXPECT_FALSE(ctx["saved"].contains("builder"));
  }
  // The yield (the stop diagnosis's and the doctor's) as every start added it; the other factory's
  // session untouched.
  int64_t a_total = 0, a_aprovadas = 0, b_total = 0, b_aprovadas = 0;
  // Summed over the rows and not read from one, so the result doesn't depend on how many rows a
  // preset is spread over.
  for (const Json& e : b.rendimento_por_combo()) {
    if (e["preset"] == "a") a_total += e["n_mined_total"].get<int64_t>(), a_aprovadas += e["aprovadas"].get<int64_t>();
    if (e["preset"] == "b") b_total += e["n_mined_total"].get<int64_t>(), b_aprovadas += e["aprovadas"].get<int64_t>();
  }
  EXPECT_EQ(a_total, esperado["a"].first);
  EXPECT_EQ(a_aprovadas, esperado["a"].second);
  EXPECT_EQ(b_total, esperado["b"].first);
  EXPECT_EQ(b_aprovadas, esperado["b"].second);
  // The factory's own total counts the 70 starts times 10 genomes and is not affected by the
  // merging of sessions.
  EXPECT_EQ(b.get_run(f)["n_mined_total"], kInicios * 10);
  EXPECT_FALSE(b.get_sessao(da_outra).is_null());
  // The other factory's session is its current one and must still hold the full note.
  EXPECT_GT(read_json(b.get_sessao(da_outra)["config_json"])->dump().size(), 200'000u);
  // Every strategy in a session that exists, of its own preset.
  EXPECT_TRUE(b.con().execute("PRAGMA foreign_key_check").rows.empty());
  for (const Json& r : sqlrows("SELECT e.hash, s.config_json FROM strategies e JOIN run_sessions s ON s.id = e.session_id")) {
    // The hash carries the number of the start, so "h21" gives 21 and with it the preset that was
    // mined then. A strategy moved to a session of the wrong combination would show here.
    const int i = std::stoi(r["hash"].get<std::string>().substr(1));
    EXPECT_EQ(preset_do_config(*read_json(r["config_json"])), i >= 20 && i < 40 ? "b" : "a") << r["hash"];
  }
  // The join above passes over strategies without a session, so those have to be ruled out
  // separately.
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM strategies WHERE session_id IS NULL"), 0);
}

// A preset mined again after SESSOES_POR_FABRICA starts of another: its first session, the oldest,
// meets a kept one of its combination only in the session just opened, whose counts the new job
// then writes. Its yield stays its own and no count is written over, through that job and the next
// start.
TEST_F(Sessions, APresetMinedAgainAfterAFullHistoryKeepsItsYieldThroughItsNewJob) {
  Databank b(db());
  const auto config = [](const char* preset) {
    return Json{{"symbol", "EURUSD"}, {"timeframe", "H1"}, {"saved", Json{{"preset", preset}}}};
  };
  const int64_t f = b.create_run("f", "EURUSD", "H1", config("x"));
  const int64_t primeira = b.abrir_sessao(f);
  b.acumular_mineradas(f, 10, primeira);
  b.atualizar_contagens_sessao(primeira, Json{{"n_tier1", 3}});
  b.add_strategy(f, "h1", Json::object(), "APROVADO", Json::object(), {.session_id = primeira});
  b.set_run_config(f, config("y"));
  // Starting from 1 makes SESSOES_POR_FABRICA - 1 sessions of y. With the first one of x the
  // history is exactly full, and the next start goes over the limit.
  for (int64_t i = 1; i < SESSOES_POR_FABRICA; ++i) b.abrir_sessao(f);
  b.set_run_config(f, config("x"));
  // Takes the row of preset x as it stands, with no sum, since the symbol and timeframe stay the
  // same and x forms one combination.
  const auto rendimento_de_x = [&] {
    std::pair<int64_t, int64_t> r{0, 0};  // genomes mined, approved
    for (const Json& e : b.rendimento_por_combo())
      if (e["preset"] == "x") r = {e["n_mined_total"].get<int64_t>(), e["aprovadas"].get<int64_t>()};
    return r;
  };
  // Summed over the factory's sessions, so the total holds whether the counts stay in the old
  // session or move to another one of x.
  const auto tier1_somado = [&] {
    return sql1("SELECT SUM(n_tier1) FROM run_sessions WHERE run_id = ?", {f}).get<int64_t>();
  };
  for (int inicio = 1; inicio <= 2; ++inicio) {
    SCOPED_TRACE(inicio);
    const int64_t sid = b.abrir_sessao(f);
    // The new job's own counts, written whole as it goes.
    b.acumular_mineradas(f, 5, sid);
    // This call overwrites. Had the oldest session's 3 been moved into the session just opened,
    // writing 1 would erase it and the sum would be 1 and not 4.
    b.atualizar_contagens_sessao(sid, Json{{"n_tier1", 1}});
    // The yield is 15 genomes after the first start and 20 after the second, with the one approval
    // of the old session in both.
    EXPECT_EQ(rendimento_de_x(), (std::pair<int64_t, int64_t>{10 + 5 * inicio, 1}));
    EXPECT_EQ(tier1_somado(), 3 + inicio);
    // One session over the limit is allowed, because the oldest may have to stay while its only
    // partner is the session just opened.
    EXPECT_LE(b.list_sessoes(f).size(), static_cast<std::size_t>(SESSOES_POR_FABRICA + 1));
  }
  // By the second start the first new session of x is an earlier one whose job is over, so it can
  // take in the oldest and the history is back at its limit.
  EXPECT_EQ(b.list_sessoes(f).size(), static_cast<std::size_t>(SESSOES_POR_FABRICA));
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM strategies WHERE session_id IS NULL"), 0);
}

}  // namespace
}  // namespace quarnet::factory::bank::teste

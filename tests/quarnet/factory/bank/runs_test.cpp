// Factories: creation, configuration under the write lock, copies, listing, deletion.
#include <thread>

#include "bank_fixture.hpp"
#include "quarnet/i18n/frases.hpp"

namespace quarnet::factory::bank::teste {
namespace {

using Runs = BankTest;

// A null configuration becomes the text "{}", so a reader of config_json finds an object even when
// the caller gave none.
TEST_F(Runs, CreateStoresTheConfigurationInTheStoreForm) {
  Databank b(db());
  const int64_t a = b.create_run("A", "EURUSD", "H1", nullptr);
  const int64_t c = b.create_run("C", "", "", Json{{"ç", 1}, {"a", 2.0}});
  const Json ra = b.get_run(a);
  EXPECT_EQ(ra["config_json"], "{}");
  EXPECT_EQ(ra["n_mined"], 0);
  EXPECT_EQ(ra["hub"], 0);
  EXPECT_EQ(ra["created_at"].get<std::string>().size(), 25u);
  // The stored text keeps the caller's key order (ç before a), puts a space after each colon and
  // comma, escapes non-ASCII letters and leaves 2.0 with its fraction. Comparing the text and not
  // the parsed value is what holds that form in place.
  EXPECT_EQ(b.get_run(c)["config_json"], R"({"\u00e7": 1, "a": 2.0})");
  // An unknown id gives null, not an exception; the deletion tests below rely on this to see that
  // a row is gone.
  EXPECT_TRUE(b.get_run(999).is_null());
}

TEST_F(Runs, CountersKeepTheCallersOrderAndIgnoreOthers) {
  Databank b(db());
  const int64_t r = b.create_run("f");
  // n_mined_total is as foreign to this call as the made-up key: both are skipped without an
  // error. That total moves through acumular_mineradas instead.
  b.update_run_counts(r, Json{{"n_mined_total", 50}, {"nope", 1}});
  EXPECT_EQ(b.get_run(r)["n_mined_total"], 0);
  Json counts = Json::object();
  counts["n_tier1"] = 3;
  counts["n_mined"] = 10;
  b.update_run_counts(r, counts);
  // A map with one counter touches that column alone: n_mined goes from 10 to 4, while n_tier1
  // keeps the 3 written by the call before.
  b.update_run_counts(r, Json{{"n_mined", 4}});
  const Json run = b.get_run(r);
  EXPECT_EQ(run["n_mined"], 4) << "overwritten, not added";
  EXPECT_EQ(run["n_tier1"], 3);
}

TEST_F(Runs, SetRunConfigLaysFieldsOverAndEchoesTheMarket) {
  Databank b(db());
  const int64_t r = b.create_run("f", "OLD", "M1", Json{{"keep", 1}, {"symbol", "OLD"}});
  // The fields are laid over the stored map: keep survives because it isn't named, symbol is
  // overwritten in its place, timeframe is appended, and null is stored as a value and doesn't
  // remove its key. The empty symbol therefore reaches the JSON but not the column.
  b.set_run_config(r, Json{{"symbol", ""}, {"timeframe", "H4"}, {"gone", nullptr}});
  const Json run = b.get_run(r);
  EXPECT_EQ(run["symbol"], "OLD") << "an empty symbol leaves the column";
  EXPECT_EQ(run["timeframe"], "H4");
  EXPECT_EQ(run["config_json"], R"({"keep": 1, "symbol": "", "timeframe": "H4", "gone": null})");
  exec("UPDATE runs SET config_json = 'broken{' WHERE id = 1");
  b.set_run_config(r, Json::object());
  EXPECT_EQ(b.get_run(r)["config_json"], "{}") << "an unreadable configuration is replaced";
}

TEST_F(Runs, AtualizarConfigOwnsOrJoinsTheTransaction) {
  Databank b(db());
  const int64_t r = b.create_run("f");
  // Unknown factory: mudar's result of an empty map, nothing written.
  EXPECT_EQ(b.atualizar_config(77, [](Json c) { c["x"] = 1; return c; }), Json({{"x", 1}}));
  // Still the one factory created above: the unknown id 77 did not insert a row.
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM runs"), 1);
  // Own transaction rolled back when mudar fails.
  EXPECT_THROW(b.atualizar_config(r, [](Json) -> Json { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_FALSE(b.con().in_transaction());
  // Inside a caller's transaction: no begin, commit or rollback of its own.
  b.con().execute("BEGIN IMMEDIATE");
  b.atualizar_config(r, [](Json c) { c["a"] = 1; return c; });
  EXPECT_TRUE(b.con().in_transaction());
  // A rollback here would also undo the {"a": 1} of the joined call before it. Since the
  // transaction stays open, the caller's commit still stores that change, which the last line of
  // the test reads back.
  EXPECT_THROW(b.atualizar_config(r, [](Json) -> Json { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(b.con().in_transaction()) << "left to the caller";
  b.con().commit();
  EXPECT_EQ(sql1("SELECT config_json FROM runs"), R"({"a": 1})");
}

TEST_F(Runs, AtualizarConfigFromTwoConnectionsAppliesBothInTurn) {
  { Databank b(db()); b.create_run("f", "", "", Json{{"n", 0}}); }
  // Every thread opens its own Databank, so the two meet only at the file's lock. An exception
  // leaving the worker would end the whole test program through std::terminate, not just fail this
  // test.
  auto worker = [&] {
    Databank b(db());
    for (int i = 0; i < 25; ++i)
      b.atualizar_config(1, [](Json c) {
        // The increment is lost if both connections read the same n before either writes. Reading
        // inside the write transaction prevents that, so 2 threads times 25 rounds gives exactly
        // 50.
        c["n"] = c["n"].get<int64_t>() + 1;
        return c;
      });
  };
  std::thread t1(worker), t2(worker);
  t1.join();
  t2.join();
  EXPECT_EQ(sql1("SELECT config_json FROM runs"), R"({"n": 50})");
}

TEST_F(Runs, DuplicateCopiesNameMarketAndConfigurationOnly) {
  Databank b(db());
  const int64_t src = b.create_run("Fonte", "EURUSD", "H1", Json{{"a", 1}, {"ultima_rodada", Json{{"x", 1}}}});
  b.update_run_counts(src, Json{{"n_mined", 5}});
  // Changing the column behind the configuration's back shows where the copy takes its market
  // from: the column as it is now, not the value given at creation.
  exec("UPDATE runs SET symbol = 'COLUNA' WHERE id = 1");
  const int64_t c1 = b.duplicate_run(src);
  // The suffix is added to whatever name the source has, so a copy of a copy carries it twice.
  const int64_t c2 = b.duplicate_run(c1);
  const int64_t c3 = b.duplicate_run(src, "Outro");
  EXPECT_EQ(b.get_run(c1)["name"], "Fonte (cópia)");
  EXPECT_EQ(b.get_run(c2)["name"], "Fonte (cópia) (cópia)");
  EXPECT_EQ(b.get_run(c3)["name"], "Outro");
  EXPECT_EQ(b.get_run(c1)["symbol"], "COLUNA");
  // ultima_rodada is dropped from the copied configuration; the other key passes through
  // unchanged.
  EXPECT_EQ(b.get_run(c1)["config_json"], R"({"a": 1})");
  EXPECT_EQ(b.get_run(c1)["n_mined"], 0);
  // With an empty source name the copy falls back to the word fábrica before the suffix is added.
  exec("UPDATE runs SET name = '' WHERE id = 1");
  EXPECT_EQ(b.get_run(b.duplicate_run(src))["name"], "fábrica (cópia)");
  try {
    b.duplicate_run(404);
    ADD_FAILURE();
  } catch (const i18n::ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.fabrica_id");
    EXPECT_EQ(e.valores()["id"], "404");
    EXPECT_EQ(e.status(), 400);
  }
  // Unlike set_run_config, which replaces an unreadable configuration, duplication refuses it, and
  // the row count shows that no half-made copy remains.
  exec("UPDATE runs SET config_json = 'oops' WHERE id = 1");
  const auto antes = sql1("SELECT COUNT(*) FROM runs");
  EXPECT_THROW(b.duplicate_run(src), py::ValueError);
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM runs"), antes);
}

TEST_F(Runs, ListHidesTheCentralAndAlwaysCarriesTheArchiveFlag) {
  Databank b(db());
  b.create_run("a");
  b.create_run("b");
  // The row with hub = 1 is the third in the table, yet the list has two entries, newest first.
  exec("INSERT INTO runs(name, created_at, hub) VALUES('__hub__', 'x', 1)");
  const auto runs = b.list_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].columns["name"], "b");
  // This is the file's first opening, which by itself adds no arquivada column to runs (see
  // schema_test.cpp), yet the listing must still carry both keys.
  EXPECT_EQ(runs[0].columns["arquivada"], 0);
  EXPECT_TRUE(runs[0].columns.contains("arquivada_em"));
}

TEST_F(Runs, DeleteRemovesWhatTheFactoryOwnsAndKeepsCentralCopies) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t g = b.create_run("g");
  const int64_t s1 = b.add_strategy(f, "h1", Json::object(), "APROVADO", Json::object());
  const int64_t s2 = b.add_strategy(g, "h2", Json::object(), "APROVADO", Json::object());
  // The literal ids rely on a new file: f and g are factories 1 and 2, s1 and s2 strategies 1 and
  // 2. Portfolio 8 belongs to g but holds a strategy of f, and collection 2 has no factory, so
  // both must survive while losing what pointed into f.
  exec("INSERT INTO runs(id, name, created_at, hub) VALUES(50, '__hub__', 'x', 1);"
       "INSERT INTO strategies(run_id, hash, genome_json, status, created_at, origem_sid, origem_run) "
       "VALUES(50, 'h1', '{}', 'APROVADO', 'x', 1, 1);"
       "INSERT INTO portfolios(id, run_id, name, created_at) VALUES(7, 1, 'p', 'x');"
       "INSERT INTO portfolio_members VALUES(7, 1, 5000700);"
       "INSERT INTO portfolios(id, run_id, name, created_at) VALUES(8, 2, 'q', 'x');"
       "INSERT INTO portfolio_members VALUES(8, 1, 5000800);"
       "INSERT INTO portfolio_members VALUES(8, 2, 5000801);"
       "INSERT INTO collections(id, name, run_id, created_at) VALUES(1, 'own', 1, 'x'), (2, 'master', NULL, 'x');"
       "INSERT INTO collection_items VALUES(1, 'strategy', 2, 'x'), (2, 'strategy', 1, 'x'), (2, 'portfolio', 7, 'x'),"
       "(2, 'strategy', 2, 'x');"
       "INSERT INTO funnel_deaths VALUES(1, 'oos', 3, 'r');");
  b.delete_run(f);
  // Deleting an unknown factory does nothing and throws nothing.
  b.delete_run(404);
  EXPECT_TRUE(b.get_run(f).is_null());
  EXPECT_TRUE(b.get_strategy(s1).is_null());
  EXPECT_FALSE(b.get_strategy(s2).is_null());
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM collections"), 1) << "the factory's own collection went";
  // Of the four items one is left: the first went with its collection, two named a strategy and a
  // portfolio of f, and (2, 'strategy', 2) remains.
  EXPECT_EQ(sql1("SELECT group_concat(kind || item_id) FROM collection_items"), "strategy2");
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM portfolios"), 1);
  EXPECT_EQ(sql1("SELECT group_concat(strategy_id) FROM portfolio_members"), "2") << "cascade from the strategy";
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM funnel_deaths"), 0);
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM run_sessions WHERE run_id = 1"), 0);
  // The Central's copy stays, but its link to the deleted factory is cleared. origem_sid keeps the
  // number 1 although that strategy no longer exists.
  EXPECT_TRUE(sql1("SELECT origem_run FROM strategies WHERE run_id = 50").is_null());
  EXPECT_EQ(sql1("SELECT origem_sid FROM strategies WHERE run_id = 50"), 1);
}

TEST_F(Runs, DeleteOfAFactoryWhoseSessionAnotherFactorysStrategyNamesFailsWhole) {
  // Kept as designed: a strategy may name another factory's session; deleting that factory then
  // fails on the foreign key and deletes nothing.
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t g = b.create_run("g");
  const int64_t sf = b.abrir_sessao(f);
  b.add_strategy(f, "h1", Json::object(), "APROVADO", Json::object(), {.session_id = sf});
  // add_strategy accepts a session of another factory, which is what sets up the conflict.
  b.add_strategy(g, "h2", Json::object(), "APROVADO", Json::object(), {.session_id = sf});
  EXPECT_THROW(b.delete_run(f), sqlite::IntegrityError);
  EXPECT_FALSE(b.con().in_transaction()) << "the failed deletion was rolled back";
  // The strategy of f is back as well, so the rollback covers what was deleted before the foreign
  // key failed.
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM strategies WHERE run_id = 1"), 1);
  EXPECT_FALSE(b.get_run(f).is_null());
}

}  // namespace
}  // namespace quarnet::factory::bank::teste

// Opening the bank: a new file, an existing one, files that cannot be opened, closing.
#include <sqlite3.h>

#include "bank_fixture.hpp"
#include "quarnet/i18n/frases.hpp"

namespace quarnet::factory::bank::teste {
namespace {

using Schema = BankTest;

TEST_F(Schema, NewFileGetsEveryTableAndIndexAndTheSecondOpeningAddsTheFactoryArchive) {
  {
    Databank b(db());
    // The WAL mode is stored in the file, so any connection can read it. The two settings after it
    // belong to a connection and have to be asked of b's own.
    EXPECT_EQ(sql1("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(b.con().execute("PRAGMA foreign_keys").scalar(), 1);
    EXPECT_EQ(b.con().execute("PRAGMA synchronous").scalar(), 1) << "NORMAL";
  }
  std::vector<std::string> nomes;
  // SQLite's internal objects are left out, and the sort by name has to match the order of the
  // literal list below.
  for (const Json& r : sqlrows("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"))
    nomes.push_back(r["name"]);
  EXPECT_EQ(nomes, (std::vector<std::string>{"collection_items", "collections", "esquema", "funnel_deaths",
                                             "given_ids", "ix_collection_items_alvo", "ix_portfolio_members_estrategia", "ix_run_sessions_run", "ix_strategies_arquivo",
                                             "ix_strategies_run", "ix_strategies_sessao", "portfolio_members", "portfolio_reports",
                                             "portfolios", "run_sessions", "runs", "strategies", "strategy_removals", "ux_copia_por_origem",
                                             "ux_copia_port_por_origem", "ux_hub_unico"}));
  // This connection stays open across the second opening, so the same handle sees runs before and
  // after the columns are added.
  sqlite::Connection con(db());
  EXPECT_FALSE(sqlite::has_column(con, "runs", "arquivada"));
  EXPECT_TRUE(sqlite::has_column(con, "strategies", "arquivada"));
  { Databank again(db()); }
  EXPECT_TRUE(sqlite::has_column(con, "runs", "arquivada"));
  EXPECT_TRUE(sqlite::has_column(con, "runs", "arquivada_em"));
  EXPECT_FALSE(std::filesystem::exists(backups())) << "a new file needs no backup";
}

// What makes a file new is the missing strategies table, not an empty file: the runs table made
// here by hand keeps its row and its extra column.
TEST_F(Schema, AFileWithTablesButNoStrategiesIsNew) {
  exec("CREATE TABLE runs(id INTEGER PRIMARY KEY, name TEXT NOT NULL, created_at TEXT NOT NULL, extra TEXT);"
       "INSERT INTO runs(name, created_at, extra) VALUES('velha', 'x', 'mantida');");
  Databank b(db());
  const Json run = b.get_run(1);
  EXPECT_EQ(run["extra"], "mantida") << "existing tables are left as they are";
  EXPECT_EQ(run["hub"], 0) << "the Central migration added the column";
  EXPECT_TRUE(sqlite::has_column(b.con(), "strategies", "origem_sid"));
}

TEST_F(Schema, FilesThatCannotBeOpenedFailNamingTheFile) {
  const std::string sem_pasta = (dir / "nao" / "databank.sqlite").string();
  try {
    Databank b(sem_pasta);
    ADD_FAILURE();
  } catch (const sqlite::OperationalError& e) {
    EXPECT_NE(std::string(e.what()).find(sem_pasta), std::string::npos);
  }
  // The missing folder is not created as a side effect of the failed opening.
  EXPECT_FALSE(std::filesystem::exists(dir / "nao"));

  // Two 4096-byte pages' worth of one repeated byte: the file has content but not SQLite's header,
  // so it is refused as no database and not taken for an empty, new one.
  quarnet::testing::write_text(db(), std::string(8192, '\x7f'));
  try {
    Databank b(db());
    ADD_FAILURE();
  } catch (const i18n::ErroDeTela& e) {
    // Garbage is a damaged bank: refused with 503, naming the file and SQLite's reason.
    EXPECT_EQ(e.chave(), "erro.banco_danificado");
    EXPECT_EQ(e.status(), 503);
    EXPECT_EQ(e.valores()["arquivo"], db());
    EXPECT_EQ(e.valores()["motivo"], "file is not a database");
  }
  EXPECT_EQ(quarnet::testing::read_text(db()), std::string(8192, '\x7f')) << "nothing written into it";
}

TEST_F(Schema, AFileHeldExclusivelyElsewhereFailsNamingItAndLosesNothing) {
  {
    // The bank must be closed before the journal mode changes, because SQLite leaves WAL only when
    // no other connection has the file open.
    Databank b(db());
    b.create_run("f");
  }
  exec("PRAGMA journal_mode=DELETE");  // a rollback-journal file: an exclusive lock stops readers too
  // Implicit transactions are off so that the BEGIN and ROLLBACK written here are the only ones on
  // this connection.
  sqlite::Connection outro(db(), sqlite::OpenOptions{.implicit_transactions = false});
  outro.execute("BEGIN EXCLUSIVE");
  try {
    Databank b(db(), 0.2);
    ADD_FAILURE();
  } catch (const sqlite::OperationalError& e) {
    EXPECT_EQ(e.code(), SQLITE_BUSY);
    EXPECT_NE(std::string(e.what()).find(db()), std::string::npos);
  }
  // The lock has to go before the last opening, which then finds the factory created at the start.
  outro.execute("ROLLBACK");
  Databank b(db());
  EXPECT_EQ(b.list_runs().size(), 1u);
}

TEST_F(Schema, AFullFileRefusesTheWriteWholeAndNamesTheFile) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  // The file may not grow by another page: SQLite answers as for a full disk.
  const Json paginas = b.con().execute("PRAGMA page_count").scalar();
  // The limit is set to the present size and holds for this connection only. The 200000-character
  // text is larger than SQLite's biggest page of 65536 bytes, so it cannot fit without new pages.
  b.con().execute("PRAGMA max_page_count = " + std::to_string(paginas.get<int64_t>()));
  Json grande = Json::object();
  grande["texto"] = std::string(200000, 'm');
  try {
    b.add_strategy(f, "h", Json::object(), "RESULTADO", grande);
    ADD_FAILURE();
  } catch (const sqlite::OperationalError& e) {
    EXPECT_EQ(e.code(), SQLITE_FULL);
    EXPECT_NE(std::string(e.what()).find(db()), std::string::npos);
  }
  EXPECT_FALSE(b.con().in_transaction());
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM strategies"), 0) << "nothing half-written";
  // add_strategy was given no session and opened one, committed before the strategy's own write;
  // that is why one session remains beside zero strategies.
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM run_sessions"), 1) << "the session opened before stays";
}

TEST_F(Schema, BankPathFromTheEnvironment) {
  const char* antes = std::getenv("QUARNET_DB");
  // The value is copied because setenv may invalidate the pointer getenv returned.
  const std::string guardado = antes ? antes : "";
  ::setenv("QUARNET_DB", db().c_str(), 1);
  EXPECT_EQ(caminho_do_databank(), db());
  ::setenv("QUARNET_DB", "", 1);
  const char* home = std::getenv("HOME");
  // An empty variable counts as unset: the path falls back to the home folder, or to the current
  // one when HOME is missing too.
  EXPECT_EQ(caminho_do_databank(), std::string(home ? home : ".") + "/.quarnet/databank.sqlite");
  // The environment is shared by the whole process, so the old state is put back, including the
  // difference between unset and empty.
  if (antes)
    ::setenv("QUARNET_DB", guardado.c_str(), 1);
  else
    ::unsetenv("QUARNET_DB");
}

TEST_F(Schema, CloseDiscardsAndEverythingAfterFails) {
  Databank b(db());
  const int64_t r = b.create_run("f");
  // This statement opens a transaction that nobody commits. close discards it, so the name read
  // later through another connection is still "f".
  b.con().execute("UPDATE runs SET name = 'nunca' WHERE id = ?", {r});
  b.close();
  // A second close must be harmless; using the bank after it is an error.
  b.close();
  EXPECT_THROW(b.get_run(r), sqlite::ProgrammingError);
  EXPECT_EQ(sql1("SELECT name FROM runs"), "f");
}

TEST_F(Schema, ForeignKeysAndUniquenessHold) {
  Databank b(db());
  const int64_t f = b.create_run("f");
  const int64_t g = b.create_run("g");
  EXPECT_GT(b.add_strategy(f, "h1", Json::object(), "RESULTADO", Json::object()), 0);
  EXPECT_GT(b.add_strategy(g, "h1", Json::object(), "RESULTADO", Json::object()), 0)
      << "the same hash in another factory is accepted";
  // A hash already in the same factory is reported by returning 0 instead of an id, with no
  // exception, so callers have to test the result.
  EXPECT_EQ(b.add_strategy(f, "h1", Json::object(), "RESULTADO", Json::object()), 0);
  // A session that strategies point to cannot go.
  EXPECT_THROW(b.con().execute("DELETE FROM run_sessions WHERE run_id = ?", {f}), sqlite::IntegrityError);
  // The failed DELETE leaves its implicit transaction open. Ending it here makes the later
  // in_transaction check speak for add_strategy alone.
  b.con().rollback();
  EXPECT_THROW(b.add_strategy(999, "x", Json::object(), "RESULTADO", Json::object()), sqlite::IntegrityError);
  EXPECT_FALSE(b.con().in_transaction());
}

}  // namespace
}  // namespace quarnet::factory::bank::teste

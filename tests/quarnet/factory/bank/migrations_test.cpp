// Upgrades of older files. Each layout is made with SQL, opened once (the upgrade) and again (which
// must change nothing and back up nothing).
#include <functional>

#include "bank_fixture.hpp"
#include "support/banco_antigo.hpp"
#include "quarnet/backup/backup.hpp"
#include "quarnet/factory/bank/hub/central.hpp"

namespace quarnet::factory::bank::teste {
namespace {

// A file from before contexts, sessions, collections, the archive and the Central.
const std::string kV0 = std::string(R"SQL(
CREATE TABLE runs (id INTEGER PRIMARY KEY, name TEXT NOT NULL, symbol TEXT, timeframe TEXT,
  n_mined INTEGER DEFAULT 0, n_tier1 INTEGER DEFAULT 0, n_funnelled INTEGER DEFAULT 0, config_json TEXT,
  created_at TEXT NOT NULL);
)SQL") + quarnet::testing::TABELAS_V0_SEM_RUNS;

// On top of kV0: a factory with one session and one strategy that a bank of the Central (no owner)
// holds, so that the Central's upgrade needs its "antes-hub-copias" backup.
const char* kBancoDaCentral = R"SQL(
CREATE TABLE collections (id INTEGER PRIMARY KEY, name TEXT NOT NULL, run_id INTEGER, created_at TEXT NOT NULL);
CREATE TABLE collection_items (collection_id INTEGER NOT NULL, kind TEXT NOT NULL, item_id INTEGER NOT NULL,
  added_at TEXT NOT NULL, PRIMARY KEY (collection_id, kind, item_id));
CREATE TABLE run_sessions (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL, created_at TEXT NOT NULL);
INSERT INTO runs(id, name, created_at) VALUES (1, 'A', 'x');
INSERT INTO run_sessions VALUES (1, 1, 'x');
INSERT INTO strategies(id, run_id, hash, genome_json, status, created_at) VALUES (1, 1, 'a1', '{}', 'APROVADO', 'x');
INSERT INTO collections VALUES (1, '__master__', NULL, 'x');
INSERT INTO collection_items VALUES (1, 'strategy', 1, 'x');
)SQL";

// Everything a file holds: the catalogue and every row of every table.
std::string estado(const std::string& db) {
  sqlite::Connection con(db);
  std::string out;
  // The fixed order makes equal contents give equal text, and the sql column makes an added column
  // show even in an empty table.
  for (const Json& r : con.execute("SELECT type, name, sql FROM sqlite_master ORDER BY name").rows) {
    out += r.dump() + "\n";
    // Indexes are listed in the catalogue too but have no rows to select, so their statement alone
    // stands for them.
    if (r["type"] == "table")
      for (const Json& row : con.execute("SELECT * FROM " + r["name"].get<std::string>() + " ORDER BY rowid").rows)
        out += "  " + row.dump() + "\n";
  }
  return out;
}

// One entry for each copy in the "backups" folder beside the file, so a second copy for the same
// reason shows as a repeated entry.
std::vector<std::string> motivos(const std::string& db) {
  std::vector<std::string> out;
  const auto pasta = std::filesystem::path(db).parent_path() / "backups";
  for (const std::string& n : backup::arquivos(pasta.string())) out.push_back(backup::motivo_do_arquivo(n));
  std::sort(out.begin(), out.end());  // copies of one second sort by name, not by the order made
  return out;
}

struct Caso {
  const char* nome;
  std::string sql;  // run over an empty file, foreign keys off
  // Written in alphabetical order, because motivos sorts: "antes-hub-copias" comes before
  // "antes-migrar-sessoes".
  std::vector<std::string> backups;
  // Called while the bank of the first opening is still open, so it can check the connection's
  // state as well as the rows.
  std::function<void(Databank&, const std::string& db)> confere;
};

class Migrations : public BankTest {
 protected:
  // Takes one old layout through its whole test: make the file, open it and check the upgrade,
  // record contents and backups, then open it again and compare both with the record.
  void roda(const Caso& c) {
    SCOPED_TRACE(c.nome);
    // Each case has its own folder because backups are kept beside the bank; in a shared one the
    // copies of different cases would mix.
    quarnet::testing::TempDir pasta;
    const std::string arquivo = (pasta / "databank.sqlite").string();
    {
      // The block closes this connection before the bank opens, so the upgrade meets no other user
      // of the file.
      sqlite::Connection con(arquivo);
      con.executescript(c.sql);
    }
    std::string depois;
    {
      Databank b(arquivo);
      c.confere(b, arquivo);
    }
    // Taken after the bank has closed and before the second opening, so it holds the full result
    // of the first one and nothing else.
    depois = estado(arquivo);
    EXPECT_EQ(motivos(arquivo), c.backups);
    { Databank b(arquivo); }
    EXPECT_EQ(estado(arquivo), depois) << "the second opening changed the file";
    // The folder needs its own check: a useless copy leaves the bank's contents as they were, and
    // estado would not notice it.
    EXPECT_EQ(motivos(arquivo), c.backups) << "the second opening backed up";
  }
};

TEST_F(Migrations, EachStepOnItsOldLayout) {
  // The layouts without session_id and the dados columns expect the "antes-migrar-sessoes" copy,
  // and those that already have them do not. "antes-hub-copias" is expected where a bank without
  // owner holds a factory's strategy.
  const Caso casos[] = {
      {"contexts of two factories and of an orphan strategy",
       std::string(kV0) + R"SQL(
INSERT INTO runs(id, name, symbol, timeframe, config_json, created_at) VALUES
  (1, 'a', 'EURUSD', 'H1', '{"csv_path": "C:/d/eu.csv", "saved": {"broker": "XP"}}', 'x'),
  (2, 'b', 'GBPUSD', 'M5', NULL, 'x');
INSERT INTO strategies(id, run_id, hash, genome_json, status, created_at) VALUES
  (1, 1, 'h1', '{}', 'APROVADO', 'x'), (2, 2, 'h2', '{}', 'APROVADO', 'x'), (3, 99, 'h3', '{}', 'APROVADO', 'x');
)SQL",
       {"antes-migrar-sessoes"},
       [](Databank& b, const std::string&) {
         // The context is built from two places: symbol and timeframe from the factory's columns,
         // csv_path and saved from its config, with the broker taken out of saved. Absent dates
         // become "" and an absent exec becomes {}. The comparison is with the stored text, so key
         // order and spacing count too.
         EXPECT_EQ(b.get_strategy(1)["context_json"],
                   R"({"symbol": "EURUSD", "broker": "XP", "timeframe": "H1", "csv_path": "C:/d/eu.csv", "date_from": "", "date_to": "", "exec": {}, "saved": {"broker": "XP"}})");
         // Factory 2 has no config at all; its columns still give a context, and the mark 1 tells
         // that the context was filled in by the upgrade rather than stored with the strategy.
         EXPECT_EQ(b.get_strategy(2)["context_presumido"], 1);
         EXPECT_EQ(read_json(b.get_strategy(2)["context_json"])->at("symbol"), "GBPUSD");
         // Strategy 3 names factory 99, which does not exist; the file can hold such a row because
         // foreign keys are off while the layout is made.
         EXPECT_EQ(read_json(b.get_strategy(3)["context_json"])->at("symbol"), "") << "no factory: blank context";
         EXPECT_EQ(b.get_strategy(3)["context_presumido"], 1);
         EXPECT_TRUE(b.get_strategy(3)["session_id"].is_null());
         // The only strategy of factory 1 gives it a single context, so the strategy joins the
         // session the upgrade made for that factory.
         EXPECT_EQ(b.get_strategy(1)["session_id"], b.sessao_atual(1)["id"]);
       }},
      {"context column present, some empty, some null, one an empty object",
       std::string(kV0) + R"SQL(
ALTER TABLE strategies ADD COLUMN context_json TEXT;
INSERT INTO runs(id, name, symbol, created_at) VALUES (1, 'a', 'EURUSD', 'x');
INSERT INTO strategies(id, run_id, hash, genome_json, status, created_at, context_json) VALUES
  (1, 1, 'h1', '{}', 'APROVADO', 'x', NULL), (2, 1, 'h2', '{}', 'APROVADO', 'x', ''),
  (3, 1, 'h3', '{}', 'APROVADO', 'x', '{}');
)SQL",
       {"antes-migrar-sessoes"},
       [](Databank& b, const std::string&) {
         // NULL and an empty string both count as no context, so both rows are filled in from the
         // factory and marked.
         EXPECT_EQ(b.get_strategy(1)["context_presumido"], 1);
         EXPECT_EQ(b.get_strategy(2)["context_presumido"], 1);
         // An empty object is a stored context: it stays as it is and does not get the mark.
         EXPECT_EQ(b.get_strategy(3)["context_json"], "{}");
         EXPECT_EQ(b.get_strategy(3)["context_presumido"], 0);
         EXPECT_TRUE(b.get_strategy(1)["session_id"].is_null()) << "two contexts ('{}' and EURUSD's): no session";
       }},
      {"portfolios up to win; another without status and direction",
       R"SQL(
CREATE TABLE runs (id INTEGER PRIMARY KEY, name TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE strategies (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL, hash TEXT NOT NULL, genome_json TEXT,
  status TEXT, created_at TEXT, context_json TEXT, context_presumido INTEGER DEFAULT 0, session_id INTEGER,
  dados_sig TEXT, dados_at TEXT);
CREATE TABLE run_sessions (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE portfolios (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL, name TEXT NOT NULL, created_at TEXT NOT NULL,
  n_trades INTEGER, pf REAL, net REAL, dd REAL, retdd REAL, win REAL);
INSERT INTO runs VALUES (1, 'a', 'x');
INSERT INTO portfolios(id, run_id, name, created_at, pf) VALUES (1, 1, 'p', 'x', 1.5);
)SQL",
       {},
       [](Databank& b, const std::string&) {
         const auto cols = sqlite::table_columns(b.con(), "portfolios");
         // The layout made portfolios with ten columns, id to win, so what the upgrade appended
         // starts at position 10, in the order of its steps.
         EXPECT_EQ(std::vector<std::string>(cols.begin() + 10, cols.end()),
                   (std::vector<std::string>{"status", "direction", "metrics_json", "context_json", "membros_sig",
                                             "metrics_at", "dados_sig", "dados_at", "metrics_erro", "erro_sig",
                                             "origem_pid"}));
         const Json p = b.con().execute("SELECT * FROM portfolios").first();
         // The old row takes the defaults of the new columns, while metrics_json stays null
         // because nothing has computed it, and the old pf of 1.5 is kept.
         EXPECT_EQ(p["status"], "APROVADO");
         EXPECT_EQ(p["direction"], "portfolio");
         EXPECT_TRUE(p["metrics_json"].is_null());
         EXPECT_EQ(p["pf"], 1.5);
         EXPECT_TRUE(sqlite::has_column(b.con(), "runs", "n_mined_total"));
         // This runs table never had counters, so the new total starts at 0 instead of null.
         EXPECT_EQ(b.get_run(1)["n_mined_total"], 0);
         EXPECT_FALSE(b.con().execute("SELECT 1 FROM sqlite_master WHERE name='portfolio_reports'").empty());
       }},
      {"collections without owner and without items",
       std::string(kV0) + R"SQL(
CREATE TABLE collections (id INTEGER PRIMARY KEY, name TEXT NOT NULL, created_at TEXT NOT NULL);
INSERT INTO collections VALUES (1, 'minha', 'x');
)SQL",
       {"antes-migrar-sessoes"},
       [](Databank& b, const std::string&) {
         // An added column goes to the end, so run_id follows created_at here.
         EXPECT_EQ(sqlite::table_columns(b.con(), "collections"),
                   (std::vector<std::string>{"id", "name", "created_at", "run_id"}));
         // The old file does not say who owned the bank, so the owner stays null, which is how a
         // bank of the Central is stored.
         EXPECT_TRUE(b.con().execute("SELECT run_id FROM collections").scalar().is_null());
         EXPECT_FALSE(b.con().execute("SELECT 1 FROM sqlite_master WHERE name='ix_collection_items_alvo'").empty());
       }},
      {"sessions: A on one context, B without strategies, C on two",
       std::string(kV0) + R"SQL(
ALTER TABLE strategies ADD COLUMN context_json TEXT;
ALTER TABLE strategies ADD COLUMN context_presumido INTEGER DEFAULT 0;
INSERT INTO runs(id, name, symbol, timeframe, n_mined, n_tier1, n_funnelled, config_json, created_at) VALUES
  (1, 'A', 'EURUSD', 'H1', 7, 3, NULL, '{"symbol": "EURUSD"}', 'x'),
  (2, 'B', 'GBPUSD', 'H4', NULL, NULL, 2, NULL, 'x'),
  (3, 'C', 'USDJPY', 'D1', 1, 1, 1, NULL, 'x');
INSERT INTO strategies(id, run_id, hash, genome_json, status, created_at, context_json) VALUES
  (1, 1, 'a1', '{}', 'APROVADO', 'x', '{"symbol": "EURUSD", "exec": {"x": 1}}'),
  (2, 1, 'a2', '{}', 'APROVADO', 'x', '{"symbol": "EURUSD", "saved": {"y": 2}}'),
  (3, 3, 'c1', '{}', 'APROVADO', 'x', '{"symbol": "USDJPY", "csv_path": "C:/a.csv"}'),
  (4, 3, 'c2', '{}', 'APROVADO', 'x', '{"symbol": "USDJPY", "csv_path": "c:/A.csv"}');
)SQL",
       {"antes-migrar-sessoes"},
       [](Databank& b, const std::string&) {
         // The oldest layout has 17 columns; the case adds two by hand and the upgrade the other
         // seven, up to origem_run.
         EXPECT_EQ(sqlite::table_columns(b.con(), "strategies").size(), 26u);
         const Json sa = b.sessao_atual(1);
         // The factory's counters pass to its session: 7 mined and 3 in tier 1 are copied, and the
         // NULL in n_funnelled becomes 0.
         EXPECT_EQ(sa["n_mined"], 7);
         EXPECT_EQ(sa["n_tier1"], 3);
         EXPECT_EQ(sa["n_funnelled"], 0);
         EXPECT_EQ(sa["symbol"], "EURUSD");
         EXPECT_EQ(b.get_strategy(1)["session_id"], sa["id"]);
         // The two contexts of factory A differ in exec and saved but share the symbol, and they
         // still end in one session: those two parts do not tell contexts apart.
         EXPECT_EQ(b.get_strategy(2)["session_id"], sa["id"]);
         // A factory without strategies has no contexts that could conflict, so it gets a session
         // as well, with its count of 2.
         EXPECT_EQ(b.sessao_atual(2)["n_funnelled"], 2);
         EXPECT_TRUE(b.sessao_atual(3).is_null()) << "paths differing in case are two contexts";
         // With two contexts there is no telling which session a strategy belongs to, so the link
         // is left null rather than guessed.
         EXPECT_TRUE(b.get_strategy(3)["session_id"].is_null());
       }},
      {"Central banks holding factory strategies: backup before the Central's columns",
       std::string(kV0) + R"SQL(
CREATE TABLE collections (id INTEGER PRIMARY KEY, name TEXT NOT NULL, run_id INTEGER, created_at TEXT NOT NULL);
CREATE TABLE collection_items (collection_id INTEGER NOT NULL, kind TEXT NOT NULL, item_id INTEGER NOT NULL,
  added_at TEXT NOT NULL, PRIMARY KEY (collection_id, kind, item_id));
INSERT INTO runs(id, name, created_at) VALUES (1, 'A', 'x');
INSERT INTO strategies(id, run_id, hash, genome_json, status, created_at) VALUES (1, 1, 'a1', '{}', 'APROVADO', 'x');
INSERT INTO collections VALUES (1, '__master__', NULL, 'x');
INSERT INTO collection_items VALUES (1, 'strategy', 1, 'x');
)SQL",
       {"antes-hub-copias", "antes-migrar-sessoes"},
       [](Databank& b, const std::string&) {
         // The column lands last in runs, since adding a column to an existing table appends it.
         EXPECT_EQ(sqlite::table_columns(b.con(), "runs").back(), "hub");
         const auto cols = sqlite::table_columns(b.con(), "strategies");
         EXPECT_EQ(std::vector<std::string>(cols.end() - 4, cols.end()),
                   (std::vector<std::string>{"arquivada", "arquivada_em", "origem_sid", "origem_run"}));
         // The names are an index for copied strategies, one for copied portfolios, a table and
         // the index that allows a single Central. Tables and indexes share one set of names in
         // SQLite, so a count of 4 means that each of them exists.
         EXPECT_EQ(b.con().execute("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('ux_copia_por_origem', "
                                   "'ux_copia_port_por_origem', 'esquema', 'ux_hub_unico')")
                       .scalar(),
                   4);
       }},
      {"no portfolios table: the Central's upgrade stops at the portfolio index",
       R"SQL(
CREATE TABLE runs (id INTEGER PRIMARY KEY, name TEXT NOT NULL, n_mined_total INTEGER DEFAULT 0, created_at TEXT NOT NULL);
CREATE TABLE run_sessions (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE strategies (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL, hash TEXT NOT NULL, genome_json TEXT,
  status TEXT, created_at TEXT, context_json TEXT, context_presumido INTEGER DEFAULT 0, session_id INTEGER,
  dados_sig TEXT, dados_at TEXT, arquivada INTEGER DEFAULT 0, arquivada_em TEXT);
CREATE TABLE collections (id INTEGER PRIMARY KEY, name TEXT NOT NULL, run_id INTEGER, created_at TEXT NOT NULL);
CREATE TABLE collection_items (collection_id INTEGER NOT NULL, kind TEXT NOT NULL, item_id INTEGER NOT NULL,
  added_at TEXT NOT NULL, PRIMARY KEY (collection_id, kind, item_id));
CREATE TABLE portfolio_reports (portfolio_id INTEGER PRIMARY KEY);
)SQL",
       {},
       [](Databank& b, const std::string&) {
         // What comes before the portfolio index stays done: both columns and the strategy index
         // are there. The esquema table and the single-Central index come after it and are absent.
         // The second opening in roda must then find the same half-way state and leave it alone.
         EXPECT_TRUE(sqlite::has_column(b.con(), "runs", "hub"));
         EXPECT_TRUE(sqlite::has_column(b.con(), "strategies", "origem_run"));
         EXPECT_FALSE(b.con().execute("SELECT 1 FROM sqlite_master WHERE name='ux_copia_por_origem'").empty());
         EXPECT_TRUE(b.con().execute("SELECT 1 FROM sqlite_master WHERE name='esquema'").empty());
         EXPECT_TRUE(b.con().execute("SELECT 1 FROM sqlite_master WHERE name='ux_hub_unico'").empty());
         // A step that fails must not leave its transaction open, or the next writes on this
         // connection would join it.
         EXPECT_FALSE(b.con().in_transaction());
       }},
  };
  for (const Caso& c : casos) roda(c);
}

// A current file with the given SQL applied after it was created.
std::string atual_mais(const std::string& sql) {
  // SCHEMA does not bring the single-Central index, so it is added here. It covers just the rows
  // with hub = 1: factories with 0 or NULL are not limited, and a case that needs several Central
  // rows has to drop it first.
  return std::string(SCHEMA) + "CREATE UNIQUE INDEX ux_hub_unico ON runs(hub) WHERE hub = 1;" + sql;
}

// Merging deletes rows, so it asks for the "antes-hub-unico" copy. The second case has one Central
// row, needs just the index and a session, and expects no copy.
TEST_F(Migrations, CentralRowsAreMergedAfterTheirBackupAndTheCentralGetsItsSession) {
  const Caso casos[] = {
      {"three Central rows", atual_mais(R"SQL(
DROP INDEX ux_hub_unico;
INSERT INTO runs(id, name, created_at, hub) VALUES (1, 'fab', 'x', 0), (5, '__hub__', 'x', 1), (9, '__hub__', 'x', 1),
  (12, '__hub__', 'x', 1);
INSERT INTO run_sessions(id, run_id, created_at) VALUES (1, 5, 'x'), (2, 9, 'x'), (3, 1, 'x');
INSERT INTO strategies(id, run_id, hash, genome_json, status, created_at, session_id, origem_sid) VALUES
  (10, 1, 'orig', '{}', 'APROVADO', 'x', 3, NULL),
  (20, 5, 'c-orig', '{}', 'APROVADO', 'x', 1, 10),
  (21, 5, 'same-hash', '{}', 'APROVADO', 'x', 1, NULL),
  (30, 9, 'c-orig-2', '{}', 'APROVADO', 'x', 2, 10),
  (31, 9, 'same-hash', '{}', 'APROVADO', 'x', 2, NULL),
  (32, 9, 'own', '{}', 'APROVADO', 'x', 2, NULL),
  (40, 12, 'twelve', '{}', 'APROVADO', 'x', NULL, NULL);
INSERT INTO portfolios(id, run_id, name, created_at, origem_pid) VALUES (1, 5, 'p', 'x', 77), (2, 9, 'p2', 'x', 77),
  (3, 9, 'solo', 'x', NULL);
INSERT INTO portfolio_members VALUES (2, 30, 1), (2, 31, 2), (3, 32, 3), (1, 20, 4);
INSERT INTO portfolio_reports VALUES (2, 'v4|', '', x'00', 'x');
INSERT INTO collections(id, name, run_id, created_at) VALUES (1, '__master__', NULL, 'x'), (2, 'b', NULL, 'x');
INSERT INTO collection_items VALUES (1, 'strategy', 30, 'antes'), (1, 'strategy', 20, 'ja'), (2, 'strategy', 31, 'y'),
  (2, 'portfolio', 2, 'z');
)SQL"),
       {"antes-hub-unico"},
       [](Databank& b, const std::string&) {
         auto& con = b.con();
         // Of the Central rows 5, 9 and 12 the one with the lowest id stays and takes over what
         // the others hold.
         EXPECT_EQ(con.execute("SELECT group_concat(id) FROM runs WHERE hub = 1").scalar(), "5");
         // Copy 30 has the same origin (10) as 20 and goes, although their hashes differ; 31 has
         // the same hash as 21 and goes too. 32 and 40 have no equal in row 5, so they move there
         // with their ids. 10 belongs to the factory and is not touched.
         EXPECT_EQ(con.execute("SELECT group_concat(id) FROM (SELECT id FROM strategies ORDER BY id)").scalar(),
                   "10,20,21,32,40");
         EXPECT_EQ(con.execute("SELECT COUNT(DISTINCT session_id) FROM strategies WHERE run_id = 5").scalar(), 1);
         // Strategy 32 came from session 2 of row 9, which disappears, so it has to point to
         // session 1 of the row that stays.
         EXPECT_EQ(con.execute("SELECT session_id FROM strategies WHERE id = 32").scalar(), 1);
         // Items follow the strategy that replaced theirs: 31 becomes 21 and portfolio 2 becomes
         // 1, each with its date. In bank 1, item 30 would become 20, which is already there, so
         // the existing row with its date "ja" wins over "antes".
         EXPECT_EQ(con.execute("SELECT group_concat(collection_id || kind || item_id || added_at, ' ') FROM "
                               "(SELECT * FROM collection_items ORDER BY collection_id, kind, item_id)")
                       .scalar(),
                   "1strategy20ja 2portfolio1z 2strategy21y");
         // Portfolio 2 is dropped as a second copy of origin 77 and its members go with it; they
         // are not added to portfolio 1, which keeps its single member 20. Portfolio 3 keeps
         // strategy 32, whose id did not change.
         EXPECT_EQ(con.execute("SELECT group_concat(portfolio_id || ':' || strategy_id, ' ') FROM "
                               "(SELECT * FROM portfolio_members ORDER BY portfolio_id, strategy_id)")
                       .scalar(),
                   "1:20 3:32");
         // The portfolio without an origin has no equal in row 5, so it moves instead of being
         // dropped.
         EXPECT_EQ(con.execute("SELECT group_concat(id || '@' || run_id) FROM portfolios").scalar(), "1@5,3@5");
         // The one report belonged to portfolio 2 and must not outlive it.
         EXPECT_EQ(con.execute("SELECT COUNT(*) FROM portfolio_reports").scalar(), 0);
         // Sessions 1 (Central) and 3 (factory) remain; session 2 went with row 9.
         EXPECT_EQ(con.execute("SELECT COUNT(*) FROM run_sessions").scalar(), 2);
         // The index can be made again now that a single row has hub = 1, and from here on it
         // refuses a second one.
         EXPECT_FALSE(con.execute("SELECT 1 FROM sqlite_master WHERE name='ux_hub_unico'").empty());
       }},
      {"one Central row without an index and without a session", atual_mais(R"SQL(
DROP INDEX ux_hub_unico;
INSERT INTO runs(id, name, created_at, hub) VALUES (3, '__hub__', 'x', 1);
INSERT INTO strategies(id, run_id, hash, genome_json, status, created_at) VALUES (1, 3, 'h', '{}', 'APROVADO', 'x');
)SQL"),
       {},
       [](Databank& b, const std::string&) {
         EXPECT_FALSE(b.con().execute("SELECT 1 FROM sqlite_master WHERE name='ux_hub_unico'").empty());
         const Json s = b.sessao_atual(3);
         // The Central had no session, so the opening makes one with an empty config, and the
         // strategy that had none is tied to it.
         EXPECT_EQ(s["config_json"], "{}");
         EXPECT_EQ(b.get_strategy(1)["session_id"], s["id"]);
       }},
  };
  for (const Caso& c : casos) roda(c);
}

// Two kinds of step behave differently when no copy can be made: the plain ones go on, while the
// Central's wait, and after a failed try they also pause for that file.
TEST_F(Migrations, AFailedCentralBackupPostponesTheUpgradeForThisFile) {
  exec(std::string(kV0) + kBancoDaCentral);
  // A plain file takes the name of the folder, so making a copy fails.
  quarnet::testing::write_text(backups(), "a file where the folder should be");
  { Databank b(db()); }  // the plain steps run without their copy; the Central's waits for its own
  const std::string antes = estado(db());
  // The dereferenced pointer gives has_column a connection that closes at the end of the
  // statement, so none stays open on the file between the openings.
  EXPECT_FALSE(sqlite::has_column(*std::make_unique<sqlite::Connection>(db()), "runs", "hub"));
  EXPECT_TRUE(sqlite::has_column(*std::make_unique<sqlite::Connection>(db()), "strategies", "session_id"));
  { Databank b(db()); }
  EXPECT_EQ(estado(db()), antes) << "without its backup the Central upgrade changes nothing";
  // From here a copy would succeed and leave a folder behind, so the missing folder checked below
  // means that no copy was tried, not that one failed.
  std::filesystem::remove(backups());
  // Within the pause (and under a relative path naming the same file) no backup is even tried.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  { Databank b("databank.sqlite"); }
  // The working directory belongs to the whole process, so it is put back before the checks and
  // before the other file is used.
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(std::filesystem::exists(backups()));
  EXPECT_EQ(estado(db()), antes);
  // Another file is not held back by this one's pause.
  quarnet::testing::TempDir outro;
  std::filesystem::copy_file(db(), outro / "databank.sqlite");
  { Databank b((outro / "databank.sqlite").string()); }
  // The copied file already has its session columns from the first opening, so the Central's
  // reason is the only one left.
  EXPECT_EQ(motivos((outro / "databank.sqlite").string()), std::vector<std::string>{"antes-hub-copias"});
  EXPECT_TRUE(sqlite::has_column(*std::make_unique<sqlite::Connection>((outro / "databank.sqlite").string()), "runs", "hub"));
}

TEST_F(Migrations, InsideAnUpgradeBlockTheOpeningReusesTheBlocksBackup) {
  // The session and dados columns are added by hand so that the plain steps ask for no copy and
  // the Central's reason stands alone.
  exec(std::string(kV0) + kBancoDaCentral +
       "ALTER TABLE strategies ADD COLUMN session_id INTEGER; ALTER TABLE strategies ADD COLUMN dados_sig TEXT;"
       "ALTER TABLE strategies ADD COLUMN dados_at TEXT; UPDATE strategies SET session_id = 1;");
  {
    // The block is declared before the bank, so it is still in force during the whole opening and
    // ends after the bank has closed.
    backup::SubidaDeEsquema bloco(db());
    // The copies are made before the opening, one for each reason the file itself gives. A failed
    // copy ends the test here, because the checks below depend on it.
    for (const std::string& m : hub::backups_da_subida(db()))
      ASSERT_EQ(backup::backup_de_esquema(db(), m)["ok"], true);
    Databank b(db());
    EXPECT_TRUE(sqlite::has_column(b.con(), "runs", "hub"));
  }
  // A second entry with the same reason would mean that the opening made a copy of its own.
  EXPECT_EQ(motivos(db()), std::vector<std::string>{"antes-hub-copias"}) << "one copy for the block";
}

TEST_F(Migrations, AFailedUnificationBackupLeavesTheRowsAndTriesAgain) {
  { Databank b(db()); }
  // The index must go first, since it would refuse the second row with hub = 1.
  exec("DROP INDEX ux_hub_unico; INSERT INTO runs(name, created_at, hub) VALUES ('__hub__', 'x', 1), ('__hub__', 'y', 1);");
  quarnet::testing::write_text(backups(), "blocker");
  { Databank b(db()); }
  // Without a copy nothing is merged, so both rows stay; the unique index cannot exist while they
  // do, hence its absence in the next check.
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM runs WHERE hub = 1"), 2);
  EXPECT_TRUE(sql1("SELECT 1 FROM sqlite_master WHERE name='ux_hub_unico'").is_null());
  std::filesystem::remove(backups());
  { Databank b(db()); }  // no pause for this reason
  // The very next opening merges the two rows, unlike the copy for "antes-hub-copias", which has
  // to wait out a pause.
  EXPECT_EQ(sql1("SELECT COUNT(*) FROM runs WHERE hub = 1"), 1);
  EXPECT_EQ(motivos(db()), std::vector<std::string>{"antes-hub-unico"});
}

TEST_F(Migrations, ALockedFilePostponesTheStepsAndALaterOpeningCompletesThem) {
  {
    sqlite::Connection con(db());
    // The WAL mode is kept in the file, so the later connections get it too; with it a bank can be
    // read while another connection holds the write lock.
    con.executescript(std::string(kV0) + "PRAGMA journal_mode=WAL; INSERT INTO runs(id, name, created_at) VALUES (1, 'A', 'x');");
  }
  {
    sqlite::Connection outro(db());
    // Takes the write lock at once, without changing anything, so each step of the opening below
    // is refused while reads still work.
    outro.execute("BEGIN IMMEDIATE");
    Databank b(db(), 0.2);  // every change meets the lock: absorbed, the bank still opens
    EXPECT_EQ(b.get_run(1)["name"], "A");
    EXPECT_FALSE(sqlite::has_column(b.con(), "runs", "hub"));
    // Only the opening absorbs the lock: a write asked for by the caller still reports it.
    EXPECT_THROW(b.create_run("x"), sqlite::OperationalError);
    // Releases the lock, so that the next opening can do the steps that were put off.
    outro.rollback();
  }
  { Databank b(db()); }
  sqlite::Connection con(db());
  EXPECT_TRUE(sqlite::has_column(con, "runs", "hub"));
  EXPECT_TRUE(sqlite::has_column(con, "strategies", "session_id"));
  // The factory has one session after the postponed opening and the complete one, so the
  // interrupted try left no second one behind.
  EXPECT_EQ(con.execute("SELECT COUNT(*) FROM run_sessions").scalar(), 1);
}

// An opening of a file this process has already brought up to date skips the steps; whatever could
// give a step work again makes the next opening run them.
TEST_F(Migrations, AnUpToDateFileIsNotUpgradedAgainUntilSomethingCouldNeedIt) {
  // The oldest layout with one factory; the third case writes it again over a file that has
  // already been upgraded.
  const std::string antigo = std::string(kV0) + "INSERT INTO runs(id, name, symbol, created_at) VALUES (1, 'a', 'EURUSD', 'x');";
  struct Caso {
    const char* nome;
    std::function<void(const std::string& db)> mexer;  // done by another connection after two openings
    std::function<void(sqlite::Connection&)> confere;  // after the next opening
  } casos[] = {
      {"a strategy added without a context",
       [](const std::string& db) {
         // The row has no context, which gives the context step work again. It is committed before
         // the connection closes, so the next opening can see it.
         sqlite::Connection con(db);
         con.execute("INSERT INTO strategies(id, run_id, hash, genome_json, status, created_at) VALUES (7, 1, 'n', '{}', 'APROVADO', 'x')");
         con.commit();
       },
       [](sqlite::Connection& con) {
         // The mark is 1 only if the context step ran again and filled in the row.
         EXPECT_EQ(con.execute("SELECT context_presumido FROM strategies WHERE id = 7").scalar(), 1);
       }},
      {"an index dropped", [](const std::string& db) { sqlite::Connection(db).executescript("DROP INDEX ix_strategies_arquivo"); },
       [](sqlite::Connection& con) {
         EXPECT_TRUE(con.has_row("SELECT 1 FROM sqlite_master WHERE name = 'ix_strategies_arquivo'"));
       }},
      {"the file replaced by an older one",
       [&](const std::string& db) {
         // The WAL and shared-memory files belong to the removed bank and must go with it, or
         // SQLite could take them as part of the new file of the same name.
         std::filesystem::remove(db);
         std::filesystem::remove(db + "-wal");
         std::filesystem::remove(db + "-shm");
         // The path is the same but the contents are old again, so what the process remembers
         // about a file cannot rest on its path alone. The column checked afterwards is missing
         // from this layout and comes from the upgrade.
         sqlite::Connection(db).executescript(antigo);
       },
       [](sqlite::Connection& con) { EXPECT_TRUE(sqlite::has_column(con, "strategies", "arquivada")); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    quarnet::testing::TempDir pasta;
    const std::string arquivo = (pasta / "databank.sqlite").string();
    // The first opening upgrades the file and the second finds it up to date, so the change that
    // follows meets a file whose steps would otherwise be skipped.
    sqlite::Connection(arquivo).executescript(antigo);
    { Databank b(arquivo); }
    { Databank b(arquivo); }
    c.mexer(arquivo);
    { Databank b(arquivo); }
    // A plain connection runs no upgrade steps, so what it finds is the work of the opening just
    // before it.
    sqlite::Connection con(arquivo);
    c.confere(con);
  }
}

// The strategies table as the file keeps it (its statement, which every added column extends, and
// its columns in order): a new file, and the oldest layout brought up to date, which gains the
// later columns at the end in the order of the steps.
TEST_F(Migrations, TheStrategiesTableOfANewFileAndOfAnUpgradedOneKeepsItsStatement) {
  struct Caso {
    const char* nome;
    std::string sql;  // "" for a new file
    // SQLite writes an added column after the last one and before the table's constraints, so
    // UNIQUE stays at the end of the upgraded statement. The two texts differ for good: in the old
    // layout created_at comes before the added columns, and session_id has no reference to
    // run_sessions.
    const char* tabela;
  } casos[] = {
      {"new file", "", R"SQL(CREATE TABLE strategies (
    id INTEGER PRIMARY KEY,
    run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    hash TEXT NOT NULL,
    genome_json TEXT NOT NULL,
    status TEXT NOT NULL,
    skipped TEXT DEFAULT '',
    rule TEXT DEFAULT '',
    direction TEXT,
    n_trades INTEGER,
    pf REAL,
    net REAL,
    dd REAL,
    retdd REAL,
    win REAL,
    metrics_json TEXT,
    daily_pnl TEXT,
    context_json TEXT,
    context_presumido INTEGER DEFAULT 0,
    session_id INTEGER REFERENCES run_sessions(id),
    dados_sig TEXT,
    dados_at TEXT,
    arquivada INTEGER DEFAULT 0,
    arquivada_em TEXT,
    created_at TEXT NOT NULL,
    origem_sid INTEGER,
    origem_run INTEGER,
    UNIQUE(run_id, hash)
))SQL"},
      {"oldest layout", std::string(kV0) + "INSERT INTO runs(id, name, created_at) VALUES (1, 'A', 'x');",
       R"SQL(CREATE TABLE strategies (id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
  hash TEXT NOT NULL, genome_json TEXT NOT NULL, status TEXT NOT NULL, skipped TEXT DEFAULT '', rule TEXT DEFAULT '',
  direction TEXT, n_trades INTEGER, pf REAL, net REAL, dd REAL, retdd REAL, win REAL, metrics_json TEXT,
  daily_pnl TEXT, created_at TEXT NOT NULL, context_json TEXT, context_presumido INTEGER DEFAULT 0, session_id INTEGER, )SQL"
       R"SQL(dados_sig TEXT, dados_at TEXT, arquivada INTEGER DEFAULT 0, arquivada_em TEXT, origem_sid INTEGER, origem_run )SQL"
       R"SQL(INTEGER, UNIQUE(run_id, hash)))SQL"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    quarnet::testing::TempDir pasta;
    const std::string arquivo = (pasta / "databank.sqlite").string();
    // With no SQL the file is not made here, so the bank itself creates it.
    if (!c.sql.empty()) sqlite::Connection(arquivo).executescript(c.sql);
    { Databank b(arquivo); }
    sqlite::Connection con(arquivo);
    // The exact text is compared, so a change of spacing or order in a step's column definition
    // fails here even if the columns are the same.
    EXPECT_EQ(
        con.execute("SELECT sql FROM sqlite_master WHERE name = 'strategies'").scalar().get<std::string>(),
        c.tabela);
  }
}

// The reasons are read from the path without opening a bank, so no upgrade runs in this test and
// the file stays as the SQL left it.
TEST(BackupsDaSubida, ReasonsFromTheFileAlone) {
  quarnet::testing::TempDir dir;
  const std::string db = (dir / "databank.sqlite").string();
  EXPECT_TRUE(hub::backups_da_subida(db).empty()) << "no file";
  quarnet::testing::write_text(db, "");
  // A missing or empty file has nothing to lose and needs no copy.
  EXPECT_TRUE(hub::backups_da_subida(db).empty()) << "empty file";
  quarnet::testing::write_text(db, std::string(4096, 'z'));
  // When the contents cannot be read there is no telling what they need, so the answer is to make
  // a copy.
  EXPECT_EQ(hub::backups_da_subida(db), std::vector<std::string>{"antes-hub-copias"}) << "not a database";
  std::filesystem::remove(db);
  // Factory 1 owns strategy 1, portfolio 1 and bank 2; bank 1 has no owner. Rows 2 and 3 are both
  // Central, which is possible because SCHEMA comes without the unique index.
  const std::string base = std::string(SCHEMA) + R"SQL(
INSERT INTO runs(id, name, created_at, hub) VALUES (1, 'f', 'x', 0), (2, '__hub__', 'x', 1), (3, '__hub__', 'x', 1);
INSERT INTO strategies(id, run_id, hash, genome_json, status, created_at) VALUES (1, 1, 'h', '{}', 'A', 'x');
INSERT INTO portfolios(id, run_id, name, created_at) VALUES (1, 1, 'p', 'x');
INSERT INTO collections(id, name, run_id, created_at) VALUES (1, 'c', NULL, 'x'), (2, 'f', 1, 'x');
)SQL";
  struct Case {
    const char* nome;
    std::string extra;
    // In the order the function returns them, not sorted: the merge comes before the copies.
    std::vector<std::string> esperado;
  } cases[] = {
      {"two Central rows, conversion recorded", "INSERT INTO esquema VALUES ('hub_copias', ' 1 ');", {"antes-hub-unico"}},
      {"two Central rows and a pending item", "INSERT INTO collection_items VALUES (1, 'strategy', 1, 'x');",
       {"antes-hub-unico", "antes-hub-copias"}},
      {"index present", "CREATE UNIQUE INDEX ux_hub_unico ON runs(hub) WHERE hub = 1 AND id < 3;", {}},
      {"only a portfolio pending; a word as record", "INSERT INTO esquema VALUES ('hub_copias', 'um');"
       "INSERT INTO collection_items VALUES (1, 'portfolio', 1, 'x'); DELETE FROM runs WHERE id = 3;",
       {"antes-hub-copias"}},
      {"items of factory banks and of deleted strategies do not count",
       "DELETE FROM runs WHERE id = 3; INSERT INTO collection_items VALUES (2, 'strategy', 1, 'x'), (1, 'strategy', 99, 'x');",
       {}},
      {"no hub column: every strategy is outside", "DELETE FROM runs WHERE id > 1; ALTER TABLE runs DROP COLUMN hub;"
       "INSERT INTO collection_items VALUES (1, 'strategy', 1, 'x');", {"antes-hub-copias"}},
      {"no collection_items table", "DROP TABLE collection_items; INSERT INTO collections VALUES (9, 'x', NULL, 'x');", {}},
  };
  // "index present" has an index that leaves out row 3, so two Central rows remain and the index's
  // name alone settles the question. Strategy 99 does not exist and bank 2 belongs to a factory,
  // so neither of those items is pending. Without collection_items no reason is given, although
  // rows 2 and 3 are still there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    // The cases share one path, so the previous file must go before the SQL creates its tables
    // again.
    std::filesystem::remove(db);
    {
      // Closed before the function looks at the file, so the case's SQL is finished and no
      // connection of the test is in the way.
      sqlite::Connection con(db);
      con.executescript(base + c.extra);
    }
    EXPECT_EQ(hub::backups_da_subida(db), c.esperado);
  }
}

}  // namespace
}  // namespace quarnet::factory::bank::teste

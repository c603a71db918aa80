/*
 * Runs real SQL through Connection on files in a temporary folder and checks transaction state,
 * rows, counts and error types. A test sends statements through execute or executescript, then
 * looks at in_transaction, the returned Cursor or the caught exception. Where it matters what was
 * committed, a second Connection on the same path does the looking. ProgrammingError marks misuse
 * by the caller, while failures reported by SQLite arrive as DatabaseError or its subclasses
 * OperationalError and IntegrityError.
 */
#include "quarnet/sqlite/connection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "support/testing.hpp"

namespace quarnet::sqlite {
namespace {

// googletest builds a new fixture for each test, so no test sees another's x.sqlite. Within one
// test db() keeps giving the same path, which lets a later Connection read what an earlier one
// left on disk.
class ConnectionTest : public ::testing::Test {
 protected:
  std::string db() const { return (dir / "x.sqlite").string(); }
  quarnet::testing::TempDir dir;
};

// Only the first keyword decides, in either letter case. The WITH row ends in an INSERT and still
// counts as no DML, because WITH comes first.
TEST(IsDml, FirstKeywordAfterBlanksAndComments) {
  struct Case {
    const char* sql;
    bool dml;
  } cases[] = {
      {"INSERT INTO t VALUES(1)", true},
      {"  insert or ignore into t values(1)", true},
      {"UPDATE OR IGNORE t SET a=1", true},
      {"\n-- note\nDELETE FROM t", true},
      {"/* c */ REPLACE INTO t VALUES(1)", true},
      {"SELECT 1", false},
      {"PRAGMA foreign_keys = ON", false},
      {"CREATE TABLE t(a)", false},
      {"ALTER TABLE t ADD COLUMN b", false},
      {"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", false},
      {"BEGIN IMMEDIATE", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(is_dml(c.sql), c.dml);
  }
}

TEST_F(ConnectionTest, MemoryStatisticsAreOff) {
  // Kept on, every allocation of every connection would wait on one global mutex; off, the
  // library's running total stays at zero while connections allocate.
  Connection con(db());
  con.executescript("CREATE TABLE t(a); INSERT INTO t VALUES(randomblob(100000));");
  // Reading the length back proves the 100,000-byte blob was really built and stored, so the zero
  // below cannot come from a script that did nothing.
  EXPECT_EQ(con.execute("SELECT length(a) FROM t").scalar(), 100000);
  EXPECT_EQ(sqlite3_memory_used(), 0);
}

TEST_F(ConnectionTest, DataChangesOpenATransactionThatCloseDiscards) {
  {
    Connection con(db());
    con.execute("CREATE TABLE t(a INTEGER, b TEXT)");
    EXPECT_FALSE(con.in_transaction()) << "schema statements run in autocommit";
    con.execute("SELECT * FROM t");
    EXPECT_FALSE(con.in_transaction());
    con.execute("INSERT INTO t VALUES(?, ?)", {1, "um"});
    EXPECT_TRUE(con.in_transaction());
    con.commit();
    EXPECT_FALSE(con.in_transaction());
    // The commit ended the first transaction, so this insert opens a second one, which is still
    // pending when close() runs.
    con.execute("INSERT INTO t VALUES(?, ?)", {2, "dois"});
    con.close();  // uncommitted: gone
    con.close();  // twice is harmless
    EXPECT_THROW(con.execute("SELECT 1"), ProgrammingError);
  }
  Connection con(db());
  // Row 1 was committed and row 2 was not, so a new connection to the same file counts one.
  EXPECT_EQ(con.execute("SELECT COUNT(*) FROM t").scalar(), 1);
}

TEST_F(ConnectionTest, ScriptCommitsTheOpenTransactionFirst) {
  Connection con(db());
  con.execute("CREATE TABLE t(a)");
  con.execute("INSERT INTO t VALUES(1)");
  // The insert into t is still pending here, and the script must commit it before its own first
  // statement. The comment at the end holds no statement, and the script has to finish without an
  // error on it.
  con.executescript("CREATE TABLE u(b); INSERT INTO u VALUES(2); -- trailing comment\n");
  EXPECT_FALSE(con.in_transaction()) << "statements of a script run in autocommit";
  // With nothing left open this rollback must neither throw nor undo anything; the counts of 1 and
  // 1 seen by the other connection confirm it.
  con.rollback();
  Connection other(db());
  EXPECT_EQ(other.execute("SELECT COUNT(*) FROM t").scalar(), 1);
  EXPECT_EQ(other.execute("SELECT COUNT(*) FROM u").scalar(), 1);
}

TEST_F(ConnectionTest, RowsAreMapsByColumnNameAndValuesKeepTheirKind) {
  Connection con(db());
  con.execute("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)");
  // 1 << 40 is 1099511627776, too large for 32 bits, so binding or reading it through an int would
  // show. The blob holds a zero byte, which would cut it short if it were handled as a C string.
  con.execute("INSERT INTO t VALUES(?,?,?,?,?)",
              {int64_t{1} << 40, 2.0, "ção", Value::binary({0, 1, 255}), nullptr});
  // The row was written before this column existed, so SQLite supplies the default 7 when it is
  // read.
  con.execute("ALTER TABLE t ADD COLUMN late INTEGER DEFAULT 7");
  const Row row = con.execute("SELECT * FROM t").first();
  // Comparing the dump also fixes the key order: columns come in table order, where sorted keys
  // would put "b" first. The real value keeps its ".0" and does not turn into an integer.
  EXPECT_EQ(row.dump(), R"({"i":1099511627776,"r":2.0,"s":"ção","b":{"bytes":[0,1,255],"subtype":null},"n":null,"late":7})");
  EXPECT_TRUE(row.at("r").is_number_float());
  // A query without rows gives null from first(), not an empty object.
  EXPECT_TRUE(con.execute("SELECT * FROM t WHERE i = 0").first().is_null());
}

TEST_F(ConnectionTest, InsertOrIgnoreCountsNoChange) {
  Connection con(db());
  con.execute("CREATE TABLE t(a TEXT UNIQUE)");
  Cursor c = con.execute("INSERT OR IGNORE INTO t VALUES('x')");
  EXPECT_EQ(c.rowcount, 1);
  EXPECT_EQ(c.lastrowid, 1);
  // This moves SQLite's last inserted rowid to 2, which the ignored insert below leaves untouched.
  // That is why rowcount, not lastrowid, tells whether a row went in.
  con.execute("INSERT INTO t VALUES('y')");
  c = con.execute("INSERT OR IGNORE INTO t VALUES('x')");
  EXPECT_EQ(c.rowcount, 0) << "the ignored insert changed nothing; lastrowid would still say 2";
  // A SELECT reports -1, which keeps "no count applies" apart from 0, a change statement that
  // changed nothing.
  EXPECT_EQ(con.execute("SELECT 1").rowcount, -1);
}

TEST_F(ConnectionTest, ErrorsAreSortedByPrimaryCode) {
  Connection con(db());
  con.execute("CREATE TABLE t(a TEXT UNIQUE NOT NULL)");
  con.execute("INSERT INTO t VALUES('x')");
  // The code column holds primary codes. The UNIQUE and NOT NULL failures have different extended
  // codes, 2067 and 1299, but the low byte of both is 19, SQLITE_CONSTRAINT.
  struct Case {
    const char* sql;
    int code;
    bool operational, integrity;
  } cases[] = {
      {"SELECT * FROM nada", SQLITE_ERROR, true, false},
      {"ALTER TABLE t ADD COLUMN a TEXT", SQLITE_ERROR, true, false},
      {"INSERT INTO t VALUES('x')", SQLITE_CONSTRAINT, false, true},
      {"INSERT INTO t VALUES(NULL)", SQLITE_CONSTRAINT, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      con.execute(c.sql);
      ADD_FAILURE() << "no error";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.code(), c.code);
      // Both casts are checked on each row, so an error that belonged to both subclasses, or to
      // the wrong one, would fail.
      EXPECT_EQ(dynamic_cast<const OperationalError*>(&e) != nullptr, c.operational);
      EXPECT_EQ(dynamic_cast<const IntegrityError*>(&e) != nullptr, c.integrity);
      EXPECT_NE(std::string(e.what()).find(db()), std::string::npos) << e.what();
    }
  }
  // Codes outside both lists are plain database errors.
  EXPECT_THROW(raise_error(SQLITE_CORRUPT, SQLITE_CORRUPT, "m", ""), DatabaseError);
  // EXPECT_THROW above also accepts subclasses, so this block catches OperationalError first to
  // prove that the error is the plain base type. The message carries the file in parentheses.
  try {
    raise_error(SQLITE_NOTADB, SQLITE_NOTADB, "file is not a database", "f");
  } catch (const OperationalError&) {
    ADD_FAILURE();
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "file is not a database (f)");
  }
  // The extended code is passed for both arguments, yet code() must give the primary one:
  // SQLITE_IOERR_WRITE is 778, and its low byte is 10, SQLITE_IOERR.
  try {
    raise_error(SQLITE_IOERR_WRITE, SQLITE_IOERR_WRITE, "disk I/O error", "f");
  } catch (const OperationalError& e) {
    EXPECT_EQ(e.code(), SQLITE_IOERR);
    EXPECT_EQ(e.extended_code(), SQLITE_IOERR_WRITE);
  }
}

TEST_F(ConnectionTest, OpeningFailuresNameTheFile) {
  const std::string missing = (dir / "nao" / "existe.sqlite").string();
  try {
    // SQLite creates a missing file but not a missing folder, so the open fails; the check below
    // makes sure the constructor did not create the folder either.
    Connection con(missing);
    ADD_FAILURE();
  } catch (const OperationalError& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "nao"));
  quarnet::testing::write_text(dir / "lixo.sqlite", std::string(4096, 'x'));
  Connection con((dir / "lixo.sqlite").string());
  try {
    con.execute("PRAGMA journal_mode = WAL");
    ADD_FAILURE();
  } catch (const OperationalError&) {
    ADD_FAILURE() << "not a database is no operational error";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code(), SQLITE_NOTADB);
  }
}

TEST_F(ConnectionTest, OnlyTheOpeningThreadMayUseIt) {
  Connection con(db());
  bool refused = false;
  // The exception has to be caught inside the thread, since one that escapes a thread function
  // ends the process. The join comes before refused is read, so the two threads never touch it at
  // once.
  std::thread([&] {
    try {
      con.execute("SELECT 1");
    } catch (const ProgrammingError&) {
      refused = true;
    }
  }).join();
  EXPECT_TRUE(refused);
  // A refused call leaves the connection usable on its own thread.
  EXPECT_NO_THROW(con.execute("SELECT 1"));
}

TEST_F(ConnectionTest, BindingMistakesAreRefused) {
  Connection con(db());
  // Four rules in turn: each placeholder needs a value, a JSON object cannot be bound, execute
  // takes a single statement, and true is bound as the integer 1.
  EXPECT_THROW(con.execute("SELECT ?", {}), ProgrammingError);
  EXPECT_THROW(con.execute("SELECT ?", {py::Json::object()}), ProgrammingError);
  EXPECT_THROW(con.execute("SELECT 1; SELECT 2"), ProgrammingError);
  EXPECT_EQ(con.execute("SELECT ?", {true}).scalar(), 1);
}

TEST_F(ConnectionTest, WithoutImplicitTransactionsNothingBegins) {
  Connection con(db(), OpenOptions{.timeout_s = 1, .implicit_transactions = false});
  con.execute("CREATE TABLE t(a)");
  con.execute("INSERT INTO t VALUES(1)");
  EXPECT_FALSE(con.in_transaction());
  // in_transaction must also notice a BEGIN sent as ordinary SQL, not just transactions the
  // wrapper opened itself.
  con.execute("BEGIN EXCLUSIVE");
  EXPECT_TRUE(con.in_transaction());
  con.execute("ROLLBACK");
}

TEST_F(ConnectionTest, TableColumnsProbe) {
  Connection con(db());
  con.execute("CREATE TABLE t(a, b)");
  EXPECT_EQ(table_columns(con, "t"), (std::vector<std::string>{"a", "b"}));
  // An unknown table gives an empty list, not an error, so a caller can probe before the table
  // exists.
  EXPECT_TRUE(table_columns(con, "nada").empty());
  EXPECT_TRUE(has_column(con, "t", "b"));
  EXPECT_FALSE(has_column(con, "t", "c"));
}

}  // namespace
}  // namespace quarnet::sqlite

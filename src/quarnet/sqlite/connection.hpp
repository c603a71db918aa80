#pragma once
// One SQLite connection with the conventions every user of the program's database files relies on:
// - a data-changing statement (INSERT, UPDATE, DELETE, REPLACE) begins a deferred transaction when
//   none is open; reads, pragmas and schema statements run in autocommit; the transaction stays
//   open until commit() or rollback(), and closing without a commit discards it;
// - a script first commits an open transaction, then runs statement by statement in autocommit;
// - rows come back as ordered maps of column name to value (columns are read by name, never by
//   position: tables grown by ALTER TABLE order their columns differently);
// - failures are sorted by SQLite's primary result code into operational, integrity and plain
//   database errors, so that callers can catch by class;
// - a connection belongs to the thread that opened it; use from another thread fails.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/files.hpp"
#include "quarnet/py/json.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quarnet::sqlite {

// A column value: null, integer, real, text, or a BLOB as JSON binary.
using Value = py::Json;
// A result row: a JSON object, column name -> value, in the statement's column order.
using Row = py::Json;
using Params = std::vector<Value>;

// Any failure SQLite reports. what() is SQLite's message followed by the file in parentheses.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(int code, int extended_code, std::string message, const std::string& path, int system_errno = 0);
  int code() const { return code_; }  // primary result code (SQLITE_BUSY, ...)
  int extended_code() const { return extended_; }
  // The operating system's errno behind the failure (a file that could not be opened or written), 0
  // when SQLite did not reach the system or did not say.
  int system_errno() const { return system_errno_; }
  const std::string& sqlite_message() const { return message_; }
  const std::string& path() const { return path_; }

 private:
  int code_;
  int extended_;
  int system_errno_;
  std::string message_;
  std::string path_;
};
// SQLITE_ERROR, PERM, ABORT, BUSY, LOCKED, READONLY, INTERRUPT, IOERR, FULL, CANTOPEN, PROTOCOL,
// EMPTY, SCHEMA: no such table or column, locked, read-only, disk full, cannot open...
class OperationalError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};
// SQLITE_CONSTRAINT and SQLITE_MISMATCH.
class IntegrityError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};
// Misuse of the connection: closed, used from another thread, a value that cannot be bound.
class ProgrammingError : public DatabaseError {
 public:
  ProgrammingError(std::string message, const std::string& path);
};

// Throws the error class of `code` (a result code, primary or extended).
[[noreturn]] void raise_error(int code, int extended_code, const std::string& message, const std::string& path,
                              int system_errno = 0);

struct OpenOptions {
  // How long a statement waits for a lock held by another connection, in seconds.
  double timeout_s = 5.0;
  // The path is a "file:" URI ("?mode=ro" and the like).
  bool uri = false;
  // The file read alone, as it stands: read-only, without locks, and without the write-ahead log or
  // its index (SQLite's "immutable"), for a file whose folder takes neither and beside which no log
  // holds rows. Errors still name the path as given.
  bool file_alone = false;
  // False: no implicit BEGIN before data-changing statements (the caller issues BEGIN itself).
  bool implicit_transactions = true;
  // Every write to the connection's files is first offered to it, and fails as on a full disk
  // when it refuses (write_layer.hpp); empty: SQLite's own writes alone (a test hands in a disk
  // that fills).
  platform::WriteFn write;
};

// What a statement gave: its rows, SQLite's change count of a data-changing statement (-1 for
// others) and the connection's last inserted row id.
struct Cursor {
  std::vector<Row> rows;
  int64_t rowcount = -1;
  int64_t lastrowid = 0;

  bool empty() const { return rows.empty(); }
  // The first row, or null when there is none.
  const Row& first() const;
  // The first column of the first row, or null.
  const Value& scalar() const;
};

// Sets the library up for this process before its first use: memory statistics off (kept on,
// every allocation of every connection passes one global mutex). Every Connection calls it; a
// direct use of the library calls it first. Later calls do nothing.
void configure_library();

class WriteLayer;

class Connection {
 public:
  // Opens (and creates when missing) the file. Fails with OperationalError naming the file when it
  // cannot be opened (missing folder, no access).
  explicit Connection(const std::string& path, const OpenOptions& options = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Cursor execute(std::string_view sql, const Params& params = {});
  // Light forms of execute for catalogue probes, which need no row maps: whether the statement
  // yields a row, and the text of one column of every row (null reads as "").
  bool has_row(std::string_view sql, const Params& params = {});
  std::vector<std::string> column_texts(std::string_view sql, int column, const Params& params = {});
  // The integer value of one column of every row (null reads as 0), for lists of ids.
  std::vector<int64_t> column_integers(std::string_view sql, int column, const Params& params = {});
  void executescript(std::string_view script);
  // COMMIT / ROLLBACK when a transaction is open; nothing otherwise.
  void commit();
  void rollback();
  // Closes without committing; closing twice does nothing.
  void close();
  bool closed() const { return db_ == nullptr; }
  // A transaction is open (begun explicitly or by an uncommitted data-changing statement).
  bool in_transaction() const;

  const std::string& path() const { return path_; }
  // The raw handle, for the online backup and per-connection options; checked like execute.
  sqlite3* handle();

 private:
  void check() const;
  sqlite3_stmt* prepare(std::string_view sql);
  // Prepares and binds a statement for reading; begins no transaction.
  sqlite3_stmt* prepare_bound(std::string_view sql, const Params& params);
  [[noreturn]] void fail(int rc) const;

  std::string path_;
  // The connection's own file layer, when it writes through a function; it outlives the handle.
  std::unique_ptr<WriteLayer> layer_;
  sqlite3* db_ = nullptr;
  bool implicit_ = true;
  std::thread::id owner_;
  // Prepared statements by text, reused across calls (bounded; cleared when full).
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// Closes a connection's handle in place of sqlite3_close_v2, for the process. A layer that must see
// what a close does to its files (SQLite checkpoints the log into a database file when the last
// connection to it closes) puts one in and calls `close_handle` from it; it never throws. nullptr
// restores the plain close. Returns the previous one.
using Closer = void (*)(const std::string& path, sqlite3* db);
Closer set_closer(Closer closer);
// The plain close of a handle.
void close_handle(sqlite3* db);

// True when the statement, after blanks and comments, starts with INSERT, UPDATE, DELETE or
// REPLACE (any letter case): the statements that begin a transaction implicitly.
bool is_dml(std::string_view sql);

// The "file:" URI of an absolute path, percent-encoded ("file:///tmp/a%20b.sqlite").
std::string file_uri(const std::string& absolute_path);
// The URI that opens the file alone, as OpenOptions::file_alone does (with SQLITE_OPEN_READONLY).
std::string file_alone_uri(const std::string& absolute_path);

// Names of the columns of `table` ("PRAGMA table_info"); empty when the table does not exist.
std::vector<std::string> table_columns(Connection& con, std::string_view table);
bool has_column(Connection& con, std::string_view table, std::string_view column);

}  // namespace quarnet::sqlite

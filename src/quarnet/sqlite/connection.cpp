/*
 * Wraps one SQLite handle: SQL text and parameter values go in, and rows of JSON values or typed
 * exceptions come out. The methods that return rows check the thread and the open state, take a
 * compiled statement from the connection's cache, bind, step, and let a guard reset it for the
 * next use. With implicit transactions on, execute opens a transaction before a data change and
 * leaves it open for the caller to end. Closing finalizes the cached statements, then passes the
 * handle to a closer shared by the whole process.
 */
#include "quarnet/sqlite/connection.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>

#include "quarnet/py/hex.hpp"
#include "quarnet/sqlite/write_layer.hpp"

namespace quarnet::sqlite {

namespace {

std::string with_path(const std::string& message, const std::string& path) {
  return path.empty() ? message : message + " (" + path + ")";
}

// The cache holds the texts a bank connection runs over and over; more distinct texts than this
// are rare (generated IN lists), and the cache is simply emptied when it fills up.
constexpr std::size_t kCacheLimit = 128;

Value column_value(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(st, i));
    case SQLITE_TEXT: {
      // The text must be fetched before its size: the first call may convert the value to UTF-8,
      // and sqlite3_column_bytes then measures that form. Using the size keeps embedded NUL
      // characters.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return Value(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
    }
    case SQLITE_BLOB: {
      // An empty blob comes back as a null pointer with size 0, which gives an empty vector.
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, i));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(st, i));
      return Value::binary(std::vector<uint8_t>(p, p + n));
    }
    default:
      return Value(nullptr);
  }
}

}  // namespace

// The base class is built first, so with_path reads the message before message_ moves it away.
// what() therefore carries the path, while message_ stays without it.
DatabaseError::DatabaseError(int code, int extended_code, std::string message, const std::string& path,
                             int system_errno)
    : std::runtime_error(with_path(message, path)),
      code_(code & 0xff),
      extended_(extended_code),
      system_errno_(system_errno),
      message_(std::move(message)),
      path_(path) {}

ProgrammingError::ProgrammingError(std::string message, const std::string& path)
    : DatabaseError(SQLITE_MISUSE, SQLITE_MISUSE, std::move(message), path) {}

// Never returns. The low byte of an extended code is its primary code, so 2067 (a unique
// constraint) becomes 19, SQLITE_CONSTRAINT, and is thrown as IntegrityError.
void raise_error(int code, int extended_code, const std::string& message, const std::string& path,
                 int system_errno) {
  switch (code & 0xff) {
    case SQLITE_ERROR:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_EMPTY:
    case SQLITE_SCHEMA:
      throw OperationalError(code, extended_code, message, path, system_errno);
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
      throw IntegrityError(code, extended_code, message, path, system_errno);
    default:
      throw DatabaseError(code, extended_code, message, path, system_errno);
  }
}

// With no rows the result refers to a static null that outlives the cursor; otherwise it points
// into this cursor's rows and lives only as long as they do.
const Row& Cursor::first() const {
  static const Row kNull;
  return rows.empty() ? kNull : rows.front();
}

// The first column of the first row. A stored NULL and an empty result look the same to the
// caller.
const Value& Cursor::scalar() const {
  static const Value kNull;
  if (rows.empty() || rows.front().empty()) return kNull;
  return rows.front().begin().value();
}

bool is_dml(std::string_view sql) {
  std::size_t i = 0;
  const std::size_t n = sql.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const std::size_t e = sql.find('\n', i);
      i = e == std::string_view::npos ? n : e + 1;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t e = sql.find("*/", i + 2);
      i = e == std::string_view::npos ? n : e + 2;
    } else {
      break;
    }
  }
  auto starts = [&](std::string_view word) {
    if (n - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(sql[i + k])) != word[k]) return false;
    return true;
  };
  return starts("insert") || starts("update") || starts("delete") || starts("replace");
}

void configure_library() {
  // A static local runs its initializer once even when several threads open connections together.
  // The configuration has to come before sqlite3_initialize to be accepted.
  static const bool feito = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // SQLITE_MISUSE once the library is running: kept as is
    sqlite3_initialize();
    return true;
  }();
  (void)feito;
}

Connection::Connection(const std::string& path, const OpenOptions& options)
    : path_(path), implicit_(options.implicit_transactions), owner_(std::this_thread::get_id()) {
  configure_library();
  // NOMUTEX turns off SQLite's own locking on the connection, so it must not be used by two
  // threads at once; check() holds callers to the opening thread.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (options.uri) flags |= SQLITE_OPEN_URI;
  std::string nome = path;
  if (options.file_alone && !options.uri) {
    // The URI form needs an absolute path. The flags are replaced, not extended, so the file is
    // neither created nor written. Its immutable option makes SQLite skip locking and change
    // detection, so the file must not change while open.
    nome = file_alone_uri(std::filesystem::absolute(path).string());
    flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  }
  // The layer must exist before the open call, which looks it up by name; a null name selects the
  // default one.
  if (options.write) layer_ = std::make_unique<WriteLayer>(options.write);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(nome.c_str(), &db, flags, layer_ ? layer_->name() : nullptr);
  // A failed open usually still yields a handle holding the error details. They are read first,
  // then the handle is closed here, because the destructor does not run when a constructor throws.
  if (rc != SQLITE_OK) {
    const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int ext = db ? sqlite3_extended_errcode(db) : rc;
    const int sys = db ? sqlite3_system_errno(db) : 0;
    sqlite3_close_v2(db);
    raise_error(rc, ext, msg, path, sys);
  }
  db_ = db;
  // Seconds become milliseconds: 2.5 gives 2500, a negative value gives 0 (no waiting), and
  // anything past the int range is capped.
  const double ms = std::max(0.0, options.timeout_s * 1000.0);
  sqlite3_busy_timeout(db_, ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(ms));
}

namespace {
std::atomic<Closer> g_closer{nullptr};

void close_with_closer(const std::string& path, sqlite3* db) {
  // Loaded once, so the pointer tested is the one called even if set_closer runs meanwhile. The
  // closer takes over the handle: nothing here closes it afterwards.
  if (const Closer c = g_closer.load()) {
    c(path, db);
    return;
  }
  close_handle(db);
}
}  // namespace

void close_handle(sqlite3* db) { sqlite3_close_v2(db); }

// Returns the previous closer so that a caller can put it back; null restores the plain close.
Closer set_closer(Closer closer) { return g_closer.exchange(closer); }

// Does not call check(), since a throw from a destructor would end the program. The body runs
// before members such as layer_ are destroyed, so the layer is still there while the handle
// closes.
Connection::~Connection() {
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  cache_.clear();
  if (db_) close_with_closer(path_, db_);
}

void Connection::check() const {
  if (std::this_thread::get_id() != owner_)
    throw ProgrammingError(
        "SQLite objects created in a thread can only be used in that same thread: this connection "
        "belongs to another thread",
        path_);
  if (!db_) throw ProgrammingError("Cannot operate on a closed database.", path_);
}

// Reads the details from the handle, so it must be called before another SQLite call replaces
// them.
void Connection::fail(int rc) const {
  raise_error(rc, sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), path_, sqlite3_system_errno(db_));
}

sqlite3* Connection::handle() {
  check();
  return db_;
}

// The cache owns the returned statement; callers must not finalize it or keep it past the next
// prepare, which may empty the cache. The key is the exact text, so a change of spacing or case
// compiles a new entry.
sqlite3_stmt* Connection::prepare(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it != cache_.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    fail(rc);
  }
  // SQLite reports success with a null statement for text holding only blanks or comments.
  if (st == nullptr) throw ProgrammingError("no statement to execute", path_);
  // Blanks and semicolons may follow the statement: "SELECT 1; " passes, "SELECT 1; SELECT 2"
  // throws. Without this the second statement would be silently ignored.
  for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') {
      sqlite3_finalize(st);
      throw ProgrammingError("You can only execute one statement at a time.", path_);
    }
  }
  // Emptied before the new statement is added, so the one about to be returned survives.
  if (cache_.size() >= kCacheLimit) {
    for (auto& [text, old] : cache_) sqlite3_finalize(old);
    cache_.clear();
  }
  cache_.emplace(std::string(sql), st);
  return st;
}

namespace {

// Returns a cached statement to a reusable state on every exit, exceptions included. Clearing the
// bindings matters because text and blobs are bound by pointer into the caller's parameters, which
// may be gone by the next use.
struct Reset {
  sqlite3_stmt* st;
  ~Reset() {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
};

}  // namespace

// Parameters bind by position, and SQLite counts them from 1, hence i + 1. A count mismatch is
// refused up front, since SQLite would treat an unbound parameter as NULL.
sqlite3_stmt* Connection::prepare_bound(std::string_view sql, const Params& params) {
  sqlite3_stmt* st = prepare(sql);
  const int want = sqlite3_bind_parameter_count(st);
  if (want != static_cast<int>(params.size()))
    throw ProgrammingError("Incorrect number of bindings supplied. The current statement uses " +
                               std::to_string(want) + ", and there are " + std::to_string(params.size()) +
                               " supplied.",
                           path_);
  for (int i = 0; i < want; ++i) {
    const Value& v = params[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    switch (v.type()) {
      case Value::value_t::null:
      case Value::value_t::discarded:
        rc = sqlite3_bind_null(st, i + 1);
        break;
      case Value::value_t::boolean:
        rc = sqlite3_bind_int(st, i + 1, v.get<bool>() ? 1 : 0);
        break;
      case Value::value_t::number_integer:
        rc = sqlite3_bind_int64(st, i + 1, v.get<int64_t>());
        break;
      case Value::value_t::number_unsigned: {
        const auto u = v.get<uint64_t>();
        // SQLite integers are signed 64-bit: 9223372036854775807 is accepted, one more throws
        // instead of wrapping to a negative number.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
          throw ProgrammingError("Python int too large to convert to SQLite INTEGER", path_);
        rc = sqlite3_bind_int64(st, i + 1, static_cast<int64_t>(u));
        break;
      }
      case Value::value_t::number_float:
        rc = sqlite3_bind_double(st, i + 1, v.get<double>());
        break;
      case Value::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        // SQLITE_STATIC means no copy is made, so params must stay alive and unchanged until the
        // statement has been stepped and reset.
        rc = sqlite3_bind_text(st, i + 1, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
        break;
      }
      case Value::value_t::binary: {
        const auto& b = v.get_binary();
        rc = sqlite3_bind_blob(st, i + 1, b.data(), static_cast<int>(b.size()), SQLITE_STATIC);
        break;
      }
      default:
        // The callers' Reset guard does not exist yet at this point, so the bindings are cleared
        // by hand before the throw.
        sqlite3_clear_bindings(st);
        throw ProgrammingError("Error binding parameter " + std::to_string(i + 1) + ": type '" +
                                   std::string(py::type_name(v)) + "' is not supported",
                               path_);
    }
    if (rc != SQLITE_OK) {
      sqlite3_clear_bindings(st);
      fail(rc);
    }
  }
  return st;
}

// Steps once at most; the guard's reset drops the remaining rows unread.
bool Connection::has_row(std::string_view sql, const Params& params) {
  check();
  sqlite3_stmt* st = prepare_bound(sql, params);
  Reset reset{st};
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) fail(rc);
  return false;
}

std::vector<std::string> Connection::column_texts(std::string_view sql, int column, const Params& params) {
  check();
  sqlite3_stmt* st = prepare_bound(sql, params);
  Reset reset{st};
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    // A NULL column yields a null pointer and is returned as an empty string, so the list keeps
    // one entry per row.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    out.emplace_back(p ? p : "", p ? static_cast<std::size_t>(sqlite3_column_bytes(st, column)) : 0);
  }
  if (rc != SQLITE_DONE) fail(rc);
  return out;
}

// SQLite converts as it reads: a NULL comes out as 0, so it cannot be told from a stored zero.
std::vector<int64_t> Connection::column_integers(std::string_view sql, int column, const Params& params) {
  check();
  sqlite3_stmt* st = prepare_bound(sql, params);
  Reset reset{st};
  std::vector<int64_t> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.push_back(static_cast<int64_t>(sqlite3_column_int64(st, column)));
  if (rc != SQLITE_DONE) fail(rc);
  return out;
}

Cursor Connection::execute(std::string_view sql, const Params& params) {
  check();
  const bool dml = is_dml(sql);
  sqlite3_stmt* st = prepare_bound(sql, params);
  Reset reset{st};
  // Runs after prepare_bound, so bad SQL or a wrong parameter count throws without leaving a
  // transaction open. A nonzero autocommit means none is open yet, so later changes join the first
  // one's transaction.
  if (implicit_ && dml && sqlite3_get_autocommit(db_)) {
    const int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
  }
  Cursor out;
  const int ncol = sqlite3_column_count(st);
  std::vector<std::string> names;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    if (names.empty() && ncol > 0) {
      names.reserve(static_cast<std::size_t>(ncol));
      for (int i = 0; i < ncol; ++i) names.emplace_back(sqlite3_column_name(st, i));
    }
    Row row(Value::value_t::object);
    auto& obj = row.get_ref<Row::object_t&>();
    obj.reserve(static_cast<std::size_t>(ncol));
    // Appending keeps the order of the query's columns, which Cursor::scalar relies on to find the
    // first one.
    for (int i = 0; i < ncol; ++i) obj.emplace_back(names[static_cast<std::size_t>(i)], column_value(st, i));
    out.rows.push_back(std::move(row));
  }
  // The error is read while the exception is built, before the guard resets the statement during
  // unwinding.
  if (rc != SQLITE_DONE) fail(rc);
  // SQLite keeps the count of the last data change, so other statements report -1 rather than an
  // old number. lastrowid has no such filter: after a SELECT it repeats the id of an earlier
  // insert.
  out.rowcount = dml ? static_cast<int64_t>(sqlite3_changes64(db_)) : -1;
  out.lastrowid = static_cast<int64_t>(sqlite3_last_insert_rowid(db_));
  return out;
}

// Commits any open transaction first, then runs the statements one by one, without parameters or
// cache, and discards their rows. An error stops the script, and nothing here undoes the
// statements already run.
void Connection::executescript(std::string_view script) {
  check();
  if (!sqlite3_get_autocommit(db_)) {
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
  }
  const char* p = script.data();
  const char* end = script.data() + script.size();
  while (p < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &st, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(st);
      fail(rc);
    }
    if (st == nullptr) break;  // only blanks or comments left
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      // Copied before sqlite3_finalize, which may change the error state of the handle.
      const int ext = sqlite3_extended_errcode(db_);
      const std::string msg = sqlite3_errmsg(db_);
      sqlite3_finalize(st);
      raise_error(rc, ext, msg, path_);
    }
    sqlite3_finalize(st);
    // tail points just past the statement that ran, so the next pass compiles the one after it.
    p = tail;
  }
}

void Connection::commit() {
  check();
  // COMMIT outside a transaction is an error in SQLite, so with none open the call does nothing.
  if (sqlite3_get_autocommit(db_)) return;
  const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
}

void Connection::rollback() {
  check();
  if (sqlite3_get_autocommit(db_)) return;
  const int rc = sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
}

// A second call does nothing. Statements are finalized first because sqlite3_close_v2 keeps the
// connection alive while any remain. Setting db_ to null then makes check() refuse further use and
// the destructor skip the handle.
void Connection::close() {
  if (!db_) return;
  check();
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  cache_.clear();
  close_with_closer(path_, db_);
  db_ = nullptr;
}

bool Connection::in_transaction() const {
  check();
  return sqlite3_get_autocommit(db_) == 0;
}

std::string file_uri(const std::string& absolute_path) {
  std::string out = "file://";
  for (char ch : absolute_path) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      py::append_hex(out, c, 2, py::HexCase::Upper);
    }
  }
  return out;
}

std::string file_alone_uri(const std::string& absolute_path) {
  return file_uri(absolute_path) + "?mode=ro&immutable=1";
}

std::vector<std::string> table_columns(Connection& con, std::string_view table) {
  // Column 1 of table_info is the name.
  return con.column_texts("PRAGMA table_info(" + std::string(table) + ")", 1);
}

// Names are compared exactly, letter case included, and a missing table gives false.
bool has_column(Connection& con, std::string_view table, std::string_view column) {
  for (const std::string& n : table_columns(con, table))
    if (n == column) return true;
  return false;
}

}  // namespace quarnet::sqlite

/*
 * Exercises the backups of a SQLite bank against real files in a temporary folder: naming,
 * locking, retention, the verified copy, the daily and schema-upgrade copies, and the list shown
 * to the user. The fixture provides a small bank, fake backup files and a listing of the folder,
 * and the tests compare that listing after an operation to see what was created, kept or removed.
 * A lock file and a record of snapshots live beside the copies, so expected listings include them
 * where they apply. One test starts this same executable twice to check the lock between
 * processes.
 */
#include "quarnet/backup/backup.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>

#include "platform/system.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

// POSIX leaves this declaration to the program; the two-process test passes these variables on to
// its workers.
extern char** environ;

namespace quarnet::backup {
namespace {

namespace fs = std::filesystem;
using quarnet::testing::read_text;
using quarnet::testing::write_text;

// Each test gets its own temporary folder holding both the bank and its backups, so tests share no
// files. The language is process-wide state, which is why it is reset before and after each test.
class Backup : public ::testing::Test {
 protected:
  // Tests compare messages word for word, so the language is fixed to English after whatever was
  // remembered is dropped.
  void SetUp() override {
    i18n::_esquecer();
    i18n::definir_idioma("en");
  }
  void TearDown() override { i18n::_esquecer(); }

  std::string db() const { return (dir / "databank.sqlite").string(); }
  std::string pasta() const { return (dir / "backups").string(); }
  // A small bank in write-ahead-log mode with rows in the checked tables.
  void banco(int n = 3) {
    // The connection lives only inside this method, so tests that later copy, cut or rename the
    // bank's file do so with it closed. A second call would add rows to the existing tables and
    // not start over.
    sqlite::Connection con(db());
    con.executescript(
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE IF NOT EXISTS strategies(id INTEGER PRIMARY KEY, x TEXT);"
        "CREATE TABLE IF NOT EXISTS collection_items(a);"
        "CREATE TABLE IF NOT EXISTS portfolio_members(a);");
    // Rows of 500 characters make the bank grow over many pages; 200 of them come to about 100 KB.
    for (int i = 0; i < n; ++i) con.execute("INSERT INTO strategies(x) VALUES(?)", {std::string(500, 'x')});
    con.execute("INSERT INTO collection_items VALUES(1)");
    con.commit();
  }
  // The content is filler and not a database, so these files suit tests that look only at names,
  // sizes and times.
  void arquivo(const std::string& nome, std::size_t bytes = 10) {
    fs::create_directories(pasta());
    write_text(fs::path(pasta()) / nome, std::string(bytes, 'b'));
  }
  std::vector<std::string> nomes() const {
    std::vector<std::string> out;
    // With an error code, a missing folder gives an empty list and not an exception. The sort is
    // needed because directory iteration has no defined order.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pasta(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  quarnet::testing::TempDir dir;
};

// ---- Failures of the disk or of the bank ------------------------------------------------------------

// Each failure the reader must act on gets its phrase (status 503, the path and the reason); any
// other failure gets none and keeps its own text.
TEST_F(Backup, FailuresOfTheDiskOrTheBankAreNamed) {
  // The path of the unfinished copy. The damaged-bank rows raise errors that carry this path, yet
  // their phrase must name the bank, while the disk-full and read-only rows keep the path as
  // raised.
  const std::string parcial = "/b/backups/databank-20260101-000000-manual.sqlite.parcial";
  const auto sistema = [](int e, const char* caminho) {
    return fs::filesystem_error("create_directories", fs::path(caminho), std::error_code(e, std::generic_category()));
  };
  // An exception_ptr lets one table hold exceptions of different types without losing the concrete
  // type. An absent chave means that no phrase is expected.
  const struct Caso {
    const char* nome;
    std::exception_ptr erro;
    std::optional<std::string> chave;
    Json valores;
  } casos[] = {
      {"SQLite: disk full", std::make_exception_ptr(sqlite::OperationalError(SQLITE_FULL, SQLITE_FULL, "database or disk is full", parcial)),
       "erro.disco_cheio", Json{{"caminho", parcial}, {"motivo", "database or disk is full"}}},
      {"SQLite: a write the system refused for space",
       std::make_exception_ptr(sqlite::OperationalError(SQLITE_IOERR, SQLITE_IOERR_WRITE, "disk I/O error", parcial, ENOSPC)),
       "erro.disco_cheio", Json{{"caminho", parcial}, {"motivo", "No space left on device"}}},
      {"SQLite: damaged bank", std::make_exception_ptr(sqlite::DatabaseError(SQLITE_CORRUPT, SQLITE_CORRUPT, "database disk image is malformed", parcial)),
       "erro.banco_danificado", Json{{"arquivo", "/b/databank.sqlite"}, {"motivo", "database disk image is malformed"}}},
      {"SQLite: not a database", std::make_exception_ptr(sqlite::DatabaseError(SQLITE_NOTADB, SQLITE_NOTADB, "file is not a database", "/b/databank.sqlite")),
       "erro.banco_danificado", Json{{"arquivo", "/b/databank.sqlite"}, {"motivo", "file is not a database"}}},
      {"SQLite: read-only file", std::make_exception_ptr(sqlite::OperationalError(SQLITE_READONLY, SQLITE_READONLY, "attempt to write a readonly database", parcial)),
       "erro.backup_somente_leitura", Json{{"caminho", parcial}, {"motivo", "attempt to write a readonly database"}}},
      {"folder refused", std::make_exception_ptr(sistema(EACCES, "/b/backups")),
       "erro.backup_somente_leitura", Json{{"caminho", "/b/backups"}, {"motivo", "Permission denied"}}},
      {"read-only file system", std::make_exception_ptr(sistema(EROFS, "/b/backups")),
       "erro.backup_somente_leitura", Json{{"caminho", "/b/backups"}, {"motivo", "Read-only file system"}}},
      {"folder on a full disk", std::make_exception_ptr(sistema(ENOSPC, "/b/backups")),
       "erro.disco_cheio", Json{{"caminho", "/b/backups"}, {"motivo", "No space left on device"}}},
      {"system error without a path", std::make_exception_ptr(std::system_error(EACCES, std::generic_category())),
       "erro.backup_somente_leitura", Json{{"caminho", "/b/backups"}, {"motivo", "Permission denied"}}},
      {"the copy failed SQLite's check",
       std::make_exception_ptr(i18n::ErroDeTela("erro.backup_nao_conferiu", Json{{"tabela", "quick_check"}, {"motivo", "Page 7: bad"}})),
       "erro.banco_danificado", Json{{"arquivo", "/b/databank.sqlite"}, {"motivo", "Page 7: bad"}}},
      {"the copy's counts differ", std::make_exception_ptr(i18n::ErroDeTela("erro.backup_nao_conferiu", Json{{"tabela", "strategies"}})),
       std::nullopt, nullptr},
      {"SQLite: busy", std::make_exception_ptr(sqlite::OperationalError(SQLITE_BUSY, SQLITE_BUSY, "database is locked", "/b/databank.sqlite")),
       std::nullopt, nullptr},
      {"a missing file", std::make_exception_ptr(sistema(ENOENT, "/b/backups")), std::nullopt, nullptr},
      {"any other failure", std::make_exception_ptr(std::runtime_error("x")), std::nullopt, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    try {
      // Rethrowing gives the function under test a std::exception reference to the original
      // object, as a real catch block would, so it can still tell the types apart.
      std::rethrow_exception(c.erro);
    } catch (const std::exception& e) {
      const auto erro = erro_de_disco_ou_banco(e, "/b/databank.sqlite");
      // Both must be present or both absent; after this check, a row without a phrase has nothing
      // more to compare.
      ASSERT_EQ(erro.has_value(), c.chave.has_value());
      if (!erro) continue;
      EXPECT_EQ(erro->chave(), *c.chave);
      EXPECT_EQ(erro->valores(), c.valores);
      EXPECT_EQ(erro->status(), 503);
      EXPECT_EQ(erro->texto(), i18n::t(*c.chave, c.valores));  // English, with the path and the reason
    }
  }
}

// A damaged bank: the failed copy says so in words and carries its phrase; nothing is left behind.
TEST_F(Backup, ADamagedBankFailsWithItsPhrase) {
  // Enough rows that cutting the file in half removes whole pages of data and still leaves the
  // header that identifies it as SQLite.
  banco(200);
  {
    sqlite::Connection con(db());
    // Moves what is in the write-ahead log into the main file and empties the log, so the cut
    // below cannot be made good from the log.
    con.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::string bytes = read_text(db());
  // The 100 extra bytes keep the new length from being a multiple of the page size, so the file
  // also ends in the middle of a page.
  bytes.resize(bytes.size() / 2 + 100);
  write_text(db(), bytes);
  const Json r = fazer_backup(db(), "manual");
  EXPECT_FALSE(r.value("ok", true));
  // The defaults given to value() make an absent member show up as a failed expectation and not as
  // an exception.
  const std::string frase = r.value("frase", Json("")).get<std::string>();
  ASSERT_FALSE(frase.empty()) << r.dump();
  EXPECT_NE(i18n::frase_de_tela(frase).find(db()), std::string::npos);
  // erro is the readable text of the same phrase, so the two members must agree.
  EXPECT_EQ(r["erro"], i18n::frase_de_tela(frase));
  // The lock file stays after a failed copy; the partial copy and the snapshot record must not be
  // there.
  EXPECT_EQ(nomes(), std::vector<std::string>{".trava-backup"});
}

// ---- Names ------------------------------------------------------------------------------------------

TEST_F(Backup, SlugAsPython) {
  // Reference table written by tests/fixtures/backup/gen_slug.py.
  const auto casos = nlohmann::json::parse(read_text(quarnet::testing::fixture("backup/slug.json")));
  for (const auto& c : casos) {
    SCOPED_TRACE(c["motivo"].get<std::string>());
    EXPECT_EQ(slug(c["motivo"].get<std::string>()), c["slug"].get<std::string>());
  }
}

TEST_F(Backup, NamesAreReadBackAndOrdered) {
  const py::TimeNs quando = *py::parse_iso("2025-03-14 09:30:05");
  EXPECT_EQ(nome_do_arquivo("manual", quando), "databank-20250314-093005-manual.sqlite");
  EXPECT_EQ(nome_do_arquivo("", quando), "databank-20250314-093005.sqlite");
  // A trailing number is the counter and not part of the reason: "antes-apagar-portfolio-12" reads
  // back as "antes-apagar-portfolio". Capital letters, a four-digit time, a doubled hyphen and the
  // .parcial ending each make a name not a backup.
  struct Case {
    const char* nome;
    bool backup;
    const char* motivo;
  } casos[] = {
      {"databank-20250314-093005.sqlite", true, ""},
      {"databank-20250314-093005-manual.sqlite", true, "manual"},
      {"databank-20250314-093005-manual-2.sqlite", true, "manual"},
      {"databank-20250314-093005-diario-3.sqlite", true, "diario"},
      {"databank-20250314-093005-antes-apagar-portfolio-12.sqlite", true, "antes-apagar-portfolio"},
      {"databank-20250314-093005-manual.sqlite.parcial", false, ""},
      {"Databank-20250314-093005.sqlite", false, ""},
      {"databank-20250314-0930-manual.sqlite", false, ""},
      {"databank-20250314-093005-Manual.sqlite", false, ""},
      {"databank-20250314-093005--manual.sqlite", false, ""},
      {".trava-backup", false, ""},
      {".fotos.json", false, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(e_backup(c.nome), c.backup);
    if (c.backup) {
      EXPECT_EQ(motivo_do_arquivo(c.nome), c.motivo);
    }
  }
  // Without a counter the name ranks as number 1, which puts it ahead of the copy ending in -2.
  EXPECT_EQ(ordem("databank-20250314-093005.sqlite"),
            (Ordem{"databank-20250314-093005", "databank-20250314-093005", 1}));
  // The order a plain text sort would get wrong: "-10" would come before "-2", and "-2" before the
  // name without a counter, since a hyphen sorts before a dot.
  const std::vector<std::string> esperado{
      "databank-20250314-093005.sqlite",          "databank-20250314-093005-2.sqlite",
      "databank-20250314-093005-diario.sqlite",   "databank-20250314-093005-diario-2.sqlite",
      "databank-20250314-093005-diario-10.sqlite", "databank-20250314-093005-manual.sqlite",
  };
  // The files are created in reverse, so a listing that merely followed creation order would fail.
  for (auto it = esperado.rbegin(); it != esperado.rend(); ++it) arquivo(*it);
  arquivo("databank-20250314-093005-manual.sqlite.parcial");
  arquivo("outro.txt");
  EXPECT_EQ(arquivos(pasta()), esperado);
  // A folder that does not exist counts as having no backups.
  EXPECT_TRUE(arquivos((dir / "nada").string()).empty());
}

TEST_F(Backup, FreeDestinationContinuesAfterTheHighestCounter) {
  // The next number follows the highest one present and gaps are not filled: with only number 5 in
  // the folder the answer is 6, not 1.
  struct Case {
    std::vector<int> presentes;
    int esperado;
  } casos[] = {{{}, 1}, {{1}, 2}, {{1, 2, 3}, 4}, {{5}, 6}};
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::PrintToString(c.presentes));
    // Names carry the current second: try again when it turns over between filling and asking.
    for (int tentativa = 0; tentativa < 3; ++tentativa) {
      fs::remove_all(pasta());
      fs::create_directories(pasta());
      const std::string base = nome_do_arquivo("manual");
      // Removes the 7 characters of ".sqlite" so a counter can go before the extension. Number 1
      // is written without a counter.
      const std::string raiz = base.substr(0, base.size() - 7);
      auto com = [&](int n) { return n == 1 ? base : raiz + "-" + std::to_string(n) + ".sqlite"; };
      for (int n : c.presentes) arquivo(com(n));
      // An unfinished copy does not take up its name: with no finished copies present, the answer
      // is still the plain name.
      arquivo(base + ".parcial");
      const std::string got = fs::path(destino_livre(pasta(), "manual")).filename().string();
      // The first 24 characters hold the prefix, the date and the time, as in
      // "databank-20250314-093005". If they differ, the second changed in between and the names
      // cannot be compared.
      if (got.substr(0, 24) != base.substr(0, 24)) continue;
      EXPECT_EQ(got, com(c.esperado));
      break;
    }
  }
}

// ---- Lock -------------------------------------------------------------------------------------------

TEST_F(Backup, LockIsReentrantPerThreadAndSerialisesThreads) {
  fs::create_directories(pasta());
  {
    Trava fora(pasta());
    EXPECT_TRUE(fora.pegou());
    const auto cwd = fs::current_path();
    // From the temporary folder, a relative path with a detour reaches the same backup folder. The
    // nested lock must be recognised by the folder itself and not by the spelling of its path. The
    // working directory belongs to the whole process, so it is put back at once.
    fs::current_path(dir.path());
    Trava dentro("backups/../backups");
    fs::current_path(cwd);
    // pegou() is false for a nested lock because the outer one in this thread already holds it; it
    // does not mean the lock was refused.
    EXPECT_FALSE(dentro.pegou()) << "nested: shares the outer lock";
  }
  std::atomic<int> dentro{0};
  std::atomic<int> maximo{0};
  auto worker = [&] {
    for (int i = 0; i < 5; ++i) {
      Trava t(pasta());
      // Counts the threads inside the lock and keeps the highest count seen. The sleep that
      // follows holds the lock long enough for an overlap to show as 2.
      maximo = std::max(maximo.load(), ++dentro);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Runs before t is destroyed at the end of the round, so the count is already down when the
      // other thread gets in.
      --dentro;
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(maximo.load(), 1);
  // A block that raises releases the lock for the next one.
  try {
    Trava t(pasta());
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  // Asked from another thread, because this one could nest inside a lock it still held and hide a
  // missed release.
  std::thread([&] { EXPECT_TRUE(Trava(pasta(), 1.0).pegou()); }).join();
}

TEST_F(Backup, JunkLockFileIsReplaced) {
  arquivo(std::string(TRAVA), 0);
  // Fills the lock file with 2048 bytes that no lock wrote; taking the lock must still work, and
  // the file must still exist after the release.
  write_text(fs::path(pasta()) / TRAVA, std::string(2048, 'j'));
  {
    Trava t(pasta());
    EXPECT_TRUE(t.pegou());
  }
  EXPECT_TRUE(fs::exists(fs::path(pasta()) / TRAVA));
}

// Worker of the next test: run by a second process of this same executable.
TEST_F(Backup, WorkerProcess) {
  // The variable carries the bank's path and also marks the process as a worker. In an ordinary
  // run it is absent and the test skips itself.
  const char* alvo = std::getenv("QUARNET_BACKUP_WORKER_DB");
  if (!alvo) GTEST_SKIP() << "runs only as a worker of TwoProcessesNeverInterleave";
  const std::string log = std::string(alvo) + ".log";
  for (int i = 0; i < 3; ++i) {
    // This lock covers the two log lines as well as the copy, so a B line and its matching E or X
    // line form one block that the other process must not enter.
    Trava t(pasta_de_backups(alvo));
    { std::ofstream(log, std::ios::app) << "B " << ::getpid() << "\n"; }
    const Json r = fazer_backup(alvo, "manual");
    // Keeps the block open a little longer, which gives the other process time to write inside it
    // if the lock does not hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    { std::ofstream(log, std::ios::app) << (r["ok"] == true ? "E " : "X ") << ::getpid() << "\n"; }
  }
}

TEST_F(Backup, TwoProcessesNeverInterleave) {
  banco(50);
  // The workers run this test program again, looked up by name in its own folder; renaming the
  // executable means changing this string too.
  const std::string exe = (platform::executable_dir() / "quarnet_backup_tests").string();
  std::vector<pid_t> pids;
  for (int k = 0; k < 2; ++k) {
    // argv needs writable characters, so the filter is kept in a string that outlives the call.
    std::string filtro = "--gtest_filter=Backup.WorkerProcess";
    char* argv[] = {const_cast<char*>(exe.c_str()), filtro.data(), nullptr};
    std::vector<std::string> env{"QUARNET_BACKUP_WORKER_DB=" + db()};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    // The pointers are taken only once env is complete: adding strings may reallocate the vector
    // and leave earlier pointers dangling.
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    // Sends the worker's standard output to /dev/null so that its own test report does not mix
    // with this one.
    posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &acoes, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&acoes);
    pids.push_back(pid);
  }
  // Both workers are already running before the first wait, so they really compete for the lock.
  for (pid_t p : pids) {
    int st = 0;
    waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  std::istringstream in(read_text(db() + ".log"));
  // aberto holds the process id of the block that is open, or nothing between blocks. A B line is
  // valid only when it is empty, and an end line only when it carries the same id.
  std::string tipo, pid, aberto;
  int linhas = 0;
  while (in >> tipo >> pid) {
    ++linhas;
    if (tipo == "B") {
      EXPECT_EQ(aberto, "") << "a block began inside another process's block";
      aberto = pid;
    } else {
      EXPECT_EQ(tipo, "E") << "a backup failed";
      EXPECT_EQ(aberto, pid);
      aberto.clear();
    }
  }
  // Two processes, three rounds, two lines each. A worker that skipped its test would also exit
  // with 0, so this count is what proves that both did the work.
  EXPECT_EQ(linhas, 12);
  // Several copies may fall within the same second, so getting six files also depends on the
  // counter in their names.
  EXPECT_EQ(arquivos(pasta()).size(), 6u) << "six distinct copies";
}

// ---- Retention ----------------------------------------------------------------------------------------

TEST_F(Backup, RetentionKeepsCountsCapAndProtectedCopies) {
  auto nome = [](int dia, const std::string& motivo) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "databank-202501%02d-000000-%s.sqlite", dia, motivo.c_str());
    return std::string(buf);
  };
  // manter limits the copies that are not daily, diarios the daily ones and teto the total bytes;
  // a limit of 0 is off. protegido is a path that must not be deleted, and apagados lists the
  // deleted names in the expected order.
  struct Case {
    const char* nome;
    std::vector<std::pair<std::string, std::size_t>> copias;  // oldest first
    int64_t manter, teto, diarios;
    std::string protegido;
    std::vector<std::string> apagados;
  };
  std::vector<std::pair<std::string, std::size_t>> treze;
  // Thirteen copies are one more than the limit of 12 used below, just as the eight daily ones are
  // one more than 7, so exactly one deletion is expected.
  for (int d = 1; d <= 13; ++d) treze.emplace_back(nome(d, "manual"), 10);
  std::vector<std::pair<std::string, std::size_t>> oito;
  for (int d = 1; d <= 8; ++d) oito.emplace_back(nome(d, "diario"), 10);
  // In the cap row with two daily and two manual copies, 400 bytes must come under 250: the manual
  // ones of days 3 and 4 go, leaving 200, although the daily ones are older. In the permanent row
  // the count limit removes day 2, and the remaining 200 bytes stay even though the cap is 150. An
  // empty file does not hold the permanent place, so there day 1 goes and day 2 is kept.
  const Case casos[] = {
      {"thirteen others", treze, 12, 0, 7, "", {nome(1, "manual")}},
      {"the oldest is the untouchable one", treze, 12, 0, 7, pasta() + "/" + nome(1, "manual"), {}},
      {"seven daily kept", {oito.begin(), oito.begin() + 7}, 12, 0, 7, "", {}},
      {"eight daily", oito, 12, 0, 7, "", {nome(1, "diario")}},
      {"no limits", treze, 0, 0, 0, "", {}},
      {"permanent copy survives counts and cap",
       {{nome(1, "antes-hub-unico"), 100}, {nome(2, "antes-hub-unico"), 100}, {nome(3, "manual"), 100}},
       1, 150, 7, "", {nome(2, "antes-hub-unico")}},
      {"an empty permanent copy is not protected",
       {{nome(1, "antes-hub-copias"), 0}, {nome(2, "antes-hub-copias"), 10}, {nome(3, "manual"), 10}},
       1, 0, 7, "", {nome(1, "antes-hub-copias")}},
      {"cap: others before older daily ones",
       {{nome(1, "diario"), 100}, {nome(2, "diario"), 100}, {nome(3, "manual"), 100}, {nome(4, "manual"), 100}},
       12, 250, 7, "", {nome(3, "manual"), nome(4, "manual")}},
      {"cap: two copies, the newer untouchable",
       {{nome(1, "manual"), 100}, {nome(2, "manual"), 100}}, 12, 50, 7, nome(2, "manual"), {nome(1, "manual")}},
      {"cap: a single copy stays", {{nome(1, "manual"), 100}}, 12, 50, 7, "", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Starts each row with an empty folder; survivors of the previous row would count towards the
    // limits.
    fs::remove_all(pasta());
    for (const auto& [n, sz] : c.copias) arquivo(n, sz);
    // An unfinished copy of 1000 bytes, larger than any cap in the table. It must neither count
    // towards the total nor be deleted.
    arquivo(nome(20, "manual") + ".parcial", 1000);
    EXPECT_EQ(aplicar_retencao(pasta(), c.manter, c.teto, c.diarios, c.protegido), c.apagados);
    EXPECT_TRUE(fs::exists(fs::path(pasta()) / (nome(20, "manual") + ".parcial")));
  }
  // With no bank to measure, the default cap applies. With a bank of 1000 bytes and 10 as second
  // argument, the result is 3000, three times the bank's size.
  EXPECT_EQ(teto_de_espaco((dir / "none").string()), TETO_BYTES_PADRAO);
  write_text(db(), std::string(1000, 'x'));
  EXPECT_EQ(teto_de_espaco(db(), 10), 3000);
}

// ---- Snapshots ----------------------------------------------------------------------------------------

TEST_F(Backup, SnapshotsRecordAndDamagedRecordsReadEmpty) {
  // A missing file is recorded as null, so a state can be taken even when there is no bank.
  EXPECT_EQ(estado_do_arquivo(db()).dump(), R"({"db":null,"wal":null})");
  banco();
  const Json a = estado_do_arquivo(db());
  EXPECT_TRUE(a["db"].is_array());
  arquivo("databank-20250101-000000-manual.sqlite");
  arquivo("databank-20250102-000000-manual.sqlite");
  gravar_foto(pasta(), "databank-20250101-000000-manual.sqlite", a);
  gravar_foto(pasta(), "databank-20250102-000000-manual.sqlite", a);
  // Writes the first entry again with another value. The check on its position below shows that it
  // is replaced in place and not moved to the end; offset 2 is just after the opening brace and
  // quote.
  gravar_foto(pasta(), "databank-20250101-000000-manual.sqlite", Json{{"db", nullptr}, {"wal", nullptr}});
  const std::string texto = read_text(fs::path(pasta()) / FOTOS);
  EXPECT_EQ(texto.find("databank-20250101"), 2u) << "a changed entry keeps its place";
  EXPECT_EQ(ler_fotos(pasta())["databank-20250102-000000-manual.sqlite"], a) << "reads back equal";
  fs::remove(fs::path(pasta()) / "databank-20250101-000000-manual.sqlite");
  // Any write drops the entries whose file no longer exists. The first copy was just deleted and
  // "nenhum" never had a file, so only the entry of the second remains.
  gravar_foto(pasta(), "nenhum", nullptr);
  EXPECT_EQ(ler_fotos(pasta()).size(), 1u) << "entries of deleted backups go at the next write";
  // Valid JSON that is not an object, broken JSON and bytes that are not UTF-8 all read as an
  // empty record, without an exception.
  for (const char* lixo : {"[1]", "\"x\"", "null", "{broken", "\xff\xfe{}"}) {
    SCOPED_TRACE(lixo);
    write_text(fs::path(pasta()) / FOTOS, lixo);
    EXPECT_EQ(ler_fotos(pasta()), Json::object());
  }
  // This connection is still open when the state is taken, so the new row may exist only in the
  // write-ahead log; the state covers the log as well as the main file.
  sqlite::Connection con(db());
  con.execute("INSERT INTO strategies(x) VALUES('mais')");
  con.commit();
  EXPECT_NE(estado_do_arquivo(db()), a) << "a write changes the state";
}

// ---- Verified copy and operations ---------------------------------------------------------------------

TEST_F(Backup, VerifiedCopyIsOneFileWithTheSameRows) {
  banco(20);
  const Json r = fazer_backup(db(), "manual");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["motivo"], "manual");
  EXPECT_TRUE(fs::path(r["arquivo"].get<std::string>()).is_absolute());
  EXPECT_EQ(r["bytes"], static_cast<int64_t>(fs::file_size(r["arquivo"].get<std::string>())));
  // The order of the members is checked too, not just their presence.
  const auto ks = std::vector<std::string>{"ok", "arquivo", "bytes", "segundos", "motivo"};
  std::vector<std::string> chaves;
  for (const auto& [k, v] : r.items()) chaves.push_back(k);
  EXPECT_EQ(chaves, ks);
  {
    sqlite::Connection copia(r["arquivo"].get<std::string>());
    // The bank uses write-ahead logging but the copy must not: in "delete" mode it is complete in
    // one file, with no log beside it.
    EXPECT_EQ(copia.execute("PRAGMA journal_mode").scalar(), "delete");
    EXPECT_EQ(copia.execute("SELECT COUNT(*) FROM strategies").scalar(), 20);
  }
  const auto n = nomes();
  EXPECT_EQ(n.size(), 3u) << ::testing::PrintToString(n);  // the copy, the lock and the snapshots
  EXPECT_EQ(ler_fotos(pasta()).size(), 1u);
  const Json vazio = fazer_backup(db(), "");
  // Without a reason the name is the 24 characters of prefix and time plus the 7 of ".sqlite". The
  // earlier manual copy has a different stem, so no counter is added.
  EXPECT_EQ(fs::path(vazio["arquivo"].get<std::string>()).filename().string().size(), 31u);
}

TEST_F(Backup, FailuresLeaveNothingBehindAndNeverRaise) {
  // No bank exists yet: the failure comes back as a result that names the path, and the daily copy
  // answers null.
  const Json sem = fazer_backup(db(), "manual");
  EXPECT_EQ(sem["ok"], false);
  EXPECT_NE(sem["erro"].get<std::string>().find(db()), std::string::npos);
  EXPECT_FALSE(fs::exists(pasta())) << "no folder for a missing bank";
  EXPECT_TRUE(backup_diario(db()).is_null());

  // A file of the right sort of size but with no SQLite header: the copy starts, fails and removes
  // its partial file.
  write_text(db(), std::string(4096, 'z'));
  const Json lixo = fazer_backup(db(), "manual");
  EXPECT_EQ(lixo["ok"], false);
  EXPECT_EQ(nomes(), std::vector<std::string>{std::string(TRAVA)}) << "no partial copy left";

  fs::remove(db());
  banco();
  // The flag is set before the call. copiar reports this by throwing CopiaCancelada, while
  // backup_diario, further down, turns it into null.
  std::atomic<bool> cancelar{true};
  EXPECT_THROW(copiar(db(), pasta(), "diario", 12, 0, &cancelar), CopiaCancelada);
  EXPECT_TRUE(arquivos(pasta()).empty());
  EXPECT_EQ(nomes(), std::vector<std::string>{std::string(TRAVA)});
  EXPECT_TRUE(backup_diario(db(), &cancelar).is_null()) << "cancelled before it began";

  fs::remove_all(pasta());
  // A plain file in the folder's place makes the folder impossible to create. Unlike removed
  // permissions, this also stops a process running as root.
  write_text(pasta(), "a file where the folder should be");
  const Json r = pre_destrutivo(db(), "antes-apagar-fabrica");
  EXPECT_EQ(r["ok"], false);
  EXPECT_FALSE(r["erro"].get<std::string>().empty());
  // The same failure in two forms: pre_destrutivo returns it as data, while backup_antes throws a
  // 409 error that its caller cannot overlook.
  try {
    backup_antes(db(), "antes-apagar-fabrica");
    ADD_FAILURE();
  } catch (const i18n::ErroDeTela& e) {
    EXPECT_EQ(e.status(), 409);
    EXPECT_EQ(e.chave(), "erro.backup_antes_de_apagar");
  }
  fs::remove(pasta());
  // With the obstacle gone the same call succeeds, and an empty string is its answer.
  EXPECT_EQ(backup_antes(db(), "antes-apagar-fabrica"), "");
}

TEST_F(Backup, CheckNamesTheFirstTableThatDiffers) {
  banco();
  const std::string copia = (dir / "copia.sqlite").string();
  // Copying the main file alone is enough because banco() has closed its connection, which merges
  // the log into that file.
  fs::copy_file(db(), copia);
  {
    sqlite::Connection c(copia);
    // The copied header still asks for write-ahead logging; this switches it off, so the file
    // stands alone like a real backup.
    c.executescript("PRAGMA journal_mode=DELETE;");
  }
  EXPECT_NO_THROW(conferir(copia, Json{{"strategies", 3}, {"collection_items", 1}}));
  // The bank has 3 strategies, so an expected 4 differs. The table portfolios does not exist in
  // the copy, and that counts as a difference even though 0 rows were expected.
  struct Case {
    Json contagens;
    std::string tabela;
  } casos[] = {{Json{{"strategies", 4}}, "strategies"}, {Json{{"collection_items", 1}, {"portfolios", 0}}, "portfolios"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tabela);
    try {
      conferir(copia, c.contagens);
      // Reached only if no exception came; without it a check that accepts the wrong counts would
      // pass unnoticed.
      ADD_FAILURE();
    } catch (const i18n::ErroDeTela& e) {
      EXPECT_EQ(e.chave(), "erro.backup_nao_conferiu");
      EXPECT_EQ(e.valores()["tabela"], c.tabela);
    }
  }
}

// Three things are removed: the unfinished copy, its log file and the finished copy of 0 bytes.
// The lock and the note are empty as well but stay, so size alone is not the criterion.
TEST_F(Backup, LeftoversGoAndOnlyThem) {
  arquivo("databank-20250101-000000-manual.sqlite.parcial");
  arquivo("databank-20250101-000000-manual.sqlite.parcial-wal");
  arquivo("databank-20250102-000000-manual.sqlite", 0);
  arquivo("databank-20250103-000000-manual.sqlite", 5);
  arquivo(std::string(TRAVA), 0);
  arquivo(std::string(FOTOS), 2);
  arquivo("nota.txt", 0);
  std::vector<std::string> fora = limpar_restos(pasta());
  std::sort(fora.begin(), fora.end());
  EXPECT_EQ(fora, (std::vector<std::string>{"databank-20250101-000000-manual.sqlite.parcial",
                                            "databank-20250101-000000-manual.sqlite.parcial-wal",
                                            "databank-20250102-000000-manual.sqlite"}));
  EXPECT_EQ(nomes(), (std::vector<std::string>{std::string(FOTOS), std::string(TRAVA),
                                               "databank-20250103-000000-manual.sqlite", "nota.txt"}));
}

TEST_F(Backup, DailyCopyOncePerDay) {
  banco();
  // The first call of the day makes the copy; later calls answer null as long as today's daily
  // copy is in the folder.
  const Json primeiro = backup_diario(db());
  ASSERT_EQ(primeiro["ok"], true);
  EXPECT_TRUE(backup_diario(db()).is_null()) << "today's daily copy exists";
  // Renamed with a counter it still counts; yesterday's and a manual one do not.
  const fs::path p(primeiro["arquivo"].get<std::string>());
  // Gives the copy the name it would have as the second of its second, with the counter at the end
  // of the stem.
  const std::string com_contador = p.stem().string() + "-2.sqlite";
  fs::rename(p, p.parent_path() / com_contador);
  EXPECT_TRUE(backup_diario(db()).is_null());
  fs::remove(p.parent_path() / com_contador);
  // Neither a daily copy from another day nor a manual one from today may stand in for today's
  // daily copy.
  arquivo("databank-20000101-000000-diario.sqlite");
  fazer_backup(db(), "manual");
  EXPECT_EQ(backup_diario(db())["ok"], true);
}

// ---- Schema-upgrade backups -----------------------------------------------------------------------

TEST_F(Backup, SchemaBackupsAreMadeOncePerBlockAndReuseTodaysUnchangedCopies) {
  banco();
  {
    // While this object lives, a successful schema backup is remembered by its reason and repeated
    // requests get the same answer.
    SubidaDeEsquema bloco(db());
    const Json a = backup_de_esquema(db(), "antes-hub-copias");
    ASSERT_EQ(a["ok"], true);
    EXPECT_TRUE(a.contains("bytes"));
    // With the bank moved away, a second copy would be impossible, so an equal answer can only
    // come from what the block remembers. The other reason has no such entry and fails.
    fs::rename(db(), db() + ".fora");
    EXPECT_EQ(backup_de_esquema(db(), "antes-hub-copias"), a) << "answered from the block's record";
    EXPECT_EQ(backup_de_esquema(db(), "antes-hub-unico")["ok"], false) << "not recorded: no bank";
    fs::rename(db() + ".fora", db());
  }
  // Outside a block the unchanged bank's copy of today is reused, creating nothing.
  const auto antes = nomes();
  // The block's memory is gone here; the reuse rests on the copy made today and on the bank being
  // unchanged since.
  const Json b = backup_de_esquema(db(), "antes-hub-copias");
  EXPECT_EQ(b["reaproveitado"], true);
  EXPECT_EQ(nomes(), antes);
  // The predicate says whether a copy is needed. When it returns false the answer is still ok,
  // with no file made, and is compared as exact text, including the order of its members.
  const Json sem = backup_de_esquema(db(), "antes-hub-unico", [] { return false; });
  EXPECT_EQ(sem.dump(), R"({"ok":true,"desnecessario":true,"motivo":"antes-hub-unico"})");
}

TEST_F(Backup, TodaysDailyCopyIsLinkedUnderTheNewReason) {
  banco();
  const Json d = backup_diario(db());
  ASSERT_EQ(d["ok"], true);
  const Json r = backup_de_esquema(db(), "antes-hub-unico");
  ASSERT_EQ(r["reaproveitado"], true);
  EXPECT_EQ(motivo_do_arquivo(fs::path(r["arquivo"].get<std::string>()).filename().string()), "antes-hub-unico");
  // equivalent() is true only when both names lead to the same file on disk, which separates a
  // hard link from a second copy with equal content.
  EXPECT_TRUE(fs::equivalent(r["arquivo"].get<std::string>(), d["arquivo"].get<std::string>())) << "a hard link";
  // Each name has its own snapshot entry, although both share one file.
  EXPECT_EQ(ler_fotos(pasta()).size(), 2u);
  // After a write the bank differs from every copy: a new one is made.
  sqlite::Connection con(db());
  con.execute("INSERT INTO strategies(x) VALUES('novo')");
  con.commit();
  const Json n = backup_de_esquema(db(), "antes-hub-copias");
  // bytes appears for a newly made copy and reaproveitado for a reused one, so the two checks
  // together show that nothing was reused.
  EXPECT_TRUE(n.contains("bytes"));
  EXPECT_FALSE(n.contains("reaproveitado"));
}

}  // namespace
}  // namespace quarnet::backup

namespace quarnet::backup {
namespace {

// ---- Backup list --------------------------------------------------------------------------------------

TEST_F(Backup, ListNewestFirstWithSizeTimeReasonAndProtection) {
  arquivo("databank-20250301-090000-antes-hub-unico.sqlite", 4000);
  arquivo("databank-20250301-120000-antes-hub-unico.sqlite", 1234567);
  arquivo("databank-20250301-180000-antes-apagar-estrategias.sqlite", 10);
  arquivo("databank-20250302-080000.sqlite", 10);
  arquivo("databank-20250302-090000-motivo-livre.sqlite", 10);
  arquivo("databank-20250303-090000-diario.sqlite", 0);  // empty: left out
  arquivo("outro-arquivo.sqlite", 10);                   // not a backup name
  // 1 March 2025, 14:05:59 local time.
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 125 and 2 mean March 2025. The -1 lets mktime
  // find out whether summer time applies.
  tm.tm_year = 125, tm.tm_mon = 2, tm.tm_mday = 1, tm.tm_hour = 14, tm.tm_min = 5, tm.tm_sec = 59, tm.tm_isdst = -1;
  // The file clock may count from a different epoch than the system clock, so the time has to be
  // converted and not just copied.
  const auto quando = fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(std::mktime(&tm)));
  // The name says 18:00 and the file time 14:05, so the value checked below can only come from the
  // modification time.
  fs::last_write_time(fs::path(pasta()) / "databank-20250301-180000-antes-apagar-estrategias.sqlite", quando);

  const Json l = listar_backups(db());
  std::vector<std::string> nomes;
  for (const auto& e : l) nomes.push_back(e["nome"]);
  // Newest first goes by the date in the name: the copy whose file time was changed keeps its
  // place.
  EXPECT_EQ(nomes, (std::vector<std::string>{"databank-20250302-090000-motivo-livre.sqlite",
                                             "databank-20250302-080000.sqlite",
                                             "databank-20250301-180000-antes-apagar-estrategias.sqlite",
                                             "databank-20250301-120000-antes-hub-unico.sqlite",
                                             "databank-20250301-090000-antes-hub-unico.sqlite"}));
  const Json& grande = l[3];
  EXPECT_EQ(grande["bytes"], 1234567);
  // Sizes are in units of a million bytes with two decimals: 1234567 gives 1.23, and the 4000
  // bytes of the last entry give 0.0.
  EXPECT_EQ(grande["mb"], 1.23);
  // The same permanent reason as the last entry, but a newer copy, so it is not protected.
  EXPECT_EQ(grande["protegido"], false);
  EXPECT_EQ(l[4]["mb"], 0.0);
  EXPECT_EQ(l[4]["protegido"], true);  // the oldest copy of a permanent reason
  EXPECT_EQ(l[2]["quando"], "2025-03-01 14:05");
  EXPECT_EQ(l[2]["motivo"], "antes-apagar-estrategias");
  // A known reason is shown through its translated phrase, an unknown one as it stands in the
  // name, and a missing one as empty text.
  EXPECT_EQ(l[2]["motivo_txt"], i18n::t("ajustes.backups.motivo.antes_apagar_eas"));
  EXPECT_EQ(l[0]["motivo"], "motivo-livre");
  EXPECT_EQ(l[0]["motivo_txt"], "motivo-livre");
  EXPECT_EQ(l[1]["motivo"], "");
  EXPECT_EQ(l[1]["motivo_txt"], "");
  EXPECT_EQ(l[2]["caminho"], (fs::path(pasta()) / "databank-20250301-180000-antes-apagar-estrategias.sqlite").string());
  // Changing only the language changes the date format; the moment shown is the same.
  i18n::definir_idioma("pt");
  EXPECT_EQ(listar_backups(db())[2]["quando"], "01/03/2025 14:05");
}

// The zone of the process for one scope, restored after it.
class FusoFixo {
 public:
  explicit FusoFixo(const char* tz) {
    // The value is copied into a string because the pointer from getenv may stop being valid once
    // setenv changes the variable. tzset then makes the C library read the new zone.
    if (const char* v = std::getenv("TZ")) antes_ = v;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Puts back the earlier value, or removes the variable if there was none, and reloads the zone
  // so later tests see the original one.
  ~FusoFixo() {
    if (antes_) ::setenv("TZ", antes_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set, which is not the same as set to an empty text.
  std::optional<std::string> antes_;
};

TEST_F(Backup, ListTimeIsTheLocalMinuteOfTheCopyInThePinnedZone) {
  const std::string nome = "databank-20250301-090000-manual.sqlite";
  arquivo(nome);
  // The same instant, 1740848759, appears under three zones and must give three local times, one
  // of them on the next day. The Berlin rows lie on either side of the clock change: 31 minutes
  // pass between them, but the shown time goes from 01:59 to 03:30.
  const struct {
    const char* tz;
    std::int64_t utc_s;  // modification time, seconds since 1970 (UTC)
    std::int64_t ns;
    const char* en;
    const char* pt;
  } casos[] = {
      // 2025-03-01 17:05:59 UTC is 14:05:59 in Sao Paulo (UTC-3): seconds are cut, never rounded up.
      {"America/Sao_Paulo", 1740848759, 999999999, "2025-03-01 14:05", "01/03/2025 14:05"},
      {"UTC", 1740848759, 0, "2025-03-01 17:05", "01/03/2025 17:05"},
      // The local day is already the next one.
      {"Asia/Tokyo", 1740848759, 0, "2025-03-02 02:05", "02/03/2025 02:05"},
      // 2025-03-30 01:30 UTC: just after Berlin moved its clocks to summer time (02:00 -> 03:00).
      {"Europe/Berlin", 1743298200, 0, "2025-03-30 03:30", "30/03/2025 03:30"},
      // The minute before the change, still on winter time.
      {"Europe/Berlin", 1743296340, 0, "2025-03-30 01:59", "30/03/2025 01:59"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.utc_s));
    // Created anew in each round, so the zone is restored before the next row sets its own.
    FusoFixo fuso(c.tz);
    // utimensat takes the access time first and the modification time second; both get the same
    // value. It also sets nanoseconds, which the first row needs in order to sit just below the
    // next second.
    const timespec t[2] = {{c.utc_s, c.ns}, {c.utc_s, c.ns}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (fs::path(pasta()) / nome).c_str(), t, 0), 0);
    // Set again in each round because the previous one ended in Portuguese.
    i18n::definir_idioma("en");
    EXPECT_EQ(listar_backups(db())[0]["quando"], c.en);
    i18n::definir_idioma("pt");
    EXPECT_EQ(listar_backups(db())[0]["quando"], c.pt);
  }
}

}  // namespace
}  // namespace quarnet::backup

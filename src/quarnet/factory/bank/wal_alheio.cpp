#include "quarnet/factory/bank/wal_alheio.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/files.hpp"
#include "platform/logging.hpp"
#include "quarnet/factory/bank/store_internal.hpp"

namespace quarnet::factory::bank {

namespace fs = std::filesystem;

namespace {

// SQLite's own threshold for its automatic checkpoint, in pages of the log.
constexpr int kPaginasParaCheckpoint = 1000;
// A log of no more than its header holds no frame.
constexpr std::uintmax_t kCabecalhoDoWal = 32;
// The byte of the index file every connection to the bank holds a shared lock on while it is open.
constexpr off_t kByteDeUso = 128;
// The kept mark while a checkpoint writes the bank file: the log beside it is the file's own, and a
// crash in the middle needs it replayed.
constexpr std::string_view kEmCheckpoint = "checkpoint";

// Checkpoints and the marks written around them, in this process; the mark last written per file.
std::mutex& trava() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::string>& ultimas() {
  static std::map<std::string, std::string> m;
  return m;
}

std::string caminho_da_marca(const std::string& path) { return path + ".ident"; }

void registrar_sob_trava(const std::string& path) {
  const std::string marca = marca_do_arquivo(path);
  if (marca.empty()) return;
  auto& ultima = ultimas()[path];
  if (ultima == marca) return;
  try {
    platform::write_file_atomically(caminho_da_marca(path), marca + "\n");
    ultima = marca;
  } catch (const std::exception&) {
    // A read-only folder: no mark, so a log there is never set aside.
  }
}

void marcar_checkpoint_sob_trava(const std::string& path) {
  try {
    platform::write_file_atomically(caminho_da_marca(path), std::string(kEmCheckpoint) + "\n");
    ultimas()[path] = std::string(kEmCheckpoint);
  } catch (const std::exception&) {
    // A folder that cannot take the mark: the log there is never set aside either.
  }
}

std::string ler_marca(const std::string& path) {
  std::ifstream in(caminho_da_marca(path));
  std::string t;
  std::getline(in, t);
  return t;
}

bool wal_com_quadros(const std::string& path) {
  std::error_code ec;
  const auto tamanho = fs::file_size(path + "-wal", ec);
  return !ec && tamanho > kCabecalhoDoWal;
}

// Whether some connection (of any process, this one included) has the bank open: each holds a
// shared lock on one byte of the index file, which an open-file-description lock test sees.
bool wal_em_uso(const std::string& path) {
  const int fd = ::open((path + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kByteDeUso;
  fl.l_len = 1;
  const bool uso = ::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
  ::close(fd);
  return uso;
}

int checkpoint_registrado(void* arg, sqlite3* db, const char* base, int paginas) {
  if (paginas < kPaginasParaCheckpoint) return SQLITE_OK;
  const std::string& path = *static_cast<const std::string*>(arg);
  std::lock_guard lock(trava());
  marcar_checkpoint_sob_trava(path);
  sqlite3_wal_checkpoint_v2(db, base, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  registrar_sob_trava(path);
  return SQLITE_OK;
}

}  // namespace

std::string marca_do_arquivo(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

void registrar_marca(const std::string& path) {
  std::lock_guard lock(trava());
  if (!wal_com_quadros(path)) registrar_sob_trava(path);
}

void ligar_checkpoint_registrado(sqlite::Connection& con) {
  // The path lives in the connection, as long as the hook can be called.
  sqlite3_wal_hook(con.handle(), checkpoint_registrado, const_cast<std::string*>(&con.path()));
}

std::optional<fs::path> separar_wal_alheio(const std::string& path) {
  std::lock_guard lock(trava());
  if (!wal_com_quadros(path)) {
    registrar_sob_trava(path);  // a clean bank: its mark from now on
    return std::nullopt;
  }
  if (wal_em_uso(path)) return std::nullopt;
  const std::string guardada = ler_marca(path);
  const std::string atual = marca_do_arquivo(path);
  // The bank's own log: the file as it was marked, or a checkpoint cut off in the middle.
  if (atual.empty() || guardada == atual || guardada == kEmCheckpoint) return std::nullopt;
  // No mark at all: every bank gets one when it is made, before its first write, so this log was
  // left beside a file put in its place (a copy restored over a bank that never closed cleanly).
  const fs::path destino = detail::separar_com_carimbo(path + "-wal", ".alheio");
  std::error_code ec;
  fs::remove(path + "-shm", ec);
  platform::log::get_logger("quarnet.bank")
      .warning("the write-ahead log beside %s belongs to another file (the bank was replaced%s): set aside as %s",
               {path, guardada.empty() ? std::string(", it had no mark") : std::string(), destino.string()});
  registrar_sob_trava(path);
  return destino;
}

bool fechar_banco(const std::string& path) {
  std::error_code ec;
  const std::string wal = path + "-wal";
  if (!fs::exists(path, ec) || !fs::exists(wal, ec)) return true;
  std::lock_guard lock(trava());
  try {
    sqlite::Connection con(path, sqlite::OpenOptions{.timeout_s = 5.0});
    // A first read opens the file and its log (a connection that has read nothing has no log to
    // checkpoint yet).
    con.execute("PRAGMA schema_version");
    marcar_checkpoint_sob_trava(path);
    int quadros = -1;
    int copiados = -1;
    const int rc = sqlite3_wal_checkpoint_v2(con.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, &quadros, &copiados);
    if (rc != SQLITE_OK)
      platform::log::get_logger("quarnet.bank")
          .warning("the bank %s was not checkpointed at the end: %s", {path, std::string(sqlite3_errmsg(con.handle()))});
    con.close();  // the last connection removes the log
  } catch (const std::exception& e) {
    platform::log::get_logger("quarnet.bank").warning("the bank %s was not checkpointed at the end: %s", {path, e.what()});
  }
  // Emptied but kept by a connection that closed without removing it: nothing in it, nobody on it.
  if (fs::exists(wal, ec) && fs::file_size(wal, ec) == 0 && !ec && !wal_em_uso(path)) fs::remove(wal, ec);
  // Whatever is left in the log now belongs to the file as it stands.
  registrar_sob_trava(path);
  return !fs::exists(wal, ec);
}

}  // namespace quarnet::factory::bank

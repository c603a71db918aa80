// What a failed backup, or a write of the bank, must tell the reader when the disk or the bank
// failed it rather than the copy (erro_de_disco_ou_banco).
#include <sqlite3.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "quarnet/backup/backup.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/sqlite/connection.hpp"

namespace quarnet::backup {

namespace fs = std::filesystem;

namespace {

// The file-size limit of this process (ulimit -f), in bytes; nothing when it has none.
std::optional<uint64_t> limite_de_tamanho() {
  struct rlimit r {};
  if (::getrlimit(RLIMIT_FSIZE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<uint64_t>(r.rlim_cur);
}

// Whether a file SQLite writes for `caminho` (it, its log, its journal) has reached `limite`, short
// of one more frame of the largest page: SQLite reports a write the limit refused as a bare I/O
// error, the write's own reason gone by then.
bool no_limite(const std::string& caminho, uint64_t limite) {
  constexpr uint64_t kQuadro = 65536 + 24;
  for (const char* resto : {"", "-wal", "-journal"}) {
    std::error_code ec;
    const auto n = fs::file_size(caminho + resto, ec);
    if (!ec && n + kQuadro >= limite) return true;
  }
  return false;
}

}  // namespace

std::optional<i18n::ErroDeTela> erro_de_disco_ou_banco(const std::exception& e, const std::string& db_path) {
  int sys = 0;
  int codigo = 0;
  std::string caminho;
  std::string motivo;
  if (const auto* t = dynamic_cast<const i18n::ErroDeTela*>(&e)) {
    // A page-for-page copy that fails SQLite's check: the bank it was read from is damaged.
    if (t->chave() == "erro.backup_nao_conferiu" && t->valores().value("tabela", Json("")) == "quick_check")
      return i18n::ErroDeTela(
          "erro.banco_danificado",
          Json{{"arquivo", db_path}, {"motivo", t->valores().value("motivo", Json("quick_check"))}}, 503);
    return std::nullopt;
  }
  if (const auto* d = dynamic_cast<const sqlite::DatabaseError*>(&e)) {
    codigo = d->code();
    if (codigo == SQLITE_CORRUPT || codigo == SQLITE_NOTADB)
      return i18n::ErroDeTela("erro.banco_danificado",
                              Json{{"arquivo", db_path}, {"motivo", d->sqlite_message()}}, 503);
    sys = d->system_errno();
    caminho = d->path();
    motivo = d->sqlite_message();
  } else if (const auto* f = dynamic_cast<const fs::filesystem_error*>(&e)) {
    sys = f->code().value();
    caminho = f->path1().string();
  } else if (const auto* s = dynamic_cast<const std::system_error*>(&e)) {
    sys = s->code().value();
  } else {
    return std::nullopt;
  }
  if (caminho.empty()) caminho = (fs::absolute(db_path).parent_path() / "backups").string();
  if (sys != 0) motivo = std::generic_category().message(sys);
  if (codigo == SQLITE_FULL || sys == ENOSPC || sys == EDQUOT)
    return i18n::ErroDeTela("erro.disco_cheio", Json{{"caminho", caminho}, {"motivo", motivo}}, 503);
  // The file-size limit the program was started with (ulimit -f): a write past it fails instead of
  // ending the program (SIGXFSZ is ignored from the start).
  if (const auto limite = limite_de_tamanho();
      limite && (sys == EFBIG || (codigo == SQLITE_IOERR && no_limite(caminho, *limite))))
    return i18n::ErroDeTela("erro.limite_de_tamanho",
                            Json{{"caminho", caminho}, {"limite", std::to_string(*limite)}}, 503);
  if (codigo == SQLITE_READONLY || sys == EACCES || sys == EPERM || sys == EROFS)
    return i18n::ErroDeTela("erro.backup_somente_leitura", Json{{"caminho", caminho}, {"motivo", motivo}},
                            503);
  return std::nullopt;
}

}  // namespace quarnet::backup

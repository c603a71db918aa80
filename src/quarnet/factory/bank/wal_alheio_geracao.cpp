// Whether a write-ahead log belongs to the bank file beside it, told by the two files' own bytes.
//
// SQLite's log holds no word of the file it was written for: a generation of it (the frames under
// one pair of salts in its header) holds pages, each frame valid only while its salts are the
// header's and the running checksums hold. So the bank writes that word itself, into the file's
// header: the user version and the application id (fields SQLite leaves to the application) hold
// the salts of the log generation that last wrote the first page, its tag. Each generation, at its
// first commit of this program, writes the first page twice: once as it stands (so the log carries
// the tag of the file it builds on) and once with its own salts. A checkpoint writes the log's pages
// into the file in page order, the first page first, so the file holds either the first page the
// generation built on, or one the generation holds; both carry a tag the log's first-page frames
// show. A file with another tag is another file (a copy put in its place, another bank), and its log
// is set aside. A generation that has not reached its tag yet follows the one the file was tagged by:
// SQLite starts a log over with the first salt one more than the last generation's.
//
// A bank this process opens first gets a state of its own before its log is written (its tag
// written and checkpointed into it), so no copy of the file taken before, a backup among them, can
// pass for the file the log builds on. A copy identical byte for byte to that file cannot be told
// from it: a restore by hand deletes the log and its index first.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "quarnet/factory/bank/wal_alheio.hpp"
#include "quarnet/factory/bank/wal_alheio_interno.hpp"

namespace quarnet::factory::bank {

using namespace wal_alheio_interno;

namespace wal_alheio_interno {

namespace {

// Offsets of the user version and of the application id in the file's header.
constexpr std::size_t kVersaoDoUsuario = 60;
constexpr std::size_t kIdDaAplicacao = 68;

thread_local bool t_etiquetando = false;

// The generation each bank file's log was last tagged for by this process, by real path.
std::map<std::string, uint64_t>& etiquetadas() {
  static std::map<std::string, uint64_t> m;
  return m;
}

uint64_t juntar(uint32_t a, uint32_t b) { return (uint64_t{a} << 32) | b; }

// The salts of the log's header as they stand on disk (nothing for a log missing, short or of
// another format).
std::optional<uint64_t> sais_do_log(const std::string& path) {
  const int fd = ::open((path + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  unsigned char h[24];
  const bool lido = ler_em(fd, h, sizeof h, 0);
  ::close(fd);
  if (!lido || (be32(h) != 0x377f0682 && be32(h) != 0x377f0683)) return std::nullopt;
  return juntar(be32(h + 16), be32(h + 20));
}

// A whole number the connection answers to `sql` (0 when it cannot).
int64_t numero(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return 0;
  const int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
  sqlite3_finalize(st);
  return v;
}

// The first page's tag as the connection reads it (its snapshot: the log's last commit).
uint64_t etiqueta_lida(sqlite3* db) {
  return juntar(static_cast<uint32_t>(numero(db, "PRAGMA main.user_version")),
                static_cast<uint32_t>(numero(db, "PRAGMA main.application_id")));
}

bool executar(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A header field written with the 32 bits of `v` (the pragmas take a signed number).
std::string campo(const char* pragma, uint32_t v) {
  return std::string("PRAGMA main.") + pragma + " = " + std::to_string(static_cast<int32_t>(v));
}

}  // namespace

uint64_t etiqueta_da_pagina1(const unsigned char* p) {
  return juntar(be32(p + kVersaoDoUsuario), be32(p + kIdDaAplicacao));
}

bool etiquetando() { return t_etiquetando; }

void etiquetar_a_geracao(sqlite3* db, const std::string& path) {
  if (t_etiquetando || sqlite3_db_readonly(db, "main") == 1) return;
  const auto sais = sais_do_log(path);
  if (!sais) return;
  if (const auto it = etiquetadas().find(path); it != etiquetadas().end() && it->second == *sais) return;
  uint64_t atual = etiqueta_lida(db);
  if (atual == *sais) {
    etiquetadas()[path] = *sais;
    return;
  }
  // Never waiting for another writer: this runs under the marks' lock, which a writer may want.
  const int64_t espera = numero(db, "PRAGMA busy_timeout");
  sqlite3_busy_timeout(db, 0);
  t_etiquetando = true;
  // The first page as it stands, in this generation: the tag of the file it builds on.
  bool feito = executar(db, campo("user_version", static_cast<uint32_t>(atual >> 32)));
  // The salts read again: that write may have started the log over.
  const auto agora = feito ? sais_do_log(path) : std::nullopt;
  feito = feito && agora;
  if (feito) {
    feito = executar(db, "BEGIN IMMEDIATE") &&
            executar(db, campo("user_version", static_cast<uint32_t>(*agora >> 32))) &&
            executar(db, campo("application_id", static_cast<uint32_t>(*agora))) && executar(db, "COMMIT");
    if (!feito && sqlite3_get_autocommit(db) == 0) executar(db, "ROLLBACK");
  }
  t_etiquetando = false;
  sqlite3_busy_timeout(db, static_cast<int>(espera));
  if (feito && sais_do_log(path) == agora) etiquetadas()[path] = *agora;
}

// The rule, from the bytes alone (see the top of this file). Not known: a file no generation tagged
// (an older build's) beside a log without this build's tag, or a log that shows no first page and
// does not follow the file's generation.
Pertence log_pelos_bytes(const std::string& path) {
  const int fd = descritor_mantido(path, false);
  unsigned char h[100];
  if (fd < 0 || !ler_em(fd, h, sizeof h, 0)) return Pertence::nao_se_sabe;
  const uint64_t do_arquivo = etiqueta_da_pagina1(h);
  Leitura l;
  ler_wal(path, l, true);
  if (!l.lido) return Pertence::nao_se_sabe;
  const uint64_t da_geracao = juntar(l.sal[0], l.sal[1]);
  const bool etiquetada = l.etiquetas.count(da_geracao) > 0;
  if (do_arquivo == 0) {
    // A file no generation tagged: the log of this build's first opening of it holds its first page
    // as it stood.
    if (!etiquetada) return Pertence::nao_se_sabe;
    return l.paginas1.count(digesto_da_pagina1(path)) ? Pertence::sim : Pertence::nao;
  }
  if (l.etiquetas.count(do_arquivo)) return Pertence::sim;
  // A tagged generation shows the tag it built on: the file's is not among them.
  if (etiquetada) return Pertence::nao;
  if (l.sal[0] == static_cast<uint32_t>((do_arquivo >> 32) + 1)) return Pertence::sim;
  return l.etiquetas.empty() ? Pertence::nao_se_sabe : Pertence::nao;
}

}  // namespace wal_alheio_interno

void estado_proprio_na_abertura(sqlite::Connection& con) {
  static std::map<std::string, std::string> feitos;  // by real path: the file and the process
  const std::string& path = con.path();
  sqlite3* db = con.handle();
  std::lock_guard lock(trava());
  const std::string quem = dispositivo_e_inode(marca_do_arquivo(path)) + ":" + std::to_string(::getpid());
  if (feitos[path] == quem || substituidos().count(path) || wal_com_quadros(path)) return;
  if (sqlite3_db_readonly(db, "main") == 1 || sqlite3_get_autocommit(db) == 0) return;
  feitos[path] = quem;
  // Any write of the first page starts a generation, which the commit's own hook tags.
  const uint64_t atual = etiqueta_lida(db);
  if (!executar(db, campo("user_version", static_cast<uint32_t>(atual >> 32)))) return;
  etiquetar_a_geracao(db, path);
  if (etiqueta_lida(db) == atual) return;  // not tagged (a busy file): the log keeps its rows as they are
  checkpoint_marcado_sob_trava(db, path);
}

}  // namespace quarnet::factory::bank

// Whether a write-ahead log belongs to the bank file beside it, told by the two files' own bytes.
//
// SQLite's log holds no word of the file it was written for: a generation of it (the frames under
// one pair of salts in its header) holds pages, each frame valid only while its salts are the
// header's and the running checksums hold. So the bank writes that word itself, into the first page's
// header fields SQLite leaves to the application (the user version and the application id). Each
// generation, at its first commit of this program, writes the first page twice: once with a digest
// of the file's first page as it stands on disk (the file the generation builds on: nothing of the
// generation has been checkpointed into it yet), then with the generation's own salts, its tag. A
// checkpoint writes the log's pages into the file in page order, the first page first, so the file
// beside its own log holds either the first page the generation built on (its digest is in the log)
// or a first page the log holds. Any other file (a copy put in its place, a backup, another bank) is
// not the file the log was written for, and its log is set aside. A generation that has not reached
// its tag yet follows the one the file was tagged by: SQLite starts a log over with the first salt
// one more than the last generation's.
//
// Another SQLite client's log (a script, the sqlite3 tool, a browser that crashed before its
// checkpoint) carries no tag: its generation's first first page is the file's own page with the
// change counter moved on by one, still carrying the file's application id (the tag's random half).
// A log that holds no first page at all shows nothing of any file and is replayed, as SQLite would.
//
// The program's first opening of a bank gives the file a state of its own before the run writes its
// log (its tag written and checkpointed into it), so no copy of the file taken before, a backup
// among them, can pass for the file the log builds on. A copy identical byte for byte to that file,
// or whose first page is that file's, cannot be told from it: a restore by hand deletes the log and
// its index first.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/files.hpp"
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

// The first page's tag written as `etiqueta`, in one transaction of its own.
bool escrever_etiqueta(sqlite3* db, const std::string& path, uint64_t etiqueta) {
  aplicacoes_escritas()[path].insert(static_cast<uint32_t>(etiqueta));
  const bool feito = executar(db, "BEGIN IMMEDIATE") &&
                     executar(db, campo("user_version", static_cast<uint32_t>(etiqueta >> 32))) &&
                     executar(db, campo("application_id", static_cast<uint32_t>(etiqueta))) &&
                     executar(db, "COMMIT");
  if (!feito && sqlite3_get_autocommit(db) == 0) executar(db, "ROLLBACK");
  return feito;
}

// The digest of the file's first page as it stands on disk (digesto_da_pagina1's), never 0: what a
// generation records of the file it builds on.
uint64_t digesto_da_base(const std::string& path) {
  const std::string d = digesto_da_pagina1(path);
  const uint64_t v = d.empty() ? 0 : std::stoull(d, nullptr, 16);
  return v == 0 ? 1 : v;
}

}  // namespace

uint64_t etiqueta_da_pagina1(const unsigned char* p) {
  return juntar(be32(p + kVersaoDoUsuario), be32(p + kIdDaAplicacao));
}

bool etiquetando() { return t_etiquetando; }

std::map<std::string, std::set<uint32_t>>& aplicacoes_escritas() {
  static std::map<std::string, std::set<uint32_t>> m;
  return m;
}

void etiquetar_a_geracao(sqlite3* db, const std::string& path) {
  if (t_etiquetando || sqlite3_db_readonly(db, "main") == 1) return;
  const auto sais = sais_do_log(path);
  if (!sais) return;
  if (const auto it = etiquetadas().find(path); it != etiquetadas().end() && it->second == *sais) return;
  if (etiqueta_lida(db) == *sais) {
    etiquetadas()[path] = *sais;
    return;
  }
  // Never waiting for another writer: this runs under the marks' lock, which a writer may want.
  const int64_t espera = numero(db, "PRAGMA busy_timeout");
  sqlite3_busy_timeout(db, 0);
  t_etiquetando = true;
  // Both set back however this ends (a want of memory in the middle too).
  const platform::ScopeGuard de_volta([&] {
    t_etiquetando = false;
    sqlite3_busy_timeout(db, static_cast<int>(espera));
  });
  // The first page in this generation with the digest of the file's first page as it stands on disk,
  // the one it builds on (nothing of this generation has been checkpointed into it yet).
  bool feito = escrever_etiqueta(db, path, digesto_da_base(path));
  // The salts read again: that write may have started the log over.
  const auto agora = feito ? sais_do_log(path) : std::nullopt;
  feito = feito && agora;
  feito = feito && escrever_etiqueta(db, path, *agora);
  if (feito && sais_do_log(path) == agora) etiquetadas()[path] = *agora;
}

// Whether a log generation's first first page was written over this very file by any SQLite
// client (the program, another program on the bank, a crash of either before its checkpoint):
// SQLite writes the first page with the change counter of the page it read plus one, and that page
// was the file's own, as the log started over only once the file held all of it. The same page
// size, schema format and text encoding, and the application id, the random half of the tag the
// bank's first opening and each of its log generations gave the file (another bank's file carries
// its own).
namespace {
bool sucede_o_arquivo(const Cabecalho& arquivo, const Cabecalho& primeira) {
  return arquivo.lido && primeira.lido && arquivo.aplicacao != 0 && primeira.aplicacao == arquivo.aplicacao &&
         primeira.pagina == arquivo.pagina && primeira.formato == arquivo.formato &&
         primeira.codificacao == arquivo.codificacao && primeira.contador == arquivo.contador + 1;
}
}  // namespace

// The rule, from the bytes alone (see the top of this file). Not known: a log that shows no first
// page and does not follow the file's generation.
Pertence log_pelos_bytes(const std::string& path) {
  const int fd = descritor_mantido(path, false);
  unsigned char h[100];
  if (fd < 0 || !ler_em(fd, h, sizeof h, 0)) return Pertence::nao_se_sabe;
  Leitura l;
  ler_wal(path, l, true);
  if (!l.lido) return Pertence::nao_se_sabe;
  // The file the generation built on, its first page as it was; or the file as a checkpoint of this
  // log left it, its first page one the log holds.
  if (l.etiquetas.count(digesto_da_base(path)) || l.paginas1.count(digesto_da_pagina1(path)))
    return Pertence::sim;
  // A generation that has not reached its tag yet, next to the one the file was tagged by.
  const uint64_t do_arquivo = etiqueta_da_pagina1(h);
  if (!l.etiquetas.count(juntar(l.sal[0], l.sal[1])) && do_arquivo != 0 &&
      l.sal[0] == static_cast<uint32_t>((do_arquivo >> 32) + 1))
    return Pertence::sim;
  // Another client's generation, of fresh salts and untagged, over this file.
  if (sucede_o_arquivo(cabecalho_de(h), l.primeira_pagina1)) return Pertence::sim;
  return l.paginas1.empty() ? Pertence::nao_se_sabe : Pertence::nao;
}

std::set<std::string>& estados_pendentes() {
  static std::set<std::string> s;
  return s;
}

}  // namespace wal_alheio_interno

void estado_proprio_na_abertura(sqlite::Connection& con) {
  const std::string& path = con.path();
  sqlite3* db = con.handle();
  std::lock_guard lock(trava());
  if (estados_pendentes().erase(path) == 0 || substituidos().count(path) || wal_com_quadros(path)) return;
  if (sqlite3_db_readonly(db, "main") == 1 || sqlite3_get_autocommit(db) == 0) return;
  // Never waiting for another writer, as the tag's own write: this runs under the marks' lock, and
  // a file another program holds keeps the state it has (as it would after the whole wait).
  const int64_t espera = numero(db, "PRAGMA busy_timeout");
  sqlite3_busy_timeout(db, 0);
  const platform::ScopeGuard de_volta([&] { sqlite3_busy_timeout(db, static_cast<int>(espera)); });
  // Any write of the first page starts a generation, which the commit's own hook tags; the tag is
  // then checkpointed into the file.
  const uint64_t atual = etiqueta_lida(db);
  if (executar(db, campo("user_version", static_cast<uint32_t>(atual >> 32))) && etiqueta_lida(db) != atual)
    checkpoint_marcado_sob_trava(db, path);
}

}  // namespace quarnet::factory::bank

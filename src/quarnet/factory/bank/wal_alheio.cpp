#include "quarnet/factory/bank/wal_alheio.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "platform/logging.hpp"
#include "quarnet/factory/bank/store_internal.hpp"

namespace quarnet::factory::bank {

namespace fs = std::filesystem;

namespace {

// Descriptors of the bank's files that the checks here read, opened once and kept. Closing any
// descriptor of a file drops every POSIX lock the process holds on it, SQLite's own among them:
// an opened-and-closed index would leave this process's connections without their shared lock on
// it, and the next process to open the bank would take the index as its own, start it over
// (truncating it) and this process would fault writing through its mapping of it. A descriptor of
// an index the path no longer names is closed (SQLite removes an index only once no connection
// holds it); one of a bank file replaced under the process is kept, as its connections may still
// hold locks on that file. One whose path names nothing any more is closed: no other process can
// open that file, so no lock on it is anyone's business.
int descritor_mantido(const std::string& caminho, bool soltar_o_substituido) {
  static std::mutex mu;
  static std::map<std::string, int> abertos;
  std::lock_guard<std::mutex> g(mu);
  for (auto it = abertos.begin(); it != abertos.end();) {
    struct stat st {};
    if (::stat(it->first.c_str(), &st) != 0 && errno == ENOENT) {
      ::close(it->second);
      it = abertos.erase(it);
    } else {
      ++it;
    }
  }
  struct stat agora {};
  if (::stat(caminho.c_str(), &agora) != 0) return -1;
  if (const auto it = abertos.find(caminho); it != abertos.end()) {
    struct stat era {};
    if (::fstat(it->second, &era) == 0 && era.st_dev == agora.st_dev && era.st_ino == agora.st_ino) return it->second;
    if (soltar_o_substituido) ::close(it->second);
    abertos.erase(it);
  }
  const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) abertos[caminho] = fd;
  return fd;
}

// SQLite's own threshold for its automatic checkpoint, in pages of the log.
constexpr int kPaginasParaCheckpoint = 1000;
// A log of no more than its header holds no frame.
constexpr std::uintmax_t kCabecalhoDoWal = 32;
constexpr std::size_t kCabecalhoDoQuadro = 24;
// The byte of the index file every connection to the bank holds a shared lock on while it is open.
constexpr off_t kByteDeUso = 128;
// The first line of the kept mark while a checkpoint writes the bank file.
constexpr std::string_view kEmCheckpoint = "checkpoint";

// The file as its log is tied to it: its stat mark and a digest of its first page.
struct Estado {
  std::string marca;
  std::string pagina1;
};

// Checkpoints, the marks written around them and the closes of bank connections, in this process;
// recursive because a close can come from a checkpoint's own connection.
std::recursive_mutex& trava() {
  static std::recursive_mutex m;
  return m;
}
// The state each bank file was last tied to, by real path.
std::map<std::string, Estado>& ultimas() {
  static std::map<std::string, Estado> m;
  return m;
}
// The bank connections (those with the recorded checkpoint), until they close.
std::set<sqlite3*>& ligadas() {
  static std::set<sqlite3*> s;
  return s;
}
// Bank files found replaced under this process: never written again by it.
std::set<std::string>& substituidos() {
  static std::set<std::string> s;
  return s;
}

std::string caminho_da_marca(const std::string& path) { return path + ".ident"; }

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint32_t le32(const unsigned char* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[0]};
}

// FNV-1a, 64 bits, in hexadecimal: a page's digest (told apart, not guarded against forgery).
std::string digerir(const unsigned char* p, std::size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  char t[17];
  std::snprintf(t, sizeof t, "%016llx", static_cast<unsigned long long>(h));
  return t;
}

bool ler_em(int fd, unsigned char* buf, std::size_t n, off_t onde) {
  std::size_t lidos = 0;
  while (lidos < n) {
    const ssize_t r = ::pread(fd, buf + lidos, n - lidos, onde + static_cast<off_t>(lidos));
    if (r <= 0) return false;
    lidos += static_cast<std::size_t>(r);
  }
  return true;
}

// The digest of the file's first page as it stands on disk (the page size read from its header;
// whatever it holds when it is shorter, "" for an empty file).
std::string digesto_da_pagina1(const std::string& path) {
  const int fd = descritor_mantido(path, false);
  if (fd < 0) return "";
  std::vector<unsigned char> buf(100);
  const ssize_t n = ::pread(fd, buf.data(), buf.size(), 0);
  std::string d;
  if (n > 0) {
    std::size_t pagina = 4096;
    if (n == 100 && std::string_view(reinterpret_cast<const char*>(buf.data()), 16) ==
                        std::string_view("SQLite format 3\0", 16)) {
      const unsigned v = (unsigned{buf[16]} << 8) | buf[17];
      pagina = v == 1 ? 65536 : v;
      if (pagina < 512 || (pagina & (pagina - 1)) != 0) pagina = 4096;
    }
    buf.assign(pagina, 0);
    std::size_t lidos = 0;
    while (lidos < pagina) {
      const ssize_t r = ::pread(fd, buf.data() + lidos, pagina - lidos, static_cast<off_t>(lidos));
      if (r <= 0) break;
      lidos += static_cast<std::size_t>(r);
    }
    d = digerir(buf.data(), lidos);
  }
  return d;
}

Estado estado_do_arquivo(const std::string& path) {
  Estado e;
  e.marca = marca_do_arquivo(path);
  if (!e.marca.empty()) e.pagina1 = digesto_da_pagina1(path);
  return e;
}

// "dev:ino" of a stat mark.
std::string dispositivo_e_inode(const std::string& marca) {
  const auto a = marca.find(':');
  if (a == std::string::npos) return marca;
  const auto b = marca.find(':', a + 1);
  return marca.substr(0, b);
}

// The digests of every first page the log holds in a committed transaction, as SQLite's own
// recovery reads it: frames with the header's salts and an unbroken checksum chain, up to the last
// commit frame among them. Nothing for a log that is missing, short or of another format.
// `somas`: the checksums checked too (after a crash); a running writer's own log needs only the
// salts and the commit frames, and only frame headers and first pages are then read.
std::set<std::string> paginas1_do_wal(const std::string& path, bool somas = true) {
  std::set<std::string> validas;
  const int fd = ::open((path + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return validas;
  unsigned char h[kCabecalhoDoWal];
  if (!ler_em(fd, h, sizeof h, 0)) {
    ::close(fd);
    return validas;
  }
  const uint32_t magica = be32(h);
  const uint32_t pagina = be32(h + 8);
  if ((magica != 0x377f0682 && magica != 0x377f0683) || pagina < 512 || pagina > 65536 ||
      (pagina & (pagina - 1)) != 0) {
    ::close(fd);
    return validas;
  }
  const bool grande = (magica & 1) != 0;  // checksums over big-endian words
  uint32_t s0 = 0;
  uint32_t s1 = 0;
  const auto somar = [&](const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      s0 += (grande ? be32(p + i) : le32(p + i)) + s1;
      s1 += (grande ? be32(p + i + 4) : le32(p + i + 4)) + s0;
    }
  };
  somar(h, 24);
  if (s0 != be32(h + 24) || s1 != be32(h + 28)) {
    ::close(fd);
    return validas;
  }
  std::vector<unsigned char> quadro(kCabecalhoDoQuadro + pagina);
  std::set<std::string> pendentes;
  const std::size_t lido = somas ? quadro.size() : kCabecalhoDoQuadro;
  for (off_t onde = kCabecalhoDoWal; ler_em(fd, quadro.data(), lido, onde);
       onde += static_cast<off_t>(quadro.size())) {
    if (std::memcmp(quadro.data() + 8, h + 16, 8) != 0) break;  // another generation of the log
    if (somas) {
      somar(quadro.data(), 8);
      somar(quadro.data() + kCabecalhoDoQuadro, pagina);
      if (s0 != be32(quadro.data() + 16) || s1 != be32(quadro.data() + 20)) break;
    } else if (be32(quadro.data()) == 1 &&
               !ler_em(fd, quadro.data() + kCabecalhoDoQuadro, pagina, onde + static_cast<off_t>(kCabecalhoDoQuadro))) {
      break;
    }
    if (be32(quadro.data()) == 1) pendentes.insert(digerir(quadro.data() + kCabecalhoDoQuadro, pagina));
    if (be32(quadro.data() + 4) != 0) {  // a commit frame
      validas.merge(pendentes);
      pendentes.clear();
    }
  }
  ::close(fd);
  return validas;
}

// The kept mark as read back; `nova` when it was written by this build (with its base).
struct Marca {
  std::string linha;
  bool nova = false;
  Estado base;
  std::set<std::string> alvos;
};

Marca ler_marca(const std::string& path) {
  Marca m;
  std::ifstream in(caminho_da_marca(path));
  std::getline(in, m.linha);
  std::string t;
  while (std::getline(in, t)) {
    std::istringstream s(t);
    std::string chave;
    s >> chave;
    if (chave == "base") {
      s >> m.base.marca >> m.base.pagina1;
      m.nova = !m.base.marca.empty();
    } else if (chave == "alvos") {
      for (std::string d; s >> d;) m.alvos.insert(d);
    }
  }
  return m;
}

// The empty file's digest is "": written as "-" so that the line keeps its fields.
std::string campo(const std::string& d) { return d.empty() ? "-" : d; }
std::string de_campo(const std::string& d) { return d == "-" ? "" : d; }

bool escrever_marca(const std::string& path, std::string_view linha, const Estado& base,
                    const std::set<std::string>& alvos) {
  std::string t = std::string(linha) + "\nbase " + base.marca + " " + campo(base.pagina1) + "\n";
  if (!alvos.empty()) {
    t += "alvos";
    for (const auto& a : alvos) t += " " + a;
    t += "\n";
  }
  try {
    platform::write_file_atomically(caminho_da_marca(path), t);
    return true;
  } catch (const std::exception&) {
    // A read-only folder: no mark, so a log there is never set aside.
    return false;
  }
}

bool wal_com_quadros(const std::string& path) {
  std::error_code ec;
  const auto tamanho = fs::file_size(path + "-wal", ec);
  return !ec && tamanho > kCabecalhoDoWal;
}

// Whether some connection (of any process, this one included) has the bank open: each holds a
// shared lock on one byte of the index file, which an open-file-description lock test sees.
bool wal_em_uso(const std::string& path) {
  const int fd = descritor_mantido(path + "-shm", true);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kByteDeUso;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
}

// `apos_checkpoint`: the kept mark reads "checkpoint" and is written again even when the file did
// not change.
void registrar_sob_trava(const std::string& path, bool apos_checkpoint = false) {
  if (substituidos().count(path)) return;
  const Estado e = estado_do_arquivo(path);
  if (e.marca.empty()) return;
  auto it = ultimas().find(path);
  if (!apos_checkpoint && it != ultimas().end() && it->second.marca == e.marca && it->second.pagina1 == e.pagina1)
    return;
  if (escrever_marca(path, e.marca, e, {})) ultimas()[path] = e;
}

void marcar_checkpoint_sob_trava(const std::string& path) {
  auto it = ultimas().find(path);
  const Estado base = it != ultimas().end() ? it->second : estado_do_arquivo(path);
  // The first pages the log holds now: whichever of them the checkpoint writes, a crash in the
  // middle leaves the file recognisable as this one.
  escrever_marca(path, kEmCheckpoint, base, paginas1_do_wal(path, false));
}

// The rule: whether the log beside the file was written for the file that stands there now.
bool wal_do_arquivo(const std::string& path, const Estado& atual) {
  const Marca m = ler_marca(path);
  if (!m.nova) {
    // An older build's mark: its line alone, or a checkpoint it cut off whose first page shows.
    if (m.linha == atual.marca) return true;
    return m.linha == kEmCheckpoint && paginas1_do_wal(path).count(atual.pagina1) > 0;
  }
  const std::string base = de_campo(m.base.pagina1);
  // Outside a checkpoint nothing of this program writes the file: it must be exactly as marked.
  if (m.linha != kEmCheckpoint) return atual.marca == m.base.marca && atual.pagina1 == base;
  if (dispositivo_e_inode(atual.marca) != dispositivo_e_inode(m.base.marca)) return false;
  if (atual.pagina1 == base || m.alvos.count(atual.pagina1)) return true;
  return paginas1_do_wal(path).count(atual.pagina1) > 0;
}

// ---- The rollback journal ("<bank>-journal"). The bank writes through one only while an opening
// turns the file to a write-ahead log (a new bank, an older file): a crash in that write leaves it
// hot, and the next open copies its pages back into whatever file stands there.
constexpr unsigned char kMagicaDoDiario[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

struct Diario {
  bool quente = false;           // a journal SQLite would play back
  uint32_t paginas_antes = 0;    // the file's size in pages when the transaction began
  std::vector<unsigned char> pagina1;  // page 1 as it was then, when the journal holds it
};

Diario ler_diario(const std::string& path) {
  Diario d;
  const int fd = ::open((path + "-journal").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return d;
  unsigned char h[28];
  struct stat st {};
  if (!ler_em(fd, h, sizeof h, 0) || std::memcmp(h, kMagicaDoDiario, 8) != 0 || ::fstat(fd, &st) != 0) {
    ::close(fd);
    return d;
  }
  const uint32_t registros = be32(h + 8);
  const uint32_t setor = be32(h + 20);
  const uint32_t pagina = be32(h + 24);
  d.quente = true;
  d.paginas_antes = be32(h + 16);
  if (pagina >= 512 && pagina <= 65536 && (pagina & (pagina - 1)) == 0 && setor >= 32 && setor <= 65536) {
    const off_t tamanho = static_cast<off_t>(pagina) + 8;
    std::vector<unsigned char> r(static_cast<std::size_t>(tamanho));
    uint32_t lidos = 0;
    for (off_t onde = setor; (registros == 0xffffffff || lidos < registros) && onde + tamanho <= st.st_size;
         onde += tamanho, ++lidos) {
      if (!ler_em(fd, r.data(), r.size(), onde)) break;
      if (be32(r.data()) == 1) {
        d.pagina1.assign(r.begin() + 4, r.begin() + 4 + pagina);
        break;
      }
    }
  }
  ::close(fd);
  return d;
}

// Page 1 without the header fields a change of journal mode and a commit rewrite (format versions,
// change counter, version-valid-for, library version).
std::string digesto_normalizado(std::vector<unsigned char> p) {
  for (std::size_t i : {18, 19, 24, 25, 26, 27, 92, 93, 94, 95, 96, 97, 98, 99})
    if (i < p.size()) p[i] = 0;
  return digerir(p.data(), p.size());
}

std::vector<unsigned char> pagina1_do_arquivo(const std::string& path, std::size_t pagina) {
  std::vector<unsigned char> p;
  const int fd = descritor_mantido(path, false);
  if (fd < 0) return p;
  p.resize(pagina);
  const ssize_t n = ::pread(fd, p.data(), pagina, 0);
  p.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return p;
}

// Whether the hot journal was written for the file now beside it: page 1 as it was when the
// journal began is the file's own page 1 (before or after the switch), or, for a file that was
// empty then, the file holds no table yet.
bool diario_do_arquivo(const std::string& path, const Diario& d) {
  if (d.paginas_antes == 0) {
    const auto p = pagina1_do_arquivo(path, 512);
    // An empty database's first page: a table leaf without cells, right after the header.
    return p.empty() || (p.size() >= 105 && p[100] == 0x0D && p[103] == 0 && p[104] == 0);
  }
  if (!d.pagina1.empty()) {
    const auto p = pagina1_do_arquivo(path, d.pagina1.size());
    return p.size() == d.pagina1.size() && digesto_normalizado(p) == digesto_normalizado(d.pagina1);
  }
  // No page 1 in it yet: the file must still be the one marked, with its first page untouched.
  const Marca m = ler_marca(path);
  const Estado atual = estado_do_arquivo(path);
  return m.nova && dispositivo_e_inode(atual.marca) == dispositivo_e_inode(m.base.marca) &&
         atual.pagina1 == de_campo(m.base.pagina1);
}

void avisar_substituido(const std::string& path) {
  platform::log::get_logger("quarnet.bank")
      .error("the bank file %s was replaced while the program ran: nothing more is written to it; "
             "restart the program to use the file now in its place",
             {path});
}

// Whether the file changed under this process since it was tied to it, in a way that leaves
// something of this process tied to the old file: frames in the log beside it (read with the new
// file by the next connection, written into it by the next checkpoint), or, for the same file
// rewritten in place, a connection still on it (its cached pages and log are the old file's).
// `conexao_no_arquivo`: the caller's own connection is on the file now at the path.
bool substituido_sob_trava(const std::string& path, bool conexao_no_arquivo) {
  if (substituidos().count(path)) return true;
  auto it = ultimas().find(path);
  if (it == ultimas().end()) return false;
  const std::string atual = marca_do_arquivo(path);
  if (atual.empty() || atual == it->second.marca) return false;
  const bool mesmo = dispositivo_e_inode(atual) == dispositivo_e_inode(it->second.marca);
  // Changed with nothing of this process on it: the file is taken as it now stands.
  if (!wal_com_quadros(path) && !(mesmo && (conexao_no_arquivo || wal_em_uso(path)))) return false;
  substituidos().insert(path);
  avisar_substituido(path);
  return true;
}

// Whether the connection's file is no longer the one at its path (moved, removed): SQLite neither
// checkpoints nor removes the log on its close then, and its writes reach only the old file.
bool movido(sqlite3* db) {
  int m = 0;
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &m) == SQLITE_OK && m != 0;
}

int checkpoint_registrado(void* arg, sqlite3* db, const char* base, int paginas) {
  const std::string& path = *static_cast<const std::string*>(arg);
  std::lock_guard lock(trava());
  // The commit went to the log, not to the file; reported so that the writer stops.
  if (substituido_sob_trava(path, !movido(db))) return SQLITE_ABORT;
  if (paginas < kPaginasParaCheckpoint) return SQLITE_OK;
  marcar_checkpoint_sob_trava(path);
  sqlite3_wal_checkpoint_v2(db, base, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  registrar_sob_trava(path, true);
  return SQLITE_OK;
}

// The log checkpointed into the file with the mark around it, then removed by the last close;
// `ate_o_fim` waits for readers (the program's end), else what can be copied now is.
// Set while the connection of checkpoint_final_sob_trava closes: SQLite's own close (the last one
// removes the log) under the mark that still reads "checkpoint".
thread_local bool t_no_checkpoint_final = false;

bool checkpoint_final_sob_trava(const std::string& path, bool ate_o_fim) {
  std::error_code ec;
  const std::string wal = path + "-wal";
  t_no_checkpoint_final = true;
  try {
    sqlite::Connection con(path, sqlite::OpenOptions{.timeout_s = ate_o_fim ? 5.0 : 0.0});
    // A first read opens the file and its log (a connection that has read nothing has no log to
    // checkpoint yet).
    con.execute("PRAGMA schema_version");
    if (!ultimas().count(path)) ultimas()[path] = estado_do_arquivo(path);
    marcar_checkpoint_sob_trava(path);
    const int rc = sqlite3_wal_checkpoint_v2(con.handle(), "main",
                                             ate_o_fim ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE,
                                             nullptr, nullptr);
    if (rc != SQLITE_OK && ate_o_fim)
      platform::log::get_logger("quarnet.bank")
          .warning("the bank %s was not checkpointed at the end: %s", {path, std::string(sqlite3_errmsg(con.handle()))});
    con.close();  // the last connection removes the log
  } catch (const std::exception& e) {
    if (ate_o_fim)
      platform::log::get_logger("quarnet.bank").warning("the bank %s was not checkpointed at the end: %s", {path, e.what()});
  }
  t_no_checkpoint_final = false;
  // Emptied but kept by a connection that closed without removing it: nothing in it, nobody on it.
  if (fs::exists(wal, ec) && fs::file_size(wal, ec) == 0 && !ec && !wal_em_uso(path)) fs::remove(wal, ec);
  // Whatever is left in the log now belongs to the file as it stands.
  registrar_sob_trava(path, true);
  return !fs::exists(wal, ec);
}

// Whether the connection's database is in WAL mode (asked of the connection: no file is read).
bool em_wal(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA main.journal_mode", -1, &st, nullptr) != SQLITE_OK) return true;
  bool wal = true;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* modo = sqlite3_column_text(st, 0);
    wal = modo != nullptr && std::string_view(reinterpret_cast<const char*>(modo)) == "wal";
  }
  sqlite3_finalize(st);
  return wal;
}

// Every close of a connection to a bank. SQLite would checkpoint the log into the file when the last
// connection closes, with no mark around it; it is kept from doing so, and the close that leaves
// no connection on the bank checkpoints as the program's end does, marked. A replaced file is
// never written. Connections to other files close as they would.
void fechar_conexao(const std::string& path, sqlite3* db) {
  if (t_no_checkpoint_final) {
    sqlite::close_handle(db);
    return;
  }
  std::unique_lock lock(trava(), std::try_to_lock);
  if (!lock.owns_lock()) {
    // A connection to a file not in WAL mode has no log to checkpoint, so it closes without the
    // lock: an opening holds the lock while it turns that file to WAL, and waits for this very
    // connection to let go of the file.
    if (!em_wal(db)) {
      sqlite::close_handle(db);
      return;
    }
    lock.lock();
  }
  // Another connection to a bank this process works on (the backup's reader): its close would
  // checkpoint too. Only connections of the bank's own are known to have been on the file all along.
  const bool ligada = ligadas().erase(db) > 0;
  if (!ligada && !ultimas().count(path) && !substituidos().count(path)) {
    lock.unlock();
    sqlite::close_handle(db);
    return;
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  const bool substituido = substituido_sob_trava(path, ligada && !movido(db));
  sqlite::close_handle(db);
  if (substituido) return;
  if (wal_com_quadros(path) && !wal_em_uso(path)) checkpoint_final_sob_trava(path, false);
}

void instalar_fechamento() {
  static std::once_flag uma;
  std::call_once(uma, [] { sqlite::set_closer(fechar_conexao); });
}

}  // namespace

std::string real_path(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return path;
  // A link to a file not made yet (a new bank on another disk) is followed too: SQLite makes the
  // file, and its log, where the link points.
  for (int i = 0; i < 40 && fs::is_symlink(p, ec); ++i) {
    const fs::path alvo = fs::read_symlink(p, ec);
    if (ec) break;
    p = alvo.is_absolute() ? alvo : p.parent_path() / alvo;
  }
  const fs::path real = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : real.string();
}

std::string marca_do_arquivo(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

void registrar_marca(const std::string& path) {
  instalar_fechamento();
  std::lock_guard lock(trava());
  if (!wal_com_quadros(path)) registrar_sob_trava(path);
}

void ligar_checkpoint_registrado(sqlite::Connection& con) {
  instalar_fechamento();
  // The path lives in the connection, as long as the hook can be called.
  sqlite3_wal_hook(con.handle(), checkpoint_registrado, const_cast<std::string*>(&con.path()));
  std::lock_guard lock(trava());
  ligadas().insert(con.handle());
}

std::unique_lock<std::recursive_mutex> trava_das_marcas() { return std::unique_lock(trava()); }

bool banco_substituido(const std::string& path) {
  std::lock_guard lock(trava());
  return substituido_sob_trava(path, false);
}

std::optional<fs::path> separar_wal_alheio(const std::string& path) {
  instalar_fechamento();
  std::lock_guard lock(trava());
  std::optional<fs::path> diario_separado;
  std::error_code ec;
  if (fs::file_size(path, ec) > 0 && !ec) {
    const Diario d = ler_diario(path);
    if (d.quente && !diario_do_arquivo(path, d)) {
      diario_separado = detail::separar_com_carimbo(path + "-journal", ".alheio");
      platform::log::get_logger("quarnet.bank")
          .warning("the rollback journal beside %s belongs to another file (the bank was replaced): set aside as %s",
                   {path, diario_separado->string()});
    }
  }
  if (!wal_com_quadros(path)) {
    registrar_sob_trava(path);  // a clean bank: its mark from now on
    return diario_separado;
  }
  if (wal_em_uso(path)) return diario_separado;
  const Estado atual = estado_do_arquivo(path);
  if (atual.marca.empty()) return diario_separado;
  if (wal_do_arquivo(path, atual)) {
    // The bank's own log: this process ties itself to the file as it stands, the kept mark left
    // as it is until the log is checkpointed.
    ultimas()[path] = atual;
    return diario_separado;
  }
  const std::string guardada = ler_marca(path).linha;
  const fs::path destino = detail::separar_com_carimbo(path + "-wal", ".alheio");
  fs::remove(path + "-shm", ec);
  platform::log::get_logger("quarnet.bank")
      .warning("the write-ahead log beside %s belongs to another file (the bank was replaced%s): set aside as %s",
               {path, guardada.empty() ? std::string(", it had no mark") : std::string(), destino.string()});
  ultimas().erase(path);
  registrar_sob_trava(path);
  return destino;
}

bool fechar_banco(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec) || !fs::exists(path + "-wal", ec)) return true;
  instalar_fechamento();
  std::lock_guard lock(trava());
  // A copy put in place while the program ran stays whole; the log is set aside at the next start.
  if (substituido_sob_trava(path, false)) return false;
  return checkpoint_final_sob_trava(path, true);
}

}  // namespace quarnet::factory::bank

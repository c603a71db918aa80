#include "quarnet/factory/bank/wal_alheio.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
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
#include "quarnet/factory/bank/wal_alheio_interno.hpp"

namespace quarnet::factory::bank {

namespace fs = std::filesystem;

using namespace wal_alheio_interno;

namespace {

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
  // No page 1 in it yet: the file must still hold the first page marked (wherever it now sits).
  const Marca m = ler_marca(path);
  const Estado atual = estado_do_arquivo(path);
  return m.nova && atual.pagina1 == de_campo(m.base.pagina1);
}

void avisar_substituido(const std::string& path) {
  platform::log::get_logger("quarnet.bank")
      .error("the bank file %s was replaced while the program ran: nothing more is written to it; "
             "restart the program to use the file now in its place",
             {path});
}

// The first page's header as it stands in the file.
Cabecalho cabecalho_do_arquivo(const std::string& path) {
  unsigned char h[100];
  const int fd = descritor_mantido(path, false);
  return fd >= 0 && ler_em(fd, h, sizeof h, 0) ? cabecalho_de(h) : Cabecalho{};
}

// Whether the file's first page still names this bank after checkpoints that may have copied
// frames this process never read (another program's commits, a generation of the log it started
// over and wrote again between two commits of this process): the same page size, a change counter
// that did not go back, and the application id of the first page it was tied to or of one the log
// held or this process wrote (the random half of the generation tag, which each bank's first
// opening made its own; a user version another program sets leaves it alone).
bool mesmo_cabecalho(const std::string& path, const Cabecalho& atado, const Cabecalho& agora,
                     const Leitura& l) {
  if (!atado.lido || !agora.lido || agora.aplicacao == 0 || agora.pagina != atado.pagina) return false;
  if (agora.contador < atado.contador) return false;
  if (agora.aplicacao == atado.aplicacao || aplicacoes_escritas()[path].count(agora.aplicacao)) return true;
  for (const uint64_t e : l.etiquetas)
    if (static_cast<uint32_t>(e) == agora.aplicacao) return true;
  return false;
}

// What the file holds, judged against what it held when this process was tied to it.
enum class Conteudo {
  o_mesmo,    // its first page and every kept page as they were (a touch, a reader)
  do_log,     // changed by a checkpoint that ran or runs since, into the same bank
  outro,      // pages of another file
  por_julgar  // not what it was while a checkpoint of another program is still writing it
};

// The file against its tie: first its first page and every kept page as they were; then, when a
// checkpoint ran on the log since or runs now (the index says so: frames begun or copied back, the
// log started over), a first page the log held and the kept pages the log has not written as they
// were, or else a first page that still names this bank (mesmo_cabecalho). The log is read up to
// now first. Another file is only said so of a reading no checkpoint of another program wrote into
// (vigiar); one it may have is judged at the next look.
Conteudo conteudo_do_arquivo(const std::string& path, const Estado& atado) {
  const Vigia vigia = vigiar(path);
  Leitura& l = lidos()[path];
  ler_wal(path, l, false);
  const std::string p1 = digesto_da_pagina1(path);
  if (p1 == atado.pagina1 && paginas_conferem(path, atado.paginas)) return Conteudo::o_mesmo;
  const auto it = indices().find(path);
  // No reading of the index since the tie (the start's own log, its index not built yet): one may
  // have run.
  if (it != indices().end() && !checkpoint_desde(path, it->second)) return Conteudo::outro;
  if ((p1 == atado.pagina1 || l.paginas1.count(p1)) && paginas_conferem(path, atado.paginas, l.paginas))
    return Conteudo::do_log;
  if (mesmo_cabecalho(path, atado.cabecalho, cabecalho_do_arquivo(path), l)) return Conteudo::do_log;
  // A page read while another program's checkpoint writes it may be caught half written.
  return mexido(path, vigia) ? Conteudo::por_julgar : Conteudo::outro;
}

// Whether the file changed under this process since it was tied to it, in a way that leaves
// something of this process tied to the old file: frames in the log beside it (read with the new
// file by the next connection, written into it by the next checkpoint), or, for the same file
// rewritten in place, a connection still on it (its cached pages and log are the old file's).
// `conexao_no_arquivo`: the caller's own connection is on the file now at the path. `por_julgar`
// (when given) is set when the file cannot be judged while another program's checkpoint writes it:
// it is judged again at the next look, and nothing of this process writes it meanwhile.
bool substituido_sob_trava(const std::string& path, bool conexao_no_arquivo, bool* por_julgar = nullptr) {
  if (por_julgar) *por_julgar = false;
  if (substituidos().count(path)) return true;
  auto it = ultimas().find(path);
  if (it == ultimas().end()) return false;
  const std::string atual = marca_do_arquivo(path);
  if (atual.empty() || atual == it->second.marca) return false;
  const bool mesmo = dispositivo_e_inode(atual) == dispositivo_e_inode(it->second.marca);
  // Changed with nothing of this process on it: the file is taken as it now stands.
  if (!wal_com_quadros(path) && !(mesmo && (conexao_no_arquivo || wal_em_uso(path)))) return false;
  // The same file (device and inode), holding only what it held or what the log wrote into it (a
  // checkpoint run by another program, a touch, a reader): still the bank's, tied to as it now stands.
  if (mesmo) {
    switch (conteudo_do_arquivo(path, it->second)) {
      case Conteudo::o_mesmo:
      case Conteudo::do_log:
        registrar_sob_trava(path);
        return false;
      case Conteudo::por_julgar:
        if (por_julgar) *por_julgar = true;
        return false;
      case Conteudo::outro:
        break;
    }
  }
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

int checkpoint_registrado_checado(const std::string& path, sqlite3* db, int paginas) {
  std::lock_guard lock(trava());
  // Read before the file is looked at: a checkpoint another program ends meanwhile is seen at the
  // next commit against this reading.
  const Indice antes = ler_indice(path);
  bool por_julgar = false;
  // The commit went to the log, not to the file; reported so that the writer stops.
  if (substituido_sob_trava(path, !movido(db), &por_julgar)) return SQLITE_ABORT;
  // The log as it grows, read at each commit: a checkpoint of another program can start it over
  // before the next one, and what it wrote into the file is then known by these pages.
  if (auto it = lidos().find(path); it != lidos().end()) ler_wal(path, it->second, false);
  // A generation this commit began is tagged before anything checkpoints it.
  etiquetar_a_geracao(db, path);
  // The index as this process's commit left it, read before the file was looked at: a checkpoint
  // another program runs, begins or ends from then on is seen against it at the next commit. Kept
  // only beside a tie to the file as it stands: a tie kept from before (the file caught while
  // another program's checkpoint wrote it) keeps the reading it was made with.
  const auto atado = ultimas().find(path);
  if (atado != ultimas().end() && atado->second.marca == marca_do_arquivo(path)) indices()[path] = antes;
  // A file being judged is not written by this process until it is.
  if (por_julgar || etiquetando() || paginas < kPaginasParaCheckpoint) return SQLITE_OK;
  checkpoint_marcado_sob_trava(db, path);
  return SQLITE_OK;
}

// SQLite's hook after each commit of a bank connection, which must not throw: it runs inside
// SQLite's own frames. When its checks cannot be made (short of memory), the commit stands, nothing
// is checkpointed, and the next commit looks again.
int checkpoint_registrado(void* arg, sqlite3* db, const char*, int paginas) {
  try {
    return checkpoint_registrado_checado(*static_cast<const std::string*>(arg), db, paginas);
  } catch (...) {
    return SQLITE_OK;
  }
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
    // The mark where it can be written: what the log holds is judged by the bytes, not by it.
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
// never written. Connections to other files close as they would. `fechada`: the handle was closed.
void fechar_conexao_checada(const std::string& path, sqlite3* db, bool& fechada) {
  if (t_no_checkpoint_final) {
    fechada = true;
    sqlite::close_handle(db);
    return;
  }
  std::unique_lock lock(trava(), std::try_to_lock);
  if (!lock.owns_lock()) {
    // A connection to a file not in WAL mode has no log to checkpoint, so it closes without the
    // lock: an opening holds the lock while it turns that file to WAL, and waits for this very
    // connection to let go of the file.
    if (!em_wal(db)) {
      fechada = true;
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
    fechada = true;
    sqlite::close_handle(db);
    return;
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  bool por_julgar = false;
  const bool substituido = substituido_sob_trava(path, ligada && !movido(db), &por_julgar);
  fechada = true;
  sqlite::close_handle(db);
  if (substituido || por_julgar) return;
  if (wal_com_quadros(path) && !wal_em_uso(path)) checkpoint_final_sob_trava(path, false);
}

// The closer of every connection, which must not throw: it runs in destructors, often while an
// earlier want of memory unwinds. When its checks cannot be made (short of memory for a path or
// the file's mark), the handle closes without checkpointing: the log stays whole beside the file,
// for the next opening to check, and a file that may have been replaced is never written.
void fechar_conexao(const std::string& path, sqlite3* db) noexcept {
  bool fechada = false;
  try {
    fechar_conexao_checada(path, db, fechada);
  } catch (...) {
    if (!fechada) {
      sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      sqlite::close_handle(db);
    }
  }
}

// ---- The lock on the bank file itself. One byte of the page SQLite keeps for its locks (past the
// shared range), locked with a lock of the open file: the process's own descriptor, never closed
// (closing a descriptor of the bank file would drop SQLite's locks on it).
constexpr off_t kByteDaTrava = 0x40000000 + 1024;

struct Travas {
  std::mutex mu;
  std::set<std::string> pedidas;                    // paths to lock once they exist
  std::set<std::pair<dev_t, ino_t>> tomadas;        // files this process holds
};
Travas& travas() {
  static Travas t;
  return t;
}

// Under travas().mu: false when another process holds the file's lock.
bool tomar_trava_sob_trava(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;  // not made yet: locked once it is
  if (travas().tomadas.count({st.st_dev, st.st_ino})) return true;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  // A file that cannot be opened for writing is not locked: the bank's routes say what is wrong.
  if (fd < 0) return true;
  struct flock fl = um_byte(kByteDaTrava);
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) {
    struct stat dele {};
    if (::fstat(fd, &dele) == 0) travas().tomadas.insert({dele.st_dev, dele.st_ino});
    return true;  // held, with its descriptor, until the process ends
  }
  // Held by another process; the descriptor stays open (its close would drop this process's own
  // locks on the file, SQLite's among them).
  return errno != EAGAIN && errno != EACCES;
}

// The lock of a bank this process asked to lock, once the file exists.
void tomar_trava_pedida(const std::string& path) {
  std::lock_guard g(travas().mu);
  if (!travas().pedidas.count(path)) return;
  if (!tomar_trava_sob_trava(path))
    platform::log::get_logger("quarnet.bank").error("the bank file %s is locked by another program", {path});
}

void instalar_fechamento() {
  static std::once_flag uma;
  std::call_once(uma, [] { sqlite::set_closer(fechar_conexao); });
}

}  // namespace

void wal_alheio_interno::checkpoint_marcado_sob_trava(sqlite3* db, const std::string& path) {
  marcar_checkpoint_sob_trava(path);
  sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  registrar_sob_trava(path, true);
}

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
  tomar_trava_pedida(path);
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

bool log_com_quadros(const std::string& path) { return wal_com_quadros(path); }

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
    estados_pendentes().insert(path);
    return diario_separado;
  }
  if (wal_em_uso(path)) return diario_separado;
  if (marca_do_arquivo(path).empty()) return diario_separado;
  // The two files' bytes decide. A log that shows nothing of the file (no first page: another
  // client's updates, or an older build's) cannot be told from the file's own by anything it
  // holds, and is replayed, as SQLite itself would.
  if (log_pelos_bytes(path) != Pertence::nao) {
    // The bank's own log: this process ties itself to the file as it stands, the kept mark left
    // as it is until the log is checkpointed.
    ultimas()[path] = estado_do_arquivo(path, chaves(ler_marca(path).base.paginas));
    Leitura l;
    ler_wal(path, l, true);
    lidos()[path] = std::move(l);
    indices().erase(path);  // no index read yet: the first connection builds it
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

bool travar_o_arquivo(const std::string& path) {
  std::lock_guard g(travas().mu);
  travas().pedidas.insert(path);
  return tomar_trava_sob_trava(path);
}

std::optional<Impedimento> impedimento_da_pasta(const std::string& path) {
  if (!parece_banco(path)) return std::nullopt;
  const int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  const auto impedimento = [&](const char* chave, int erro) {
    return Impedimento{chave, fs::path(path).parent_path().string(), std::generic_category().message(erro)};
  };
  std::optional<Impedimento> r;
  // A lock of the open file on its first byte, let go at once; one held elsewhere (the whole file
  // locked by a program on another computer) still shows that locks work here.
  struct flock fl = um_byte(0);
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) {
    fl.l_type = F_UNLCK;
    ::fcntl(fd, F_OFD_SETLK, &fl);
  } else if (errno != EAGAIN && errno != EACCES) {
    r = impedimento("app.erro.banco_sem_travas", errno);
  }
  if (!r) {
    // Mapped as SQLite maps the log's index: shared, to read and write (the file is not touched).
    void* mapa = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapa == MAP_FAILED)
      r = impedimento("app.erro.banco_sem_mapas", errno);
    else
      ::munmap(mapa, 4096);
  }
  ::close(fd);  // no lock of this process's rests on this descriptor: the lock file's own is flock's
  return r;
}

std::optional<std::string> marca_sem_lugar(const std::string& path) {
  const std::string marca = path + ".ident";
  struct stat st {};
  if (::lstat(marca.c_str(), &st) != 0 || S_ISREG(st.st_mode) || !parece_banco(path)) return std::nullopt;
  return marca;
}

bool parece_banco(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_size == 0) return true;
  const int fd = descritor_mantido(path, false);
  unsigned char h[16];
  return fd >= 0 && ler_em(fd, h, sizeof h, 0) &&
         std::string_view(reinterpret_cast<const char*>(h), 16) == std::string_view("SQLite format 3\0", 16);
}

std::uintmax_t nomes_do_arquivo(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_nlink) : 0;
}

std::optional<fs::path> desligar_do_backup(const std::string& path, const std::string& pasta_de_backups) {
  struct stat banco {};
  if (::stat(path.c_str(), &banco) != 0 || banco.st_nlink < 2 || !S_ISREG(banco.st_mode)) return std::nullopt;
  std::error_code ec;
  std::optional<fs::path> backup;
  for (const auto& e : fs::directory_iterator(pasta_de_backups, ec)) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0 && st.st_dev == banco.st_dev && st.st_ino == banco.st_ino) {
      backup = e.path();
      break;
    }
  }
  if (!backup) return std::nullopt;
  // A copy of its own, through the one atomic writer, moved over the name the bank is opened by:
  // the backup keeps its file, and a copy cut short (a full disk) leaves nothing beside it. Nothing
  // has the bank open yet.
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + path);
    platform::AtomicFile nova(path, platform::AtomicFile::Options{.keep_mode = true});
    std::vector<char> pedaco(1 << 20);
    while (in) {
      in.read(pedaco.data(), static_cast<std::streamsize>(pedaco.size()));
      const auto lidos = static_cast<std::size_t>(in.gcount());
      if (lidos > 0) nova.append(std::string_view(pedaco.data(), lidos));
    }
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + path);
    nova.commit();
  }
  platform::log::get_logger("quarnet.bank")
      .warning("the bank %s was the backup %s itself (a restore made with a hard link): it is now a copy of its own, "
               "and the backup is left as it was",
               {path, backup->string()});
  {
    std::lock_guard g(travas().mu);
    if (travas().tomadas.count({banco.st_dev, banco.st_ino}) && !tomar_trava_sob_trava(path))
      platform::log::get_logger("quarnet.bank").error("the bank file %s is locked by another program", {path});
  }
  return backup;
}

bool fechar_banco(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec) || !fs::exists(path + "-wal", ec)) return true;
  instalar_fechamento();
  std::lock_guard lock(trava());
  // A copy put in place while the program ran stays whole; the log is set aside at the next start.
  // A file another program's checkpoint is still writing keeps the log for the next start to judge.
  bool por_julgar = false;
  if (substituido_sob_trava(path, false, &por_julgar) || por_julgar) return false;
  return checkpoint_final_sob_trava(path, true);
}

}  // namespace quarnet::factory::bank

// The readings of a bank file, its log, its index and the kept mark that tell whether a log belongs
// to the file beside it, and the process's state of the bank files it ties their logs to.
#include "quarnet/factory/bank/wal_alheio.hpp"
#include "quarnet/factory/bank/wal_alheio_interno.hpp"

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

namespace quarnet::factory::bank::wal_alheio_interno {

namespace fs = std::filesystem;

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

// A log of no more than its header holds no frame.
constexpr std::uintmax_t kCabecalhoDoWal = 32;
constexpr std::size_t kCabecalhoDoQuadro = 24;
// The byte of the index file every connection to the bank holds a shared lock on while it is open.
constexpr off_t kByteDeUso = 128;
// The first line of the kept mark while a checkpoint writes the bank file.
constexpr std::string_view kEmCheckpoint = "checkpoint";

// Checkpoints, the marks written around them and the closes of bank connections, in this process.
// Recursive because its holders call back into it on the same thread: a bank's opening holds it
// (trava_das_marcas) while it turns the file to WAL and registers the mark, and meanwhile ties its
// connection (ligar_checkpoint_registrado), commits (the WAL hook, checkpoint_registrado) and may
// close connections (the closer, fechar_conexao), each of which takes it; a checkpoint's own
// connection closes under it too.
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
// The log read since each bank file was last tied to it, by real path.
std::map<std::string, Leitura>& lidos() {
  static std::map<std::string, Leitura> m;
  return m;
}
// The pages a checkpoint running now writes, by real path (the log's, read when it was marked).
std::map<std::string, std::set<uint32_t>>& escritas() {
  static std::map<std::string, std::set<uint32_t>> m;
  return m;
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

// The file's page size, read from its header (4096 when it has none).
std::size_t tamanho_da_pagina(int fd) {
  unsigned char h[18];
  if (!ler_em(fd, h, sizeof h, 0) ||
      std::string_view(reinterpret_cast<const char*>(h), 16) != std::string_view("SQLite format 3\0", 16))
    return 4096;
  const unsigned v = (unsigned{h[16]} << 8) | h[17];
  const std::size_t pagina = v == 1 ? 65536 : v;
  return pagina < 512 || (pagina & (pagina - 1)) != 0 ? 4096 : pagina;
}

// The digest of page `n` (from 1) as it stands on disk: whatever it holds when the file is shorter,
// "" when nothing of it is there.
// `cabecalho` (when given): the header of what was read, for the first page.
std::string digesto_da_pagina(int fd, std::size_t pagina, uint32_t n, Cabecalho* cabecalho = nullptr) {
  std::vector<unsigned char> buf(pagina, 0);
  const off_t inicio = static_cast<off_t>(n - 1) * static_cast<off_t>(pagina);
  std::size_t lidos = 0;
  while (lidos < pagina) {
    const ssize_t r = ::pread(fd, buf.data() + lidos, pagina - lidos, inicio + static_cast<off_t>(lidos));
    if (r <= 0) break;
    lidos += static_cast<std::size_t>(r);
  }
  if (cabecalho && lidos >= 100) *cabecalho = cabecalho_de(buf.data());
  return lidos == 0 ? std::string() : digerir(buf.data(), lidos);
}

// The digest of the file's first page as it stands on disk ("" for an empty file).
std::string digesto_da_pagina1(const std::string& path) {
  const int fd = descritor_mantido(path, false);
  if (fd < 0) return "";
  return digesto_da_pagina(fd, tamanho_da_pagina(fd), 1);
}

// The pages whose digests a mark keeps beside the first: every page of a small file (a young bank
// differs from another young bank of the same program only in a few pages); in a larger one those
// given (the ones a checkpoint wrote, an even sample of them when they are many), an even sample of
// the whole file and its last page.
constexpr std::size_t kPaginasNaMarca = 512;

std::set<uint32_t> paginas_da_marca(const std::string& path, const std::set<uint32_t>& dadas) {
  std::set<uint32_t> s;
  const int fd = descritor_mantido(path, false);
  struct stat st {};
  uint32_t ultima = 0;
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    const std::size_t pagina = tamanho_da_pagina(fd);
    ultima = static_cast<uint32_t>((static_cast<std::size_t>(st.st_size) + pagina - 1) / pagina);
  }
  if (ultima <= kPaginasNaMarca) {
    for (uint32_t p = 2; p <= ultima; ++p) s.insert(p);
    return s;
  }
  const std::size_t passo = dadas.size() / kPaginasNaMarca + 1;
  std::size_t i = 0;
  for (const uint32_t p : dadas)
    if (p > 1 && i++ % passo == 0) s.insert(p);
  for (uint32_t k = 1; k < 64; ++k)
    s.insert(static_cast<uint32_t>(1 + static_cast<uint64_t>(ultima - 1) * k / 64));
  s.insert(ultima);
  return s;
}

std::map<uint32_t, std::string> digestos_das_paginas(const std::string& path, const std::set<uint32_t>& paginas) {
  std::map<uint32_t, std::string> m;
  const int fd = descritor_mantido(path, false);
  if (fd < 0) return m;
  const std::size_t pagina = tamanho_da_pagina(fd);
  for (const uint32_t p : paginas) m[p] = digesto_da_pagina(fd, pagina, p);
  return m;
}

std::set<uint32_t> chaves(const std::map<uint32_t, std::string>& m) {
  std::set<uint32_t> s;
  for (const auto& [p, d] : m) s.insert(p);
  return s;
}

// Whether the file holds, at each page of `paginas` but those in `fora`, the page digested there.
// `alem_do_fim`: a page the file no longer reaches counts as held (a checkpoint cuts the file to
// the size its log's last commit gives).
bool paginas_conferem(const std::string& path, const std::map<uint32_t, std::string>& paginas,
                      const std::set<uint32_t>& fora, bool alem_do_fim) {
  std::set<uint32_t> a_ler;
  for (const auto& [p, d] : paginas)
    if (!fora.count(p)) a_ler.insert(p);
  for (const auto& [p, d] : digestos_das_paginas(path, a_ler))
    if (paginas.at(p) != d && !(alem_do_fim && d.empty())) return false;
  return true;
}

Cabecalho cabecalho_de(const unsigned char* p) {
  Cabecalho c;
  if (std::string_view(reinterpret_cast<const char*>(p), 16) != std::string_view("SQLite format 3\0", 16))
    return c;
  const unsigned v = (unsigned{p[16]} << 8) | p[17];
  c.lido = true;
  c.pagina = v == 1 ? 65536 : v;
  c.contador = be32(p + 24);
  c.aplicacao = be32(p + 68);
  c.formato = be32(p + 44);
  c.codificacao = be32(p + 56);
  return c;
}

Estado estado_do_arquivo(const std::string& path, const std::set<uint32_t>& paginas) {
  Estado e;
  e.marca = marca_do_arquivo(path);
  if (!e.marca.empty()) {
    // The first page's digest and header from one reading of it.
    if (const int fd = descritor_mantido(path, false); fd >= 0)
      e.pagina1 = digesto_da_pagina(fd, tamanho_da_pagina(fd), 1, &e.cabecalho);
    e.paginas = digestos_das_paginas(path, paginas);
  }
  return e;
}

// "dev:ino" of a stat mark.
std::string dispositivo_e_inode(const std::string& marca) {
  const auto a = marca.find(':');
  if (a == std::string::npos) return marca;
  const auto b = marca.find(':', a + 1);
  return marca.substr(0, b);
}

// Reads what the log holds in committed transactions, as SQLite's own recovery reads it: frames with
// the header's salts and an unbroken checksum chain, up to the last commit frame among them, from
// where `l` stopped (from its start for another generation of the log, whose pages are added to
// those read before). Nothing for a log that is missing, short or of another format.
// `somas`: the checksums checked too (after a crash); a running writer's own log needs only the
// salts and the commit frames, and only frame headers and first pages are then read.
// `versoes` (with `somas`): the digest of the last version of each page in the frames up to
// `ate_o_quadro` (counted from 1), what a checkpoint that copied that far wrote into the file.
void ler_wal(const std::string& path, Leitura& l, bool somas,
             std::map<uint32_t, std::string>* versoes, uint32_t ate_o_quadro) {
  const int fd = ::open((path + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  unsigned char h[kCabecalhoDoWal];
  const uint32_t magica = ler_em(fd, h, sizeof h, 0) ? be32(h) : 0;
  const uint32_t pagina = be32(h + 8);
  if ((magica != 0x377f0682 && magica != 0x377f0683) || pagina < 512 || pagina > 65536 ||
      (pagina & (pagina - 1)) != 0) {
    ::close(fd);
    return;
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
    return;
  }
  if (!l.lido || l.sal[0] != be32(h + 16) || l.sal[1] != be32(h + 20)) {
    l.lido = true;
    l.sal[0] = be32(h + 16);
    l.sal[1] = be32(h + 20);
    l.proximo = kCabecalhoDoWal;
    l.s0 = s0;
    l.s1 = s1;
    l.primeira_pagina1 = Cabecalho{};
  }
  s0 = l.s0;
  s1 = l.s1;
  std::vector<unsigned char> quadro(kCabecalhoDoQuadro + pagina);
  std::set<uint32_t> pendentes;
  std::set<std::string> pendentes1;
  std::set<uint64_t> pendentes_etiquetas;
  Cabecalho pendente1;
  const std::size_t lido = somas ? quadro.size() : kCabecalhoDoQuadro;
  for (off_t onde = l.proximo; ler_em(fd, quadro.data(), lido, onde);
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
    const uint32_t n = be32(quadro.data());
    pendentes.insert(n);
    if (versoes && somas &&
        static_cast<uint64_t>(onde - kCabecalhoDoWal) / quadro.size() + 1 <= ate_o_quadro)
      (*versoes)[n] = digerir(quadro.data() + kCabecalhoDoQuadro, pagina);
    if (n == 1) {
      pendentes1.insert(digerir(quadro.data() + kCabecalhoDoQuadro, pagina));
      pendentes_etiquetas.insert(etiqueta_da_pagina1(quadro.data() + kCabecalhoDoQuadro));
      if (!pendente1.lido) pendente1 = cabecalho_de(quadro.data() + kCabecalhoDoQuadro);
    }
    if (be32(quadro.data() + 4) != 0) {  // a commit frame
      l.paginas.merge(pendentes);
      l.paginas1.merge(pendentes1);
      l.etiquetas.merge(pendentes_etiquetas);
      if (!l.primeira_pagina1.lido) l.primeira_pagina1 = pendente1;
      pendente1 = Cabecalho{};
      pendentes.clear();
      pendentes1.clear();
      pendentes_etiquetas.clear();
      l.proximo = onde + static_cast<off_t>(quadro.size());
      l.s0 = s0;
      l.s1 = s1;
    }
  }
  ::close(fd);
}

// The empty file's digest is "": written as "-" so that the line keeps its fields.
std::string campo(const std::string& d) { return d.empty() ? "-" : d; }
std::string de_campo(const std::string& d) { return d == "-" ? "" : d; }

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
    } else if (chave == "paginas") {
      for (std::string d; s >> d;) {
        const auto dois = d.find(':');
        if (dois == std::string::npos) continue;
        try {
          m.base.paginas[static_cast<uint32_t>(std::stoul(d.substr(0, dois)))] =
              d.substr(dois + 1) == "-" ? std::string() : d.substr(dois + 1);
        } catch (const std::exception&) {
          // A damaged entry: the page is not checked.
        }
      }
    }
  }
  return m;
}

bool escrever_marca(const std::string& path, std::string_view linha, const Estado& base,
                    const std::set<std::string>& alvos) {
  if (!parece_banco(path)) return false;  // a file of the user's own: nothing beside it
  std::string t = std::string(linha) + "\nbase " + base.marca + " " + campo(base.pagina1) + "\n";
  if (!alvos.empty()) {
    t += "alvos";
    for (const auto& a : alvos) t += " " + a;
    t += "\n";
  }
  if (!base.paginas.empty()) {
    t += "paginas";
    for (const auto& [p, d] : base.paginas) t += " " + std::to_string(p) + ":" + campo(d);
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

// Whether some connection (of any process, this one included) holds a lock on byte `onde` of the
// log's index, seen by an open-file-description lock test; `sem_resposta` when the system cannot tell.
bool travado_no_indice(const std::string& path, off_t onde, bool sem_resposta) {
  const int fd = descritor_mantido(path + "-shm", true);
  if (fd < 0) return false;
  struct flock fl = um_byte(onde);
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return sem_resposta;
  return fl.l_type != F_UNLCK;
}

// Whether some connection has the bank open: each holds a shared lock on one byte of the index file.
bool wal_em_uso(const std::string& path) { return travado_no_indice(path, kByteDeUso, true); }

std::map<std::string, Indice>& indices() {
  static std::map<std::string, Indice> m;
  return m;
}

Indice ler_indice(const std::string& path) {
  Indice i;
  const int fd = descritor_mantido(path + "-shm", true);
  unsigned char h[136];
  if (fd < 0 || !ler_em(fd, h, sizeof h, 0) || h[12] == 0) return i;  // no index built yet
  const auto u32 = [&](std::size_t o) {
    uint32_t v;
    std::memcpy(&v, h + o, sizeof v);
    return v;
  };
  i.ultimo = u32(16);
  i.sal[0] = be32(h + 32);  // kept as the log's header holds them
  i.sal[1] = be32(h + 36);
  i.copiados = u32(96);
  i.tentados = u32(128);
  i.lido = true;
  return i;
}

Vigia vigiar(const std::string& path) { return Vigia{ler_indice(path), checkpoint_rodando(path)}; }

bool mexido(const std::string& path, const Vigia& v) {
  if (v.rodando || checkpoint_rodando(path)) return true;
  const Indice agora = ler_indice(path);
  return agora.tentados != v.antes.tentados || agora.copiados != v.antes.copiados ||
         agora.sal[0] != v.antes.sal[0] || agora.sal[1] != v.antes.sal[1];
}

// The index's checkpoint lock: its byte in the lock range SQLite keeps after the index's header.
constexpr off_t kByteDoCheckpoint = 120 + 1;

bool checkpoint_rodando(const std::string& path) { return travado_no_indice(path, kByteDoCheckpoint, false); }

// Whether a checkpoint ran on the log since `antes` was read (at this process's last commit), or
// runs now: frames copied back or begun to be (SQLite records the frames it attempts before it
// writes the first of them, and the frames copied only once it wrote and synced the last), one cut
// off before its end, the log started over (other salts, fewer frames) or emptied.
bool checkpoint_desde(const std::string& path, const Indice& antes) {
  const Indice agora = ler_indice(path);
  if (!antes.lido || !agora.lido) return true;  // not known: one may have
  return agora.copiados != antes.copiados || agora.tentados != antes.tentados ||
         agora.tentados > agora.copiados || agora.sal[0] != antes.sal[0] || agora.sal[1] != antes.sal[1] ||
         agora.ultimo < antes.ultimo || checkpoint_rodando(path);
}

// Ties this process to the file as it stands and keeps that in the mark: its first page, and the
// pages the checkpoint just run wrote (`apos_checkpoint`) or those it was tied by before, with its
// last one. The log is read anew from what it holds now. `apos_checkpoint`: the kept mark reads
// "checkpoint" and is written again even when the file did not change. False when the mark could
// not be written (the process is tied to the file all the same).
bool registrar_sob_trava(const std::string& path, bool apos_checkpoint) {
  if (substituidos().count(path)) return false;
  // Read before the file: a checkpoint of another program that ends in between is then seen at the
  // next commit against this reading, whichever of its pages the state below caught.
  const Vigia vigia = vigiar(path);
  const Indice& indice = vigia.antes;
  auto it = ultimas().find(path);
  std::set<uint32_t> dadas;
  if (auto w = escritas().find(path); apos_checkpoint && w != escritas().end()) {
    dadas = std::move(w->second);
    escritas().erase(w);
  } else if (!apos_checkpoint && it != ultimas().end()) {
    if (it->second.marca == marca_do_arquivo(path)) return true;  // untouched since
    dadas = chaves(it->second.paginas);
  } else if (it != ultimas().end()) {
    dadas = chaves(it->second.paginas);
  } else {
    dadas = chaves(ler_marca(path).base.paginas);
  }
  const Estado e = estado_do_arquivo(path, paginas_da_marca(path, dadas));
  if (e.marca.empty()) return false;
  // A file another program's checkpoint wrote while it was read may have been caught half written:
  // the tie it had stays (the next look judges the file against it), unless it had none.
  if (it != ultimas().end() && mexido(path, vigia)) return false;
  const bool escrita = escrever_marca(path, e.marca, e, {});
  ultimas()[path] = e;
  Leitura l;
  ler_wal(path, l, false);
  lidos()[path] = std::move(l);
  indices()[path] = indice;
  return escrita;
}

// Before a checkpoint writes the file: the mark reads "checkpoint", with the file as it was tied
// (its first page, and those of its kept pages the log does not hold, which the checkpoint leaves
// as they are) and the first pages the log holds, so that whichever of them the checkpoint writes,
// a build that still judges a log by the mark finds the file its own after a crash in the middle.
// False when the mark could not be written; the checkpoint runs all the same, as this build judges
// the log by the two files' bytes.
bool marcar_checkpoint_sob_trava(const std::string& path) {
  auto it = ultimas().find(path);
  Estado base = it != ultimas().end()
                    ? it->second
                    : estado_do_arquivo(path, paginas_da_marca(path, chaves(ler_marca(path).base.paginas)));
  Leitura l;
  ler_wal(path, l, false);
  for (const uint32_t p : l.paginas) base.paginas.erase(p);
  escritas()[path] = l.paginas;
  return escrever_marca(path, kEmCheckpoint, base, l.paginas1);
}

}  // namespace quarnet::factory::bank::wal_alheio_interno

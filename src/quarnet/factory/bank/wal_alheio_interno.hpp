#pragma once
// Pieces shared by the files of the foreign-log checks only (wal_alheio*.cpp): the state of the
// bank files this process ties their logs to, and the readings of the file, its log, its index and
// the kept mark that tell whether a log belongs to the file beside it.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace quarnet::factory::bank::wal_alheio_interno {

// SQLite's own threshold for its automatic checkpoint, in pages of the log.
constexpr int kPaginasParaCheckpoint = 1000;

// What identifies a bank file in its first page's header: its page size, the change counter
// SQLite moves at each commit that writes the first page, the application id, where the bank keeps
// the random half of its generation tag (etiqueta_da_pagina1), and the schema's format and text
// encoding. `lido`: the header is SQLite's.
struct Cabecalho {
  bool lido = false;
  uint32_t pagina = 0;
  uint32_t contador = 0;
  uint32_t aplicacao = 0;
  uint32_t formato = 0;      // the schema format number
  uint32_t codificacao = 0;  // the text encoding
};
Cabecalho cabecalho_de(const unsigned char* pagina1);

// The file as its log is tied to it: its stat mark, a digest of its first page, and digests of a
// few more of its pages (those the last checkpoint wrote and the last one), by page number. What
// the file holds is what tells it; the stat mark only tells when to look.
struct Estado {
  std::string marca;
  std::string pagina1;
  std::map<uint32_t, std::string> paginas;
  Cabecalho cabecalho;  // of its first page
};

// What the log held in its committed transactions, read frame by frame as it grows: every page
// number and every first page it wrote, over every generation of the log read since the file was
// last tied to it (a checkpoint of another program can start the log over between two commits).
struct Leitura {
  uint32_t sal[2] = {0, 0};
  bool lido = false;  // a header was read
  off_t proximo = 0;  // the frame after the last commit read
  uint32_t s0 = 0;
  uint32_t s1 = 0;
  std::set<uint32_t> paginas;
  std::set<std::string> paginas1;
  std::set<uint64_t> etiquetas;  // the generation tag each first page carries (etiqueta_da_pagina1)
  Cabecalho primeira_pagina1;    // the header of the generation last read's first committed first page
};

// The kept mark as read back; `nova` when it was written by this build (with its base).
struct Marca {
  std::string linha;
  bool nova = false;
  Estado base;
  std::set<std::string> alvos;
};

// What the log's index ("-shm") says of checkpoints: the frames copied back into the file, the log's
// salts and its last frame (SQLite's own header and checkpoint record, in the machine's byte order).
struct Indice {
  uint32_t copiados = 0;
  uint32_t tentados = 0;  // the frames a checkpoint began to copy (written before its first page)
  uint32_t sal[2] = {0, 0};
  uint32_t ultimo = 0;
  bool lido = false;
};

// A write lock on the one byte at `onde`, as fcntl takes it.
inline struct flock um_byte(off_t onde) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = onde;
  fl.l_len = 1;
  return fl;
}

// The bank's files as the checks read them: a descriptor kept per path (-1 when it names nothing).
int descritor_mantido(const std::string& caminho, bool soltar_o_substituido);
uint32_t be32(const unsigned char* p);
std::string digerir(const unsigned char* p, std::size_t n);
bool ler_em(int fd, unsigned char* buf, std::size_t n, off_t onde);
std::string digesto_da_pagina1(const std::string& path);
std::set<uint32_t> chaves(const std::map<uint32_t, std::string>& m);
bool paginas_conferem(const std::string& path, const std::map<uint32_t, std::string>& paginas,
                      const std::set<uint32_t>& fora = {}, bool alem_do_fim = false);
Estado estado_do_arquivo(const std::string& path, const std::set<uint32_t>& paginas = {});
std::string dispositivo_e_inode(const std::string& marca);
void ler_wal(const std::string& path, Leitura& l, bool somas,
             std::map<uint32_t, std::string>* versoes = nullptr, uint32_t ate_o_quadro = 0);
std::string de_campo(const std::string& d);
Marca ler_marca(const std::string& path);
bool wal_com_quadros(const std::string& path);
bool wal_em_uso(const std::string& path);
Indice ler_indice(const std::string& path);
bool checkpoint_desde(const std::string& path, const Indice& antes);
// Whether a checkpoint runs on the log now: some connection, of any program, holds the index's
// checkpoint lock, which SQLite takes before it copies the first frame and keeps to the last.
bool checkpoint_rodando(const std::string& path);
// A watch over a reading of the file: whether another program's checkpoint may have written it
// meanwhile (`mexido`): one ran when the watch began or runs at its end, or one began, ended or
// started the log over in between (the index's frames attempted or copied, its salts).
struct Vigia {
  Indice antes;
  bool rodando = false;
};
Vigia vigiar(const std::string& path);
bool mexido(const std::string& path, const Vigia& v);
bool registrar_sob_trava(const std::string& path, bool apos_checkpoint = false);
bool marcar_checkpoint_sob_trava(const std::string& path);

// The generation tag of a first page (the file's header or a frame's): the two header fields SQLite
// leaves to the application, the user version and the application id, where the bank keeps the salts
// of the log generation that last wrote its first page. 0 for a file no generation tagged yet.
uint64_t etiqueta_da_pagina1(const unsigned char* pagina1);

// What the bytes of the bank file and its log say of whether the log was written for the file.
enum class Pertence { sim, nao, nao_se_sabe };
Pertence log_pelos_bytes(const std::string& path);

// On a bank connection, after a commit of its own: a log generation not tagged yet is tagged (its
// first page written with the digest of the file's first page it builds on, then with the
// generation's salts), never waiting for another writer (a busy file is tagged at a later commit).
void etiquetar_a_geracao(sqlite3* db, const std::string& path);
// Set while this thread writes a tag: the commits of the tag neither tag nor checkpoint.
bool etiquetando();
// The application ids (the tag's random half) this process wrote into each bank's first page, by
// real path: they name the bank wherever a checkpoint of another program takes them into the file
// before this process read them in the log.
std::map<std::string, std::set<uint32_t>>& aplicacoes_escritas();
// The banks whose first opening in this run gives them a state of their own
// (estado_proprio_na_abertura), by real path: those the program's start found without a log with
// frames.
std::set<std::string>& estados_pendentes();
// A passive checkpoint of the log into the file, with the mark around it where it can be written
// (a full disk, a folder in its place: the checkpoint runs all the same, as nothing reads the mark
// to judge the log), and the file tied to as it then stands.
void checkpoint_marcado_sob_trava(sqlite3* db, const std::string& path);

// The process's state of the bank files, under trava().
std::recursive_mutex& trava();
std::map<std::string, Estado>& ultimas();
std::set<sqlite3*>& ligadas();
std::map<std::string, Leitura>& lidos();
std::map<std::string, std::set<uint32_t>>& escritas();
std::set<std::string>& substituidos();
std::map<std::string, Indice>& indices();

}  // namespace quarnet::factory::bank::wal_alheio_interno

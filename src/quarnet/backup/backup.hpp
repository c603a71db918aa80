#pragma once
// Verified copies of the strategy bank in the "backups" folder beside it. Every copy follows one
// road: the bank must exist; the folder's lock is taken (between processes, re-entrant per thread);
// leftovers of interrupted copies go; the copy is written page by page from one read transaction
// under a partial name, checked (quick_check and the row counts of the main tables) and only then
// renamed into place; its snapshot is recorded and retention runs. Ordinary failures come back as
// {"ok": false, "erro": text}, never as exceptions; a failure of the disk or of the bank also carries
// its phrase ("frase", see erro_de_disco_ou_banco).
#include <array>
#include <atomic>
#include <compare>
#include <ctime>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/sqlite/connection.hpp"

namespace quarnet::backup {

using Json = py::Json;

// ---- Names ------------------------------------------------------------------------------------------
inline constexpr std::string_view PREFIXO = "databank-";
inline constexpr std::string_view SUFIXO = ".sqlite";
inline constexpr std::size_t CARIMBO = 15;  // width of "%Y%m%d-%H%M%S"
inline constexpr std::string_view PARCIAL = ".parcial";
inline constexpr std::string_view TRAVA = ".trava-backup";
inline constexpr std::string_view FOTOS = ".fotos.json";
inline constexpr std::string_view RE_BACKUP = R"(^databank-\d{8}-\d{6}(?:-[a-z0-9]+(?:-[a-z0-9]+)*)?\.sqlite$)";
inline constexpr std::string_view RE_PARCIAL = R"(^databank-\d{8}-\d{6}.*\.sqlite\.parcial(?:-journal|-wal|-shm)?$)";

// ---- Retention and copy constants ---------------------------------------------------------------------
inline constexpr int64_t MANTER_PADRAO = 12;
inline constexpr int64_t MANTER_DIARIOS = 7;
inline constexpr int64_t TETO_BYTES_PADRAO = 1000000000;
inline constexpr std::array<std::string_view, 2> MOTIVOS_PERMANENTES{"antes-hub-copias", "antes-hub-unico"};
inline constexpr int PAGINAS_POR_PASSO = 1024;
inline constexpr std::array<std::string_view, 4> TABELAS_CONFERIDAS{"strategies", "collection_items", "portfolios",
                                                                   "portfolio_members"};

// Stops a copy whose cancel signal was set.
struct CopiaCancelada : std::runtime_error {
  CopiaCancelada() : std::runtime_error("copia cancelada") {}
};
// A cancel signal: set by another thread, only read here.
using Cancelar = const std::atomic<bool>*;

// ---- Folder and file names ------------------------------------------------------------------------
// The "backups" folder beside the bank file (absolute), created when missing.
std::string pasta_de_backups(const std::string& db_path);
// The same folder's path, nothing created (for a file that is not a bank).
std::string caminho_dos_backups(const std::string& db_path);

// ---- Failures of the disk or of the bank ------------------------------------------------------------
// What the reader must be told, with status 503, when a backup (or its list) of the bank at db_path
// failed because of the disk or of the bank rather than of the copy: a folder or file that cannot be
// written ("erro.backup_somente_leitura", naming it and the system's reason), a full disk
// ("erro.disco_cheio"), a file that would pass the file-size limit the program was started with
// ("erro.limite_de_tamanho", naming it and the limit in bytes) or a damaged bank
// ("erro.banco_danificado": SQLite found it damaged, or the page-for-page copy failed SQLite's
// check). Nothing for any other failure.
std::optional<i18n::ErroDeTela> erro_de_disco_ou_banco(const std::exception& e, const std::string& db_path);
// NFKD, ASCII only, lower case, runs of other characters as one hyphen, trimmed, 40 characters.
std::string slug(std::string_view motivo);
// "databank-YYYYmmdd-HHMMSS[-slug].sqlite" for the local time `quando` (now when absent).
std::string nome_do_arquivo(std::string_view motivo = "", std::optional<py::TimeNs> quando_local = std::nullopt);
bool e_backup(std::string_view nome);
// The reason read back from a backup's name, without its counter.
std::string motivo_do_arquivo(std::string_view nome);
struct Ordem {
  std::string carimbo;
  std::string base;
  int64_t contador = 1;
  auto operator<=>(const Ordem&) const = default;
};
Ordem ordem(std::string_view nome);
// The finished backups of the folder, oldest first ([] when it cannot be listed).
std::vector<std::string> arquivos(const std::string& pasta);
// A free destination for a backup made now; i18n::ErroDeTela "erro.backup_sem_nome_livre" when
// the counters up to 9999 are all taken.
std::string destino_livre(const std::string& pasta, std::string_view motivo);

// ---- Lock between processes -------------------------------------------------------------------------
// Holds the folder's lock (an exclusive SQLite transaction on ".trava-backup") for its lifetime.
// Re-entrant within a thread; when the lock cannot be had within `espera` seconds the work goes on
// without it after a warning.
class Trava {
 public:
  explicit Trava(const std::string& pasta, double espera = 600.0);
  ~Trava();
  Trava(const Trava&) = delete;
  Trava& operator=(const Trava&) = delete;
  // Whether this block holds the lock itself (false when nested or when the lock was not had).
  bool pegou() const { return con_ != nullptr; }

 private:
  std::string chave_;
  bool aninhada_ = false;
  std::unique_ptr<sqlite::Connection> con_;
};
std::unique_ptr<sqlite::Connection> pegar_trava(const std::string& pasta, double espera);
void trocar_trava(const std::string& caminho);

// ---- Retention ----------------------------------------------------------------------------------------
int64_t teto_de_espaco(const std::string& db_path, int64_t minimo = TETO_BYTES_PADRAO);
std::set<std::string> backups_protegidos(const std::string& pasta);
std::vector<std::string> aplicar_retencao(const std::string& pasta, int64_t manter = MANTER_PADRAO,
                                          int64_t teto_bytes = TETO_BYTES_PADRAO, int64_t manter_diarios = MANTER_DIARIOS,
                                          const std::string& protegido = "");

// ---- Snapshots ----------------------------------------------------------------------------------------
// {"db": [mtime_ns, size] or null, "wal": [mtime_ns, size] or null}.
Json estado_do_arquivo(const std::string& db_path);
Json ler_fotos(const std::string& pasta);
// Stores `foto` for the backup `nome` (null or empty removes its entry); logs failures.
void gravar_foto(const std::string& pasta, const std::string& nome, const Json& foto);

// ---- Verified copy ----------------------------------------------------------------------------------
Json copiar(const std::string& db_path, const std::string& pasta, const std::string& motivo, int64_t manter,
            int64_t teto_bytes, Cancelar cancelar = nullptr);
std::vector<std::string> limpar_restos(const std::string& pasta);
void remover(const std::string& caminho);
std::unique_ptr<sqlite::Connection> so_leitura(const std::string& caminho);
void sem_checkpoint(sqlite::Connection& con);
Json contar(sqlite::Connection& con);
void conferir(const std::string& copia, const Json& contagens);

// ---- Operations ---------------------------------------------------------------------------------------
Json sem_databank(const std::string& db_path);
Json fazer_backup(const std::string& db_path, const std::string& motivo = "", int64_t manter = MANTER_PADRAO,
                  int64_t teto_bytes = TETO_BYTES_PADRAO);
Json pre_destrutivo(const std::string& db_path, const std::string& motivo);
// The daily copy; null when none was needed or it was cancelled before it began.
Json backup_diario(const std::string& db_path, Cancelar cancelar = nullptr);
// The guard before a destructive request: "" when the backup was made, else i18n::ErroDeTela
// "erro.backup_antes_de_apagar" with status 409.
std::string backup_antes(const std::string& db_path, const std::string& motivo);

// ---- Schema-upgrade backups -----------------------------------------------------------------------
// One schema upgrade on this thread: holds the folder's lock and a fresh record of the schema
// backups made inside it (each reason is copied at most once per block).
class SubidaDeEsquema {
 public:
  explicit SubidaDeEsquema(const std::string& db_path);
  ~SubidaDeEsquema();
  SubidaDeEsquema(const SubidaDeEsquema&) = delete;
  SubidaDeEsquema& operator=(const SubidaDeEsquema&) = delete;

 private:
  std::unique_ptr<Trava> trava_;
  std::optional<Json> anterior_;
  std::string pasta_nova_;  // the backups folder this scope made ("" when it was there)
};
Json backup_de_esquema(const std::string& db_path, const std::string& motivo,
                       const std::function<bool()>& precisa = nullptr);
std::string reaproveitavel(const std::string& db_path, const std::string& pasta, const std::string& motivo);

// ---- Backup list -------------------------------------------------------------------------------------
// Reason slug -> translation key of its label.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 12> ROTULO_DO_MOTIVO{{
    {"diario", "ajustes.backups.motivo.diario"},
    {"manual", "ajustes.backups.motivo.manual"},
    {"antes-apagar-fabrica", "ajustes.backups.motivo.antes_apagar_fabrica"},
    {"antes-apagar-estrategias", "ajustes.backups.motivo.antes_apagar_eas"},
    {"antes-limpar-banco", "ajustes.backups.motivo.antes_limpar_banco"},
    {"antes-dividir-portfolio", "ajustes.backups.motivo.antes_dividir_port"},
    {"antes-apagar-portfolio", "ajustes.backups.motivo.antes_apagar_port"},
    {"antes-apagar-colecao", "ajustes.backups.motivo.antes_apagar_colecao"},
    {"antes-tirar-itens-do-banco", "ajustes.backups.motivo.antes_tirar_itens"},
    {"antes-hub-copias", "ajustes.backups.motivo.antes_hub_copias"},
    {"antes-hub-unico", "ajustes.backups.motivo.antes_hub_unico"},
    {"antes-tirar-do-portfolio", "ajustes.backups.motivo.antes_tirar_do_port"},
}};
// The copies of the bank, newest first: {"nome", "caminho", "bytes", "mb", "quando", "motivo",
// "motivo_txt", "protegido"}; unreadable and empty copies are left out. Creates the folder.
Json listar_backups(const std::string& db_path);
// Local time "YYYY-mm-dd HH:MM" in English, "dd/mm/YYYY HH:MM" otherwise.
std::string quando_legivel(std::time_t quando);
// The translated label of a known reason, else the reason itself.
std::string motivo_legivel(std::string_view slug);

}  // namespace quarnet::backup

#pragma once
// Keeping a write-ahead log that belongs to another bank file out of this one. After a crash the
// log ("<bank>-wal") holds the last transactions, and the next open replays them into the bank
// file. When the file was replaced meanwhile (a backup copied or moved over it to restore), the
// same replay writes pages of the old file into the restored one and damages it.
//
// Whether a log is the file's own is told by what the two hold, not by where the file sits (a bank
// folder copied or moved whole, to another disk too, keeps its log; the file, its log and its index
// copied without the mark keep it too): by the two files' bytes alone, the generation tag the bank
// keeps in the file's header, each generation's record of the file it builds on, and, for a log
// another SQLite client wrote (fresh salts, no tag), a first page that continues the file's own
// (wal_alheio_geracao.cpp). A log that holds no first page (another client's updates, an older
// build's log) cannot be told by anything it holds from the file's own, and is replayed, as SQLite
// itself would: put beside another bank, or two copies' logs swapped, it is taken.
//
// The mark ("<bank>.ident") is written when the bank is made (before its first write), at every
// clean open and around every checkpoint; its first line is the file's "dev:ino:size:mtime" (or
// "checkpoint" while one runs), its second "base <dev:ino:size:mtime> <first page>", a third, while
// a checkpoint runs, the first pages the log held when it began ("alvos"), and a last the digests
// of the kept pages ("paginas <page>:<digest>..."): every page of a small file, else those the last
// checkpoint wrote (a sample of them when many), an even sample of the file and its last page. Only
// a hot rollback journal without its first page is judged by it (the file must still hold the
// marked first page); a mark that cannot be written (a full disk, a folder in its place) holds no
// checkpoint back.
//
// While the program runs the same content tells a file replaced under it (a copy written over it
// or moved in) from the same file touched or read (it holds exactly what it held) or checkpointed
// by another program: the log's index shows a checkpoint that ran, runs or was cut off since this
// process last looked (SQLite records the frames it attempts before it writes the first, and holds
// the checkpoint lock to the end), and the same file (device and inode) holds only what it held or
// what the log, read at each commit, wrote into it, or, where a checkpoint copied frames this
// process never read (another program's commits, a generation of the log started over and written
// again between two commits of this process), a first page that still names the bank (its page
// size and the application id of the tag, a change counter that did not go back). A file read
// while another program's checkpoint may have written it is judged at the next look, never tied to
// as it was read, and not written meanwhile. A device or inode of its own is always another file;
// the stat mark only says when to look.
//
// Every function here takes the bank's real path (real_path), so that the mark and the set-aside
// logs sit where SQLite keeps the log: beside the file a link points to.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "quarnet/sqlite/connection.hpp"

namespace quarnet::factory::bank {

// The bank file's real path: absolute, every link followed (the file itself need not exist yet).
std::string real_path(const std::string& path);

// "dev:ino:size:mtime_ns" of the file; "" when it cannot be read.
std::string marca_do_arquivo(const std::string& path);

// At a clean open (no log with frames beside the file): writes the bank file's current mark to
// "<bank>.ident" when it changed since this process last wrote it. A folder that cannot take the
// file is left alone (the bank's routes say so). Nothing is written for a bank replaced under this
// process (see banco_substituido).
void registrar_marca(const std::string& path);

// Replaces SQLite's automatic checkpoint on a bank connection (same threshold) with one that marks
// the file as being checkpointed while it is written and records the new mark afterwards, and that
// refuses to write a file replaced under this process (the commit that found it fails).
void ligar_checkpoint_registrado(sqlite::Connection& con);

// At the first opening of a bank that the program's start found without a log with frames (see
// separar_wal_alheio), once the file has passed its integrity check and before anything is written to
// its log: the file gets a state of its own (its generation tag written and checkpointed into it),
// so that no copy of the file taken before this run (a backup) passes for the file the run's log is
// written for. A read-only file, or one whose log holds frames by then, is left as it is.
void estado_proprio_na_abertura(sqlite::Connection& con);

// The lock every mark, checkpoint and close of a bank connection is taken under in this process,
// for an opening that changes the file (its journal mode) before it records the mark.
std::unique_lock<std::recursive_mutex> trava_das_marcas();

// At the program's start, before any connection of this process opens the bank: a log with frames
// that no process has open, beside a bank file it does not belong to (the rule above), is renamed
// to "<bank>-wal.alheio-YYYYmmdd-HHMMSS" (its index file removed) and logged; its new path is
// returned. A hot rollback journal (left by a crash while an opening turned the file to a log) is
// set aside the same way, as "<bank>-journal.alheio-...", unless page 1 as it recorded it is the
// file's own (headers aside) or, for a file that was empty, the file holds no table. A bank
// without such a log gets its mark recorded, and its first opening a state of its own for the file
// (see estado_proprio_na_abertura).
std::optional<std::filesystem::path> separar_wal_alheio(const std::string& path);

// Whether a log beside the bank file holds frames (rows the file alone lacks, or may lack).
bool log_com_quadros(const std::string& path);

// Whether the bank file was replaced under this process since it tied its log to it: another file
// moved in, or a copy written over it while a connection of this process was open or its log held
// frames. Once true it stays true for the process's life: nothing is written to the file any more
// (no checkpoint, none at close), and the program must be restarted to use the copy.
bool banco_substituido(const std::string& path);

// The lock that keeps a second program off the bank, whatever name, hard link, bind mount or home it
// reaches the file by: taken on the file itself (one byte of it SQLite never locks, with a lock of
// the open file, which no close of another descriptor drops) and held until the process ends. A
// bank not made yet is locked as soon as this process makes it. False when another process holds it.
bool travar_o_arquivo(const std::string& path);

// What keeps the bank from working in its folder, found at the program's start before anything
// opens it, tried on the lock file beside the bank ("<bank>.lock"): no file locks there
// ("app.erro.banco_sem_travas": SQLite's own locks would fail, or read as held by another program
// and be waited for again and again) or no shared memory maps ("app.erro.banco_sem_mapas": the
// log's index is one). The words take the folder (`pasta`) and the system's reason (`motivo`).
// Nothing for a folder that takes both, for a file that is not a bank, or where the lock file
// cannot be made (a read-only folder: the bank's routes say so).
struct Impedimento {
  std::string chave;
  std::string pasta;
  std::string motivo;
};
std::optional<Impedimento> impedimento_da_pasta(const std::string& path);

// The mark's path ("<bank>.ident") when something other than a file stands there (a folder): the
// mark cannot be written, which costs the bank nothing but the check of a hot rollback journal
// without its first page (set aside then); the screens say so, that it may be cleared.
std::optional<std::string> marca_sem_lugar(const std::string& path);

// Whether the file is a bank or can become one: missing, empty, or an SQLite database. Its
// companions (the mark, the lock, the backups) go beside it only then, never beside a file of the
// user's own that a link or a setting happens to name.
bool parece_banco(const std::string& path);

// How many names (hard links) the bank file has; 0 when it cannot be read.
std::uintmax_t nomes_do_arquivo(const std::string& path);

// At start, before anything opens the bank: a bank file that is also one of the backups in
// `pasta_de_backups` (a restore made with `ln`) becomes a copy of its own, so that writing the bank
// never changes the backup. Returns the backup's path when it did. Throws std::system_error when the
// copy cannot be written (a full disk): the bank and the backup are left one file, as they were, and
// nothing is left beside them.
std::optional<std::filesystem::path> desligar_do_backup(const std::string& path, const std::string& pasta_de_backups);

// At the program's clean end, after its own connections closed: the log checkpointed into the bank
// file in full and removed, so that the file alone holds every row, and the file's new mark kept.
// A connection still open elsewhere (another process, a task that outlived its stop) keeps the log
// file, emptied when the checkpoint could run. A replaced bank is left as it stands. True when no
// log is left beside the file.
bool fechar_banco(const std::string& path);

}  // namespace quarnet::factory::bank

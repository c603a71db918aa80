#pragma once
// Keeping a write-ahead log that belongs to another bank file out of this one. After a crash the
// log ("<bank>-wal") holds the last transactions, and the next open replays them into the bank
// file. When the file was replaced meanwhile (a backup copied over it to restore), the same replay
// writes pages of the old file into the restored one and damages it. So the bank file's mark
// (device, inode, size, modification time) is kept beside it in "<bank>.ident", written when the
// bank is made (before its first write), at every clean open (no log with frames) and after every
// checkpoint (the only time the file itself is written while a log is in use); at the program's
// start a log with frames next to a file without a kept mark, or whose mark differs from the kept
// one, is set aside before SQLite can replay it.
#include <filesystem>
#include <optional>
#include <string>

#include "quarnet/sqlite/connection.hpp"

namespace quarnet::factory::bank {

// "dev:ino:size:mtime_ns" of the file; "" when it cannot be read.
std::string marca_do_arquivo(const std::string& path);

// At a clean open (no log with frames beside the file): writes the bank file's current mark to
// "<bank>.ident" when it changed since this process last wrote it. A folder that cannot take the
// file is left alone (the bank's routes say so).
void registrar_marca(const std::string& path);

// Replaces SQLite's automatic checkpoint on a bank connection (same threshold) with one that marks
// the file as being checkpointed while it is written and records the new mark afterwards: a crash
// in between leaves that mark, so the log is then kept and replayed as SQLite would.
void ligar_checkpoint_registrado(sqlite::Connection& con);

// At the program's start, before any connection of this process opens the bank: a log with frames
// that no process has open, beside a bank file that has no kept mark or whose mark is not the kept
// one, is renamed to "<bank>-wal.alheio-YYYYmmdd-HHMMSS" (its index file removed) and logged; its
// new path is returned. A log cut off in a checkpoint is kept. A bank without such a log gets its
// mark recorded.
std::optional<std::filesystem::path> separar_wal_alheio(const std::string& path);

// At the program's clean end, after its own connections closed: the log checkpointed into the bank
// file in full and removed, so that the file alone holds every row, and the file's new mark kept.
// A connection still open elsewhere (another process, a task that outlived its stop) keeps the log
// file, emptied when the checkpoint could run. True when no log is left beside the file.
bool fechar_banco(const std::string& path);

}  // namespace quarnet::factory::bank

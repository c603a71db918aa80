#pragma once
// The broker time-zone scheme of each asset folder, kept in its manifest under "fuso". A folder
// whose manifest lacks it has it deduced from its M1.csv: at once for a caller that needs it
// (garantir_esquema), or in the background on request (pedir_esquema).
//
// The slow part, reading the whole minute history and deducing, runs with no lock held; the result
// is then merged into a fresh read of the manifest under manifest_lock(), so another writer's
// changes are kept. At most one background cure per folder runs at a time; background threads are
// owned by the program and stopped and joined by parar_curas() (also at exit); a cure stopped
// before its write leaves the manifest as it was.
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "quarnet/factory/data/mt5.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

// The manifest is an object whose "fuso" is an object whose "corte" is an array of 8 entries.
bool tem_esquema(const py::Json& man);
// The scheme record deduced from d/M1.csv, or null when the file is missing, unreadable, without
// times, or the deduction fails.
py::Json esquema_do_m1(const std::filesystem::path& d);
// For a caller holding manifest_lock() with `man` in hand: adds "fuso" to `man` (in memory) when it
// has no scheme and one can be deduced; true when it did.
bool garantir_esquema_em(const std::filesystem::path& d, py::Json& man);
// The folder's manifest with its scheme wherever one could be deduced (written to disk then), or
// null when the folder has no manifest object. A stop requested before the write leaves the file
// as it was (the manifest as read is returned). The manifest's bytes go through `escrita` (empty:
// the system's write(2)).
py::Json garantir_esquema_da_pasta(const std::filesystem::path& d, std::stop_token stop = {},
                                   const platform::WriteFn& escrita = {});
py::Json garantir_esquema(std::string_view symbol, std::string_view broker, const std::filesystem::path& root = {});

// A cure of the asset's folder is running now.
bool lendo_esquema(std::string_view symbol, std::string_view broker, const std::filesystem::path& root = {});
// Returns at once: false when the manifest is not an object, already has a scheme, or there is no
// M1.csv; true when a cure of the folder runs or has just been started on a low-priority thread
// named "qn-fuso-esquema".
bool pedir_esquema(std::string_view symbol, std::string_view broker, const std::filesystem::path& root = {});
// Stops every background cure and waits for its thread (program shutdown; also run at exit).
void parar_curas();

// The asset folders (pastas_de_ativo) whose manifest is an object without a scheme and that have an
// M1.csv, in path order.
std::vector<std::filesystem::path> pastas_sem_esquema(const std::filesystem::path& root = {});
// Cures those folders one at a time (the list taken once, at the start), skipping any that another
// thread is curing; returns the names of the folders that have a scheme afterwards, in cure order.
// `parar` is tested before every folder and, in each cure, before its write. A folder whose manifest
// cannot be written is logged and passed over. The manifests' bytes go through `escrita` (empty: the
// system's write(2)).
py::Json curar_esquemas(const std::filesystem::path& root = {}, std::stop_token parar = {},
                        const platform::WriteFn& escrita = {});
// ---- Start-up measurement of the open terminals ------------------------------------------------

// Visits the terminals `abertos` (the running ones when nullopt), one session at a time, in list
// order, and hands each session whose account's trade server (canonical name) is listed by an
// account of an asset manifest to the measurement in passing (on `relogio`, with the attempts kept
// in `tentativas`). [[path, measurement or
// null], ...]: a terminal whose visit fails gets null and the next one is visited. No terminal: []
// and no manifest is read. A stop requested between two terminals ends the visits.
py::Json medir_fuso_dos_terminais_abertos(const platform::Clock& relogio, mt5::Tentativas& tentativas,
                                          const std::filesystem::path& root = {},
                                          std::optional<std::vector<std::string>> abertos = std::nullopt,
                                          std::stop_token parar = {});
// The start-up run: cures the folders without a scheme, then (unless stopped) measures the running
// terminals with the terminal link's failures kept out of the error log.
void fuso_na_subida(const platform::Clock& relogio, mt5::Tentativas& tentativas, const std::filesystem::path& root = {},
                    std::stop_token parar = {});
// Starts the start-up run on an owned low-priority thread named "qn-fuso-na-subida"; its stop token
// is the run's stop event. Resetting or destroying the thread requests the stop and joins it.
// `relogio` and `tentativas` must outlive the thread.
std::jthread iniciar_fuso_na_subida(const platform::Clock& relogio, mt5::Tentativas& tentativas,
                                    const std::filesystem::path& root = {});

// The body of the background time-zone threads: lowers the calling thread's priority, runs `fn`,
// and records any failure in the error log instead of passing it on.
void em_segundo_plano(const std::function<void()>& fn);

}  // namespace quarnet::factory::data

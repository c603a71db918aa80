#pragma once
// The asset store's base: the asset id (symbol and broker reduced to letters and digits, joined by
// "__"), the asset's folder in the data folder, its manifest, and the resolution of any timeframe
// of an asset to a file (the minute history itself, or a derived copy cached in "_cache").
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

inline constexpr std::string_view SEP = "__";

// Letters and digits of `s` (Unicode sense) in order; "x" when none is left.
std::string slug(std::string_view s);
// upper(slug(symbol)) + "__" + slug(broker).
std::string asset_id(std::string_view symbol, std::string_view broker);
// The parts around the first "__", or (aid, "?") without one.
std::pair<std::string, std::string> split_id(std::string_view aid);
// The asset's symbol name in the trading terminal: the trimmed id itself when it has no "__", else
// the manifest's "mt5_symbol" (trimmed) when set, else the id's symbol part.
std::string nome_no_terminal(std::string_view aid, const std::filesystem::path& root = {});
// The asset's folder (not created): always a direct child of the data folder. An empty root means
// data_dir().
std::filesystem::path asset_dir(std::string_view symbol, std::string_view broker, const std::filesystem::path& root = {});

// The absolute, lexically normal form of a folder path, without a trailing separator: how two
// spellings of one asset folder are told apart from another folder (names are compared exactly,
// as file names are case-sensitive here).
std::filesystem::path caminho_normal(const std::filesystem::path& p);

// manifest.json of an asset folder, or null when missing or unreadable.
py::Json read_manifest(const std::filesystem::path& d);
// Writes manifest.json atomically (temporary file in the folder, then one-step replacement).
void write_manifest(const std::filesystem::path& d, const py::Json& data);

// The one manifest write lock of the process (re-entrant): held around every read-change-write of a
// manifest that must keep other writers' changes. read_manifest and write_manifest take no lock.
std::recursive_mutex& manifest_lock();

// The terminal contract stored in an asset's manifest, member by member as stored (nothing
// converted), defaults filled in: symbol (the manifest's, else the argument), name (the argument),
// category "forex", digits 5, tick_size, point_value 1.0, typical_spread_pts 0.0, min_lot 0.01,
// lot_step (the stored min_lot, else 0.01), min_stop_pts 0.0, swap_long 0.0, swap_short 0.0,
// swap_mode "pontos", swap_3x_day 3. nullopt when there is no manifest object, its "spec" is not a
// non-empty object, "spec_source" is not "mt5" or there is no "tick_size".
std::optional<py::Json> installed_spec_fields(std::string_view symbol, std::string_view broker,
                                              const std::filesystem::path& root = {});
// The same from a manifest already read (`symbol` as asked).
std::optional<py::Json> installed_spec_fields_of(const py::Json& man, std::string_view symbol);
// The same as an InstrumentSpec. py::ValueError when a stored value does not convert.
std::optional<InstrumentSpec> installed_spec(std::string_view symbol, std::string_view broker,
                                             const std::filesystem::path& root = {});

// `_cache` inside root, created when missing.
std::filesystem::path asset_cache_dir(const std::filesystem::path& root);
// Path of the file holding the asset's series at `timeframe` ("M1" .. "D1", exact case): M1.csv for
// "M1", else the cache file, rebuilt from M1.csv when missing or older. ErroDeTela "erro.tf_invalido"
// {tf} or "erro.ativo_sem_dados" {ativo}.
std::filesystem::path resolve(std::string_view symbol, std::string_view broker, std::string_view timeframe,
                              const std::filesystem::path& root = {});
// The broker the asset list gives a loose price file of the data folder.
inline constexpr std::string_view IMPORTADO = "importado";
// The bar file behind an entry of the asset list, at `timeframe`: for the broker "importado" with no
// installed asset, the loose file the list shows for the symbol (itself at the timeframe its name
// shows, else a copy resampled from it; ErroDeTela "erro.tf_mais_fino" {tf, base} for a finer one);
// everything else through resolve(), with its errors.
std::filesystem::path resolve_listed(std::string_view symbol, std::string_view broker, std::string_view timeframe,
                                     const std::filesystem::path& root = {});
// Deletes the asset's cache files ("<prefix>_*.csv" in root/_cache); single failures are ignored.
void clear_cache(std::string_view prefix, const std::filesystem::path& root);

// The installed assets of the data folder (root when given): the manifest of every asset folder (a
// name holding "__", not in the trash) whose manifest is a non-empty object, with the instrument's
// display name in "spec" put in the current language (on the copy, never on disk); sorted by
// symbol, then broker (stable: folder entries first, each kind in path order). Beside them, one
// "legacy" entry per symbol detected from the names of the loose "*.csv" files of the folder (the
// first file by path; none when the asset id under the broker "importado" is already listed), with
// its dates and row count and the catalogue's instrument contract. A loose file's read errors pass through.
// The "spec" object a manifest stores: the instrument's contract, the spread suggested
// for mining (from `stats`, else the typical spread), where it came from and how sure it is.
py::Json spec_dict(const InstrumentSpec& spec, const py::Json& stats, std::string_view source,
                   std::string_view confidence);

py::Json list_assets(const std::filesystem::path& root = {});

// What the asset trash holds: {"bytes": total size of the files in every trash entry (an entry
// directly in the data folder whose name holds LIXEIRA), "pastas": how many entries}. Never fails:
// an unreadable data folder measures zero, unreadable files add nothing, folder links are not
// followed. An empty root means data_dir().
py::Json peso_da_lixeira(const std::filesystem::path& root = {});

}  // namespace quarnet::factory::data

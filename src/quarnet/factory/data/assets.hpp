#pragma once
// The asset store's base: the asset id (symbol and broker reduced to letters and digits, joined by
// "__"), the asset's folder in the data folder, its manifest, and the resolution of any timeframe
// of an asset to a file (the minute history itself, or a derived copy cached in "_cache").
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

inline constexpr std::string_view SEP = "__";
// The import staging folder inside the data folder.
inline constexpr std::string_view ENTRADA = "_entrada";
// Manifest members that an append carries from the stored manifest into the rebuilt one. "base_tf" is
// the timeframe of a CSV import's bars (an asset without it holds minutes); "substituicao" what the
// last import replaced (asset_names.hpp), which a later update of the history leaves as true.
inline constexpr std::array<std::string_view, 9> EXTRAS_DO_MANIFESTO{
    "mt5_symbol",     "terminal_path", "contas",  "conta_ref",   "corretora_mt5",
    "fuso_informado", "mt5_path",      "base_tf", "substituicao"};
// Day counts of the history backfill, and how many years back it reaches.
inline constexpr std::array<int, 2> EMENDA_DIAS{3, 7};
inline constexpr int ANOS_PRA_TRAS = 12;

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
// Assets the data folder holds: installing one more is refused (ErroDeTela 422
// "dados.limite.ativos" {max}, nothing written); one already there is refreshed as before.
inline constexpr std::size_t ATIVOS_MAX = 2000;

// The absolute, lexically normal form of a folder path, without a trailing separator: how two
// spellings of one asset folder are told apart from another folder (names are compared exactly,
// as file names are case-sensitive here).
std::filesystem::path caminho_normal(const std::filesystem::path& p);

// d/manifest.json and d/M1.csv.
std::filesystem::path manifest_path(const std::filesystem::path& d);
std::filesystem::path m1_path(const std::filesystem::path& d);

// The asset folders of the data folder (root when given): entries whose name holds "__", does not
// begin with a dot and is not a trash name, that are folders; in code-point order of their paths.
std::vector<std::filesystem::path> pastas_de_ativo(const std::filesystem::path& root = {});

// manifest.json of an asset folder, or null when missing, unreadable, or not a JSON object (every
// caller expects an object, so any other value counts as no manifest).
py::Json read_manifest(const std::filesystem::path& d);
// Writes manifest.json atomically (temporary file in the folder, then one-step replacement), its
// bytes through `write` (empty: the system's write(2)).
void write_manifest(const std::filesystem::path& d, const py::Json& data,
                    const platform::WriteFn& write = {});

// The one manifest write lock of the process: held around every read-change-write of a manifest
// that must keep other writers' changes. read_manifest and write_manifest take no lock. It is
// re-entrant because install() takes it itself and is also called under it: the terminal's
// activation installs the asset inside its own read-change-write, and a plan's writing appends its
// bars under it (an append to an asset without a minute file installs it).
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

// The short label of a terminal account (activation puts the broker's name before it): "Demo <login>"
// for a demo account, "<login>" otherwise, trimmed; "MT5" when that leaves nothing. A login that is
// absent or false gives no number; one that does not convert to an integer: py::ValueError.
std::string rotulo_da_conta(const py::Json& conta);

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

// The "spec" object a manifest stores: the instrument's contract, the spread suggested
// for mining (from `stats`, else the typical spread), where it came from and how sure it is.
py::Json spec_dict(const InstrumentSpec& spec, const py::Json& stats, std::string_view source,
                   std::string_view confidence);

// The installed assets of the data folder (root when given): the manifest of every asset folder (a
// name holding "__", not in the trash) whose manifest is a non-empty object, with the instrument's
// display name in "spec" put in the current language (on the copy, never on disk); sorted by
// symbol, then broker (stable: folder entries first, each kind in path order). Beside them, one
// "legacy" entry per symbol detected from the names of the loose "*.csv" files of the folder (the
// first file by path; none when the asset id under the broker "importado" is already listed), with
// its dates and row count and the catalogue's instrument contract; a loose file that cannot be read is
// listed with empty dates and 0 bars, and logged.
py::Json list_assets(const std::filesystem::path& root = {});

// ---- Manifest rebuild, install and append -------------------------------------------------------

// The current UTC time on `relogio` to the second, "2024-03-05T14:00:00+00:00".
std::string now(const platform::Clock& relogio);
// The last close that is finite and above 0, or nullopt.
std::optional<double> ultimo_preco(const OhlcvView& ohlcv);
// Rebuilds and writes the whole manifest of `d` from the series now stored there: asset_id, symbol,
// broker, bars, date_from, date_to, last_update, has_spread, spread_stats_pts, source, keep_updated,
// spec, fuso (with bars and times), mt5_path "", then the members of `extra` laid over in its order.
// `spec` is a copy of `keep_spec` (its spread suggestion redone when the series has spreads) when
// one is given, else spec_dict of `spec` (auto_detect of the symbol at the last close when null).
py::Json refresh_manifest(const std::filesystem::path& d, std::string_view symbol, std::string_view broker,
                          const OhlcvView& ohlcv, std::string_view source,
                          const std::optional<InstrumentSpec>& spec, const platform::Clock& relogio,
                          const py::Json& keep_spec = nullptr, const py::Json& extra = nullptr);
// Creates or replaces the asset: writes the whole series as M1.csv, then a new manifest (members of
// an older manifest not passed in `extra` are lost). Holds manifest_lock() throughout, so it never
// interleaves with a locked read-change-write of the same manifest. A series without times is
// refused with ErroDeTela "erro.sem_timestamps", and a symbol and broker whose id cannot name a
// folder with the errors of require_asset_id_fits, before anything is created.
py::Json install(std::string_view symbol, std::string_view broker, const OhlcvView& ohlcv,
                 const platform::Clock& relogio, std::string_view source = "csv",
                 const std::optional<InstrumentSpec>& spec = std::nullopt,
                 const std::filesystem::path& root = {}, const py::Json& extra = nullptr);
// Adds the bars of `new_ohlcv` later than the last stored bar (install with source "mt5" when the
// folder has no M1.csv) and rebuilds the manifest, keeping its source, spec and extras. Nothing new:
// the stored manifest (or {}), nothing written. When only one side has spreads the other side's bars
// get NaN spreads. New bars without times: ErroDeTela "erro.sem_timestamps", both files kept.
py::Json append(std::string_view symbol, std::string_view broker, const OhlcvView& new_ohlcv,
                const platform::Clock& relogio, const std::filesystem::path& root = {});

// ---- Import staging -----------------------------------------------------------------------------

// root/_entrada, created when missing.
std::filesystem::path entrada_dir(const std::filesystem::path& root = {});
// The longest name a staged file gets, in bytes: beside it its writing's temporary name
// ("~<name>-<unique part>") still fits a file name of 255 bytes.
inline constexpr std::size_t MAX_NOME_NA_ENTRADA = 200;
// Where to stage an uploaded file: its last path component (backslashes count as slashes), only
// letters, digits, ".", "_", "-" and spaces kept, spaces and dots trimmed ("dados.csv" when nothing
// is left), ".csv" appended unless it ends in .csv or .txt (any case), a name longer than
// MAX_NOME_NA_ENTRADA cut before its ending on a whole character. ErroDeTela "erro.nome_de_arquivo"
// {nome} for a Windows device name.
std::filesystem::path caminho_de_entrada(std::string_view nome, const std::filesystem::path& root = {});
// Removes the staged regular files last modified more than `dias` days ago; how many. A file that
// cannot be handled is skipped.
int64_t limpar_entrada(const platform::Clock& relogio, double dias = 7.0,
                       const std::filesystem::path& root = {});
// Removes `caminho` when it is a regular file directly in the staging folder (links resolved);
// whether it did. Never throws a system error.
bool descartar_entrada(std::string_view caminho, const std::filesystem::path& root = {});

// Moves the asset to the trash: its folder, else every loose "*.csv" file directly in the data
// folder whose name (up to its first "_") detects as `symbol` exactly, whatever its broker, renamed
// to "<path>.lixeira-<local %Y%m%d-%H%M%S>" (one stamp per call; "-2", "-3"... when taken). The
// folder's cache files are deleted after its move. {"removed": bool, "lixeira": the folder's trash
// path, or the data folder for loose files, or null}. A refused rename is no error: of the folder it
// answers removed false, of a loose file it skips that file. Takes no lock.
py::Json remove(std::string_view symbol, std::string_view broker, const platform::Clock& relogio,
                const std::filesystem::path& root = {});

// What the asset trash holds: {"bytes": total size of the files in every trash entry (an entry
// directly in the data folder whose name holds LIXEIRA), "pastas": how many entries}. Never fails:
// an unreadable data folder measures zero, unreadable files add nothing, folder links are not
// followed. An empty root means data_dir().
py::Json peso_da_lixeira(const std::filesystem::path& root = {});

}  // namespace quarnet::factory::data

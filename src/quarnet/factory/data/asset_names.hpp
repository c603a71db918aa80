#pragma once
// What a symbol and a broker typed by the trader must be to name an asset, what an asset folder held
// before an import replaced it, and where a removed asset went: the rules that keep two spellings of
// one asset id, a name too long for a folder and a pasted data row from passing unseen.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

// The longest asset id whose every name fits a file name of 255 bytes: the folder (the id), its
// cache files (the id, an underscore and "M30.csv": 8 bytes more) and its trash entry, the longest of them,
// "<id>.lixeira-YYYYmmdd-HHMMSS" with "-NNNN" while that stamp is taken (28 bytes more).
inline constexpr std::size_t MAX_ASSET_ID_BYTES = 255 - 28;

// Why a symbol or a broker cannot name an asset.
struct AssetNameFault {
  enum class Kind { DataRow, TooLong };
  std::string field;  // "symbol" or "broker"
  Kind kind = Kind::DataRow;
  std::size_t letters = 0;  // TooLong: the field's letters and digits (what its part of the id keeps)
  std::size_t fits = 0;     // TooLong: how many of them fit beside the other field's
};

// Whether a text reads as a row of a price file rather than a name: it holds a tab, a line break or
// another control character, a date (2020.01.06, 2020-01-06, 06/01/2020), a time of day (00:00) or
// three numbers in a row (1.10000,1.10084 1.09909).
bool looks_like_data_row(std::string_view s);

// The first reason the pair cannot name an asset (the symbol's before the broker's), or nullopt: a
// field that reads as a data row; an asset id longer than MAX_ASSET_ID_BYTES, blamed on the field
// whose part of the id is the longer (the symbol on a tie).
std::optional<AssetNameFault> asset_name_fault(std::string_view symbol, std::string_view broker);
// An id too long as the screen error "erro.simbolo_longo" or "erro.corretora_longa" {letras, cabem}
// (400); a data row passes (only a folder name that cannot be made is refused here).
void require_asset_id_fits(std::string_view symbol, std::string_view broker);

// What an asset folder holds before an import writes over it: nullopt when nothing is there (no
// minute file and no manifest); else its manifest's symbol, broker, bars, dates, source and
// last_update (empty texts and 0 where the manifest lacks them or cannot be read).
struct HeldAsset {
  std::string asset_id;
  std::string symbol;
  std::string broker;
  int64_t bars = 0;
  std::string date_from;
  std::string date_to;
  std::string source;
  std::string last_update;
  // What a question about replacing it carries back: changes with any write of the asset.
  std::string token() const;
  // {symbol, broker, bars, date_from, date_to, source}.
  py::Json to_json() const;
};
std::optional<HeldAsset> held_asset(const std::filesystem::path& asset_folder);

// The manifest member "substituicao" an import writes when it replaced an asset: what was there
// ({symbol, broker, bars, date_from, date_to, source}) and when ("em", the time on `relogio`); the
// import into an id whose last asset was removed adds "removido" true to that asset's record.
py::Json replacement_record(const HeldAsset& before, const platform::Clock& relogio);

// A price file of an asset that was moved to the trash: its minute file "<root>/<id>/M1.csv" or one
// of its cache files "<root>/_cache/<id>_<TF>.csv", and the newest trash entry of that id.
struct RemovedAsset {
  std::string asset_id;
  std::string symbol;  // from the trashed manifest; the id's parts when it cannot be read
  std::string broker;
  std::filesystem::path trash;  // "<root>/<id>.lixeira-..."
  std::string removed_at;       // the entry's stamp as "YYYY-MM-DD HH:MM" (local time)
};
// nullopt when the path is no asset's price file or the id has no trash entry.
std::optional<RemovedAsset> removed_asset_of(const std::filesystem::path& price_file);
// The trash entries of an asset id directly in `root`, oldest first: by stamp, then by the counter
// that tells apart removals within one second.
std::vector<std::filesystem::path> trash_entries(std::string_view aid, const std::filesystem::path& root);

// A missing cache file of an installed asset ("<root>/_cache/<id>_<TF>.csv" while "<root>/<id>/M1.csv"
// exists, as after the asset was removed and imported again) made again from its minute file; the
// path when it now exists, nullopt for any other path. Errors of the rebuild propagate.
std::optional<std::filesystem::path> rebuild_cache_file(const std::filesystem::path& price_file);

}  // namespace quarnet::factory::data

#pragma once
// The asset store's base: the asset id (symbol and broker reduced to letters and digits, joined by
// "__"), the asset's folder in the data folder, its manifest, and the resolution of any timeframe
// of an asset to a file (the minute history itself, or a derived copy cached in "_cache").
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

inline constexpr std::string_view SEP = "__";

// Letters and digits of `s` (Unicode sense) in order; "x" when none is left.
std::string slug(std::string_view s);
// upper(slug(symbol)) + "__" + slug(broker).
std::string asset_id(std::string_view symbol, std::string_view broker);
// The parts around the first "__", or (aid, "?") without one.
std::pair<std::string, std::string> split_id(std::string_view aid);
// The asset's folder (not created): always a direct child of the data folder. An empty root means
// data_dir().
std::filesystem::path asset_dir(std::string_view symbol, std::string_view broker, const std::filesystem::path& root = {});

// manifest.json of an asset folder, or null when missing or unreadable.
py::Json read_manifest(const std::filesystem::path& d);
// Writes manifest.json atomically (temporary file in the folder, then one-step replacement).
void write_manifest(const std::filesystem::path& d, const py::Json& data);

// `_cache` inside root, created when missing.
std::filesystem::path asset_cache_dir(const std::filesystem::path& root);
// Path of the file holding the asset's series at `timeframe` ("M1" .. "D1", exact case): M1.csv for
// "M1", else the cache file, rebuilt from M1.csv when missing or older. ErroDeTela "erro.tf_invalido"
// {tf} or "erro.ativo_sem_dados" {ativo}.
std::filesystem::path resolve(std::string_view symbol, std::string_view broker, std::string_view timeframe,
                              const std::filesystem::path& root = {});
// Deletes the asset's cache files ("<prefix>_*.csv" in root/_cache); single failures are ignored.
void clear_cache(std::string_view prefix, const std::filesystem::path& root);

}  // namespace quarnet::factory::data

#pragma once
// The price-data folder: its flat bar files ("sources"), the symbols they hold, and the resolution of
// a symbol and timeframe to a bar file (the base file itself, or a resampled copy kept in "_cache").
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

// Length given to a source whose timeframe is not one of M1..D1 when sources are compared.
inline constexpr int64_t kUnknownTfSeconds = 1'000'000'000;
// Trash folders of the asset store begin with this; nothing below them is a source.
inline constexpr std::string_view LIXEIRA = ".lixeira-";
// The seven timeframe names in table order.
inline constexpr std::array<std::string_view, 7> kTfNames{"M1", "M5", "M15", "M30", "H1", "H4", "D1"};

// $QUARNET_DATA (verbatim), else ~/.quarnet/data; created when missing.
std::filesystem::path data_dir();
// data_dir()/_cache, created when missing.
std::filesystem::path cache_dir();
// Whether `dir` is the data folder or lies inside it, after resolving "..", links and the like.
bool inside_data_folder(const std::filesystem::path& dir);
// A folder text from a configuration, checked before anything is listed, read or written in it:
// "" (the data folder) passes; a folder outside the data folder is refused with ErroDeTela
// "erro.pasta_fora_dos_dados" {pasta}.
void exigir_pasta_dos_dados(std::string_view pasta);

// The timeframe a file name shows ("EURUSD_M15" -> "M15", "EURUSD_M10" -> "M1"), or "".
std::string guess_tf(std::string_view name);

// A price file of the data folder, as an import answers it and a listing's entry begins.
struct SourceFile {
  std::string name;  // file name without its last extension
  std::string path;
  std::string symbol;
  std::string timeframe;  // "" when the name shows none
  int64_t bars = 0;
  std::string date_from;
  std::string date_to;
};
constexpr auto json_members(const SourceFile*) {
  return std::tuple{
      py::member("name", &SourceFile::name),      py::member("path", &SourceFile::path),
      py::member("symbol", &SourceFile::symbol),  py::member("timeframe", &SourceFile::timeframe),
      py::member("bars", &SourceFile::bars),      py::member("date_from", &SourceFile::date_from),
      py::member("date_to", &SourceFile::date_to)};
}
py::Json to_json(const SourceFile& f);

// A listing's entry: the file, then the days it spans and its size.
struct SourceEntry : SourceFile {
  int64_t days = 0;
  int64_t size_kb = 0;
};
constexpr auto json_members(const SourceEntry*) {
  return std::tuple_cat(
      json_members(static_cast<const SourceFile*>(nullptr)),
      std::tuple{py::member("days", &SourceEntry::days), py::member("size_kb", &SourceEntry::size_kb)});
}
py::Json to_json(const SourceEntry& e);

struct SymbolRecord {
  std::string symbol;
  std::string base_tf;
  std::string base_path;
  int64_t bars = 0;
  std::string date_from;
  std::string date_to;
  std::vector<std::string> timeframes;  // what resolve_source can deliver
};
constexpr auto json_members(const SymbolRecord*) {
  return std::tuple{
      py::member("symbol", &SymbolRecord::symbol),        py::member("base_tf", &SymbolRecord::base_tf),
      py::member("base_path", &SymbolRecord::base_path),  py::member("bars", &SymbolRecord::bars),
      py::member("date_from", &SymbolRecord::date_from),  py::member("date_to", &SymbolRecord::date_to),
      py::member("timeframes", &SymbolRecord::timeframes)};
}
py::Json to_json(const SymbolRecord& r);

// Every "*.csv" (any letter case) below `root` (data_dir() when empty), at any depth, in path order;
// names beginning with a dot, folders named "_cache" and trash folders are skipped.
std::vector<SourceEntry> list_sources(const std::filesystem::path& root = {});
// One record per symbol, its base file being the one with the shortest timeframe (earlier path on
// a tie); sorted by symbol.
std::vector<SymbolRecord> list_symbols(const std::filesystem::path& root = {});

// A bar file of `symbol` in `timeframe`: the base file when the timeframe is its own, otherwise a
// copy resampled from the base file, kept in the cache and rebuilt when the base file is newer.
// ErroDeTela "erro.ativo_sem_dados" {ativo}, "erro.tf_invalido" {tf}, "erro.tf_mais_fino" {tf, base}.
std::filesystem::path resolve_source(std::string_view symbol, std::string_view timeframe,
                                     const std::filesystem::path& root = {});

// A bar file of `symbol` in `timeframe` made from one base file whose own timeframe is `base_tf`
// ("" when unknown): the base file itself for its own timeframe, else the cached resampled copy.
// ErroDeTela "erro.tf_invalido" {tf}, "erro.tf_mais_fino" {tf, base}.
std::filesystem::path resolve_from_base(std::string_view symbol, std::string_view timeframe,
                                        const std::filesystem::path& base_path, std::string_view base_tf);

// The cache file for one base file and timeframe: "<SYMBOL>_<TF>-<digest of the base file's
// absolute path>.csv" in cache_dir(), so that equal symbols in different folders never share a copy.
std::filesystem::path cache_file_for(std::string_view symbol, std::string_view timeframe,
                                     const std::filesystem::path& base_path);

}  // namespace quarnet::factory::data

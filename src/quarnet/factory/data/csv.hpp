#pragma once
// Bar CSV files: header vocabulary, separator detection, header inspections, the reader and the
// timeframe of a series.
//
// Dialect: UTF-8 (a leading byte-order mark ignored), lines ended by LF, CR LF or CR, blank lines
// skipped, first non-empty line the header, fields split at the separator with double-quote quoting.
// Missing cells (empty, NA, N/A, NaN, null...) are NaN. The reader neither sorts nor drops rows.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/data/ohlcv.hpp"

namespace quarnet::factory::data {

inline constexpr std::array<std::string_view, 4> kRequiredColumns{"open", "high", "low", "close"};

inline constexpr std::string_view VOLUME_TICKS = "ticks";
inline constexpr std::string_view VOLUME_REAL = "real";
inline constexpr std::string_view VOLUME_AUSENTE = "ausente";

// The column name of a raw header text: trimmed, surrounding "<" ">" removed, lower-cased, then
// looked up in the alias table ("<TICKVOL>" -> "volume", "Gmt time" -> "datetime"); a text outside
// the table is returned cleaned up ("Close.1" -> "close.1").
std::string norm_column(std::string_view raw);

// Tab, ',' or ';': the most frequent of the three in the first line (ties: tab, comma, semicolon);
// ',' when none occurs. Throws std::filesystem::filesystem_error when the file cannot be opened.
char detect_sep(const std::filesystem::path& path);

// The raw header names in file order (empty names become "Unnamed: <i>", repeats get ".1", ".2"...)
// with each one's norm_column. Reads the header line alone.
struct HeaderColumns {
  std::vector<std::string> raw;
  std::vector<std::string> normalised;  // parallel to raw
};
HeaderColumns columns(const std::filesystem::path& path);

// VOLUME_TICKS, VOLUME_REAL or VOLUME_AUSENTE from the header alone.
std::string_view volume_kind(const std::filesystem::path& path);

// The required columns that no header name maps to, in the order open, high, low, close.
std::vector<std::string> missing_columns(const std::filesystem::path& path);

// Reads a bar file into a price series. `max_rows` limits the data rows read (0: header only).
// Failures:
//   missing file                      -> std::filesystem::filesystem_error
//   empty file (no header)            -> py::ValueError "No columns to parse from file"
//   missing price columns             -> ErroDeTela "erro.colunas_ohlc" {colunas}
//   a price/volume cell not a number  -> py::ValueError "could not convert string to float: '<cell>'"
//   bytes that are not UTF-8          -> py::ValueError ("'utf-8' codec can't decode byte ...")
//   a row with more fields than the header -> py::ValueError ("Error tokenizing data. ...")
// Unreadable times never fail: the row's time is NaT, and a file without any readable time gives a
// series without `time`.
Ohlcv read_ohlcv(const std::filesystem::path& path, std::optional<std::size_t> max_rows = std::nullopt);

// "M1" .. "D1": the timeframe nearest to the median bar step (ties to the shorter one); the empty
// text when the series has no time or fewer than 3 bars.
std::string detect_tf(const OhlcvView& s);

}  // namespace quarnet::factory::data

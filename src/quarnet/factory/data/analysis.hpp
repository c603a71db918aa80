#pragma once
// Read-only measures of bar files and spread series for the data screens.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::data {

// The data screen's report of a bar file: separator, raw_columns, missing, has_spread, has_volume,
// volume_kind, ok; when ok also bars, timeframe, bad_high_low, bad_ohlc_range, close_median and
// price_digits (null without a finite close) with symbol_guesses (simbolos_pelo_preco); with time and at
// least 3 bars dup_timestamps, out_of_order, gaps, date_from, date_to, weekend_bars; with a spread
// column spread_stats. Failures of reading propagate.
py::Json analyze(const std::filesystem::path& path);

// analyze of a trader's export, with the CSV import's checks (export_check.hpp): a UTF-16 file is
// read as text; a binary file, a header that holds data, a bad price cell or an unreadable time is
// refused in words, as the import refuses it; the series is measured as the import keeps it, in
// time order (its figures and its first and last dates those of the stored file); and the report
// adds the findings (ExportFindings::write_to: rows_missing_price, rows_missing_text,
// rows_repeated and rows_out_of_order, each {n, rows: the first lines of the file as written};
// every_time_repeated and newest_first) and min_bars, the fewest bars mining takes.
py::Json analyze_export(const std::filesystem::path& path);

// The earliest and the latest readable time (the first and last of a series in time order, also
// when a few of its rows are out of place); the first and last entries when none is readable.
std::pair<py::TimeNs, py::TimeNs> time_span(std::span<const py::TimeNs> t);

// {median, mean, p90, max} of the finite values, or null when there are none (or no series).
py::Json spread_stats(std::optional<std::span<const double>> spread);

// The earliest and the latest date ("2024-01-05"; empty when no text of the column reads) and the
// number of data rows, reading only the date column (date, else datetime, else time) as the price
// reader reads it, so that they are the dates the file's analysis and import give, whatever the
// order of its rows; without a date column, the line count minus one.
struct DateRange {
  std::string date_from;
  std::string date_to;
  int64_t bars = 0;
  bool operator==(const DateRange&) const = default;
};
DateRange date_range(const std::filesystem::path& path);

}  // namespace quarnet::factory::data

#pragma once
// A trader's bar export read for the data screen: the analysis and the CSV import both read it
// here, so that a file the analysis passes is a file the import takes. The reader's own rules stand
// (a missing price stays NaN, repeated times stay); what this adds is the words: a fault is raised
// as a screen error naming the row (the file's line, as a text editor or a spreadsheet numbers it),
// the column and the cell, with the count of the other rows alike, never a parser's or codec's text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

// Mining refuses a window of fewer bars than this.
inline constexpr std::size_t MIN_MINING_BARS = 200;

// The file as UTF-8 text. A picture, a spreadsheet or any other binary file is refused with
// "erro.csv_nao_texto"; a UTF-16 file (Windows programs often save text so: with a byte-order mark,
// or plain ASCII with every other byte zero) is copied to a temporary UTF-8 file, deleted with this
// object. Lines stay where they were, so row numbers hold for the original.
class TextExport {
 public:
  explicit TextExport(const std::filesystem::path& path);
  ~TextExport();
  TextExport(const TextExport&) = delete;
  TextExport& operator=(const TextExport&) = delete;
  const std::filesystem::path& path() const { return converted_ ? copy_ : original_; }
  bool converted() const { return converted_; }

 private:
  std::filesystem::path original_;
  std::filesystem::path copy_;
  bool converted_ = false;
};

// Rows of one kind: how many, and the line numbers of the first few.
struct RowList {
  int64_t count = 0;
  std::vector<int64_t> first_lines;
  py::Json to_json() const;
};

// What a readable export still holds that the trader should hear of.
struct ExportFindings {
  RowList missing_price;  // a row with an empty open, high, low or close, a row cut short included
  RowList missing_text;   // a row whose price is a text read as a missing value (#N/A, NULL, NaN...)
  std::vector<std::string> missing_texts;  // the first few such texts, each once
  RowList repeated;       // a row whose time an earlier row already has
  // Every time of the file is there more than once (an export saved twice into one file, each row
  // twice): the times it holds, each counted once, and the timeframe they make read once.
  bool every_time_repeated = false;
  int64_t distinct_times = 0;
  std::string timeframe_once;
  bool newest_first = false;  // the rows run back in time (runs_backwards)
  // Rows against the file's run of time (forward, or back when newest_first): those outside its
  // longest run, so that a row typed with a wrong date is the one named, not the row after it.
  // Rows out of order get the series sorted by time (sort_by_time).
  RowList out_of_order;
  // The members the analysis and the import's answer carry: rows_missing_price, rows_missing_text
  // (with texts), rows_repeated, every_time_repeated (with distinct_times and timeframe_once when
  // true), newest_first and rows_out_of_order.
  void write_to(py::Json& out) const;
};

// How many line numbers a RowList keeps.
inline constexpr std::size_t kFirstLinesKept = 3;

// Refuses a header that holds data ("erro.csv_sem_cabecalho"): called when the header lacks price
// columns, before the missing columns are named.
void check_header_is_names(const std::filesystem::path& utf8_path);

// read_ohlcv of an already UTF-8 file, its failures in words:
//   an empty file                        -> "erro.csv_vazio"
//   a header that holds data             -> "erro.csv_sem_cabecalho"
//   missing price columns                -> "erro.colunas_ohlc" {colunas}
//   a price cell that is no number       -> "erro.csv_valor" {linha, coluna, valor, outras}
//   a decimal comma in a semicolon file  -> "erro.csv_virgula_decimal" {linha, coluna, valor, outras}
//   more fields than the header          -> "erro.csv_campos_demais" {linha, esperados, vistos}
//   bytes that are not UTF-8             -> "erro.csv_codificacao" {linha}
//   a quotation mark that never closes   -> "erro.csv_aspas" {linha}
// and then the times: no readable time at all -> "erro.csv_sem_datas"; a row with an empty or
// impossible date or time -> "erro.csv_sem_data" {linha, coluna, outras} or
// "erro.csv_data_invalida" {linha, coluna, valor, outras}: the asset store keeps bars by their time.
Ohlcv read_export_series(const std::filesystem::path& utf8_path);

// The findings of a series read_export_series gave from that file.
ExportFindings export_findings(const std::filesystem::path& utf8_path, const OhlcvView& s);

// Whether the series runs newest bar first: more steps back in time than forward (a terminal's
// export written from today backwards). A few rows out of place do not make it so.
bool runs_backwards(const OhlcvView& s);
// Every column in time order: a stable sort by time, so rows of one time keep the file's order (the
// first of them first, as the count of repeated rows takes it). A newest-first series comes out
// turned round. A series in time order, or without times, is left as it is.
void sort_by_time(Ohlcv& s);

// export_findings of the series read from that file, then the series put in time order
// (sort_by_time): an export is kept oldest bar first, whatever order its rows came in, so that
// the stored file's first row is its oldest and its last its newest (older history is added in
// front of the first, newer after the last).
ExportFindings findings_in_time_order(const std::filesystem::path& utf8_path, Ohlcv& s);

// The whole read for an import: TextExport, read_export_series and findings_in_time_order. The
// findings' line numbers are the file's own.
struct ExportRead {
  Ohlcv series;
  ExportFindings findings;
};
ExportRead read_export(const std::filesystem::path& path);

}  // namespace quarnet::factory::data

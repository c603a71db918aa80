// A trader's broken exports: what the analysis and the CSV import say of them, and what a readable
// export still holds (empty prices, repeated rows).
#include "quarnet/factory/data/export_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "quarnet/factory/data/analysis.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/i18n/frases.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using namespace quarnet::factory::data;
using quarnet::i18n::ErroDeTela;
using quarnet::py::Json;
using quarnet::testing::TempDir;
using quarnet::testing::write_text;

constexpr const char* kHeader = "Date,Time,Open,High,Low,Close,Volume\n";

std::string good_rows(int from, int n) {
  std::string s;
  for (int i = from; i < from + n; ++i) {
    char row[96];
    std::snprintf(row, sizeof row, "2024.01.02,%02d:%02d:00,1.1,1.2,1.0,1.15,10\n", i / 60, i % 60);
    s += row;
  }
  return s;
}

std::string utf16le(const std::string& ascii, bool bom) {
  std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// The key and values of the screen error `f` raises; key "" when it raises none.
struct Raised {
  std::string key;
  Json values;
};
template <class F>
Raised raised(F&& f) {
  try {
    f();
  } catch (const ErroDeTela& e) {
    return {e.chave(), e.valores()};
  }
  return {"", Json::object()};
}

TEST(ExportCheck, BrokenExportsAreRefusedInWordsByTheAnalysisAndTheImportAlike) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* key;
    Json values;  // the values that must be there
  };
  const std::string bad_number =
      std::string(kHeader) + good_rows(0, 1) + "\n" +  // a blank line: rows are lines
      "2024.01.02,00:01:00,1.O11483,1.2,1.0,1.15,10\n" + good_rows(2, 2) +
      "2024.01.02,00:04:00,1.1,x,1.0,1.15,10\n" + "2024.01.02,00:05:00,1.1,1.2,1.0,y,10\n";
  const std::vector<Case> cases = {
      {"a letter O for a zero", bad_number, "erro.csv_valor",
       Json{{"linha", 4}, {"coluna", "Open"}, {"valor", "1.O11483"}, {"outras", 2}}},
      {"decimal commas in a semicolon file",
       "Date;Time;Open;High;Low;Close\n2024.01.02;10:00;1,0952;1,0960;1,0950;1,0955\n",
       "erro.csv_virgula_decimal",
       Json{{"linha", 2}, {"coluna", "Open"}, {"valor", "1,0952"}, {"outras", 0}}},
      {"no header row", good_rows(0, 5), "erro.csv_sem_cabecalho", Json{{"inicio", "2024.01.02"}}},
      {"a picture", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10"sv), "erro.csv_nao_texto",
       Json::object()},
      {"a spreadsheet", std::string("PK\x03\x04\x14\0\x06\0"sv) + "[Content_Types].xml", "erro.csv_nao_texto",
       Json::object()},
      {"an impossible date",
       std::string(kHeader) + good_rows(0, 2) + "2024.13.02,00:02:00,1.1,1.2,1.0,1.15,10\n" +
           good_rows(3, 2) + "2024.02.30,00:05:00,1.1,1.2,1.0,1.15,10\n",
       "erro.csv_data_invalida",
       Json{{"linha", 4}, {"coluna", "Date + Time"}, {"valor", "2024.13.02 00:02:00"}, {"outras", 1}}},
      {"a row without its date", std::string(kHeader) + good_rows(0, 3) + ",,1.1,1.2,1.0,1.15,10\n",
       "erro.csv_sem_data", Json{{"linha", 5}, {"coluna", "Date + Time"}, {"outras", 0}}},
      {"no time column", "Open,High,Low,Close\n1,2,0,1\n1,2,0,1\n", "erro.csv_sem_datas", Json::object()},
      {"a separator too many",
       std::string(kHeader) + good_rows(0, 2) + "2024.01.02,00:02:00,1.1,1.2,1.0,1.15,10,3\n",
       "erro.csv_campos_demais", Json{{"linha", 4}, {"esperados", 7}, {"vistos", 8}}},
      {"Latin-1 text",
       "Date,Time,Open,High,Low,Close,Note\n2024.01.02,00:00:00,1,2,0,1,ok\n"
       "2024.01.02,00:01:00,1,2,0,1,ok\n2024.01.02,00:02:00,1,2,0,1,caf\xe9\n",
       "erro.csv_codificacao", Json{{"linha", 4}}},
      {"an empty file", "", "erro.csv_vazio", Json::object()},
      {"a quotation mark that never closes",
       std::string(kHeader) + good_rows(0, 2) + "\"2024.01.02,00:02:00,1.1,1.2,1.0,1.15,10\n" +
           good_rows(3, 2),
       "erro.csv_aspas", Json{{"linha", 4}}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / "export.csv";
    write_text(p, c.bytes);
    const std::string key = c.key;
    const Json& values = c.values;
    for (const auto& [how, read] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"analysis", [&] { analyze_export(p); }}, {"import", [&] { read_export(p); }}}) {
      SCOPED_TRACE(how);
      const Raised r = raised(read);
      EXPECT_EQ(r.key, key);
      for (const auto& [k, v] : values.items()) EXPECT_EQ(r.values.value(k, Json()), v) << k;
      // The words are complete: every value the text names is given.
      if (!r.key.empty()) EXPECT_EQ(ErroDeTela(r.key, r.values).texto().find('{'), std::string::npos);
    }
  }
}

TEST(ExportCheck, AHeaderWithoutAPriceColumnIsAnalysedAsBeforeAndRefusedByTheImport) {
  TempDir dir;
  write_text(dir / "a.csv", "Date,Time,Open,High,Low\n2024.01.02,10:00,1,2,0\n");
  const Json r = analyze_export(dir / "a.csv");
  EXPECT_FALSE(r["ok"]);
  EXPECT_EQ(r["missing"], Json::array({"close"}));
  EXPECT_EQ(raised([&] { read_export(dir / "a.csv"); }).key, "erro.colunas_ohlc");
}

TEST(ExportCheck, AUtf16ExportReadsAsItsUtf8Twin) {
  TempDir dir;
  const std::string text = std::string(kHeader) + good_rows(0, 250);
  write_text(dir / "utf8.csv", text);
  const Ohlcv want = read_export(dir / "utf8.csv").series;
  for (const bool bom : {true, false}) {
    SCOPED_TRACE(bom ? "with a byte-order mark" : "without one");
    write_text(dir / "utf16.csv", utf16le(text, bom));
    const ExportRead got = read_export(dir / "utf16.csv");
    EXPECT_EQ(got.series.close, want.close);
    EXPECT_EQ(got.series.time, want.time);
    const Json r = analyze_export(dir / "utf16.csv");
    EXPECT_TRUE(r["ok"]);
    EXPECT_EQ(r["bars"], 250);
    EXPECT_EQ(r["raw_columns"][0], "Date");
  }
  // The temporary copy is gone with the read.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_EQ(e.path().filename().string().rfind("vorlith-texto-", 0), std::string::npos) << e.path();
}

TEST(ExportCheck, EmptyPricesAndRepeatedRowsAreKeptAndCountedWithTheirFirstRows) {
  TempDir dir;
  // Line 4 is cut short, line 6 has an empty close, line 8 repeats line 7 and line 11 repeats line 9
  // (out of order): the reader keeps every row, and the analysis and the import count them.
  const std::string text = std::string(kHeader) + good_rows(0, 2) + "2024.01.02,00:02:00,1.1,1.2\n" +
                           good_rows(3, 1) + "2024.01.02,00:04:00,1.1,1.2,1.0,,10\n" + good_rows(5, 1) +
                           good_rows(5, 1) + good_rows(6, 2) + good_rows(6, 1) + good_rows(8, 200);
  write_text(dir / "a.csv", text);
  const ExportRead got = read_export(dir / "a.csv");
  EXPECT_EQ(got.series.size(), 210u);
  EXPECT_TRUE(std::isnan(got.series.close[2]));
  EXPECT_TRUE(std::isnan(got.series.close[4]));
  EXPECT_EQ(got.findings.missing_price.count, 2);
  EXPECT_EQ(got.findings.missing_price.first_lines, (std::vector<int64_t>{4, 6}));
  EXPECT_EQ(got.findings.repeated.count, 2);
  EXPECT_EQ(got.findings.repeated.first_lines, (std::vector<int64_t>{8, 11}));
  const Json r = analyze_export(dir / "a.csv");
  EXPECT_EQ(r["bars"], 210);
  EXPECT_EQ(r["rows_missing_price"].dump(), R"({"n":2,"rows":[4,6]})");
  EXPECT_EQ(r["rows_repeated"].dump(), R"({"n":2,"rows":[8,11]})");
  EXPECT_EQ(r["min_bars"], 200);
  // A clean file says nothing.
  write_text(dir / "b.csv", std::string(kHeader) + good_rows(0, 5));
  const Json b = analyze_export(dir / "b.csv");
  EXPECT_EQ(b["rows_missing_price"].dump(), R"({"n":0,"rows":[]})");
  EXPECT_EQ(b["rows_repeated"].dump(), R"({"n":0,"rows":[]})");
}

TEST(ExportCheck, TextsReadAsAMissingPriceAreNamedApartFromEmptyCells) {
  TempDir dir;
  // Line 3 holds #N/A for its close, line 5 an empty high, line 6 NULL for its open and line 7 #N/A
  // again beside an empty low.
  const std::string text = std::string(kHeader) + good_rows(0, 1) + "2024.01.02,00:01:00,1.1,1.2,1.0,#N/A,10\n" +
                           good_rows(2, 1) + "2024.01.02,00:03:00,1.1,,1.0,1.15,10\n" +
                           "2024.01.02,00:04:00,NULL,1.2,1.0,1.15,10\n" +
                           "2024.01.02,00:05:00,1.1,1.2,,#N/A,10\n" + good_rows(6, 3);
  write_text(dir / "a.csv", text);
  const ExportRead got = read_export(dir / "a.csv");
  EXPECT_EQ(got.series.size(), 9u);
  EXPECT_TRUE(std::isnan(got.series.close[1]));
  EXPECT_EQ(got.findings.missing_price.count, 1);
  EXPECT_EQ(got.findings.missing_price.first_lines, (std::vector<int64_t>{5}));
  EXPECT_EQ(got.findings.missing_text.count, 3);
  EXPECT_EQ(got.findings.missing_text.first_lines, (std::vector<int64_t>{3, 6, 7}));
  EXPECT_EQ(got.findings.missing_texts, (std::vector<std::string>{"#N/A", "NULL"}));
  const Json r = analyze_export(dir / "a.csv");
  EXPECT_EQ(r["rows_missing_price"].dump(), R"({"n":1,"rows":[5]})");
  EXPECT_EQ(r["rows_missing_text"].dump(), R"({"n":3,"rows":[3,6,7],"texts":["#N/A","NULL"]})");
}

// `n` hourly rows from 2024-01-01 00:00, oldest first.
std::vector<std::string> hourly_rows(int n) {
  std::vector<std::string> rows;
  for (int i = 0; i < n; ++i) {
    char row[96];
    std::snprintf(row, sizeof row, "2024.01.%02d,%02d:00:00,1.1,1.2,1.0,%.4f,10\n", 1 + i / 24, i % 24,
                  1.1 + i * 0.0001);
    rows.emplace_back(row);
  }
  return rows;
}

TEST(ExportCheck, AnExportWrittenNewestFirstIsReadAndKeptInTimeOrder) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> arrange;  // of 48 hourly rows, oldest first
    bool newest_first;
    int64_t out_of_order;  // steps back in time the kept series still takes
  };
  const std::vector<Case> cases = {
      {"oldest first", [](auto&) {}, false, 0},
      {"wholly newest first", [](auto& r) { std::reverse(r.begin(), r.end()); }, true, 0},
      {"newest first with two pairs of rows swapped",
       [](auto& r) {
         std::reverse(r.begin(), r.end());
         std::swap(r[10], r[11]);
         std::swap(r[30], r[31]);
       },
       true, 2},
      {"oldest first with two pairs of rows swapped",
       [](auto& r) {
         std::swap(r[10], r[11]);
         std::swap(r[30], r[31]);
       },
       false, 2},
      {"oldest first, the last row from the start",
       [](auto& r) { std::rotate(r.begin(), r.begin() + 1, r.end()); }, false, 1},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> rows = hourly_rows(48);
    c.arrange(rows);
    std::string text = kHeader;
    for (const auto& r : rows) text += r;
    const fs::path p = dir / "export.csv";
    write_text(p, text);

    const ExportRead got = read_export(p);
    EXPECT_EQ(got.findings.newest_first, c.newest_first);
    ASSERT_EQ(got.series.size(), 48u);
    EXPECT_EQ(detect_tf(got.series), "H1");
    const auto& t = *got.series.time;
    int64_t back = 0;
    for (std::size_t i = 1; i < t.size(); ++i) back += t[i] < t[i - 1];
    EXPECT_EQ(back, c.out_of_order);
    // The prices travel with their times: the close of hour k is 1.1 + k / 10000.
    const auto t0 = *std::min_element(t.begin(), t.end());
    for (std::size_t i = 0; i < t.size(); ++i)
      EXPECT_NEAR(got.series.close[i], 1.1 + static_cast<double>((t[i] - t0) / 3'600'000'000'000LL) * 0.0001, 1e-9);
    const auto [first, last] = time_span(t);
    EXPECT_EQ(quarnet::py::format_iso_date(first), "2024-01-01");
    EXPECT_EQ(quarnet::py::format_iso_date(last), "2024-01-02");

    const Json r = analyze_export(p);
    EXPECT_EQ(r["timeframe"], "H1");
    EXPECT_EQ(r["newest_first"], c.newest_first);
    EXPECT_EQ(r["out_of_order"], c.out_of_order);
    EXPECT_EQ(r["date_from"], "2024-01-01");
    EXPECT_EQ(r["date_to"], "2024-01-02");
    EXPECT_EQ(r["bars"], 48);
  }
}

}  // namespace

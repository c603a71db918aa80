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
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/i18n/frases.hpp"
#include "support/test_clock.hpp"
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
  // The reader's temporary copies go to a folder of this test's own, which other tests' imports
  // do not write to.
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  const quarnet::testing::VariavelTemporaria tmpdir("TMPDIR", tmp.string());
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
  EXPECT_TRUE(fs::is_empty(tmp));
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

// `rows` reordered: the rows at the given positions, in that order.
std::vector<std::string> pick(const std::vector<std::string>& rows, const std::vector<int>& at) {
  std::vector<std::string> out;
  for (const int i : at) out.push_back(rows[static_cast<std::size_t>(i)]);
  return out;
}
// Positions from `a` to `b`, both included, counting down when b < a.
std::vector<int> span_of(int a, int b) {
  std::vector<int> out;
  for (int i = a;; i += a <= b ? 1 : -1) {
    out.push_back(i);
    if (i == b) break;
  }
  return out;
}
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ExportCheck, AnExportOutOfTimeOrderIsKeptSortedByTimeAndItsRowsAgainstTheRunNamed) {
  struct Case {
    const char* name;
    std::vector<int> order;  // which of 48 hourly rows (0 the oldest) each line of the file holds
    bool newest_first;
    const char* out_of_order;  // rows_out_of_order: how many, and the first lines of the file
  };
  const std::vector<Case> cases = {
      {"oldest first", span_of(0, 47), false, R"({"n":0,"rows":[]})"},
      {"wholly newest first", span_of(47, 0), true, R"({"n":0,"rows":[]})"},
      // Lines 12-13 and 32-33 swapped: the first of each pair is the one named.
      {"newest first with two pairs of rows swapped",
       span_of(47, 38) + std::vector<int>{36, 37} + span_of(35, 18) + std::vector<int>{16, 17} +
           span_of(15, 0),
       true, R"({"n":2,"rows":[12,32]})"},
      {"oldest first with two pairs of rows swapped",
       span_of(0, 9) + std::vector<int>{11, 10} + span_of(12, 29) + std::vector<int>{31, 30} +
           span_of(32, 47),
       false, R"({"n":2,"rows":[12,32]})"},
      // The newest row first: that row is named, not the one after it.
      {"oldest first, the last row at the start", std::vector<int>{47} + span_of(0, 46), false,
       R"({"n":1,"rows":[2]})"},
      // Two exports joined: 20 rows in time order, then the 28 later ones newest first.
      {"two exports joined, the longer newest first", span_of(0, 19) + span_of(47, 20), true,
       R"({"n":20,"rows":[2,3,4]})"},
      {"two exports joined, the longer in time order", span_of(20, 47) + span_of(19, 0), false,
       R"({"n":20,"rows":[30,31,32]})"},
      // Two exports each in time order, joined the later first: the rows named are where the file
      // goes back in time (lines 22 on), not the first ones, which are in order; so whichever is longer.
      {"two exports in time order joined, the later and shorter first", span_of(28, 47) + span_of(0, 27), false,
       R"({"n":28,"rows":[22,23,24]})"},
      {"two exports in time order joined, the later and longer first", span_of(20, 47) + span_of(0, 19), false,
       R"({"n":20,"rows":[30,31,32]})"},
      {"three exports, the middle one older than the first", span_of(10, 19) + span_of(0, 9) + span_of(20, 47), false,
       R"({"n":10,"rows":[12,13,14]})"},
      {"two newest-first exports joined, the older first", span_of(19, 0) + span_of(47, 20), true,
       R"({"n":28,"rows":[22,23,24]})"},
      // A half-and-half file: as many steps forward as back.
      {"half in time order, half newest first", span_of(0, 23) + span_of(47, 24), false,
       R"({"n":23,"rows":[26,27,28]})"},
  };
  TempDir dir;
  const std::vector<std::string> hours = hourly_rows(48);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.order.size(), 48u);
    std::string text = kHeader;
    for (const auto& r : pick(hours, c.order)) text += r;
    const fs::path p = dir / "export.csv";
    write_text(p, text);

    const ExportRead got = read_export(p);
    EXPECT_EQ(got.findings.newest_first, c.newest_first);
    ASSERT_EQ(got.series.size(), 48u);
    EXPECT_EQ(detect_tf(got.series), "H1");
    // Kept in time order, hour by hour: the first row the oldest, the last the newest.
    const auto& t = *got.series.time;
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_EQ(t[i] - t[i - 1], 3'600'000'000'000LL) << i;
    // The prices travel with their times: the close of hour k is 1.1 + k / 10000.
    for (std::size_t i = 0; i < t.size(); ++i)
      EXPECT_NEAR(got.series.close[i],
                  1.1 + static_cast<double>((t[i] - t[0]) / 3'600'000'000'000LL) * 0.0001, 1e-9);

    // The analysis measures what the import keeps.
    const Json r = analyze_export(p);
    EXPECT_EQ(r["timeframe"], "H1");
    EXPECT_EQ(r["newest_first"], c.newest_first);
    EXPECT_EQ(r["rows_out_of_order"].dump(), c.out_of_order);
    EXPECT_EQ(r["out_of_order"], 0);
    EXPECT_EQ(r["gaps"], 0);
    EXPECT_EQ(r["date_from"], "2024-01-01");
    EXPECT_EQ(r["date_to"], "2024-01-02");
    EXPECT_EQ(r["bars"], 48);
  }
}

// Rows of one time keep the file's order when the rows are sorted: the first of them stays first,
// as the count of repeated rows names the later ones.
TEST(ExportCheck, RowsOfOneTimeKeepTheFilesOrderWhenSorted) {
  TempDir dir;
  const std::vector<std::string> hours = hourly_rows(6);
  // Hour 2 twice, with other prices on line 6 (its repeat); the file newest first.
  std::string repeat = hours[2];
  repeat.replace(repeat.rfind(",10\n"), 4, ",77\n");
  const std::string text =
      std::string(kHeader) + hours[5] + hours[4] + hours[3] + hours[2] + repeat + hours[1] + hours[0];
  write_text(dir / "a.csv", text);
  const ExportRead got = read_export(dir / "a.csv");
  ASSERT_EQ(got.series.size(), 7u);
  EXPECT_EQ(got.series.volume, (std::vector<double>{10, 10, 10, 77, 10, 10, 10}));
  EXPECT_EQ(got.findings.repeated.to_json().dump(), R"({"n":1,"rows":[6]})");
  EXPECT_TRUE(got.findings.newest_first);
  EXPECT_EQ(analyze_export(dir / "a.csv")["rows_out_of_order"].dump(), R"({"n":0,"rows":[]})");
}

// Older history goes in front of a stored file's first row, newer after its last: a stored export
// starts with its oldest bar and ends with its newest, whatever order its rows came in.
TEST(ExportCheck, AStoredExportTakesOlderHistoryInFrontInTimeOrder) {
  const std::vector<std::string> hours = hourly_rows(48);
  struct Case {
    const char* name;
    std::vector<int> order;
  };
  const std::vector<Case> cases = {
      {"two exports joined", span_of(0, 19) + span_of(47, 20)},
      {"the newest row first", std::vector<int>{47} + span_of(0, 46)},
      {"half and half", span_of(0, 23) + span_of(47, 24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string text = kHeader;
    for (const auto& r : pick(hours, c.order)) text += r;
    write_text(dir / "export.csv", text);
    const fs::path stored = dir / "stored.csv";
    write_ohlcv(read_export(dir / "export.csv").series, stored);
    // The day before, hour by hour.
    Ohlcv older = read_ohlcv(stored);
    for (auto& x : *older.time) x -= 24 * 3'600'000'000'000LL;
    for (auto* col : {&older.open, &older.high, &older.low, &older.close, &older.volume}) col->resize(24);
    older.time->resize(24);
    EXPECT_EQ(preceder_ohlcv(older, stored), 24u);
    const Ohlcv all = read_ohlcv(stored);
    ASSERT_EQ(all.size(), 72u);
    const auto& t = *all.time;
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_GT(t[i], t[i - 1]) << i;
  }
}

TEST(ExportCheck, AFileWithEveryTimeRepeatedIsSaidSoWithTheTimesItHolds) {
  struct Case {
    const char* name;
    std::vector<int> order;  // of 48 hourly rows
    bool every;
    int64_t repeated;
    const char* analysed_tf;  // the timeframe the rows make, repeats included
  };
  const std::vector<Case> cases = {
      {"each row twice",
       [] {
         std::vector<int> o;
         for (int i = 0; i < 48; ++i) o.insert(o.end(), {i, i});
         return o;
       }(),
       true, 48, "M1"},
      {"the export saved twice into one file", span_of(0, 47) + span_of(0, 47), true, 48, "M1"},
      {"each row three times",
       [] {
         std::vector<int> o;
         for (int i = 0; i < 48; ++i) o.insert(o.end(), {i, i, i});
         return o;
       }(),
       true, 96, "M1"},
      {"every row twice but the last",
       [] {
         std::vector<int> o;
         for (int i = 0; i < 47; ++i) o.insert(o.end(), {i, i});
         o.push_back(47);
         return o;
       }(),
       false, 47, "M30"},
      {"one row twice", span_of(0, 47) + std::vector<int>{47}, false, 1, "H1"},
  };
  TempDir dir;
  const std::vector<std::string> hours = hourly_rows(48);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = kHeader;
    for (const auto& r : pick(hours, c.order)) text += r;
    write_text(dir / "export.csv", text);
    const ExportRead got = read_export(dir / "export.csv");
    // The reader's rule stands: every row is kept.
    EXPECT_EQ(got.series.size(), c.order.size());
    EXPECT_EQ(got.findings.repeated.count, c.repeated);
    const Json r = analyze_export(dir / "export.csv");
    EXPECT_EQ(r["timeframe"], std::string(c.analysed_tf));
    EXPECT_EQ(r["every_time_repeated"], c.every);
    if (c.every) {
      EXPECT_EQ(r["distinct_times"], 48);
      EXPECT_EQ(r["timeframe_once"], "H1");
    } else {
      EXPECT_FALSE(r.contains("distinct_times"));
    }
  }
}

// `n` hourly rows from Monday 2015-01-05 00:00, dates written as eight digits.
std::vector<std::string> rows_of_2015(int n) {
  std::vector<std::string> rows;
  for (int i = 0; i < n; ++i) {
    char row[96];
    std::snprintf(row, sizeof row, "201501%02d,%02d:00,1.1,1.2,1.0,1.15,10\n", 5 + i / 24, i % 24);
    rows.emplace_back(row);
  }
  return rows;
}

// The analysis's first and last dates are those of the first and the last bar as the import keeps
// them, so the analysis, the asset's record and the data folder's listing of the stored file say
// the same dates.
TEST(ExportCheck, TheAnalysisDatesAreTheStoredFilesFirstAndLastAsTheListingSaysThem) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> arrange;  // of 40 hourly rows from 2015-01-05
    const char* from;
    const char* to;
  };
  const std::vector<Case> cases = {
      {"in time order", [](auto&) {}, "2015-01-05", "2015-01-06"},
      {"newest first", [](auto& r) { std::reverse(r.begin(), r.end()); }, "2015-01-05", "2015-01-06"},
      {"one row typed 20150131", [](auto& r) { r[19].replace(0, 8, "20150131"); }, "2015-01-05",
       "2015-01-31"},
      {"one row typed 20150101",
       [](auto& r) {
         std::reverse(r.begin(), r.end());
         r[19].replace(0, 8, "20150101");
       },
       "2015-01-01", "2015-01-06"},
      {"two exports joined", [](auto& r) { std::reverse(r.begin() + 15, r.end()); }, "2015-01-05",
       "2015-01-06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> rows = rows_of_2015(40);
    c.arrange(rows);
    std::string text = kHeader;
    for (const auto& r : rows) text += r;
    write_text(dir / "export.csv", text);
    const Json r = analyze_export(dir / "export.csv");
    EXPECT_EQ(r["date_from"], std::string(c.from));
    EXPECT_EQ(r["date_to"], std::string(c.to));

    const fs::path root = dir / "dados";
    const quarnet::testing::TestClock relogio(1'767'323'045.0);
    const Json man = install("EURUSD", "Corretora", read_export(dir / "export.csv").series, relogio, "csv",
                             std::nullopt, root);
    EXPECT_EQ(man["date_from"], std::string(c.from));
    EXPECT_EQ(man["date_to"], std::string(c.to));
    const std::vector<SourceEntry> listed = list_sources(root);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].date_from, c.from);
    EXPECT_EQ(listed[0].date_to, c.to);
    EXPECT_EQ(listed[0].bars, 40);
  }
}

}  // namespace

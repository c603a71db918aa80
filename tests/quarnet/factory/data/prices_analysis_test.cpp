// Bar file analysis, spread summary and date range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "quarnet/factory/data/analysis.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/py/time.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarnet::factory::data;
using quarnet::py::Json;
using quarnet::testing::fixture;
using quarnet::testing::TempDir;
using quarnet::testing::write_text;

TEST(Analyze, ReportOfAGoodFile) {
  // The rows are checked in file order, never sorted. Their six steps are 60, 0, 36060, 136800,
  // -60 and 120 s. With a 60 s bar the three above 90 s are the gaps, the 0 is the duplicate and
  // the -60 is the step back. Sorted first, the same rows would show only two gaps.
  TempDir dir;
  // Friday 23:58 .. Monday 00:00, one duplicate, one step back, one bad bar, one Saturday bar.
  write_text(dir / "a.csv",
             "Date,Time,Open,High,Low,Close,Volume,Spread\n"
             "2024.01.05,23:58:00,1,2,0.5,1.5,1,2\n"
             "2024.01.05,23:59:00,1,0.4,0.5,1.5,1,4\n"
             "2024.01.05,23:59:00,1,2,0.5,1.5,1,\n"
             "2024.01.06,10:00:00,1,2,0.5,1.5,1,1\n"
             "2024.01.08,00:00:00,1,2,0.5,1.5,1,3\n"
             "2024.01.07,23:59:00,1,2,0.5,3,1,x\n"
             "2024.01.08,00:01:00,1,2,0.5,1.5,1,2\n");
  Json r = analyze(dir / "a.csv");
  // Row 2 has its high 0.4 under its low 0.5, which makes it the one bad_high_low; it also counts
  // in bad_ohlc_range, together with row 6, whose close 3 lies above its high 2. The spread
  // figures skip the empty cell and the "x": 1, 2, 2, 3, 4 give mean 12/5 = 2.4 and p90 at
  // position 0.9 * 4 = 3.6, which is 3 + 0.6 * (4 - 3) = 3.6.
  Json want = Json::parse(R"({
    "separator": ",", "raw_columns": ["Date","Time","Open","High","Low","Close","Volume","Spread"],
    "missing": [], "has_spread": true, "has_volume": true, "volume_kind": "ticks", "ok": true,
    "bars": 7, "timeframe": "M1", "bad_high_low": 1, "bad_ohlc_range": 2,
    "close_median": 1.5, "price_digits": 1, "symbol_guesses": [],
    "dup_timestamps": 1, "out_of_order": 1, "gaps": 3, "date_from": "2024-01-05", "date_to": "2024-01-08",
    "weekend_bars": 2, "spread_stats": {"median": 2.0, "mean": 2.4, "p90": 3.6, "max": 4.0}})");
  // Comparing the dumped texts also checks the order of the keys and the kind of each number: a
  // max of 4 would not match 4.0.
  EXPECT_EQ(r.dump(), want.dump());
}

TEST(Analyze, MissingColumnsStopEarlyAndShortFilesHaveNoTimeFigures) {
  TempDir dir;
  // Only the close is missing here. The report still describes the header, but it ends at "ok":
  // false, with no bar count or price figures.
  write_text(dir / "a.csv", "Date;Open;High;Low;real_volume\n2024.01.05;1;2;0;5\n");
  Json r = analyze(dir / "a.csv");
  EXPECT_EQ(r.dump(),
            R"({"separator":";","raw_columns":["Date","Open","High","Low","real_volume"],"missing":["close"],)"
            R"("has_spread":false,"has_volume":true,"volume_kind":"real","ok":false})");
  // Two bars give a single step, too few to settle a timeframe. Without a bar length no gap can be
  // told, so the key is left out instead of being set to 0.
  write_text(dir / "b.csv", "Date\tOpen\tHigh\tLow\tClose\n2024.01.05\t1\t2\t0\t1\n2024.01.06\t1\t2\t0\t1\n");
  Json b = analyze(dir / "b.csv");
  EXPECT_EQ(b["bars"], 2);
  EXPECT_EQ(b["timeframe"], "");
  EXPECT_EQ(b["volume_kind"], "ausente");
  EXPECT_FALSE(b.contains("gaps"));
  // With no spread column the key is absent too.
  EXPECT_FALSE(b.contains("spread_stats"));
}

TEST(Analyze, GapsAreStepsLongerThanOneAndAHalfBars) {
  TempDir dir;
  // Steps in whole seconds: 60, 90 (not a gap), 0 (two bars in one second: a duplicate), 91 (a gap), 60.
  write_text(dir / "g.csv",
             "datetime,o,h,l,c\n2024-01-02 10:00:00.000,1,1,1,1\n2024-01-02 10:01:00.000,1,1,1,1\n"
             "2024-01-02 10:02:30.000,1,1,1,1\n2024-01-02 10:02:30.500,1,1,1,1\n2024-01-02 10:04:01.000,1,1,1,1\n"
             "2024-01-02 10:05:01.000,1,1,1,1\n");
  Json r = analyze(dir / "g.csv");
  // The median of the steps 0, 60, 60, 90, 91 is 60 s, so the gap limit is 90 s and a step of
  // exactly 90 s is still within it.
  EXPECT_EQ(r["timeframe"], "M1");
  EXPECT_EQ(r["gaps"], 1);
  // The two stamps differ by half a second. They count as duplicates only because times are cut to
  // whole seconds before they are compared.
  EXPECT_EQ(r["dup_timestamps"], 1);
  // A step of 0 is a duplicate and not also a step back.
  EXPECT_EQ(r["out_of_order"], 0);
}

TEST(SpreadStats, FiniteValuesOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> v{1, 2, 3, 4, nan, std::numeric_limits<double>::infinity()};
  Json s = spread_stats(std::span<const double>(v));
  // NaN and infinity are dropped before anything is computed, or the max would be infinite. That
  // leaves 1, 2, 3, 4: p90 sits at position 0.9 * 3 = 2.7, between 3 and 4, which gives 3.7.
  EXPECT_EQ(s.dump(), R"({"median":2.5,"mean":2.5,"p90":3.7,"max":4.0})");
  std::vector<double> only_nan{nan, nan};
  // Nothing finite to sum up and no spread at all both give null, not a set of zeros.
  EXPECT_TRUE(spread_stats(std::span<const double>(only_nan)).is_null());
  EXPECT_TRUE(spread_stats(std::nullopt).is_null());
}

TEST(DateRange, ReadsOnlyTheDateColumn) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* text;
    // Both dates are empty strings when no row has a readable date, while bars counts the data
    // rows whether or not their date could be read: "unreadable_last" has 2 bars and the span of
    // one.
    DateRange want;
  } cases[] = {
      {"written", "Date,Time,Open,High,Low,Close,Volume\r\n2024.01.02,00:00:00,1,1,1,1,1\r\n\r\n2024.03.04,10:00:00,1,1,1,1,1\r\n",
       {"2024-01-02", "2024-03-04", 2}},
      {"no_date_column", "a,b\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10", {"", "", 10}},
      {"empty", "", {"", "", 0}},
      {"header_only", "Date,Open\n", {"", "", 0}},
      // Read as the reader reads the column: a time with an offset is taken in UTC.
      {"datetime_offset_in_utc", "Open,datetime\n1,2024-01-02T23:30:00-03:00\n", {"2024-01-03", "2024-01-03", 1}},
      // An unreadable text is left out; the readable ones give the span.
      {"unreadable_last", "date,x\n2024-01-02,1\nfoo,2\n", {"2024-01-02", "2024-01-02", 2}},
      // The earliest and the latest date, whatever the rows' order: what the analysis and the import
      // of the file show.
      {"newest_first", "Date,Time,Open\n2024.03.04,10:00:00,1\n2024.02.01,10:00:00,1\n2024.01.02,00:00:00,1\n",
       {"2024-01-02", "2024-03-04", 3}},
      {"two_exports_joined", "date,x\n2024-02-01,1\n2024-02-02,1\n2024-01-02,1\n2024-01-03,1\n",
       {"2024-01-02", "2024-02-02", 4}},
      {"a_row_typed_later", "date,x\n2024-01-02,1\n2024-09-03,1\n2024-01-04,1\n", {"2024-01-02", "2024-09-03", 3}},
      {"quoted_joined", "date,x\n\"2024-01-05\",1\n\"2024-01-02\",\"a\nb\"\n", {"2024-01-02", "2024-01-05", 2}},
      {"day_first_layout", "date,x\n31/01/2024,1\n01/02/2024,1\n15/01/2024,1\n", {"2024-01-15", "2024-02-01", 3}},
      {"quoted", "date,x\n\"2024-01-02\",\"a\nb\"\n\"2024-01-05\",1\n", {"2024-01-02", "2024-01-05", 2}},
      {"cr_only", "date,x\r2024-01-02,1\r2024-01-09,2\r", {"2024-01-02", "2024-01-09", 2}},
      {"time_unix_no_date", "time,o\n1700000000,1\n", {"", "", 1}},
      {"blank_only_lines", "date,x\n2024-01-02,1\n   \n \t\n2024-01-05,2\n", {"2024-01-02", "2024-01-05", 2}},
      {"tab_line_is_a_row", "date\tx\n2024-01-02\t1\n \t \n2024-01-05\t2\n", {"2024-01-02", "2024-01-05", 3}},
      {"names_alike_last_wins", "date,Date,x\n2024-01-02,2024-01-09,1\n", {"2024-01-09", "2024-01-09", 1}},
      {"date_before_datetime", "datetime,Date\n2024-01-02 10:00,2024-01-09\n", {"2024-01-09", "2024-01-09", 1}},
      {"short_row_has_no_date", "x,date\n1,2024-01-02\n2\n", {"2024-01-02", "2024-01-02", 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One file per case, named after it, so the case names must stay unique and fit for a file
    // name.
    fs::path p = dir / (std::string(c.name) + ".csv");
    write_text(p, c.text);
    const DateRange got = date_range(p);
    // Both ends are compared as one pair, so a failure prints the whole span.
    EXPECT_EQ((std::vector<std::string>{got.date_from, got.date_to}), (std::vector<std::string>{c.want.date_from, c.want.date_to}));
    EXPECT_EQ(got.bars, c.want.bars);
  }
  // The same function on a tab-separated export with bracketed header names: four bars of a single
  // day.
  EXPECT_EQ(date_range(fixture("prices/mt5_export_m1.csv")), (DateRange{"2024-01-02", "2024-01-02", 4}));
}

// A loose file's listed dates are the ones its analysis shows the trader before an import, whatever
// the order of its rows and however its times are written.
TEST(DateRange, TheListedDatesAreTheAnalysisDates) {
  TempDir dir;
  const std::string head = "Date,Time,Open,High,Low,Close\n";
  // Prices are the same in every row, since only the dates and the row count are compared.
  const auto row = [](const char* d, const char* t) { return std::string(d) + "," + t + ",1,1.1,0.9,1\n"; };
  struct Case {
    const char* name;
    // A std::string here, not a const char*, because these texts are joined at run time and the
    // case must own them.
    std::string text;
  } cases[] = {
      {"in time order", head + row("2024.01.02", "00:00") + row("2024.01.02", "01:00") + row("2024.01.03", "00:00")},
      {"newest first", head + row("2024.01.05", "00:00") + row("2024.01.04", "00:00") + row("2024.01.02", "00:00")},
      {"two exports joined", head + row("2024.02.01", "00:00") + row("2024.02.02", "00:00") + row("2024.01.02", "00:00") +
                                 row("2024.01.03", "00:00")},
      {"a row typed weeks later", head + row("2024.01.02", "00:00") + row("2024.03.09", "01:00") +
                                      row("2024.01.02", "02:00") + row("2024.01.02", "03:00")},
      {"times with an offset", "datetime,open,high,low,close\n2024-01-02T23:30:00-03:00,1,1.1,0.9,1\n"
                               "2024-01-03T01:30:00-03:00,1,1.1,0.9,1\n2024-01-03T02:30:00-03:00,1,1.1,0.9,1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so both calls below must run before the next turn of the
    // loop.
    const fs::path p = dir / "loose.csv";
    write_text(p, c.text);
    // Two separate ways through the file must agree: the full analysis and the reading of the date
    // column alone.
    const Json a = analyze_export(p);
    const DateRange listed = date_range(p);
    // In the offset case 23:30-03:00 on 2 January is 02:30 UTC on the 3rd, so both sides must say
    // 2024-01-03 for both ends; taking the date as written on one side only would make them
    // differ. The get calls throw if the analysis has no date text, so an absent date cannot pass
    // as an empty one.
    EXPECT_EQ((std::vector<std::string>{listed.date_from, listed.date_to}),
              (std::vector<std::string>{a["date_from"].get<std::string>(), a["date_to"].get<std::string>()}));
    EXPECT_EQ(listed.bars, a["bars"].get<int64_t>());
  }
}

}  // namespace

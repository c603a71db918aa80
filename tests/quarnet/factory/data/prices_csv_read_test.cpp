// Reading bar files: header vocabulary, separators, layouts, time rules, failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <filesystem>
#include <optional>
#include <string>

#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_datetime.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"
#include "prices_testing.hpp"
#include "quarnet/py/time.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarnet::factory::data;
using quarnet::i18n::ErroDeTela;
using quarnet::py::NaT;
using quarnet::py::TimeNs;
using quarnet::testing::TempDir;
using quarnet::testing::fixture;
using quarnet::testing::write_text;

using quarnet::datatest::at;

// googletest builds a new fixture object for each test, so files written by one test are not seen
// through dir_ by another.
class ReadCsv : public ::testing::Test {
 protected:
  // A second call with the same name overwrites the first file. Tests that still need an earlier
  // path pass another name.
  fs::path file(const std::string& text, const std::string& name = "bars.csv") {
    fs::path p = dir_ / name;
    write_text(p, text);
    return p;
  }
  TempDir dir_;
};

TEST(NormColumn, CleansAndMapsAliases) {
  struct Case {
    const char* raw;
    const char* col;
  } cases[] = {
      {" <TICKVOL> ", "volume"}, {"Gmt time", "datetime"}, {"Close.1", "close.1"}, {"<DATE>", "date"},
      {"tick_volume", "volume"}, {"Real Volume", "real_volume"}, {"PRICE", "close"}, {"<a<b>", "a<b"},
      {"spread_pts", "spread"}, {"Timestamp", "datetime"}, {"O", "open"}, {"foo", "foo"},
  };
  // Outer blanks and angle brackets go, case is lowered and inner blanks become underscores before
  // the alias lookup. Only the outer brackets are cut, hence "a<b". "Close.1" stays "close.1" and
  // does not become a price column, which is what keeps a repeated header name from replacing the
  // first one.
  for (const auto& c : cases) EXPECT_EQ(norm_column(c.raw), c.col) << c.raw;
}

TEST_F(ReadCsv, SeparatorIsTheMostFrequentWithTabCommaSemicolonPriority) {
  EXPECT_EQ(detect_sep(file("a\tb\tc\td,e,f,g\n")), '\t');  // 3 tabs, 3 commas
  EXPECT_EQ(detect_sep(file("a;b;c,d\n")), ';');
  // The tabs of the second line do not count: the choice rests on the first line alone, and comma
  // is the fallback.
  EXPECT_EQ(detect_sep(file("abc\n1\t2\t3\n")), ',');  // none in the first line
  EXPECT_EQ(detect_sep(file("")), ',');
  // If only LF ended a line, the three commas of the second row would outvote the one semicolon.
  EXPECT_EQ(detect_sep(file("a;b\rc,d,e,f\r")), ';');  // CR ends the first line
}

TEST_F(ReadCsv, MissingFileIsTheFileSystemError) {
  // An empty file has a default separator, but a missing one must throw from each of these entry
  // points instead of looking empty.
  EXPECT_THROW(detect_sep(dir_ / "nope.csv"), fs::filesystem_error);
  EXPECT_THROW(read_ohlcv(dir_ / "nope.csv"), fs::filesystem_error);
  EXPECT_THROW(missing_columns(dir_ / "nope.csv"), fs::filesystem_error);
}

TEST_F(ReadCsv, EmptyFileHasNoColumns) {
  for (const char* text : {"", "\n\n\r\n"}) {
    // A try block in place of EXPECT_THROW, because the message matters too. FAIL() returns from
    // the test body, so it is reached only when nothing was thrown.
    try {
      read_ohlcv(file(text));
      FAIL() << "no error";
    } catch (const quarnet::py::ValueError& e) {
      EXPECT_STREQ(e.what(), "No columns to parse from file");
    }
  }
}

TEST_F(ReadCsv, TerminalExportLayout) {
  fs::path p = fixture("prices/mt5_export_m1.csv");
  EXPECT_EQ(detect_sep(p), '\t');
  // raw keeps the header as written and normalised runs parallel to it, entry by entry. Two
  // entries normalise to "volume" here, so a lookup by name has to choose; the volumes checked
  // further down show that the left one is taken.
  auto cols = columns(p);
  EXPECT_EQ(cols.raw, (std::vector<std::string>{"<DATE>", "<TIME>", "<OPEN>", "<HIGH>", "<LOW>", "<CLOSE>",
                                                 "<TICKVOL>", "<VOL>", "<SPREAD>"}));
  EXPECT_EQ(cols.normalised, (std::vector<std::string>{"date", "time", "open", "high", "low", "close", "volume",
                                                        "volume", "spread"}));
  EXPECT_EQ(volume_kind(p), VOLUME_TICKS);
  EXPECT_TRUE(missing_columns(p).empty());

  Ohlcv s = read_ohlcv(p);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s.open, (std::vector<double>{1.10345, 1.10348, 1.10355, 1.10332}));
  EXPECT_EQ(s.close[3], 1.10325);
  EXPECT_EQ(s.volume, (std::vector<double>{45, 38, 52, 41}));  // TICKVOL, not VOL
  ASSERT_TRUE(s.spread);
  EXPECT_EQ((*s.spread)[0], 12);
  // A spread cell without a number becomes NaN and keeps its place, so spread stays in step with
  // the bars.
  EXPECT_TRUE(std::isnan((*s.spread)[2]));
  ASSERT_TRUE(s.time);
  EXPECT_EQ((*s.time)[0], at(2024, 1, 2, 0, 0));
  EXPECT_EQ((*s.time)[3], at(2024, 1, 2, 0, 3));
  // Four bars one minute apart give three steps of 60 s.
  EXPECT_EQ(detect_tf(s), "M1");
}

TEST_F(ReadCsv, ColumnOrderDoesNotMatterAndVolumeFallsBack) {
  // Cells are found by header name, not by position: the first cell of the row is the close.
  Ohlcv a = read_ohlcv(file("Close,Open,Low,High,Date\n4,1,0.5,5,2024-01-02\n"));
  EXPECT_EQ(a.open[0], 1);
  EXPECT_EQ(a.high[0], 5);
  EXPECT_EQ(a.low[0], 0.5);
  EXPECT_EQ(a.close[0], 4);
  // Without any volume column each bar gets a volume of 1.0, so volume is as long as the prices. A
  // missing spread or time is instead an empty optional, which callers must test before use.
  EXPECT_EQ(a.volume, std::vector<double>{1.0});
  EXPECT_FALSE(a.spread);
  ASSERT_TRUE(a.time);
  EXPECT_EQ((*a.time)[0], at(2024, 1, 2));

  // real_volume is used when there is no tick volume, and volume_kind tells callers which of the
  // two they have.
  fs::path real = file("open,high,low,close,real_volume\n1,2,0,1,500\n", "real.csv");
  EXPECT_EQ(volume_kind(real), VOLUME_REAL);
  EXPECT_EQ(read_ohlcv(real).volume, std::vector<double>{500});
  fs::path none = file("o;h;l;c\n1;2;0;1\n", "none.csv");
  EXPECT_EQ(volume_kind(none), VOLUME_AUSENTE);
  EXPECT_EQ(read_ohlcv(none).volume, std::vector<double>{1.0});
  EXPECT_FALSE(read_ohlcv(none).time);
}

TEST_F(ReadCsv, MissingPriceColumnsIsAScreenError) {
  fs::path p = file("Date,High,Low,Volume\n2024-01-02,1,1,1\n");
  // The names come in the order open, high, low, close, whatever the order in the file.
  EXPECT_EQ(missing_columns(p), (std::vector<std::string>{"open", "close"}));
  try {
    read_ohlcv(p);
    FAIL() << "no error";
  } catch (const ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.colunas_ohlc");
    EXPECT_EQ(e.status(), 400);
    // The error carries the same names joined into one text, as a value beside its message key.
    EXPECT_EQ(e.valores()["colunas"], "open, close");
  }
}

TEST_F(ReadCsv, RepeatedHeaderNamesKeepTheFirstColumn) {
  auto cols = columns(file("open,high,low,close,close,,x\n1,2,0,1.5,9,7,3\n"));
  // A repeated name gets a numbered suffix and an empty one is named by its position counted from
  // 0, so the sixth column is "Unnamed: 5".
  EXPECT_EQ(cols.raw, (std::vector<std::string>{"open", "high", "low", "close", "close.1", "Unnamed: 5", "x"}));
  Ohlcv s = read_ohlcv(file("open,high,low,close,close\n1,2,0,1.5,9\n", "b.csv"));
  // The second "close" was renamed to "close.1", which no longer maps to a price, so 9 is ignored.
  EXPECT_EQ(s.close[0], 1.5);
  // Two aliases of one column: the left-most wins (TICKVOL before VOL).
  Ohlcv v = read_ohlcv(file("open,high,low,close,vol,tickvol\n1,2,0,1,5,6\n", "c.csv"));
  EXPECT_EQ(v.volume[0], 5);
}

TEST_F(ReadCsv, CellsNumbersMissingMarkersAndFailures) {
  Ohlcv s = read_ohlcv(file(
      "open,high,low,close,volume,spread\n"
      " 1.5 ,+2,.5,1e2,NA,x\n"
      "nan,N/A,,null,7,3\n"
      "1,2,3\n"));  // short row: missing cells
  // Blanks around a number, a leading plus, a bare decimal point and an exponent are all accepted.
  EXPECT_EQ(s.open[0], 1.5);
  EXPECT_EQ(s.high[0], 2);
  EXPECT_EQ(s.low[0], 0.5);
  EXPECT_EQ(s.close[0], 100);
  // A missing marker is NaN in any of these columns, whereas other text is an error in a price and
  // NaN in the spread.
  EXPECT_TRUE(std::isnan(s.volume[0]));
  EXPECT_TRUE(std::isnan((*s.spread)[0]));  // spread never fails
  // The row holds four spellings of a missing cell: nan, N/A, an empty cell and null.
  EXPECT_TRUE(std::isnan(s.open[1]) && std::isnan(s.high[1]) && std::isnan(s.low[1]) && std::isnan(s.close[1]));
  EXPECT_EQ((*s.spread)[1], 3);
  // A row with too few cells is kept, and its absent close reads as NaN. A row with too many fails
  // instead, as RowsWithTooManyFieldsFail shows.
  EXPECT_TRUE(std::isnan(s.close[2]));
  EXPECT_EQ(s.size(), 3u);

  // A decimal comma in a semicolon file is no number.
  try {
    // The semicolon is the separator here, so "1,5" arrives as one cell and is refused whole, not
    // read as 1 or 15.
    read_ohlcv(file("open;high;low;close\n1,5;2;1;1\n", "comma.csv"));
    FAIL() << "no error";
  } catch (const quarnet::py::ValueError& e) {
    EXPECT_STREQ(e.what(), "could not convert string to float: '1,5'");
  }
}

// Correctly rounded, as Python's float() (pandas' default reader is one unit in the last place off
// for some 17-digit texts); the writer's shortest texts then read back to the same bits.
TEST_F(ReadCsv, NumbersAreCorrectlyRounded) {
  // 9007199254740993 is 2^53 + 1, exactly halfway between two doubles, and the tie goes to the
  // even one, ...992. The comparisons are exact on purpose: a tolerance would hide an error in the
  // last place.
  Ohlcv s = read_ohlcv(file("open,high,low,close\n0.1,1.23456789012345678901,9007199254740993,2.5e-308\n"));
  EXPECT_EQ(s.open[0], 0.1);
  EXPECT_EQ(s.high[0], 1.2345678901234568);
  EXPECT_EQ(s.low[0], 9007199254740992.0);
  EXPECT_EQ(s.close[0], 2.5e-308);
}

TEST_F(ReadCsv, DialectQuotesLineEndsBomAndBlankLines) {
  // One text mixes a byte order mark, CR LF, lone CR and LF ends, and blank lines. The mark must
  // go before the first name is read, or "Open" would not be found. The doubled quote makes the
  // fourth name Cl"ose, an unused column, so its x and y cells raise no error.
  Ohlcv s = read_ohlcv(file("\xEF\xBB\xBF\"Open\",High,Low,\"Cl\"\"ose\",Close\r\n\r\n\"1\",2,0,x,\"1.5\"\r1,3,0,y,2\n\n"));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.open[0], 1);
  EXPECT_EQ(s.close[0], 1.5);
  EXPECT_EQ(s.high[1], 3);
  EXPECT_EQ(s.close[1], 2);
  // As pandas: a line of spaces is blank; a quoted field keeps what follows its closing quote.
  Ohlcv t = read_ohlcv(file("open,high,low,close,spread\n1,2,0,1,\"1,5\" \n   \n1,2,0,1e400,-1e-400\n", "b.csv"));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_TRUE(std::isnan((*t.spread)[0]));  // "1,5 " is no number
  // A number too large for a double becomes infinity and one too small becomes zero; neither is an
  // error. -0.0 equals 0.0, so the sign of the zero is not checked.
  EXPECT_EQ(t.close[1], std::numeric_limits<double>::infinity());
  EXPECT_EQ((*t.spread)[1], 0.0);
}

// Cells as pandas reads them (tests/fixtures/prices/gen_pandas_reference.py): quoting, missing
// markers, blank and blank-only lines, short rows, signs, exponents, infinities, trailing blanks.
TEST_F(ReadCsv, MatchesPandasOnTheDialectFixture) {
  const auto ref = quarnet::py::loads(quarnet::testing::read_text(fixture("prices/pandas_dialect.json")));
  Ohlcv s = read_ohlcv(fixture("prices/pandas_dialect.csv"));
  // JSON has no NaN or infinity, so the reference writes null for NaN and a text for an infinity:
  // "inf" for the positive one, any other text for the negative one.
  auto same = [](const std::vector<double>& got, const quarnet::py::Json& want, const char* name) {
    // Guards the indexing below. A failed ASSERT leaves only the lambda, so the remaining columns
    // are still compared.
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto& w = want[i];
      if (w.is_null())
        EXPECT_TRUE(std::isnan(got[i])) << name << i;
      else if (w.is_string())
        EXPECT_EQ(got[i], w == "inf" ? HUGE_VAL : -HUGE_VAL) << name << i;
      else
        EXPECT_EQ(got[i], w.get<double>()) << name << i;
    }
  };
  same(s.open, ref["open"], "open");
  same(s.high, ref["high"], "high");
  same(s.low, ref["low"], "low");
  same(s.close, ref["close"], "close");
  same(s.volume, ref["volume"], "volume");
  ASSERT_TRUE(s.spread);
  same(*s.spread, ref["spread"], "spread");
  ASSERT_TRUE(s.time);
  EXPECT_EQ(*s.time, (std::vector<TimeNs>{at(2024, 1, 2), at(2024, 1, 3), at(2024, 1, 4), at(2024, 1, 5),
                                          at(2024, 1, 6)}));
}

// The reader takes the file in pieces: rows, quoted fields running over several lines, CR LF pairs
// and lines longer than a piece all come out the same wherever the pieces are cut.
TEST_F(ReadCsv, PiecesOfTheFileJoinSeamlessly) {
  std::string text = "Date,Time,Open,High,Low,Close,Note\r\n";
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    char row[96];
    // Row i is minute i counted from 1 January and its prices are built from i, so a row that is
    // lost, doubled or cut in two shows up at its own index. Row 1500 is 2024.01.02 01:00 with
    // open 1500 and high 1500.5.
    std::snprintf(row, sizeof row, "2024.01.%02d,%02d:%02d:00,%d,%d.5,%d,%d.25,", 1 + i / 1440 % 28, i / 60 % 24,
                  i % 60, i, i, i, i);
    text += row;
    // Line ends inside the quotes belong to the note. Ending a row there would change the row
    // count.
    if (i % 997 == 0) text += "\"a quoted note\nover\r\nthree lines, with \"\" inside\"";
    if (i % 4999 == 0) text += std::string(70000, 'x');  // longer than a piece
    text += (i % 3 == 0) ? "\n" : "\r\n";
  }
  fs::path p = file(text);
  // Makes sure the text really spans many pieces; otherwise the test would pass without testing
  // any join.
  ASSERT_GT(text.size(), std::size_t{1} << 20);  // many 64 KB pieces
  // The limit of 1,000,000 lies far above the 20,000 rows, so it cuts nothing off and only selects
  // the other way of reading.
  for (std::optional<std::size_t> limit : {std::optional<std::size_t>{}, std::optional<std::size_t>{1'000'000}}) {
    Ohlcv s = read_ohlcv(p, limit);  // with a row limit the file is read in small pieces
    ASSERT_EQ(s.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(s.open[i], i) << i;
      ASSERT_EQ(s.high[i], i + 0.5) << i;
      ASSERT_EQ(s.close[i], i + 0.25) << i;
      ASSERT_EQ((*s.time)[i], at(2024, 1, 1 + i / 1440 % 28, i / 60 % 24, i % 60)) << i;
    }
  }
}

TEST_F(ReadCsv, RowsWithTooManyFieldsFail) {
  try {
    read_ohlcv(file("open,high,low,close\n1,2,0,1\n1,2,0,1,9\n"));
    FAIL() << "no error";
  } catch (const quarnet::py::ValueError& e) {
    EXPECT_STREQ(e.what(), "Error tokenizing data. C error: Expected 4 fields in line 3, saw 5");
  }
}

TEST_F(ReadCsv, InvalidUtf8Fails) {
  // The byte 0xff never occurs in valid UTF-8.
  EXPECT_THROW(read_ohlcv(file("open,high,low,close\n1,2,0,1\xff\n")), quarnet::py::ValueError);
  // A non-ASCII text column is fine.
  EXPECT_EQ(read_ohlcv(file("open,high,low,close,nota\n1,2,0,1,ação\n", "ok.csv")).size(), 1u);
}

TEST_F(ReadCsv, MaxRows) {
  fs::path p = fixture("prices/mt5_export_m1.csv");
  Ohlcv one = read_ohlcv(p, 1);
  EXPECT_EQ(one.size(), 1u);
  ASSERT_TRUE(one.time);
  EXPECT_EQ((*one.time)[0], at(2024, 1, 2));
  // With no rows read, time is absent and not an empty vector, even though the file has date and
  // time columns.
  Ohlcv none = read_ohlcv(p, 0);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_TRUE(none.volume.empty());
  EXPECT_FALSE(none.time);
}

// ---- time rules

struct TimeCase {
  // Also becomes the suffix of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  const char* csv;
  std::vector<TimeNs> want;  // empty: no time column at all
};

// Inheriting from the fixture as well gives the parameterised test its file() helper.
class TimeRules : public ReadCsv, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(TimeRules, Reads) {
  const auto& c = GetParam();
  Ohlcv s = read_ohlcv(file(c.csv));
  // Two outcomes are kept apart: a column that gives no usable time leaves no time at all, while a
  // bad cell in a usable column gives NaT in its row and leaves the others alone.
  if (c.want.empty()) {
    EXPECT_FALSE(s.time) << c.name;
    return;
  }
  ASSERT_TRUE(s.time) << c.name;
  EXPECT_EQ(*s.time, c.want) << c.name;
}

// The first readable text settles the layout for its column. "01.02.2024" reads as 2 January, so
// "13.02.2024" is then NaT; with 13 first the column is day first and "01.03.2024" is 1 March.
// Likewise "+0200" is NaT after a row with "+02:00", though it reads when alone. Unix numbers are
// stricter: one cell that is too small or empty drops the whole column. The year 2263 is beyond
// what 64-bit nanoseconds since 1970 can hold.
INSTANTIATE_TEST_SUITE_P(
    Csv, TimeRules,
    ::testing::Values(
        TimeCase{"date_and_time", "Date,Time,O,H,L,C\n2024.01.02,13:45:00,1,1,1,1\n", {at(2024, 1, 2, 13, 45)}},
        TimeCase{"offset_to_utc",
                 "datetime,o,h,l,c\n2024-01-02T13:45:00+02:00,1,1,1,1\n2024-01-02T13:45:00+0200,1,1,1,1\n",
                 {at(2024, 1, 2, 11, 45), NaT}},
        TimeCase{"zulu", "timestamp,o,h,l,c\n2024-01-02T13:45:00Z,1,1,1,1\n", {at(2024, 1, 2, 13, 45)}},
        TimeCase{"naive_kept", "Gmt time,o,h,l,c\n2024-01-02 13:45:00,1,1,1,1\n", {at(2024, 1, 2, 13, 45)}},
        TimeCase{"fraction", "datetime,o,h,l,c\n2024-01-02 13:45:00.123,1,1,1,1\n",
                 {at(2024, 1, 2, 13, 45) + 123'000'000}},
        TimeCase{"month_first", "date,o,h,l,c\n01.02.2024,1,1,1,1\n13.02.2024,1,1,1,1\n", {at(2024, 1, 2), NaT}},
        TimeCase{"day_first", "date,o,h,l,c\n13.02.2024,1,1,1,1\n01.03.2024,1,1,1,1\n",
                 {at(2024, 2, 13), at(2024, 3, 1)}},
        TimeCase{"impossible_month", "date,o,h,l,c\n2024-01-02,1,1,1,1\n2024-13-02,1,1,1,1\n", {at(2024, 1, 2), NaT}},
        TimeCase{"layout_settled_once", "date,o,h,l,c\n2024-01-02,1,1,1,1\n2024/01/03,1,1,1,1\n2024-01-04 10:00,1,1,1,1\n",
                 {at(2024, 1, 2), NaT, NaT}},
        TimeCase{"eight_digits", "date,time,o,h,l,c\n20240102,13:45,1,1,1,1\n", {at(2024, 1, 2, 13, 45)}},
        TimeCase{"nothing_readable", "date,o,h,l,c\nfoo,1,1,1,1\n2024-13-40,1,1,1,1\n", {}},
        TimeCase{"unix_seconds", "time,o,h,l,c\n1700000000,1,1,1,1\n", {at(2023, 11, 14, 22, 13, 20)}},
        TimeCase{"unix_millis", "time,o,h,l,c\n1700000000000,1,1,1,1\n", {at(2023, 11, 14, 22, 13, 20)}},
        TimeCase{"unix_one_small", "time,o,h,l,c\n1700000000,1,1,1,1\n99999999,1,1,1,1\n", {}},
        TimeCase{"unix_one_empty", "time,o,h,l,c\n1700000000,1,1,1,1\n,1,1,1,1\n", {}},
        TimeCase{"time_of_day_alone", "time,o,h,l,c\n13:45,1,1,1,1\n13:46,1,1,1,1\n", {}},
        TimeCase{"dotted_dates_in_time", "time,o,h,l,c\n2024.01.02,1,1,1,1\n", {}},
        TimeCase{"dashed_dates_in_time", "time,o,h,l,c\n2024-01-02 10:00,1,1,1,1\n02/01/2024,1,1,1,1\n",
                 {at(2024, 1, 2, 10), NaT}},
        TimeCase{"datetime_wins", "date,datetime,o,h,l,c\n2020-01-01,2024-01-02 10:00,1,1,1,1\n",
                 {at(2024, 1, 2, 10)}},
        TimeCase{"missing_date_cell", "Date,Time,O,H,L,C\n2024.01.02,10:00,1,1,1,1\n,10:01,1,1,1,1\n",
                 {at(2024, 1, 2, 10), NaT}},
        TimeCase{"out_of_range_year", "date,o,h,l,c\n2024-01-02,1,1,1,1\n2263-01-01,1,1,1,1\n", {at(2024, 1, 2), NaT}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DateTimeText, LayoutOfOneText) {
  // A negative offset is added to reach UTC: 13:45 plus 3:30 is 17:15, and the fraction is kept.
  EXPECT_EQ(parse_datetime_text("2024-01-02T13:45:00.5-03:30"),
            at(2024, 1, 2, 17, 15) + 500'000'000);
  EXPECT_EQ(parse_datetime_text("2024/1/2 3:04"), at(2024, 1, 2, 3, 4));
  // 29 can only be the day, which makes this 29 February 2023, a date that does not exist.
  EXPECT_EQ(parse_datetime_text("02-29-2023"), NaT);
  EXPECT_EQ(parse_datetime_text("NaT"), NaT);
  // Hour 24 is refused, not carried over to the next day.
  EXPECT_EQ(parse_datetime_text("2024-01-02 24:00"), NaT);
  EXPECT_EQ(parse_datetime_text("2024-01-02 "), NaT);
}

// Each part of a text (date, time of day, fraction, offset) in every form it may take, read alone
// and as written: an offset moves the instant to UTC only in the first.
TEST(DateTimeText, EachPartInEveryForm) {
  struct Case {
    const char* text;
    // The two readings differ only for a text with an offset: 12:30 at -0130 is 14:00 in UTC and
    // 12:30 as written. An unreadable text is NaT in both.
    TimeNs utc;
    TimeNs as_written;
  };
  const TimeNs noon = at(2024, 3, 5, 12, 30);
  // The last two rows mark the upper end: 2262-04-11 23:47:16.854775807 is the largest 64-bit
  // count of nanoseconds, and one more gives NaT instead of wrapping round. Fractions stop at nine
  // digits for the same unit: a tenth is refused, not rounded.
  const Case cases[] = {
      {"2024.03.05", at(2024, 3, 5), at(2024, 3, 5)},
      {"20240305 12:30", noon, noon},
      {"202403051", NaT, NaT},
      {"3/5/2024 12:30", noon, noon},
      {"13-3-2024", at(2024, 3, 13), at(2024, 3, 13)},
      {"05.03.20245", NaT, NaT},
      {"2024-03-05T12:30:07.123456789", noon + 7'123'456'789, noon + 7'123'456'789},
      {"2024-03-05 12:30:07.1234567891", NaT, NaT},
      {"2024-03-05 12:30:07.", NaT, NaT},
      {"2024-03-05 12:30Z", noon, noon},
      {"2024-03-05 12:30 Z", noon, noon},
      {"2024-03-05T12:30:00 +02:00", at(2024, 3, 5, 10, 30), noon},
      {"2024-03-05T12:30:00-0130", at(2024, 3, 5, 14), noon},
      {"2024-03-05T12:30:00 +2:00", NaT, NaT},
      {"2024-03-05T12:30:00+24:00", NaT, NaT},
      {"2024-03-05T12:30:00 ", NaT, NaT},
      {"2024-02-30", NaT, NaT},
      {"2024-02-29 23:59:59", at(2024, 2, 29, 23, 59, 59), at(2024, 2, 29, 23, 59, 59)},
      {"2262-04-11 23:47:16.854775807", std::numeric_limits<TimeNs>::max(), std::numeric_limits<TimeNs>::max()},
      {"2262-04-11 23:47:16.854775808", NaT, NaT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_datetime_text(c.text), c.utc);
    EXPECT_EQ(parse_datetime_text_as_written(c.text), c.as_written);
  }
}

// A column of "<date> <time>" read as its two cells: the date once for the rows that repeat it,
// the time of day by the layout the first row settled (its fraction included).
TEST(DateTimeText, DateAndTimeCellsOfAColumn) {
  struct Row {
    const char* date;
    const char* time;
    TimeNs want;
  };
  const TimeNs day = at(2024, 3, 5);
  const TimeNs s = quarnet::py::kNsPerSecond;
  // The order of the rows matters. The first settles dots in the date and a fraction in the time,
  // so a later time without a fraction or a date with dashes is NaT. The number of fraction digits
  // may vary from one to nine. 3723 s is 1 h 2 min 3 s.
  const Row rows[] = {
      {"2024.03.05", "01:02:03.5", day + 3723 * s + s / 2},
      {"2024.03.05", "1:02:03.25", day + 3723 * s + s / 4},
      {"2024.03.05", "01:02:03", NaT},
      {"2024.03.05", "01:02:03.1234567890", NaT},
      {"2024.03.05", "24:00:00.0", NaT},
      {"2024.03.06", "00:00:00.000000001", day + quarnet::py::kNsPerDay + 1},
      {"2024.02.30", "00:00:00.0", NaT},
      {"2024-03-05", "00:00:00.0", NaT},
  };
  // One parser for all rows, since the settled layout lives in it; a new one per row would have
  // nothing to hold the later rows to.
  DateTimeColumnParser parser;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.date) + " " + r.time);
    EXPECT_EQ(parser.pair(r.date, r.time), r.want);
  }
}

// ---- timeframe

Ohlcv spaced(std::vector<int64_t> steps_s) {
  Ohlcv s;
  // One more bar than steps. A step may be negative, which gives bars in newest-first order.
  std::vector<TimeNs> t{at(2024, 1, 5)};
  for (auto d : steps_s) t.push_back(t.back() + d * quarnet::py::kNsPerSecond);
  // The close is sized from the times and then copied to the other columns, so they all have one
  // length.
  s.close.assign(t.size(), 1.0);
  s.open = s.high = s.low = s.volume = s.close;
  s.time = t;
  return s;
}

TEST(DetectTf, MedianStepNearestTimeframe) {
  EXPECT_EQ(detect_tf(spaced({60})), "");  // two bars
  // The 48-hour step stands for a break in trading. The median ignores it, where a mean would not.
  EXPECT_EQ(detect_tf(spaced({60, 60, 60 * 60 * 48, 60, 60})), "M1");
  // 180 s is 120 s away from both 60 and 300, and the shorter timeframe wins a tie.
  EXPECT_EQ(detect_tf(spaced({180, 180})), "M1");  // as near to M1 as to M5
  EXPECT_EQ(detect_tf(spaced({600, 600})), "M5");
  // 14 hours is 10 hours from H4 and from D1 alike, again a tie that goes to the shorter.
  EXPECT_EQ(detect_tf(spaced({50400, 50400})), "H4");
  EXPECT_EQ(detect_tf(spaced({604800, 604800})), "D1");
  // Steps keep their sign: -3600 s is nearest to the shortest timeframe, so hourly bars in reverse
  // order come out as M1, not H1.
  EXPECT_EQ(detect_tf(spaced({-3600, -3600, -3600})), "M1");  // newest first
  EXPECT_EQ(detect_tf(spaced({60, 300})), "M1");  // median 180, between M1 and M5: the shorter wins
  Ohlcv none;
  // Bars without a time column have no timeframe, and the result is an empty text instead of an
  // error.
  EXPECT_EQ(detect_tf(none), "");
}

}  // namespace

// Writing bar files, prepending older bars, atomic replace; resampling.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>

#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/resample.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "prices_testing.hpp"
#include "quarnet/py/time.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarnet::factory::data;
using quarnet::i18n::ErroDeTela;
using quarnet::py::NaT;
using quarnet::py::TimeNs;
using quarnet::testing::read_text;
using quarnet::testing::TempDir;
using quarnet::testing::write_text;

// NaN never compares equal, even to itself, so the tests below look for it with std::isnan instead
// of comparing values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using quarnet::datatest::at;

Ohlcv bars(std::vector<TimeNs> t, bool spread = false) {
  Ohlcv s;
  for (std::size_t i = 0; i < t.size(); ++i) {
    double base = 1.1 + 0.001 * static_cast<double>(i);
    s.open.push_back(base);
    s.high.push_back(base + 0.002);
    s.low.push_back(base - 0.001);
    s.close.push_back(base + 0.0005);
    s.volume.push_back(100.0 + static_cast<double>(i));
  }
  // Must come before the move below, since t.size() says nothing useful once t has been moved
  // from.
  if (spread) s.spread = std::vector<double>(t.size(), 12.0);
  s.time = std::move(t);
  return s;
}

// Returns bare names, sorted because directory_iterator gives no fixed order. Comparing the whole
// list also shows up any leftover temporary file.
std::vector<fs::path> listing(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteOhlcv, WritesTheProgramsLayoutAndReadsBack) {
  TempDir dir;
  // The extra 700'000'000 ns is 0.7 s. The file holds whole seconds, so the bar is written, and
  // later read back, as 13:45:00.
  Ohlcv s = bars({at(2024, 1, 5, 13, 45) + 700'000'000, at(2024, 1, 5, 13, 46)}, true);
  // A missing number becomes an empty field: ",," in the middle of a row, and a trailing comma
  // when it is the last column, as with the spread of bar 0.
  s.high[1] = kNaN;
  (*s.spread)[0] = kNaN;
  s.volume[0] = 1e-05;
  write_ohlcv(s, dir / "x.csv");
  EXPECT_EQ(read_text(dir / "x.csv"),
            "Date,Time,Open,High,Low,Close,Volume,Spread\r\n"
            "2024.01.05,13:45:00,1.1,1.102,1.0990000000000002,1.1005,1e-05,\r\n"
            "2024.01.05,13:46:00,1.101,,1.1,1.1015,101.0,12.0\r\n");
  Ohlcv back = read_ohlcv(dir / "x.csv");
  // Compares whole vectors with exact equality, so the written text must carry enough digits to
  // restore each double.
  EXPECT_EQ(back.open, s.open);
  EXPECT_EQ(back.close, s.close);
  EXPECT_TRUE(std::isnan(back.high[1]));
  EXPECT_EQ(*back.time, (std::vector<TimeNs>{at(2024, 1, 5, 13, 45), at(2024, 1, 5, 13, 46)}));
  EXPECT_EQ(volume_kind(dir / "x.csv"), VOLUME_TICKS);
  EXPECT_EQ(listing(dir.path()), std::vector<fs::path>{"x.csv"});  // no temporary left

  Ohlcv no_spread = bars({at(2024, 1, 5)});
  // This series has no spread, so the Spread column goes from the header as well as from the rows.
  write_ohlcv(no_spread, dir / "x.csv");  // replaces the file whole
  EXPECT_EQ(read_text(dir / "x.csv"), "Date,Time,Open,High,Low,Close,Volume\r\n2024.01.05,00:00:00,1.1,1.102,1.0990000000000002,1.1005,100.0\r\n");
}

TEST(WriteOhlcv, EveryNumberReadsBackToTheSameBits) {
  TempDir dir;
  // The fixed seed gives the same values on each run, so a failing row number can be reproduced.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<TimeNs> t;
  for (int i = 0; i < 2000; ++i) t.push_back(at(2024, 1, 1) + i * quarnet::py::kNsPerMinute);
  Ohlcv s = bars(t, true);
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The remainder is 0 to 23, so the exponent runs from -8 to 15. The cast to int comes before
    // the subtraction because 3 - 8 in the unsigned type of rng() would wrap to a huge number.
    const double scale = std::pow(10.0, static_cast<int>(rng() % 24) - 8);  // 1e-8 .. 1e15
    s.open[i] = unit(rng) * scale;
    s.high[i] = 1.0 + unit(rng);
    s.low[i] = -unit(rng) * 1e5;
    // One representable step above a short decimal, so a writer that rounds to fewer digits would
    // lose the difference.
    s.close[i] = std::nextafter(1.1 + 0.001 * static_cast<double>(i), 2.0);
    s.volume[i] = std::floor(unit(rng) * 1e6);
    (*s.spread)[i] = unit(rng) < 0.1 ? kNaN : std::floor(unit(rng) * 50);
  }
  write_ohlcv(s, dir / "r.csv");
  Ohlcv back = read_ohlcv(dir / "r.csv");
  // Fatal on a mismatch, because the loop indexes back with the size of s.
  ASSERT_EQ(back.size(), s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    ASSERT_EQ(back.open[i], s.open[i]) << i;
    ASSERT_EQ(back.high[i], s.high[i]) << i;
    ASSERT_EQ(back.low[i], s.low[i]) << i;
    ASSERT_EQ(back.close[i], s.close[i]) << i;
    ASSERT_EQ(back.volume[i], s.volume[i]) << i;
    // Checks which rows have a missing spread; comparing the values directly would fail on each
    // NaN.
    ASSERT_EQ(std::isnan((*back.spread)[i]), std::isnan((*s.spread)[i])) << i;
  }
  EXPECT_EQ(*back.time, t);
}

TEST(WriteOhlcv, SeriesWithoutTimeFailsBeforeCreatingAnything) {
  TempDir dir;
  Ohlcv s = bars({at(2024, 1, 5)});
  s.time.reset();
  // The empty folder checked next shows that the missing time is noticed before the target or a
  // temporary file is made.
  EXPECT_THROW(write_ohlcv(s, dir / "x.csv"), quarnet::py::KeyError);
  EXPECT_TRUE(listing(dir.path()).empty());
}

TEST(WriteOhlcv, FailedReplaceLeavesTargetAndNoTemporary) {
  TempDir dir;
  fs::create_directory(dir / "x.csv");  // a folder where the file should go: rename fails
  // Gives the folder some content, so the last check can tell whether the failed replace left it
  // alone.
  write_text(dir / "x.csv" / "keep", "k");
  EXPECT_ANY_THROW(write_ohlcv(bars({at(2024, 1, 5)}), dir / "x.csv"));
  EXPECT_EQ(listing(dir.path()), std::vector<fs::path>{"x.csv"});
  EXPECT_TRUE(fs::exists(dir / "x.csv" / "keep"));
}

// Denied renames are retried, then reported as a file in use. Permissions do not bind root, so the
// check runs in a child process that has given up its privileges when the tests run as root.
TEST(TrocarArquivo, RetriesWhileDeniedThenScreenError) {
  // A writable array is needed because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/qn-trocar-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path base(tmpl);
  // mkdtemp makes the folder for its owner alone. When the tests run as root the child changes
  // user, and without this it could not create anything inside.
  fs::permissions(base, fs::perms::all);
  // The child has its own copy of the test state, so a failed assertion there would not reach the
  // parent. It reports through its exit code instead: 0 for success, 10 to 16 for the step that
  // went wrong.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is dropped first, since after setuid the process no longer has the right to change
    // it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    int code = 0;
    try {
      fs::create_directory(base / "locked");
      write_text(base / "tmp", "new");
      write_text(base / "locked" / "alvo.csv", "old");
      // Renaming into a folder needs write permission on that folder, which is withheld here. Read
      // and execute stay, so the target inside can still be reached.
      fs::permissions(base / "locked", fs::perms::owner_read | fs::perms::owner_exec);
      const auto t0 = std::chrono::steady_clock::now();
      try {
        // Three attempts with 0.05 s between them make two waits, hence the lower bound of 0.1 s
        // below.
        trocar_arquivo(base / "tmp", base / "locked" / "alvo.csv", 3, 0.05);
        code = 11;
      } catch (const ErroDeTela& e) {
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (e.chave() != "erro.arquivo_em_uso" || e.status() != 409 || e.valores()["arquivo"] != "alvo.csv") code = 12;
        // Both waits between the three attempts were taken; the upper bound only tells a wait
        // that never ends from a loaded machine's slow one.
        else if (waited < 0.1 || waited > 30.0) code = 13;
      }
      // Write permission has to return before the cleanup, because remove_all cannot delete
      // entries from a folder it may not write to.
      fs::permissions(base / "locked", fs::perms::owner_all);
      // This check and the next run only while code is 0, so the first failure is the one
      // reported.
      if (code == 0 && read_text(base / "locked" / "alvo.csv") != "old") code = 14;
      if (code == 0 && !fs::exists(base / "tmp")) code = 15;  // the caller removes it
      fs::remove_all(base / "locked");
      fs::remove(base / "tmp");
    } catch (...) {
      code = 16;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Runs after waitpid, so the child is done with the folder, and before the assertions, so a
  // failure still cleans up.
  fs::remove_all(base);
  // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS means
  // anything.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TrocarArquivo, OtherErrorsAreNotRetried) {
  TempDir dir;
  // A missing source is not a denied rename: the filesystem error comes through as it is instead
  // of becoming the "in use" screen error.
  EXPECT_THROW(trocar_arquivo(dir / "missing", dir / "alvo"), fs::filesystem_error);
}

// ---- prepend

class Preceder : public ::testing::Test {
 protected:
  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path file_ = dir_ / "M1.csv";
};

TEST_F(Preceder, AddsOlderRowsAndCopiesTheRestByteForByte) {
  write_ohlcv(bars({at(2024, 1, 5, 10, 0), at(2024, 1, 5, 10, 1)}, true), file_);
  std::string before = read_text(file_);
  Ohlcv older = bars({at(2024, 1, 5, 9, 58), at(2024, 1, 5, 9, 59)});  // no spread
  // The return value is the number of rows put in front.
  EXPECT_EQ(preceder_ohlcv(older, file_), 2u);
  std::string after = read_text(file_);
  std::string header = "Date,Time,Open,High,Low,Close,Volume,Spread\r\n";
  EXPECT_EQ(after.substr(0, header.size()), header);
  // The old rows take up before.size() - header.size() bytes, so that many bytes at the end of the
  // new file must equal them exactly.
  EXPECT_EQ(after.substr(after.size() - (before.size() - header.size())), before.substr(header.size()));
  // The file has a Spread column but the new bars carry no spread, so their rows end in an empty
  // field.
  EXPECT_NE(after.find("2024.01.05,09:58:00,1.1,1.102,1.0990000000000002,1.1005,100.0,\r\n"),
            std::string::npos);
  Ohlcv all = read_ohlcv(file_);
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ((*all.time)[0], at(2024, 1, 5, 9, 58));
  EXPECT_EQ(listing(dir_.path()), std::vector<fs::path>{"M1.csv"});
}

TEST_F(Preceder, LineEndFollowsTheHeaderAndSpreadFollowsTheFile) {
  write_text(file_, "Date,Time,Open,High,Low,Close,Volume");  // header only, no line end
  // The reverse case: the bars have a spread but the file has no column for it, so it is left out.
  // The header has no line end, so LF is supplied for it and for the new row.
  EXPECT_EQ(preceder_ohlcv(bars({at(2024, 1, 5)}, true), file_), 1u);
  EXPECT_EQ(read_text(file_),
            "Date,Time,Open,High,Low,Close,Volume\n"
            "2024.01.05,00:00:00,1.1,1.102,1.0990000000000002,1.1005,100.0\n");
}

TEST_F(Preceder, FilesFromElsewhereKeepTheirLineEnds) {
  // A header ended by LF alone: the new rows end with LF; the old rows stay as they were.
  write_text(file_, "Date,Time,Open,High,Low,Close,Volume\n2024.01.05,10:00:00,1,2,0,1,5\r\n");
  EXPECT_EQ(preceder_ohlcv(bars({at(2024, 1, 5, 9, 59)}), file_), 1u);
  EXPECT_EQ(read_text(file_),
            "Date,Time,Open,High,Low,Close,Volume\n"
            "2024.01.05,09:59:00,1.1,1.102,1.0990000000000002,1.1005,100.0\n"
            "2024.01.05,10:00:00,1,2,0,1,5\r\n");
  // A first row whose time cannot be read gives nothing to compare with: any new bar goes in front.
  write_text(file_, "Date,Time,Open,High,Low,Close,Volume,Spread\r\nsoon,later,1,2,0,1,5,3");
  // The old last row has no line end, and the text expected below shows that none is added.
  EXPECT_EQ(preceder_ohlcv(bars({at(2030, 1, 1)}), file_), 1u);
  EXPECT_EQ(read_text(file_),
            "Date,Time,Open,High,Low,Close,Volume,Spread\r\n"
            "2030.01.01,00:00:00,1.1,1.102,1.0990000000000002,1.1005,100.0,\r\n"
            "soon,later,1,2,0,1,5,3");
}

TEST_F(Preceder, HeaderWithBlanksStaysAndALongFileIsCopiedWhole) {
  // The titles are read without the blanks around them, and the header is kept as written; the old
  // rows run past one read of the copy.
  std::string old_rows;
  for (int i = 0; i < 40000; ++i) old_rows += "2024.01.05,10:00:00,1,2,0,1," + std::to_string(i) + "\r\n";
  const std::string header = "  Date,Time,Open,High,Low,Close,Volume \r\n";
  write_text(file_, header + old_rows);
  // Guards the premise of the test. Each row is 30 bytes plus its number's digits, so 40000 rows
  // come to 1388890 bytes, above the 1048576 asked for here.
  ASSERT_GT(old_rows.size(), std::size_t{1} << 20);
  EXPECT_EQ(preceder_ohlcv(bars({at(2024, 1, 5, 9, 59)}), file_), 1u);
  EXPECT_EQ(read_text(file_),
            header + "2024.01.05,09:59:00,1.1,1.102,1.0990000000000002,1.1005,100.0\r\n" + old_rows);
}

TEST_F(Preceder, Refusals) {
  write_ohlcv(bars({at(2024, 1, 5, 10, 0)}), file_);
  const std::string before = read_text(file_);
  // Empty series: nothing happens, even for a missing file.
  EXPECT_EQ(preceder_ohlcv(Ohlcv{}, dir_ / "none.csv"), 0u);
  // Not rising.
  try {
    // Equal times count as out of order, so the new bars must rise strictly.
    preceder_ohlcv(bars({at(2024, 1, 5, 9, 0), at(2024, 1, 5, 9, 0)}), file_);
    FAIL();
  } catch (const quarnet::py::ValueError& e) {
    EXPECT_STREQ(e.what(), "barras fora de ordem");
  }
  // Not older than the first bar.
  try {
    // The second bar has the same time as the file's first one. Being equal is enough for a
    // refusal, so a prepend cannot repeat a bar.
    preceder_ohlcv(bars({at(2024, 1, 5, 9, 0), at(2024, 1, 5, 10, 0)}), file_);
    FAIL();
  } catch (const quarnet::py::ValueError& e) {
    EXPECT_STREQ(e.what(), "só barras anteriores à primeira do arquivo");
  }
  // Neither refusal changed a byte of the file.
  EXPECT_EQ(read_text(file_), before);
  // Other layouts.
  for (const char* head : {"date,time,open,high,low,close,volume\r\n", "Date;Time;Open;High;Low;Close;Volume\r\n",
                           "\xEF\xBB\xBF" "Date,Time,Open,High,Low,Close,Volume\r\n", "",
                           "Date,Time,Open,High,Low,Close,Volume,Spread,X\r\n",
                           "\xff" "Date,Time,Open,High,Low,Close,Volume\r\n"}) {
    // In the list above, the hex escapes stand in literals of their own because "\xBFD" would read
    // the D of Date as one more hex digit.
    write_text(dir_ / "other.csv", head);
    try {
      // The titles must match exactly. Lower case, semicolons, a byte-order mark, an empty file,
      // an extra column and a stray leading byte each lead to the same error.
      preceder_ohlcv(bars({at(2024, 1, 5)}), dir_ / "other.csv");
      FAIL() << head;
    } catch (const ErroDeTela& e) {
      EXPECT_EQ(e.chave(), "erro.m1_outro_formato");
      EXPECT_EQ(e.valores()["arquivo"], "other.csv");
    }
  }
  // With a bar to add, a missing file is an error, unlike the empty series above, which returned 0
  // for the same path.
  EXPECT_THROW(preceder_ohlcv(bars({at(2024, 1, 5)}), dir_ / "none.csv"), fs::filesystem_error);
}

// ---- resampling

TEST(Resample, AggregatesIntoBinsAlignedToMidnight) {
  Ohlcv s;
  s.time = std::vector<TimeNs>{at(2024, 1, 5, 10, 2), at(2024, 1, 5, 10, 3), at(2024, 1, 5, 10, 7),
                                at(2024, 1, 5, 23, 59), at(2024, 1, 6, 0, 0)};
  s.open = {1, kNaN, 3, 4, 5};
  s.high = {2, 9, 4, 5, 6};
  s.low = {0.5, 0.1, 2, 3, 4};
  s.close = {1.5, 8, kNaN, 4.5, 5.5};
  s.volume = {10, 20, kNaN, 1, 2};
  s.spread = std::vector<double>{2, 4, kNaN, 1, kNaN};

  // 10:02 and 10:03 fall in the 10:00 bin, 10:07 in 10:05 and 23:59 in 23:55, while midnight
  // starts a bin of the next day.
  Ohlcv m5 = resample_ohlcv(s, "M5");
  EXPECT_EQ(*m5.time, (std::vector<TimeNs>{at(2024, 1, 5, 10, 0), at(2024, 1, 5, 10, 5), at(2024, 1, 5, 23, 55),
                                           at(2024, 1, 6)}));
  EXPECT_EQ(m5.open, (std::vector<double>{1, 3, 4, 5}));
  EXPECT_EQ(m5.high, (std::vector<double>{9, 4, 5, 6}));
  EXPECT_EQ(m5.low, (std::vector<double>{0.1, 2, 3, 4}));
  // The last close of the 10:00 bin. The 10:05 bin holds only a missing close, so its own stays
  // missing.
  EXPECT_EQ(m5.close[0], 8);
  EXPECT_TRUE(std::isnan(m5.close[1]));
  // Missing volumes are skipped in the sum: 10 + 20 gives 30, and a bin with nothing but a missing
  // volume gives 0, not NaN.
  EXPECT_EQ(m5.volume, (std::vector<double>{30, 0, 1, 2}));
  EXPECT_EQ((*m5.spread)[0], 3);  // mean, not sum
  EXPECT_TRUE(std::isnan((*m5.spread)[1]));

  Ohlcv d1 = resample_ohlcv(s, "D1");
  EXPECT_EQ(*d1.time, (std::vector<TimeNs>{at(2024, 1, 5), at(2024, 1, 6)}));
  // The close is the last one present in the day, 4.5 at 23:59; the missing one at 10:07 does not
  // matter.
  EXPECT_EQ(d1.close, (std::vector<double>{4.5, 5.5}));

  Ohlcv h1 = resample_ohlcv(s, "H1");  // 10:02 .. 10:07 all in the bin labelled 10:00
  EXPECT_EQ(*h1.time, (std::vector<TimeNs>{at(2024, 1, 5, 10), at(2024, 1, 5, 23), at(2024, 1, 6)}));
  EXPECT_EQ(h1.open[0], 1);
  // The last row of this bin, 10:07, has no close, so the one before it, 8 at 10:03, is used.
  EXPECT_EQ(h1.close[0], 8);
  EXPECT_EQ(h1.volume[0], 30);

  // Opens but no highs: the bin stays, with a missing high.
  s.high = {kNaN, kNaN, kNaN, 5, 6};
  Ohlcv no_high = resample_ohlcv(s, "H1");
  ASSERT_EQ(no_high.size(), 3u);
  EXPECT_TRUE(std::isnan(no_high.high[0]));
  EXPECT_EQ(no_high.low[0], 0.1);
}

TEST(Resample, NothingIsFilledOrSplitAndOpenlessBinsDrop) {
  // 5 January 2024 is a Friday and the 8th a Monday, so the series spans a weekend.
  Ohlcv s = bars({at(2024, 1, 5, 10, 0), at(2024, 1, 5, 10, 5), at(2024, 1, 8, 10, 0)});
  Ohlcv m1 = resample_ohlcv(s, "M1");
  EXPECT_EQ(*m1.time, *s.time);
  EXPECT_EQ(m1.close, s.close);
  EXPECT_FALSE(m1.spread);
  // The 10:00 bar still has an open, so its hour survives. Once that open is missing too, further
  // down, only Monday's bar is left.
  s.open[1] = kNaN;
  Ohlcv h1 = resample_ohlcv(s, "H1");
  EXPECT_EQ(h1.size(), 2u);  // weekend gives no bars
  s.open[0] = kNaN;
  EXPECT_EQ(resample_ohlcv(s, "H1").size(), 1u);  // a bin of missing opens is dropped
}

TEST(Resample, Errors) {
  Ohlcv s = bars({at(2024, 1, 5)});
  // Names are matched exactly, case included, so "h1" is refused just like the unknown "W1" and
  // the empty name.
  for (const char* tf : {"h1", "W1", ""}) {
    try {
      resample_ohlcv(s, tf);
      FAIL();
    } catch (const ErroDeTela& e) {
      EXPECT_EQ(e.chave(), "erro.reamostra_tf");
      // The names are in text order, which puts M15 and M30 before M5.
      EXPECT_EQ(e.valores()["suportados"], "D1, H1, H4, M1, M15, M30, M5");
      EXPECT_EQ(e.valores()["tf"], tf);
    }
  }
  s.time.reset();
  try {
    resample_ohlcv(s, "W1");  // the timeframe is checked first
    FAIL();
  } catch (const ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.reamostra_tf");
  }
  try {
    resample_ohlcv(s, "H1");
    FAIL();
  } catch (const ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.reamostra_sem_tempo");
    EXPECT_EQ(e.valores()["tf"], "H1");
  }
}

TEST(Resample, UnorderedInputIsBinnedInTimeOrder) {
  Ohlcv s = bars({at(2024, 1, 5, 10, 3), at(2024, 1, 5, 10, 1), NaT});
  Ohlcv m5 = resample_ohlcv(s, "M5");
  // The bar without a time belongs to no bin and is left out, so its volume of 102 is not in the
  // sum below, which is 100 + 101.
  ASSERT_EQ(m5.size(), 1u);
  EXPECT_EQ(m5.open[0], s.open[1]);   // 10:01 comes first
  EXPECT_EQ(m5.close[0], s.close[0]);  // 10:03 last
  EXPECT_EQ(m5.volume[0], s.volume[0] + s.volume[1]);
}

}  // namespace

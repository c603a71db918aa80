// Reading bar files that are not what they claim to be: endless lines, devices and pipes, quotes
// that never close, bytes that are not UTF-8; and the reading of large files in pieces on several
// threads, which must give exactly what reading row by row gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "prices_testing.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_internal.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarnet::factory::data;
using quarnet::i18n::ErroDeTela;
using quarnet::testing::TempDir;
using quarnet::testing::write_text;

// What reading a file ended with: "ok <rows>", "screen <key> <values>" or "value <message>".
std::string outcome(const std::function<Ohlcv()>& read) {
  try {
    return "ok " + std::to_string(read().size());
  } catch (const ErroDeTela& e) {
    return "screen " + e.chave() + " " + e.valores().dump();
  } catch (const quarnet::py::ValueError& e) {
    return std::string("value ") + e.what();
  }
}

std::string rows(int n, int first = 0) {
  std::string text;
  for (int i = first; i < first + n; ++i) text += std::to_string(i) + ",2,0,1,5\n";
  return text;
}

constexpr const char* kHeader = "open,high,low,close,spread\n";

// A pipe at `path` fed by a thread with up to `limit` bytes made by `fill`; stops when the reader
// goes away. written() tells how much the reader took in.
class FedPipe {
 public:
  FedPipe(const fs::path& path, std::string head, char fill, std::size_t limit) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    old_ = ::signal(SIGPIPE, SIG_IGN);
    writer_ = std::thread([this, head = std::move(head), fill, limit] {
      int fd = -1;
      for (int i = 0; i < 5000 && fd < 0; ++i) {
        fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (fd < 0) return;
      ::fcntl(fd, F_SETFL, 0);
      const std::string block(64 << 10, fill);
      std::size_t sent = 0;
      if (::write(fd, head.data(), head.size()) > 0) sent += head.size();
      while (sent < limit) {
        const ssize_t w = ::write(fd, block.data(), std::min(block.size(), limit - sent));
        if (w <= 0) break;
        sent += static_cast<std::size_t>(w);
      }
      written_ = sent;
      ::close(fd);
    });
  }
  ~FedPipe() {
    if (writer_.joinable()) writer_.join();
    ::signal(SIGPIPE, old_);
  }
  std::size_t written() {
    writer_.join();
    return written_;
  }

 private:
  fs::path path_;
  std::thread writer_;
  std::atomic<std::size_t> written_{0};
  sighandler_t old_;
};

TEST(ReadLimits, EndlessLinesAreRefusedNamingTheLine) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  };
  const std::string long_row = "1,2,0,1," + std::string((1 << 20) + 10, '7') + "\n";
  const Case cases[] = {
      {"a file of NUL bytes", std::string(3 << 20, '\0'),
       R"(screen erro.linha_longa {"linha":1,"limite":"1 MiB"})"},
      {"a header without end", "open,high,low,close," + std::string(2 << 20, 'x'),
       R"(screen erro.linha_longa {"linha":1,"limite":"1 MiB"})"},
      {"a long row after blank lines", std::string(kHeader) + rows(1) + "\n\n" + long_row + rows(3),
       R"(screen erro.linha_longa {"linha":5,"limite":"1 MiB"})"},
      {"a row just under the bound", std::string(kHeader) + "1,2,0,1," + std::string((1 << 20) - 100, '7') + "\n",
       "ok 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = dir / "bars.csv";
    write_text(p, c.text);
    EXPECT_EQ(outcome([&] { return read_ohlcv(p); }), c.want);
    EXPECT_EQ(outcome([&] { return read_ohlcv(p, 5); }), c.want);
  }
}

TEST(ReadLimits, AStreamIsReadOnceAndAnEndlessOneIsRefusedEarly) {
  TempDir dir;
  {
    // As a shell's <(cat file) hands it over: a pipe that can be read once.
    FedPipe pipe(dir / "once", std::string(kHeader) + rows(3), '\n', 0);
    const Ohlcv s = read_ohlcv(dir / "once");
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(s.open[2], 2);
  }
  {
    // 256 MiB of NUL bytes: refused once the first line passes the bound, long before the end.
    FedPipe pipe(dir / "zeros", "", '\0', std::size_t{256} << 20);
    EXPECT_EQ(outcome([&] { return read_ohlcv(dir / "zeros"); }),
              R"(screen erro.linha_longa {"linha":1,"limite":"1 MiB"})");
    EXPECT_LT(pipe.written(), std::size_t{16} << 20);
  }
  // A device may never end: refused before any read.
  for (const char* device : {"/dev/zero", "/dev/null"}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(outcome([&] { return read_ohlcv(device); }),
              std::string(R"(screen erro.nao_e_arquivo {"caminho":")") + device + "\"}");
    EXPECT_THROW(detect_sep(device), ErroDeTela);
  }
}

TEST(ReadLimits, HeaderOfManyColumnsIsCheckedInLinearTime) {
  TempDir dir;
  const fs::path p = dir / "bars.csv";
  write_text(p, std::string(200'000, ',') + "\n1\n");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome([&] { return read_ohlcv(p); }).rfind("screen erro.colunas_ohlc", 0), 0u);
  // Name by name against every earlier name took minutes; one pass takes well under a second.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(ReadLimits, QuoteThatNeverClosesIsAnErrorAsInPandas) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"stray quote in a price", std::string(kHeader) + rows(5) + "\"5,2,0,1,5\n" + rows(30000, 6),
       "value Error tokenizing data. C error: EOF inside string starting at row 6"},
      {"stray quote in the spread", std::string(kHeader) + rows(2) + "\n" + "1,2,0,1,\"5\n" + rows(3),
       "value Error tokenizing data. C error: EOF inside string starting at row 4"},
      {"stray quote in the header", "open,\"high,low,close\n" + rows(2),
       "value Error tokenizing data. C error: EOF inside string starting at row 0"},
      {"run on past the line bound", std::string(kHeader) + "1,2,0,1,\"5\n" + rows(100000),
       "value Error tokenizing data. C error: EOF inside string starting at row 1"},
      {"closed past the line bound", std::string(kHeader) + "1,2,0,1,\"5\n" + rows(100000) + "\"\n",
       R"(screen erro.linha_longa {"linha":2,"limite":"1 MiB"})"},
      {"quotes that close", std::string(kHeader) + "1,2,0,1,\"5\n6\"\n" + rows(2), "ok 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = dir / "bars.csv";
    write_text(p, c.text);
    EXPECT_EQ(outcome([&] { return read_ohlcv(p); }), c.want);
  }
}

TEST(ReadLimits, BytesThatAreNotUtf8GiveTheDecodingErrorWhereverTheyAre) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string text;
    std::size_t position;
  };
  const std::string head = kHeader;
  const Case cases[] = {
      {"in the header", "open,hi\xffgh,low,close,spread\n1,2,0,1,5\n", 7},
      {"in a price", head + "1,2,0,1,5\n1,2\xff,0,1,5\n", head.size() + 13},
      {"in the spread", head + "1,2,0,1,5\n1,2,0,1,5\xff\n", head.size() + 19},
      {"in an ignored column", "open,high,low,close,nota\n1,2,0,1,x\xff\n", 34},
      {"far into a large file", head + rows(60000) + "1,2,0,1,\xff\n" + rows(60000), head.size() + rows(60000).size() + 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = dir / "bars.csv";
    write_text(p, c.text);
    char want[128];
    std::snprintf(want, sizeof want, "value 'utf-8' codec can't decode byte 0xff in position %zu: invalid start byte",
                  c.position);
    EXPECT_EQ(outcome([&] { return read_ohlcv(p); }), want);
    EXPECT_EQ(outcome([&] { return read_ohlcv(p, 1'000'000); }), want);
  }
}

// A file large enough to be read in pieces on several threads, with what must come out the same
// wherever the pieces are cut: blank lines, CR LF and LF ends, missing and unreadable cells and times.
std::string large_file(int n) {
  std::string text = "Date,Time,Open,High,Low,Close,TickVol,Spread\r\n";
  char row[160];
  for (int i = 0; i < n; ++i) {
    const char* date_fmt = (i % 7919 == 5) ? "2024.13.%02d" : "2024.01.%02d";  // month 13: no time
    char date[16];
    std::snprintf(date, sizeof date, date_fmt, 1 + i / 1440 % 28);
    std::snprintf(row, sizeof row, "%s,%02d:%02d:00,%d.%05d,%s,%d,%d.5,%d,%s", date, i / 60 % 24, i % 60, i % 977,
                  i % 100000, (i % 5003 == 0) ? "" : "2", i % 13, i, i % 50, (i % 3001 == 0) ? "x" : "3");
    text += row;
    text += (i % 2 == 0) ? "\n" : "\r\n";
    if (i % 10007 == 0) text += "  \n\r\n";
  }
  return text;
}

void check_same(const Ohlcv& all, const Ohlcv& one_by_one, int n);

TEST(ReadLimits, PiecesReadInParallelGiveWhatRowByRowGives) {
  TempDir dir;
  const fs::path p = dir / "bars.csv";
  const int n = 150000;
  write_text(p, large_file(n));
  ASSERT_GT(fs::file_size(p), std::size_t{4} << 20);
  const Ohlcv one_by_one = read_ohlcv(p, 1'000'000'000);  // row by row
  // In pieces: the whole file at once, and in stretches of 1 MiB (a CR LF pair or a line may
  // straddle two stretches).
  for (std::size_t window : {std::size_t{64} << 20, std::size_t{1} << 20}) {
    SCOPED_TRACE(window);
    const Ohlcv all = quarnet::factory::data::csv_detail::read_whole_ohlcv(p, window);
    check_same(all, one_by_one, n);
  }
}

void check_same(const Ohlcv& all, const Ohlcv& one_by_one, int n) {
  ASSERT_EQ(all.size(), static_cast<std::size_t>(n));
  const auto same = [](const std::vector<double>& a, const std::vector<double>& b, const char* name) {
    SCOPED_TRACE(name);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::isnan(a[i]) && std::isnan(b[i])) continue;
      ASSERT_EQ(a[i], b[i]) << i;
    }
  };
  same(all.open, one_by_one.open, "open");
  same(all.high, one_by_one.high, "high");
  same(all.low, one_by_one.low, "low");
  same(all.close, one_by_one.close, "close");
  same(all.volume, one_by_one.volume, "volume");
  same(*all.spread, *one_by_one.spread, "spread");
  ASSERT_TRUE(all.time && one_by_one.time);
  EXPECT_EQ(*all.time, *one_by_one.time);
  EXPECT_EQ(all.open[123456], 123456 % 977 + (123456 % 100000) / 1e5);
  EXPECT_TRUE(std::isnan(all.high[5003]));
  EXPECT_EQ((*all.time)[5], quarnet::py::NaT);
  EXPECT_EQ((*all.time)[n - 1], quarnet::datatest::at(2024, 1, 1 + (n - 1) / 1440 % 28, (n - 1) / 60 % 24, (n - 1) % 60));
}

TEST(ReadLimits, FailuresInPiecesNameTheLineReadingRowByRowWouldName) {
  TempDir dir;
  const fs::path p = dir / "bars.csv";
  struct Case {
    const char* what;
    std::string bad_row;
    std::string want;
  };
  // Line numbers count the header and the blank lines of large_file (one extra pair every 10007 rows).
  const int at = 120000;
  const int blank_lines = 2 * ((at - 1) / 10007 + 1);
  const std::string line = std::to_string(1 + at + blank_lines + 1);
  const Case cases[] = {
      {"too many fields", "2024.01.02,00:00:00,1,2,0,1,5,3,9",
       "value Error tokenizing data. C error: Expected 8 fields in line " + line + ", saw 9"},
      {"a price that is no number", "2024.01.02,00:00:00,1,zwei,0,1,5,3",
       "value could not convert string to float: 'zwei'"},
  };
  std::string text = large_file(at);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(p, text + c.bad_row + "\n" + large_file(60000).substr(47));
    EXPECT_EQ(outcome([&] { return read_ohlcv(p); }), c.want);
    EXPECT_EQ(outcome([&] { return read_ohlcv(p, 1'000'000'000); }), c.want);
    EXPECT_EQ(outcome([&] { return quarnet::factory::data::csv_detail::read_whole_ohlcv(p, std::size_t{1} << 20); }),
              c.want);
  }
}

}  // namespace

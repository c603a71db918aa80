// The price-data folder: sources, symbols, resolution and the cache of resampled copies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/i18n/frases.hpp"
#include "prices_testing.hpp"
#include "quarnet/py/time.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarnet::factory::data;
using quarnet::i18n::ErroDeTela;
using quarnet::py::TimeNs;
using quarnet::testing::TempDir;
using quarnet::testing::write_text;

using quarnet::datatest::at;

// Makes n bars one minute apart: bar i opens at base + i and closes 0.25 higher, so a value read
// from a resampled file tells which minute and which base it came from. Tests also save these
// under names such as EURUSD_H1, because the timeframe is taken from the file name, not from the
// spacing.
Ohlcv minutes(TimeNs start, std::size_t n, double base = 1.0) {
  Ohlcv s;
  // The times are optional, so they must exist before the loop can append through the arrow.
  s.time.emplace();
  for (std::size_t i = 0; i < n; ++i) {
    s.time->push_back(start + static_cast<int64_t>(i) * quarnet::py::kNsPerMinute);
    s.open.push_back(base + static_cast<double>(i));
    s.high.push_back(base + static_cast<double>(i) + 0.5);
    s.low.push_back(base + static_cast<double>(i) - 0.5);
    s.close.push_back(base + static_cast<double>(i) + 0.25);
    s.volume.push_back(1.0);
  }
  return s;
}

// Points the price-data folder at a fresh temporary folder for the test's length.
class DataFolder : public ::testing::Test {
 protected:
  // Only the variable is set here; the folder itself does not exist until a test or data_dir()
  // creates it.
  void SetUp() override {
    const char* old = std::getenv("QUARNET_DATA");
    // Copied at once, because the pointer from getenv may stop being valid after the setenv below.
    if (old) old_ = old;
    // Tells an unset variable from one set to an empty text, so TearDown can restore either state.
    had_ = old != nullptr;
    ::setenv("QUARNET_DATA", (dir_ / "data").c_str(), 1);
  }
  // googletest calls this after a failed assertion too, so the changed variable does not leak into
  // later tests.
  void TearDown() override {
    if (had_)
      ::setenv("QUARNET_DATA", old_.c_str(), 1);
    else
      ::unsetenv("QUARNET_DATA");
  }
  fs::path data() const { return dir_ / "data"; }
  TempDir dir_;
  std::string old_;
  bool had_ = false;
};

TEST(GuessTf, NameRules) {
  struct Case {
    const char* name;
    const char* tf;
  } cases[] = {{"EURUSD_M15", "M15"}, {"EURUSD_M10", "M1"}, {"eurusd_h1", "H1"}, {"EURUSDH1", "H1"},
               {"XAUUSD_M1_H1", "M1"}, {"EURUSD", ""},     {"X_D1.backup", "D1"}, {"m30", "M30"}};
  // The longer name wins over its prefix, so M15 is not read as M1, but M10 is no known timeframe
  // and yields M1. Case and a separator before the name do not matter, and the result is empty
  // when nothing matches.
  for (const auto& c : cases) EXPECT_EQ(guess_tf(c.name), c.tf) << c.name;
}

TEST_F(DataFolder, DataDirIsCreated) {
  EXPECT_EQ(data_dir(), data());
  EXPECT_TRUE(fs::is_directory(data()));
  EXPECT_EQ(cache_dir(), data() / "_cache");
  ::unsetenv("QUARNET_DATA");
  // From here on the variable is unset, so data_dir() has to fall back to a folder under HOME.
  // HOME is not covered by the fixture, so this test saves and restores it itself.
  const char* home = std::getenv("HOME");
  const bool had_home = home != nullptr;
  std::string old_home = home ? home : "";
  ::setenv("HOME", dir_.path().c_str(), 1);
  EXPECT_EQ(data_dir(), dir_ / ".quarnet" / "data");
  EXPECT_TRUE(fs::is_directory(dir_ / ".quarnet" / "data"));
  if (had_home)
    ::setenv("HOME", old_home.c_str(), 1);
  else
    ::unsetenv("HOME");
}

TEST_F(DataFolder, ListsSourcesAndSkipsCacheTrashAndDotNames) {
  // A root that does not exist gives an empty list, not an error.
  EXPECT_TRUE(list_sources(dir_ / "nowhere").empty());
  fs::create_directories(data() / "_cache");
  fs::create_directories(data() / "ativos" / ".lixeira-1");
  fs::create_directories(data() / "sub");
  // The upper-case extension is still taken as a price file.
  write_ohlcv(minutes(at(2020, 1, 1), 3), data() / "eurusd_m1.CSV");
  write_text(data() / "sub" / "EURUSD_H1.csv", "Date,Open,High,Low,Close\n2020-01-01,1,1,1,1\n2020-03-01,1,1,1,1\n");
  write_text(data() / "_cache" / "EURUSD_H4.csv", "x\n");
  write_text(data() / "ativos" / ".lixeira-1" / "GBPUSD_M1.csv", "x\n");
  write_text(data() / ".hidden.csv", "x\n");
  write_text(data() / "notes.txt", "x\n");
  write_text(data() / "broken.csv", "\xff\xfe garbage");
  write_text(data() / "XAU-x#1_M5.csv", std::string(2560, 'a'));
  write_text(data() / "sub" / "S512.csv", std::string(512, 'a'));
  write_text(data() / "sub" / "S1536.csv", std::string(1536, 'a'));

  std::vector<SourceEntry> all = list_sources();  // empty root: the price-data folder
  std::vector<std::string> names;
  for (const auto& e : all) names.push_back(e.name);
  // The order is that of the full paths, byte by byte: capitals come before small letters, and
  // files in "sub" follow "eurusd_m1.CSV" because s sorts after e. The indexes used below depend
  // on it.
  EXPECT_EQ(names, (std::vector<std::string>{"XAU-x#1_M5", "broken", "eurusd_m1", "EURUSD_H1", "S1536", "S512"}));

  const SourceEntry& m1 = all[2];
  // The symbol is put in capitals while name and path stay as they are on disk. First and last bar
  // share a date, so days is 0, and three short rows are far below half a kilobyte.
  EXPECT_EQ(to_json(m1).dump(),
            R"({"name":"eurusd_m1","path":")" + (data() / "eurusd_m1.CSV").string() +
                R"(","symbol":"EURUSD","timeframe":"M1","bars":3,"date_from":"2020-01-01","date_to":"2020-01-01","days":0,"size_kb":0})");
  // From 1 January to 1 March 2020 is 31 + 29 days, as 2020 is a leap year.
  EXPECT_EQ(all[3].days, 60);
  EXPECT_EQ(all[3].timeframe, "H1");
  EXPECT_EQ(all[1].bars, 0);  // unreadable: listed with nothing
  EXPECT_EQ(all[1].date_from, "");
  // The symbol stops at the hyphen, so "XAU-x#1_M5" is listed under XAU.
  EXPECT_EQ(all[0].symbol, "XAU");
  EXPECT_EQ(all[0].size_kb, 2);  // 2560 bytes: 2.5 rounds to even
  EXPECT_EQ(all[4].size_kb, 2);  // 1536 bytes: 1.5 rounds to even
  EXPECT_EQ(all[5].size_kb, 0);  // 512 bytes: 0.5 rounds to even
}

TEST_F(DataFolder, SymbolsPickTheShortestTimeframeAsBase) {
  fs::create_directories(data() / "a");
  fs::create_directories(data() / "b");
  write_ohlcv(minutes(at(2020, 1, 1), 3), data() / "b" / "EURUSD_H1.csv");
  write_ohlcv(minutes(at(2020, 1, 1), 3), data() / "a" / "EURUSD_H1.csv");
  write_ohlcv(minutes(at(2020, 1, 1), 3), data() / "EURUSD_M5.csv");
  write_ohlcv(minutes(at(2020, 1, 1), 3), data() / "GBPUSD_H1.csv");
  write_ohlcv(minutes(at(2020, 1, 1), 3), data() / "GBPUSD_X.csv");  // unknown timeframe: longest
  write_ohlcv(minutes(at(2020, 1, 1), 3), data() / "ODD.csv");
  std::vector<SymbolRecord> syms = list_symbols();
  ASSERT_EQ(syms.size(), 3u);
  EXPECT_EQ(syms[0].symbol, "EURUSD");
  EXPECT_EQ(syms[0].base_tf, "M5");
  // The offer starts at the base timeframe and goes up to D1. M1 is absent because finer bars
  // cannot be made from M5.
  EXPECT_EQ(syms[0].timeframes, (std::vector<std::string>{"M5", "M15", "M30", "H1", "H4", "D1"}));
  EXPECT_EQ(syms[1].symbol, "GBPUSD");
  EXPECT_EQ(syms[1].base_tf, "H1");
  EXPECT_EQ(syms[2].symbol, "ODD");
  // With no timeframe in the name the base is empty, and nothing is offered for the symbol.
  EXPECT_EQ(syms[2].base_tf, "");
  EXPECT_TRUE(syms[2].timeframes.empty());
  // Cut at 40 characters to check the order of the first keys without the path, which changes with
  // the temporary folder.
  EXPECT_EQ(to_json(syms[1]).dump().substr(0, 40), R"({"symbol":"GBPUSD","base_tf":"H1","base_)");

  // Leaves two H1 files that tie. The one in "b" was written first, so the result below shows that
  // the path decides, not the age.
  fs::remove(data() / "EURUSD_M5.csv");
  syms = list_symbols();
  EXPECT_EQ(syms[0].base_path, (data() / "a" / "EURUSD_H1.csv").string());  // earlier path wins a tie
}

TEST_F(DataFolder, ResolveErrors) {
  fs::create_directories(data());
  write_ohlcv(minutes(at(2020, 1, 1), 3), data() / "EURUSD_H1.csv");
  write_ohlcv(minutes(at(2020, 1, 1), 3), data() / "ODD.csv");
  struct Case {
    const char* sym;
    const char* tf;
    const char* key;
  } cases[] = {{"eurusd", "H1", "erro.ativo_sem_dados"}, {"EURUSD", "h1", "erro.tf_invalido"},
               {"EURUSD", "M5", "erro.tf_mais_fino"},   {"ODD", "D1", "erro.tf_mais_fino"}};
  for (const auto& c : cases) {
    try {
      // Symbols and timeframes are matched with case, so "eurusd" has no data and "h1" is invalid.
      // M5 is finer than the H1 base, and ODD, whose timeframe is unknown, is refused with that
      // same error even for D1.
      resolve_source(c.sym, c.tf);
      FAIL() << c.sym << c.tf;
    } catch (const ErroDeTela& e) {
      EXPECT_EQ(e.chave(), c.key);
    }
  }
  // Asking for the base timeframe returns the original file, with no copy in the cache.
  EXPECT_EQ(resolve_source("EURUSD", "H1"), data() / "EURUSD_H1.csv");
  try {
    resolve_source("ODD", "D1");
  } catch (const ErroDeTela& e) {
    EXPECT_EQ(e.valores()["base"], "");
  }
  EXPECT_THROW(resolve_source("EURUSD", "H1", dir_ / "empty"), ErroDeTela);
}

// What the asset list offers, mines: a loose file listed under the broker "importado" resolves to
// that same file (the first by path for its symbol) or a copy resampled from it; an installed asset
// of that broker, or any other broker, goes to the asset store.
TEST_F(DataFolder, ResolveListedFindsTheLooseFileTheListShows) {
  fs::create_directories(data());
  // M15 comes first by path because "1" sorts before "5", even though M5 is the shorter timeframe.
  // This differs from the choice of base made by list_symbols().
  write_ohlcv(minutes(at(2020, 1, 1, 10), 240), data() / "EURUSD_M15.csv");
  write_ohlcv(minutes(at(2020, 1, 1, 10), 240), data() / "EURUSD_M5.csv");  // listed second: never used
  write_ohlcv(minutes(at(2020, 1, 1, 10), 240), data() / "XAUUSD_H1.csv");
  fs::create_directories(data() / "XAUUSD__importado");  // an installed asset without its minutes yet
  write_manifest(data() / "XAUUSD__importado", quarnet::py::Json{{"asset_id", "XAUUSD__importado"}, {"symbol", "XAUUSD"}});
  const quarnet::py::Json lista = list_assets();
  ASSERT_EQ(lista[0]["legacy_path"], (data() / "EURUSD_M15.csv").string());

  EXPECT_EQ(resolve_listed("EURUSD", "importado", "M15"), data() / "EURUSD_M15.csv");
  const fs::path h1 = resolve_listed("EURUSD", "importado", "H1");
  EXPECT_EQ(h1.parent_path(), data() / "_cache");
  // 240 minutes from 10:00 fill the four hours labelled 10:00 to 13:00.
  EXPECT_EQ(read_ohlcv(h1).size(), 4u);
  struct Case {
    const char* sym;
    const char* broker;
    const char* tf;
    const char* key;
  } cases[] = {{"EURUSD", "importado", "M5", "erro.tf_mais_fino"}, {"EURUSD", "importado", "H2", "erro.tf_invalido"},
               {"XAUUSD", "importado", "H1", "erro.ativo_sem_dados"}, {"EURUSD", "Outra", "M15", "erro.ativo_sem_dados"},
               {"GBPUSD", "importado", "H1", "erro.ativo_sem_dados"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sym) + " " + c.broker + " " + c.tf);
    try {
      // M5 fails although an M5 file exists, because the listed file is M15. XAUUSD fails although
      // its loose H1 file exists, because the installed asset takes its place and has no minutes.
      resolve_listed(c.sym, c.broker, c.tf);
      ADD_FAILURE() << "no error";
    } catch (const ErroDeTela& e) {
      EXPECT_EQ(e.chave(), c.key);
    }
  }
}

TEST_F(DataFolder, CacheIsBuiltReusedRebuiltAndKeyedByBaseFile) {
  fs::create_directories(data());
  write_ohlcv(minutes(at(2020, 1, 1, 10), 120), data() / "EURUSD_M1.csv");
  write_ohlcv(minutes(at(2020, 1, 1, 10), 60), data() / "EURUSD_H1.csv");  // never used for H1
  // The M1 file is the base, so H1 is resampled from it even though a file named H1 is there. Its
  // 120 minutes give two bars.
  fs::path h1 = resolve_source("EURUSD", "H1");
  EXPECT_EQ(h1.parent_path(), data() / "_cache");
  Ohlcv got = read_ohlcv(h1);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.open[0], 1.0);
  // The last minute has i = 119, so it closes at 1 + 119 + 0.25.
  EXPECT_EQ(got.close[1], 120.25);

  // Fresh (equal times count): reused without reading the base.
  fs::last_write_time(h1, fs::last_write_time(data() / "EURUSD_M1.csv"));
  // The value 7 could not come from resampling the base, so reading it back proves that the cached
  // file was used.
  write_text(h1, "Date,Time,Open,High,Low,Close,Volume\r\n2020.01.01,10:00:00,7,7,7,7,1\r\n");
  // Writing the file gave it a new time. Setting it equal to the base again tests the boundary,
  // where the copy still counts as fresh.
  fs::last_write_time(h1, fs::last_write_time(data() / "EURUSD_M1.csv"));
  EXPECT_EQ(read_ohlcv(resolve_source("EURUSD", "H1")).open[0], 7.0);
  // Older by any amount: rebuilt.
  fs::last_write_time(h1, fs::last_write_time(data() / "EURUSD_M1.csv") - std::chrono::nanoseconds(1000));
  // The 7 is gone and the base's first open is back, so the copy was made anew.
  EXPECT_EQ(read_ohlcv(resolve_source("EURUSD", "H1")).open[0], 1.0);

  // Another folder with the same symbol gets its own copy, not the first folder's.
  fs::path other = dir_ / "other";
  fs::create_directories(other);
  // Base 500 sets these bars apart from the first folder's, which open at 1.
  write_ohlcv(minutes(at(2021, 6, 1, 10), 60, 500.0), other / "EURUSD_M1.csv");
  fs::path h1_other = resolve_source("EURUSD", "H1", other);
  EXPECT_NE(h1_other, h1);
  EXPECT_EQ(h1_other.parent_path(), data() / "_cache");
  EXPECT_EQ(read_ohlcv(h1_other).open[0], 500.0);
  // Resolving the other folder did not overwrite the copy belonging to the first one.
  EXPECT_EQ(read_ohlcv(resolve_source("EURUSD", "H1")).open[0], 1.0);
}

}  // namespace

/*
 * Exercises the on-disk asset store against temporary folders: a symbol and broker become a folder
 * id, bars and a manifest are written under it, and timeframes are resolved from the minute file
 * into "_cache". File modification times decide whether a cached timeframe is reused, so several
 * tests set them by hand rather than wait. Other tests pin what listing, cache clearing, trash
 * sizing and the limit on assets count or leave alone. Failures are compared by message key,
 * through key_of, and not by wording.
 */
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/datafolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/i18n/frases.hpp"
#include "prices_testing.hpp"
#include "support/testing.hpp"

namespace data = quarnet::factory::data;
namespace fs = std::filesystem;
using quarnet::py::Json;

namespace {

using quarnet::datatest::minutes;

// Writes just the bars, with no manifest, so the resolve test that uses it shows that M1.csv alone
// is enough for an asset to have data. Tests that need a manifest or the limit check call
// data::install instead.
void install(const fs::path& root, const std::string& symbol, const std::string& broker, const data::Ohlcv& m1) {
  const auto d = data::asset_dir(symbol, broker, root);
  fs::create_directories(d);
  data::write_ohlcv(m1, d / "M1.csv");
}

using quarnet::datatest::key_of;

}  // namespace

TEST(AssetStore, IdsAndSplitting) {
  // Symbols lose punctuation and are upper-cased; brokers lose punctuation and spaces but keep
  // their case and accented letters, so "ICMarkets" and "icmarkets" are different assets. Empty
  // input still yields a usable folder name, "X__x".
  const std::vector<std::tuple<std::string, std::string, std::string>> ids = {
      {"eurusd.m", "IC Markets", "EURUSDM__ICMarkets"}, {"US30.cash", "Pepperstone-Demo", "US30CASH__PepperstoneDemo"},
      {"EUR/USD", "ICMarkets", "EURUSD__ICMarkets"},    {"DAX", "Broker_Ltd", "DAX__BrokerLtd"},
      {"WIN$N", "Ação Corretora", "WINN__AçãoCorretora"}, {"", "", "X__x"},
      {"EURUSD", "icmarkets", "EURUSD__icmarkets"},     {"EURUSD", "..\\..\\x", "EURUSD__x"}};
  for (const auto& [sym, broker, id] : ids) EXPECT_EQ(data::asset_id(sym, broker), id) << sym << "|" << broker;
  EXPECT_EQ(data::split_id("EURUSD__ICMarkets"), std::make_pair(std::string("EURUSD"), std::string("ICMarkets")));
  // An id without "__" gets "?" as its broker. With several separators the first one splits, so
  // "A__B__C" keeps "B__C" whole as the broker.
  EXPECT_EQ(data::split_id("EURUSD"), std::make_pair(std::string("EURUSD"), std::string("?")));
  EXPECT_EQ(data::split_id("A__B__C"), std::make_pair(std::string("A"), std::string("B__C")));
  EXPECT_EQ(data::split_id("__x"), std::make_pair(std::string(""), std::string("x")));
  quarnet::testing::TempDir root;
  // Dots and slashes are dropped from the broker, so "../../x" becomes "x" and the folder stays a
  // direct child of the root.
  EXPECT_EQ(data::asset_dir("EURUSD", "../../x", root.path()).parent_path(), root.path());
}

TEST(AssetStore, ManifestRoundTripAndBadFiles) {
  quarnet::testing::TempDir root;
  EXPECT_TRUE(data::read_manifest(root.path()).is_null());
  const Json m = {{"symbol", "WINN"}, {"broker", "Ação Corretora"}, {"bars", 10}};
  data::write_manifest(root.path(), m);
  EXPECT_EQ(data::read_manifest(root.path()), m);
  EXPECT_NE(quarnet::testing::read_text(root / "manifest.json").find("Ação"), std::string::npos);
  // An empty file, cut-off JSON and a byte order mark before valid JSON each read as null, the
  // same answer as a missing manifest, and do not throw.
  for (const char* bad : {"", "{", "\xEF\xBB\xBF{}"}) {
    quarnet::testing::write_text(root / "manifest.json", bad);
    EXPECT_TRUE(data::read_manifest(root.path()).is_null()) << bad;
  }
  // No file with the ".manifest-" prefix may remain in the folder once writing is done.
  for (const auto& e : fs::directory_iterator(root.path())) {
    EXPECT_EQ(e.path().filename().string().rfind(".manifest-", 0), std::string::npos);
  }
}

TEST(AssetStore, ResolveChecksTimeframeThenDataAndCachesDerivedFiles) {
  quarnet::testing::TempDir root;
  // Names are case-sensitive, so "h1" is refused. "NONE" has no data either, yet M2 reports the
  // timeframe: that check comes first, and the missing data shows only with a valid one.
  EXPECT_EQ(key_of([&] { data::resolve("EURUSD", "B", "h1", root.path()); }), "erro.tf_invalido");
  EXPECT_EQ(key_of([&] { data::resolve("NONE", "B", "M2", root.path()); }), "erro.tf_invalido");
  EXPECT_EQ(key_of([&] { data::resolve("NONE", "B", "M1", root.path()); }), "erro.ativo_sem_dados");

  install(root.path(), "EURUSD", "B", minutes(180));
  EXPECT_EQ(data::resolve("EURUSD", "B", "M1", root.path()), data::asset_dir("EURUSD", "B", root.path()) / "M1.csv");
  // M1 is answered with the minute file itself, so no cache folder is made until a longer
  // timeframe is asked for.
  EXPECT_FALSE(fs::exists(root / "_cache"));
  const auto h1 = data::resolve("EURUSD", "B", "H1", root.path());
  EXPECT_EQ(h1, root / "_cache" / "EURUSD__B_H1.csv");
  EXPECT_EQ(data::read_ohlcv(h1).size(), 3u);

  // A fresh cache is returned as it is; after the minute file changes it is rebuilt.
  const auto m1 = data::asset_dir("EURUSD", "B", root.path()) / "M1.csv";
  fs::last_write_time(h1, fs::last_write_time(m1));
  quarnet::testing::write_text(h1, quarnet::testing::read_text(h1));  // touch: newer than M1
  const auto stamp = fs::last_write_time(h1);
  EXPECT_EQ(data::resolve("EURUSD", "B", "H1", root.path()), h1);
  // An unchanged time proves the file was not rewritten; comparing contents could not tell, since
  // a rebuild would give the same bars.
  EXPECT_EQ(fs::last_write_time(h1), stamp);
  data::write_ohlcv(minutes(300), m1);
  // The time is set explicitly because both writes may fall within one tick of the file system's
  // clock, and the cache would then still look fresh. 300 minutes make 5 hourly bars, against 3
  // before.
  fs::last_write_time(m1, stamp + std::chrono::seconds(5));
  data::resolve("EURUSD", "B", "H1", root.path());
  EXPECT_EQ(data::read_ohlcv(h1).size(), 5u);
}

// An imported file of hourly bars names its timeframe in the manifest: shorter timeframes are refused
// with why, longer ones are made from its bars, and an append keeps the name.
TEST(AssetStore, ResolveRefusesTimeframesShorterThanTheImportedBars) {
  quarnet::testing::TempDir root;
  data::Ohlcv horas = minutes(48);
  // Stretches minute spacing to hours: the bar 2 minutes after the first lands 2 hours after it.
  // The first pass adds zero to the front element, so the origin stays fixed while the loop
  // changes the vector it reads from.
  for (auto& t : *horas.time) t = horas.time->front() + (t - horas.time->front()) * 60;
  data::install("EURUSD", "B", horas, quarnet::platform::system_clock(), "csv", std::nullopt, root.path(),
                Json{{"base_tf", "H1"}});
  auto depois = horas;
  // Times are in nanoseconds; 48 hours moves the second batch to start right after the first, with
  // no overlap to merge.
  for (auto& t : *depois.time) t += 48 * 3'600'000'000'000LL;
  // The order matters: the first pass checks the installed 48 bars and leaves a derived H4 file
  // behind, and the second appends to that same asset.
  for (const bool anexado : {false, true}) {
    SCOPED_TRACE(anexado ? "after an append" : "installed");
    if (anexado) {
      data::append("EURUSD", "B", depois, quarnet::platform::system_clock(), root.path());
      const fs::path m1 = data::asset_dir("EURUSD", "B", root.path()) / "M1.csv";
      fs::last_write_time(m1, fs::last_write_time(m1) + std::chrono::seconds(5));  // coarse clocks
    }
    EXPECT_EQ(data::read_manifest(data::asset_dir("EURUSD", "B", root.path()))["base_tf"], "H1");
    for (const char* tf : {"M1", "M5", "M15", "M30"}) {
      SCOPED_TRACE(tf);
      EXPECT_EQ(key_of([&] { data::resolve("EURUSD", "B", tf, root.path()); }), "erro.tf_mais_fino");
    }
    EXPECT_EQ(data::read_ohlcv(data::resolve("EURUSD", "B", "H1", root.path())).size(), anexado ? 96u : 48u);
    // 48 hourly bars give 12 of four hours, and 96 give 24. Without the later time set on M1.csv,
    // the second pass could get the 12 cached ones.
    EXPECT_EQ(data::read_ohlcv(data::resolve("EURUSD", "B", "H4", root.path())).size(), anexado ? 24u : 12u);
  }
}

TEST(AssetStore, ClearCacheTouchesOnlyThatAsset) {
  quarnet::testing::TempDir root;
  data::clear_cache("EURUSD__B", root.path());  // no cache folder: nothing happens
  fs::create_directories(root / "_cache");
  // "EURUSD__Bx" begins with the id being cleared, so a match on the bare id would delete it too;
  // the underscore after the id has to be part of the match.
  for (const char* f : {"EURUSD__B_H1.csv", "EURUSD__B_D1.csv", "EURUSD__Bx_H1.csv", "GBPUSD_H1.csv"}) {
    quarnet::testing::write_text(root / "_cache" / f, "x");
  }
  data::clear_cache("EURUSD__B", root.path());
  EXPECT_FALSE(fs::exists(root / "_cache" / "EURUSD__B_H1.csv"));
  EXPECT_FALSE(fs::exists(root / "_cache" / "EURUSD__B_D1.csv"));
  EXPECT_TRUE(fs::exists(root / "_cache" / "EURUSD__Bx_H1.csv"));
  EXPECT_TRUE(fs::exists(root / "_cache" / "GBPUSD_H1.csv"));
}

namespace quarnet::factory::data {
namespace {

TEST(Lixeira, PesoDasEntradasDaLixeira) {
  quarnet::testing::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path pasta = dir / "EURUSD__ICMarkets.lixeira-20260101-000000";
  fs::create_directories(pasta / "a" / "b");
  quarnet::testing::write_text(pasta / "a" / "x.csv", std::string(10, 'x'));
  quarnet::testing::write_text(pasta / "a" / "b" / "y.csv", std::string(20, 'y'));
  quarnet::testing::write_text(dir / "EURUSD_H1.csv.lixeira-20260101-000000", std::string(5, 'z'));
  quarnet::testing::write_text(dir / "GBPUSD_H1.csv", std::string(7, 'g'));  // not trash
  fs::create_directories(dir / "sub" / "X.lixeira-1");  // not directly in the data folder
  quarnet::testing::write_text(dir / "sub" / "X.lixeira-1" / "f", std::string(100, 'f'));
  fs::create_directory_symlink(dir / "sub", pasta / "link");  // a link to a folder is not followed
  // 10 + 20 bytes inside the trashed folder plus 5 in the trashed file make 35. "pastas" counts
  // top-level trash entries, so the single file counts as one beside the folder. Following the
  // link would have added the 100 bytes under "sub".
  EXPECT_EQ(py::dumps(peso_da_lixeira(dir.path()), {.compact = true}), R"({"bytes":35,"pastas":2})");
  EXPECT_EQ(py::dumps(peso_da_lixeira(dir / "nada"), {.compact = true}), R"({"bytes":0,"pastas":0})");
}

}  // namespace
}  // namespace quarnet::factory::data

// Loose price files are listed once per detected symbol, from the first file by path, unless an
// installed asset of the broker "importado" already stands for that symbol.
TEST(AssetStore, ListingAddsLooseFilesOncePerSymbol) {
  quarnet::testing::TempDir root;
  EXPECT_EQ(data::list_assets(root.path()), Json::array());
  // The two EURUSD files differ in length so that the bar count tells which was used:
  // "EURUSD_H1.csv" sorts before "EURUSD_M1.csv", hence 3 and not 5.
  data::write_ohlcv(minutes(3), root / "EURUSD_H1.csv");
  data::write_ohlcv(minutes(5), root / "EURUSD_M1.csv");
  data::write_ohlcv(minutes(4), root / "gbpusd.x_H1.csv");
  data::write_ohlcv(minutes(4), root / "XAUUSD_H1.csv");
  // The trash marker in its name keeps this file out of the listing, so USDJPY must not appear
  // among the three results.
  data::write_ohlcv(minutes(4), root / ("USDJPY_H1" + std::string(data::LIXEIRA) + "1.csv"));
  fs::create_directories(root / "XAUUSD__importado");
  data::write_manifest(root / "XAUUSD__importado", Json{{"asset_id", "XAUUSD__importado"}, {"symbol", "XAUUSD"},
                                                        {"broker", "importado"}, {"source", "csv"}});
  const Json lista = data::list_assets(root.path());
  ASSERT_EQ(lista.size(), 3u);
  struct Caso {
    const char* symbol;
    const char* source;
    // A count of -1 marks the row that comes from a manifest; that manifest holds no bar count, so
    // the checks specific to loose files are skipped.
    int64_t bars;
  } casos[] = {{"EURUSD", "legacy", 3}, {"GBPUSD", "legacy", 4}, {"XAUUSD", "csv", -1}};
  for (std::size_t i = 0; i < lista.size(); ++i) {
    SCOPED_TRACE(casos[i].symbol);
    EXPECT_EQ(lista[i]["symbol"], casos[i].symbol);
    EXPECT_EQ(lista[i]["source"], casos[i].source);
    if (casos[i].bars < 0) continue;
    EXPECT_EQ(lista[i]["broker"], "importado");
    EXPECT_EQ(lista[i]["asset_id"], data::asset_id(casos[i].symbol, "importado"));
    EXPECT_EQ(lista[i]["bars"], casos[i].bars);
    EXPECT_EQ(lista[i]["date_from"], "2024-01-01");
    EXPECT_EQ(lista[i]["spec"]["spec_source"], "catalog");
    EXPECT_EQ(lista[i]["spec"].size(), 17u);
  }
  EXPECT_EQ(lista[0]["legacy_path"], (root / "EURUSD_H1.csv").string());
}

// Every asset installed is one more folder the data screen lists: past the bound a new one is
// refused in words and nothing is written, while an asset already there is installed again.
TEST(AssetStore, ANewAssetPastTheBoundIsRefusedInWords) {
  quarnet::testing::TempDir root;
  data::install("EURUSD", "B", minutes(30), quarnet::platform::system_clock(), "csv", std::nullopt, root.path());
  // Starts at 1 because EURUSD already takes one place, which brings the total to exactly
  // ATIVOS_MAX. Empty folders are enough, as the limit counts them without looking for bars.
  for (std::size_t i = 1; i < data::ATIVOS_MAX; ++i)
    fs::create_directories(data::asset_dir("S" + std::to_string(i), "B", root.path()));
  EXPECT_EQ(key_of([&] {
              data::install("GBPUSD", "B", minutes(30), quarnet::platform::system_clock(), "csv", std::nullopt,
                            root.path());
            }),
            "dados.limite.ativos");
  EXPECT_FALSE(fs::exists(data::asset_dir("GBPUSD", "B", root.path())));
  EXPECT_NO_THROW(data::install("EURUSD", "B", minutes(40), quarnet::platform::system_clock(), "csv", std::nullopt,
                                root.path()));
  // 40 bars, not 30 or 70: installing again replaces the earlier bars and does not append to them.
  EXPECT_EQ(data::read_ohlcv(data::asset_dir("EURUSD", "B", root.path()) / "M1.csv").size(), 40u);
  // Removing one folder frees one place, so the GBPUSD import refused above now succeeds.
  // fs::remove suffices because the folder is empty.
  fs::remove(data::asset_dir("S1", "B", root.path()));
  EXPECT_NO_THROW(data::install("GBPUSD", "B", minutes(30), quarnet::platform::system_clock(), "csv", std::nullopt,
                                root.path()));
}

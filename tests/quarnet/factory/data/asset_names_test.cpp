// What a typed symbol and broker must be to name an asset, what an import replaces, and where a
// removed asset's price files went.
#include "quarnet/factory/data/asset_names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "prices_testing.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/i18n/frases.hpp"
#include "support/test_clock.hpp"
#include "support/testing.hpp"

namespace data = quarnet::factory::data;
namespace fs = std::filesystem;
using quarnet::datatest::key_of;
using quarnet::py::Json;

namespace {

using quarnet::datatest::minutes;

TEST(AssetNames, APastedDataRowIsNoName) {
  const struct {
    const char* text;
    bool row;
  } cases[] = {
      // A whole row of the terminal's export, as copied from the file: tabs between its fields.
      {"2020.01.06\t00:00:00\t1.10000\t1.10084\t1.09909\t1.10005\t1090\t0\t8", true},
      {"2020.01.06,00:00,1.10000,1.10084,1.09909,1.10005", true},
      {"EURUSD\r\n", true},
      {"2020.01.06", true},
      {"2020-01-06 00:00", true},
      {"06/01/2020", true},
      {"00:00:00", true},
      {"1.10000 1.10084 1.09909", true},
      {"1,10000;1,10084;1,09909", true},
      // Names as brokers and terminals write them.
      {"EURUSD", false},
      {"US30.cash", false},
      {"EUR/USD", false},
      {"EUR:USD", false},
      {"XAUUSD#", false},
      {"7203", false},
      {"Brisa-Demo", false},
      {"ICMarkets-Live 12", false},
      {"Pepperstone Ltd. 2 MT5", false},
      {"Broker 1.2", false},
      {"Ação Corretora", false},
      // A broker as the terminal's activation labels it: the company, then the account.
      {"Acme Markets Ltd. Demo 5012345", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(data::looks_like_data_row(c.text), c.row);
    const auto f = data::asset_name_fault(c.text, "Broker");
    EXPECT_EQ(f.has_value(), c.row);
    if (f) EXPECT_EQ(f->field, "symbol");
    const auto g = data::asset_name_fault("EURUSD", c.text);
    EXPECT_EQ(g.has_value(), c.row);
    if (g) EXPECT_EQ(g->field, "broker");
  }
}

TEST(AssetNames, AnIdLongerThanAFolderNameMayBeIsBlamedOnTheLongerField) {
  const std::size_t room = data::MAX_ASSET_ID_BYTES - 2 - 6;  // beside "EURUSD" and "__"
  struct Case {
    std::string symbol, broker;
    std::optional<std::string> field;
    std::size_t letters, fits;
  };
  std::string cedilhas;  // letters of two bytes each
  for (int i = 0; i < 150; ++i) cedilhas += "ç";
  const std::vector<Case> cases = {
      {"EURUSD", std::string(room, 'B'), std::nullopt, 0, 0},
      {"EURUSD", std::string(room + 1, 'B'), "broker", room + 1, room},
      {"EURUSD", std::string(300, 'B'), "broker", 300, room},
      // Punctuation does not reach the folder's name: only letters and digits count.
      {"EURUSD", std::string(room, 'B') + std::string(40, '-'), std::nullopt, 0, 0},
      {std::string(300, 'S'), "Brisa", "symbol", 300, data::MAX_ASSET_ID_BYTES - 2 - 5},
      {std::string(200, 'S'), std::string(200, 'B'), "symbol", 200, data::MAX_ASSET_ID_BYTES - 2 - 200},
      // Of 150 two-byte letters (300 bytes), as many as the bytes left hold.
      {"EURUSD", cedilhas, "broker", 150, room / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol.substr(0, 8) + " / " + c.broker.substr(0, 8) + " " +
                 std::to_string(c.broker.size()));
    const auto f = data::asset_name_fault(c.symbol, c.broker);
    ASSERT_EQ(f.has_value(), c.field.has_value());
    if (!f) continue;
    EXPECT_EQ(f->field, *c.field);
    EXPECT_EQ(f->kind, data::AssetNameFault::Kind::TooLong);
    EXPECT_EQ(f->letters, c.letters);
    EXPECT_EQ(f->fits, c.fits);
  }
}

// The longest id that passes names every file of its asset on the real file system (its folder, a
// cache file, a trash entry on a taken stamp); one letter more is refused before anything is made.
TEST(AssetNames, TheLongestIdThatPassesNamesEveryFileOfItsAsset) {
  quarnet::testing::TempDir root;
  quarnet::testing::TestClock clock(1'767'323'045.0);
  const std::string longest(data::MAX_ASSET_ID_BYTES - 2 - 6, 'B');
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    data::install("EURUSD", longest, minutes(120), clock, "csv", std::nullopt, root.path());
    EXPECT_TRUE(fs::exists(data::resolve("EURUSD", longest, "M30", root.path())));
    // The second removal in the same second takes the stamp with "-2".
    EXPECT_EQ(data::remove("EURUSD", longest, clock, root.path())["removed"], true);
  }
  EXPECT_EQ(data::trash_entries(data::asset_id("EURUSD", longest), root.path()).size(), 2u);

  const std::string one_more = longest + "B";
  EXPECT_EQ(key_of([&] {
              data::install("EURUSD", one_more, minutes(120), clock, "csv", std::nullopt, root.path());
            }),
            "erro.corretora_longa");
  EXPECT_FALSE(fs::exists(data::asset_dir("EURUSD", one_more, root.path())));
}

TEST(AssetNames, TheHeldAssetAndItsTokenFollowEveryWrite) {
  quarnet::testing::TempDir root;
  quarnet::testing::TestClock clock(1'767'323'045.0);
  const fs::path d = data::asset_dir("EURUSD", "Brisa-Demo", root.path());
  EXPECT_FALSE(data::held_asset(d));
  data::install("EURUSD", "Brisa-Demo", minutes(120), clock, "csv", std::nullopt, root.path());
  // "Brisa Demo" names the same folder.
  ASSERT_EQ(d, data::asset_dir("EURUSD", "Brisa Demo", root.path()));
  const auto h = data::held_asset(d);
  ASSERT_TRUE(h);
  EXPECT_EQ(
      h->to_json().dump(),
      R"({"symbol":"EURUSD","broker":"Brisa-Demo","bars":120,"date_from":"2024-01-01","date_to":"2024-01-01","source":"csv"})");
  // Another import of the same bars a second later is another asset as far as a question went.
  clock.advance(1.0);
  data::install("EURUSD", "Brisa Demo", minutes(120), clock, "csv", std::nullopt, root.path());
  const auto h2 = data::held_asset(d);
  ASSERT_TRUE(h2);
  EXPECT_EQ(h2->broker, "Brisa Demo");
  EXPECT_NE(h2->token(), h->token());
  // A folder with bars and no readable manifest still holds an asset.
  fs::remove(data::manifest_path(d));
  const auto h3 = data::held_asset(d);
  ASSERT_TRUE(h3);
  EXPECT_EQ(h3->asset_id, "EURUSD__BrisaDemo");
  EXPECT_EQ(h3->broker, "");
}

TEST(AssetNames, ARemovedAssetsPriceFilesNameItsTrashAndACacheFileIsMadeAgainAfterANewImport) {
  quarnet::testing::TempDir root;
  quarnet::testing::TestClock clock(1'767'323'045.0);  // 2026-01-02 03:04:05 UTC
  data::install("EURUSD", "Brisa-Demo", minutes(180), clock, "csv", std::nullopt, root.path());
  const fs::path m1 = data::resolve("EURUSD", "Brisa-Demo", "M1", root.path());
  const fs::path h1 = data::resolve("EURUSD", "Brisa-Demo", "H1", root.path());
  EXPECT_FALSE(data::removed_asset_of(m1));
  data::remove("EURUSD", "Brisa-Demo", clock, root.path());
  for (const fs::path& f : {m1, h1}) {
    SCOPED_TRACE(f.string());
    EXPECT_FALSE(fs::exists(f));
    const auto r = data::removed_asset_of(f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->asset_id, "EURUSD__BrisaDemo");
    EXPECT_EQ(r->symbol, "EURUSD");
    EXPECT_EQ(r->broker, "Brisa-Demo");  // the spelling the trashed manifest keeps
    EXPECT_EQ(r->trash.parent_path(), root.path());
    EXPECT_EQ(r->removed_at.size(), 16u);
    EXPECT_FALSE(data::rebuild_cache_file(f));
  }
  // Files of no asset, and an asset never removed, have no trash to name.
  for (const fs::path& f :
       {root.path() / "EURUSD_H1.csv", root.path() / "_cache" / "EURUSD_H1-0123456789abcdef.csv",
        root.path() / "GBPUSD__B" / "M1.csv", root.path() / "_cache" / "GBPUSD__B_H1.csv"}) {
    SCOPED_TRACE(f.string());
    EXPECT_FALSE(data::removed_asset_of(f));
    EXPECT_FALSE(data::rebuild_cache_file(f));
  }
  // Imported again: the cache file a stored strategy names is made again from the new minute file.
  data::install("EURUSD", "Brisa-Demo", minutes(180), clock, "csv", std::nullopt, root.path());
  ASSERT_FALSE(fs::exists(h1));
  EXPECT_EQ(data::rebuild_cache_file(h1), h1);
  EXPECT_EQ(data::read_ohlcv(h1).size(), 3u);
}

}  // namespace

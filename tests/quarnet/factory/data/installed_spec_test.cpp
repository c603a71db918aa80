/*
 * Writes manifests into temporary asset folders and checks what installed_spec and
 * installed_spec_fields read back: which manifests count as an installed contract, which defaults
 * fill the gaps and where a bad value fails. The folder comes from asset_dir with the same symbol,
 * broker and root that the reader is given, which is how the manifest is found. The last test
 * needs no folder: it checks the label built from an account record.
 */
#include <gtest/gtest.h>

#include "quarnet/factory/data/assets.hpp"
#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

namespace data = quarnet::factory::data;
namespace fs = std::filesystem;
using quarnet::py::Json;
using quarnet::testing::TempDir;

TEST(InstalledSpec, OnlyTerminalContractsWithATickSize) {
  TempDir root;
  const fs::path d = data::asset_dir("XAUUSD", "Broker", root.path());
  fs::create_directories(d);
  const std::vector<std::pair<Json, bool>> cases = {
      {{{"spec", {{"spec_source", "catalog"}, {"tick_size", 0.01}}}}, false},
      {{{"spec", {{"spec_source", "mt5"}}}}, false},
      {{{"spec", Json::object()}}, false},
      {{{"spec", "mt5"}}, false},
      {Json::object(), false},
      {Json::array(), false},
      {{{"spec", {{"spec_source", "mt5"}, {"tick_size", 0.01}}}}, true},
  };
  for (const auto& [man, has] : cases) {
    SCOPED_TRACE(man.dump());
    // Each write replaces the manifest of the case before, so a result never depends on an earlier
    // row.
    data::write_manifest(d, man);
    EXPECT_EQ(data::installed_spec("XAUUSD", "Broker", root.path()).has_value(), has);
  }
  EXPECT_FALSE(data::installed_spec("EURUSD", "Broker", root.path()).has_value());  // no manifest
}

TEST(InstalledSpec, DefaultsAndStoredValues) {
  TempDir root;
  const fs::path d = data::asset_dir("xauusd", "Broker", root.path());
  fs::create_directories(d);
  // A stored spread of 0 is a real value: it must come back as 0.0 and not give way to the
  // suggestion of 30 beside it.
  data::write_manifest(d, Json{{"spec",
                                {{"spec_source", "mt5"}, {"tick_size", 0.01}, {"point_value", 100.0}, {"min_lot", 0.1},
                                 {"typical_spread_pts", 0}, {"spread_suggestion_pts", 30}}}});
  const auto s = data::installed_spec("xauusd", "Broker", root.path());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->symbol(), "xauusd");  // no manifest symbol: the argument
  EXPECT_EQ(s->name(), "xauusd");
  EXPECT_EQ(s->category(), "forex");
  EXPECT_EQ(s->digits(), 5);
  EXPECT_EQ(s->point_value(), 100.0);
  EXPECT_EQ(s->min_lot(), 0.1);
  EXPECT_EQ(s->lot_step(), 0.1);  // from min_lot
  EXPECT_EQ(s->typical_spread_pts(), 0.0);
  EXPECT_EQ(s->swap_mode(), "pontos");
  EXPECT_EQ(s->swap_3x_day(), 3);
  const auto f = data::installed_spec_fields("xauusd", "Broker", root.path());
  EXPECT_EQ((*f)["typical_spread_pts"], 0);  // stored as is, not converted
  // The field reader hands "abc" back untouched; conversion happens in the typed reader, which
  // therefore throws.
  data::write_manifest(d, Json{{"spec", {{"spec_source", "mt5"}, {"tick_size", "abc"}}}});
  EXPECT_EQ((*data::installed_spec_fields("xauusd", "Broker", root.path()))["tick_size"], "abc");
  EXPECT_THROW(data::installed_spec("xauusd", "Broker", root.path()), quarnet::py::ValueError);
}

TEST(InstalledSpec, AccountLabels) {
  // A login of 0 or null counts as no login, and "Demo" needs demo to be true; with neither, the
  // label is "MT5". Text digits pass as a login, other text throws.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"demo", true}, {"login", 1234567}}, "Demo 1234567"},
      {{{"demo", false}, {"login", 1234567}}, "1234567"},
      {{{"login", "42"}}, "42"},
      {{{"demo", true}}, "Demo"},
      {{{"demo", true}, {"login", 0}}, "Demo"},
      {{{"demo", nullptr}, {"login", nullptr}}, "MT5"},
      {{{"demo", false}}, "MT5"},
      {Json::object(), "MT5"},
      {nullptr, "MT5"},
  };
  for (const auto& [conta, want] : cases) {
    SCOPED_TRACE(conta.dump());
    EXPECT_EQ(data::rotulo_da_conta(conta), want);
  }
  EXPECT_THROW(data::rotulo_da_conta(Json{{"login", "abc"}}), quarnet::py::ValueError);
}

/*
 * Checks how account entries are keyed, looked up in a manifest and turned into mining costs in
 * the reference's points, and how the small JSON files of the data folder are read. The manifest
 * tests work on literal Json values and mostly pin down what missing, null or wrongly typed input
 * gives. The file tests write into a temporary folder, and one of them points the process-wide
 * QUARNET_DATA variable at it and restores it afterwards.
 */
#include "quarnet/factory/data/contas.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "quarnet/factory/data/assets.hpp"
#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

namespace data = quarnet::factory::data;
namespace py = quarnet::py;
namespace fs = std::filesystem;
using quarnet::py::Json;
using quarnet::testing::TempDir;
using quarnet::testing::write_text;

// The key is the trimmed server, a # and the login. A missing or null login counts as 0, and
// without a usable server the key is empty, which also covers values that are not objects.
TEST(Contas, AccountKey) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"servidor", " Broker-Live "}, {"login", 77}}, "Broker-Live#77"},
      {{{"servidor", "Srv"}}, "Srv#0"},
      {{{"servidor", "Srv"}, {"login", "123"}}, "Srv#123"},
      {{{"servidor", "Srv"}, {"login", nullptr}}, "Srv#0"},
      {{{"servidor", "   "}, {"login", 1}}, ""},
      {{{"login", 1}}, ""},
      {nullptr, ""},
      {"text", ""},
  };
  for (const auto& [c, want] : cases) {
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(data::chave(c), want);
  }
  // A login that is not a number throws instead of becoming 0, which would give it the same key as
  // an entry without a login.
  EXPECT_THROW(data::chave(Json{{"servidor", "Srv"}, {"login", "x"}}), py::ValueError);
}

TEST(Contas, ManifestReaders) {
  const Json man = {{"contas", {{"A#1", {{"servidor", "A"}}}}}, {"conta_ref", "A#1"}};
  // Comparing addresses shows that the accounts are returned by reference into the manifest, not
  // copied, so the manifest has to outlive the result.
  EXPECT_EQ(&data::do_manifesto(man), &man["contas"]);
  EXPECT_TRUE(data::do_manifesto(Json{{"contas", Json::array()}}).empty());
  EXPECT_TRUE(data::do_manifesto(nullptr).empty());
  EXPECT_EQ(data::referencia(man), "A#1");
  EXPECT_EQ(data::referencia(Json{{"conta_ref", nullptr}}), "");
  EXPECT_EQ(data::referencia(Json::array()), "");
  EXPECT_EQ(data::referencia(Json{{"conta_ref", 5}}), "5");
}

TEST(Contas, MiningCostsInReferencePoints) {
  const Json man = {{"spec", {{"tick_size", 0.01}}},
                    {"conta_ref", "Ref#1"},
                    {"contas",
                     {{"Ref#1", {{"servidor", "Ref"}}},
                      {"Other#2",
                       {{"servidor", "Other"},
                        {"simbolo", "XAUUSD.x"},
                        {"spec", {{"tick_size", 0.1}, {"digits", 1}, {"min_stop_pts", 5}, {"swap_long", -2.5},
                                  {"swap_short", 1}, {"swap_mode", "pontos"}, {"point_value", 1.0}}},
                        {"comissao_por_lote", 7},
                        {"spread_min_pts", nullptr}}},
                      {"Third#3", {{"spread_min_pts", 3}, {"spec", {{"swap_long", -2.5}, {"swap_mode", "$ conta"}, {"min_stop_pts", 5}, {"tick_size", 0.1}}}}}}}};
  // Null means there are no separate costs to apply: no account was chosen, or the chosen one is
  // the reference itself. An unknown key throws, so a vanished account is not mistaken for that
  // case.
  EXPECT_TRUE(data::custos_para_minerar(man, "").is_null());
  EXPECT_TRUE(data::custos_para_minerar(man, "Ref#1").is_null());
  EXPECT_THROW(data::custos_para_minerar(man, "Gone#9"), py::KeyError);
  const Json c = data::custos_para_minerar(man, "Other#2");
  EXPECT_EQ(c["chave"], "Other#2");
  // The factor is 0.1 / 0.01 = 10, so a stop of 5 becomes 50 and a swap of -2.5 becomes -25.
  // `point_value` is left alone, and the account's `tick_size` and `digits` are not passed on.
  EXPECT_EQ(c["spec"], (Json{{"min_stop_pts", 50.0}, {"swap_long", -25.0}, {"swap_short", 10.0}, {"swap_mode", "pontos"},
                             {"point_value", 1.0}}));
  EXPECT_EQ(c["commission_per_lot"], 7.0);
  EXPECT_EQ(c["spread_floor_points"], 0.0);
  EXPECT_EQ(c["simbolo"], "XAUUSD.x");
  EXPECT_TRUE(c["demo"].is_null());
  const Json t = data::custos_para_minerar(man, "Third#3");
  // The spread floor is not scaled: 3 stays 3.0 although this account's factor is also 10.
  EXPECT_EQ(t["spread_floor_points"], 3.0);
  // A swap in account money does not depend on the point size, so only the stop distance is
  // converted here.
  EXPECT_EQ(t["spec"]["swap_long"], -2.5);
  EXPECT_EQ(t["spec"]["min_stop_pts"], 50.0);
  EXPECT_EQ(t["servidor"], "");
}

// Account tick over reference tick. When either is missing, or the reference is null, zero or
// negative, the factor is 1 and values pass unchanged.
TEST(Contas, PointFactor) {
  const std::vector<std::tuple<Json, Json, double>> cases = {
      {{{"tick_size", 0.1}}, 0.01, 10.0}, {nullptr, 0.01, 1.0},           {Json::object(), 0.01, 1.0},
      {{{"tick_size", 0.1}}, nullptr, 1.0}, {{{"tick_size", 0.1}}, 0, 1.0}, {{{"tick_size", 0.1}}, -0.01, 1.0}};
  for (const auto& [spec, ref, want] : cases) {
    SCOPED_TRACE(spec.dump() + " / " + ref.dump());
    EXPECT_DOUBLE_EQ(data::fator_de_pontos(spec, ref), want);
  }
  EXPECT_EQ(data::spec_nos_pontos_da_referencia(nullptr, 0.01), Json::object());
  EXPECT_EQ(data::spec_nos_pontos_da_referencia(Json{{"min_stop_pts", nullptr}}, 0.01), (Json{{"min_stop_pts", nullptr}}));
}

TEST(Contas, FilesOfTheDataFolder) {
  TempDir dir;
  EXPECT_EQ(data::fusos_conhecidos(dir.path()), Json::object());
  const fs::path f = data::arquivo_de_fusos(dir.path());
  EXPECT_EQ(f, dir.path() / "_fusos_mt5.json");
  // Content that is not a readable JSON object gives an empty object instead of an error. That
  // includes a valid array, a leading byte order mark, invalid UTF-8 and an empty file.
  const std::vector<std::pair<std::string, Json>> cases = {
      {R"({"srv": {"fuso_s": 7200}})", Json{{"srv", {{"fuso_s", 7200}}}}},
      {"[1, 2]", Json::object()},
      {"not json", Json::object()},
      {"\xef\xbb\xbf{}", Json::object()},
      {"{\"a\": \"\xff\"}", Json::object()},
      {"", Json::object()},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    write_text(f, text);
    EXPECT_EQ(data::fusos_conhecidos(dir.path()), want);
  }
}

TEST(Contas, RememberedFilesFollowChanges) {
  TempDir dir;
  const fs::path p = dir / "x.json";
  EXPECT_EQ(data::ler_json_lembrado(p), nullptr);
  write_text(p, R"({"a": 1})");
  const auto first = data::ler_json_lembrado(p);
  ASSERT_TRUE(first);
  // This compares the pointers, not the contents, so it fails if the file is parsed again.
  EXPECT_EQ(data::ler_json_lembrado(p), first);  // unchanged file: the same parsed value
  // A rewrite of the same size in the same instant is still seen: replacement gives a new inode.
  const fs::path tmp = dir / "x.tmp";
  write_text(tmp, R"({"a": 2})");
  fs::rename(tmp, p);
  EXPECT_EQ((*data::ler_json_lembrado(p))["a"], 2);
  fs::remove(p);
  // Once the file is gone the remembered value is no longer served.
  EXPECT_EQ(data::ler_json_lembrado(p), nullptr);
}

TEST(Contas, KnownTerminalAccountsComeFromTheDefaultFolder) {
  TempDir dir;
  const char* old = std::getenv("QUARNET_DATA");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string keep = old ? old : "";
  setenv("QUARNET_DATA", dir.path().c_str(), 1);
  EXPECT_EQ(data::contas_conhecidas(), Json::object());
  // In the raw string the doubled backslashes reach the JSON parser, which turns each pair into
  // one.
  write_text(dir / "_contas_mt5.json", R"({"c:\\mt5\\terminal64.exe": {"servidor": "Srv", "login": 1, "moeda": "USD"}})");
  EXPECT_EQ(data::contas_conhecidas().size(), 1u);
  // A variable that was unset must be removed again, since an empty value is not the same as none.
  // The checks above are EXPECTs, so a failed one still reaches this step.
  if (old) {
    setenv("QUARNET_DATA", keep.c_str(), 1);
  } else {
    unsetenv("QUARNET_DATA");
  }
}

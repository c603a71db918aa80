/*
 * Checks which instrument contract and account currency an export takes from a run, its asset's
 * manifest and the linked terminal accounts. Each test first builds a Pasta, so the data root is a
 * fresh temporary folder, then usually installs a manifest there and calls the code with a small
 * run record. Results are compared as whole EspecMinerada values, whose fonte tells where the
 * numbers came from: "exec" for the run, "manifesto" for the asset, "desconhecida" when neither
 * can vouch for them. Refusals are compared by their full message, so the offending field and
 * value are pinned too.
 */
#include "quarnet/factory/codegen/especificacao.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "fuso_testing.hpp"
#include "quarnet/factory/codegen/mql5/unsupported.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/number.hpp"
#include "support/testing.hpp"

namespace cg = quarnet::factory::codegen;
namespace fs = std::filesystem;
using quarnet::py::Json;
using quarnet::testing::TempDir;

namespace {

// The data folder of the test is also the default one (known terminal accounts live there).
class Pasta {
 public:
  // QUARNET_DATA is process-wide, so the object must exist before the code under test looks for
  // data. The old value is copied into a string because the pointer from getenv may not survive
  // the setenv below.
  Pasta() {
    const char* old = std::getenv("QUARNET_DATA");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("QUARNET_DATA", dir_.path().c_str(), 1);
  }
  ~Pasta() {
    // An unset variable and an empty one are restored differently, which is why had_ is kept
    // beside old_. This body runs before dir_ is destroyed, so the variable stops naming the
    // folder before the folder goes.
    if (had_) {
      setenv("QUARNET_DATA", old_.c_str(), 1);
    } else {
      unsetenv("QUARNET_DATA");
    }
  }
  const fs::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool had_ = false;
  std::string old_;
};

// Keys in extra replace whole top-level entries and are not merged: passing "contas" with one
// account drops the three listed here. The accounts differ on purpose of coverage: Ref#1 has a
// currency but no spec, Other#2 a partial spec, Bare#3 neither.
Json manifesto(double tick, Json pv, Json extra = Json::object()) {
  Json m = {{"symbol", "XAUUSD"},
            {"spec", {{"spec_source", "mt5"}, {"tick_size", tick}, {"point_value", pv}, {"min_lot", 0.01}, {"lot_step", 0.01}}},
            {"conta_ref", "Ref#1"},
            {"contas",
             {{"Ref#1", {{"servidor", "Ref"}, {"login", 1}, {"moeda", "usd "}}},
              {"Other#2", {{"servidor", "Other"}, {"login", 2}, {"spec", {{"point_value", 1.0}, {"min_lot", 0.1}}}}},
              {"Bare#3", {{"servidor", "Bare"}, {"login", 3}}}}}};
  for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
  return m;
}

// A null exec leaves the key out, so rc() stands for a run without settings. An empty array is not
// null and is stored as given.
Json rc(Json exec = nullptr) {
  Json r = {{"symbol", "XAUUSD"}, {"broker", "Broker"}};
  if (!exec.is_null()) r["exec"] = std::move(exec);
  return r;
}

// Returns the refusal message, or a marker that matches no expected text when nothing is thrown.
// Other exception types pass through and fail the test.
std::string recusa(const std::function<void()>& f) {
  try {
    f();
  } catch (const cg::mql5::UnsupportedIndicator& e) {
    return e.what();
  }
  return "(accepted)";
}

// Builds the expected text through the message catalogue, so the tests pin the erro detail and not
// the wording around it.
std::string invalido(const std::string& erro) { return quarnet::i18n::t("erro.export.exec_invalido", Json{{"erro", erro}}); }

}  // namespace

TEST(EspecMinerada, ContractFromTheManifest) {
  Pasta p;
  fuso_testing::instalar(p.root(), "XAUUSD", "Broker", manifesto(0.01, 100.0));
  EXPECT_EQ(cg::especificacao_minerada(rc()), (cg::EspecMinerada{0.01, 100.0, "manifesto", "USD", 0.01, 0.01}));
  EXPECT_EQ(cg::especificacao_minerada(rc(Json::array())), (cg::EspecMinerada{0.01, 100.0, "manifesto", "USD", 0.01, 0.01}));
  EXPECT_EQ(cg::especificacao_minerada(rc(Json{{"tick_size", 0.01}, {"point_value", nullptr}})).fonte, "manifesto");
  // The reference account as cost account changes nothing; another linked account brings its own
  // point value and volume limits, never its tick size.
  EXPECT_EQ(cg::especificacao_minerada(rc(Json{{"conta_custos", "Ref#1"}})).point_value, 100.0);
  // Other#2 states min_lot 0.1 but no lot step, and both volume fields come out as 0.1: the
  // asset's 0.01 step is not mixed in. Its entry has no currency, hence the empty string.
  EXPECT_EQ(cg::especificacao_minerada(rc(Json{{"conta_custos", "Other#2"}})),
            (cg::EspecMinerada{0.01, 1.0, "manifesto", "", 0.1, 0.1}));
  // An account no longer linked leaves no asset contract, even with valid run values.
  EXPECT_EQ(cg::especificacao_minerada(rc(Json{{"conta_custos", "Gone#9"}, {"tick_size", 0.01}, {"point_value", 100.0}})).fonte,
            "desconhecida");
}

TEST(EspecMinerada, RunValuesAgainstTheAsset) {
  Pasta p;
  struct Case {
    double tick_ativo;
    double valor_ativo;
    double tick, valor;
    bool aceito;
  };
  // The asset's point value may be from half to twice the run's, both ends included: 50/100 = 0.5
  // and 200/100 = 2.0 pass, 0.49 and 2.01 do not. A different tick size is refused even when the
  // point values agree.
  const std::vector<Case> cases = {
      {0.01, 100.0, 0.01, 100.0, true}, {0.01, 50.0, 0.01, 100.0, true}, {0.01, 49.0, 0.01, 100.0, false},
      {0.01, 200.0, 0.01, 100.0, true}, {0.001, 100.0, 0.01, 100.0, false}, {0.01, 0.0, 0.01, 100.0, false},
      {0.01, 201.0, 0.01, 100.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tick_ativo) + " / " + std::to_string(c.valor_ativo));
    fuso_testing::instalar(p.root(), "XAUUSD", "Broker", manifesto(c.tick_ativo, c.valor_ativo));
    const Json r = rc(Json{{"tick_size", c.tick}, {"point_value", c.valor}});
    if (c.aceito) {
      // The run's own numbers come back, not the asset's: with 50.0 stored and 100.0 in the run,
      // the result holds 100.0. Currency and volume limits still come from the manifest.
      EXPECT_EQ(cg::especificacao_minerada(r), (cg::EspecMinerada{c.tick, c.valor, "exec", "USD", 0.01, 0.01}));
    } else {  // an asset point value of 0 gives the ratio 0.0: refused like any other
      EXPECT_EQ(recusa([&] { cg::especificacao_minerada(r); }),
                quarnet::i18n::t("erro.export.spec_diverge",
                                 Json{{"tick", "0.01"}, {"valor", "100.0"}, {"tick_ativo", quarnet::py::repr(c.tick_ativo)},
                                      {"valor_ativo", quarnet::py::repr(c.valor_ativo)}}));
    }
  }
}

TEST(EspecMinerada, RefusedSettingsAndValues) {
  Pasta p;  // no asset at all
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // Settings that are not an object are refused by their Python type name, and bad values are
  // shown in Python notation, so 0 and 0.0 stay distinct. The tick size is checked first: with -1
  // and "abc" together, only the tick is named. A boolean is refused though it could convert to 1.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array({1}), "list"},
      {"x", "str"},
      {5, "int"},
      {1.5, "float"},
      {true, "bool"},
      {{{"tick_size", "abc"}, {"point_value", 100.0}}, "tick_size='abc'"},
      {{{"tick_size", 0}, {"point_value", 100.0}}, "tick_size=0"},
      {{{"tick_size", 0.0}, {"point_value", 100.0}}, "tick_size=0.0"},
      {{{"tick_size", -1}, {"point_value", "abc"}}, "tick_size=-1"},
      {{{"tick_size", 0.01}, {"point_value", "abc"}}, "point_value='abc'"},
      {{{"tick_size", 0.01}, {"point_value", nan}}, "point_value=nan"},
      {{{"tick_size", inf}, {"point_value", 1}}, "tick_size=inf"},
      {{{"tick_size", true}, {"point_value", 1}}, "tick_size=True"},
      {{{"tick_size", Json::array({1})}, {"point_value", 1}}, "tick_size=[1]"},
      {{{"tick_size", Json{{"a", 1}}}, {"point_value", 1}}, "tick_size={'a': 1}"},
  };
  for (const auto& [ex, erro] : cases) {
    SCOPED_TRACE(ex.dump());
    EXPECT_EQ(recusa([&] { cg::especificacao_minerada(rc(ex)); }), invalido(erro));
  }
  // Valid run values without an asset cannot be confirmed.
  EXPECT_EQ(cg::especificacao_minerada(rc(Json{{"tick_size", " 0.01 "}, {"point_value", 100}})),
            (cg::EspecMinerada{std::nullopt, std::nullopt, "desconhecida", "", std::nullopt, std::nullopt}));
  EXPECT_EQ(cg::especificacao_minerada(Json(nullptr)).fonte, "desconhecida");
}

// With no run values the stored spec is what gets checked. The zero point value is written as the
// integer 0 but reported as 0.0, after conversion, while text that cannot convert is quoted as
// stored.
TEST(EspecMinerada, StoredValuesThatDoNotConvertAreRefusedByName) {
  Pasta p;
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"spec_source", "mt5"}, {"tick_size", "abc"}}, "tick_size='abc'"},
      {{{"spec_source", "mt5"}, {"tick_size", nullptr}}, "tick_size=None"},
      {{{"spec_source", "mt5"}, {"tick_size", 0.01}, {"min_lot", "x"}}, "min_lot='x'"},
      {{{"spec_source", "mt5"}, {"tick_size", 0.01}, {"point_value", 0}}, "point_value=0.0"},
      {{{"spec_source", "mt5"}, {"tick_size", -0.01}}, "tick_size=-0.01"},
  };
  for (const auto& [spec, erro] : cases) {
    SCOPED_TRACE(spec.dump());
    fuso_testing::instalar(p.root(), "XAUUSD", "Broker", Json{{"spec", spec}});
    EXPECT_EQ(recusa([&] { cg::especificacao_minerada(rc()); }), invalido(erro));
  }
}

TEST(EspecMinerada, CurrencyOfTheCostAccount) {
  Pasta p;
  // Known accounts are matched by server and login, so "Solo" with 5 answers to Solo#5. The entry
  // with a non-numeric login and the one that is not an object must not stop the lookup.
  quarnet::testing::write_text(p.root() / "_contas_mt5.json", R"({
    "c:\\a\\terminal64.exe": {"servidor": "Bare", "login": 3, "moeda": ""},
    "c:\\b\\terminal64.exe": {"servidor": "Bare", "login": 3, "moeda": "EUR"},
    "c:\\c\\terminal64.exe": {"servidor": "Bad", "login": "x", "moeda": "GBP"},
    "c:\\d\\terminal64.exe": {"servidor": "Solo", "login": 5, "moeda": " jpy"},
    "c:\\e\\terminal64.exe": "junk"})");
  fuso_testing::instalar(p.root(), "XAUUSD", "Broker", manifesto(0.01, 100.0));
  // An empty cost account falls back to the reference account. Bare#3 yields no currency even
  // though a second entry for the same login says EUR.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "USD"}, {"Ref#1", "USD"}, {"Bare#3", ""}, {"Solo#5", "JPY"}, {"Nobody#7", ""}};
  for (const auto& [conta, want] : cases) {
    SCOPED_TRACE(conta);
    EXPECT_EQ(cg::moeda_da_conta_de_referencia(rc(Json{{"conta_custos", conta}})), want);
  }
  // Without a manifest the known accounts still name the currency; the contract is unknown.
  EXPECT_EQ(cg::especificacao_minerada(Json{{"symbol", "XAUUSD"}, {"exec", {{"conta_custos", "Solo#5"}}}}),
            (cg::EspecMinerada{std::nullopt, std::nullopt, "desconhecida", "JPY", std::nullopt, std::nullopt}));
  // The currency is trimmed and upper-cased, then kept only if it is three letters: " eur" becomes
  // EUR, while four letters, a symbol or a digit give an empty string.
  for (const auto& [moeda, want] : std::vector<std::pair<std::string, std::string>>{{" eur", "EUR"}, {"EURO", ""}, {"R$", ""}, {"us1", ""}}) {
    fuso_testing::instalar(p.root(), "XAUUSD", "Broker", manifesto(0.01, 100.0, Json{{"contas", {{"Ref#1", {{"moeda", moeda}}}}}}));
    EXPECT_EQ(cg::moeda_da_conta_de_referencia(rc()), want) << moeda;
  }
}

// Costs such as swap and commission are not among the six fields compared elsewhere, yet a bad one
// in the chosen account still refuses the whole call.
TEST(EspecMinerada, CostAccountValuesThatDoNotConvertAreRefusedByName) {
  Pasta p;
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"spec", {{"swap_long", "abc"}}}}, "swap_long='abc'"},
      {{{"spec", {{"min_stop_pts", Json::array({1})}}}}, "min_stop_pts=[1]"},
      {{{"comissao_por_lote", "x"}}, "comissao_por_lote='x'"},
      {{{"spread_min_pts", "?"}}, "spread_min_pts='?'"},
  };
  for (const auto& [entry, erro] : cases) {
    SCOPED_TRACE(entry.dump());
    Json man = manifesto(0.01, 100.0);
    // A "spec" entry replaces the account's whole spec, while the commission and spread keys sit
    // beside it. The manifest is rebuilt on each pass so one bad value does not leak into the next
    // case.
    for (auto it = entry.begin(); it != entry.end(); ++it) man["contas"]["Other#2"][it.key()] = it.value();
    fuso_testing::instalar(p.root(), "XAUUSD", "Broker", man);
    EXPECT_EQ(recusa([&] { cg::especificacao_minerada(rc(Json{{"conta_custos", "Other#2"}})); }), invalido(erro));
  }
}

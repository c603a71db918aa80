/*
 * Checks cross-market testing from the bottom up: splitting symbols, finding an asset's base name,
 * discovering peers, deriving a peer's execution settings, cutting the time window, and finally
 * the funnel stage built on these. Tests that touch the disk construct a DataFolder first, because
 * it points QUARNET_DATA at a temporary directory and restores the old value when it goes out of
 * scope. Asset folders are then written there, with three flat bars where only their presence
 * matters and with a full hourly walk where a stage must replay them. The stage test gets its
 * expected figures by calling the settings and backtest functions directly, so a fault in those
 * shared functions has to be caught by the earlier tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "funnel_support.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/funnel/comparacao.hpp"
#include "quarnet/factory/funnel/crossmarket.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "support/testing.hpp"

namespace fn = quarnet::factory::funnel;
namespace xm = quarnet::factory::funnel::crossmarket;
namespace data = quarnet::factory::data;
namespace bt = quarnet::factory::backtest;
namespace fs = std::filesystem;
using quarnet::py::Json;
using namespace quarnet::testing::funnel;

namespace {

// An asset folder: its manifest (when given) and a small M1.csv.
fs::path asset(const fs::path& root, const std::string& folder, const Json& manifest = nullptr, bool minutes = true) {
  // A null manifest writes no manifest file at all, which is a different case from an empty or
  // broken one. With minutes false the folder exists but holds no M1.csv, so listing has to leave
  // it out.
  const fs::path d = root / folder;
  fs::create_directories(d);
  if (!manifest.is_null()) data::write_manifest(d, manifest);
  if (minutes) {
    data::Ohlcv o;
    // The time column is optional and starts out absent. It has to be emplaced before the loop,
    // since push_back through an empty optional is undefined behaviour.
    o.time.emplace();
    for (int i = 0; i < 3; ++i) {
      o.open.push_back(1.0);
      o.high.push_back(1.1);
      o.low.push_back(0.9);
      o.close.push_back(1.0);
      o.volume.push_back(1.0);
      // Times are nanoseconds and the step is 60,000,000,000 of them, one minute, so the three
      // bars sit at minutes 0, 1 and 2. The LL suffix keeps the product in 64 bits, as one step
      // already exceeds a 32-bit int.
      o.time->push_back(1'704'067'200'000'000'000LL + i * 60'000'000'000LL);
    }
    data::write_ohlcv(o, d / "M1.csv");
  }
  return d;
}

// A peer's minute file from hourly bars (each hour written as one minute bar at its time).
void install_series(const fs::path& root, const std::string& folder, const data::Ohlcv& bars,
                    const Json& manifest = nullptr) {
  // Unlike asset, this keeps the caller's time axis. Peers made from walk therefore start at the
  // same hour as the candidate, and the length of the walk alone decides how much of its window
  // they cover.
  const fs::path d = root / folder;
  fs::create_directories(d);
  if (!manifest.is_null()) data::write_manifest(d, manifest);
  data::write_ohlcv(bars, d / "M1.csv");
}

}  // namespace

// Every row of the symbol table: parts, decoration, market name and canonical root.
TEST(SymbolAnatomy, Table) {
  // One symbol with the expected result of four functions. The three parts need not add up to the
  // input, since outer white space and everything from a double underscore on are dropped before
  // splitting. The deco flag tells whether prefix and suffix together count as account decoration.
  struct Row {
    const char* sym;
    const char* pre;
    const char* raiz;
    const char* suf;
    bool deco;
    const char* mercado;
    const char* canon;
  };
  // The flag decides what the market name keeps. WS30m splits into WS30 and m, m is decoration, so
  // the market is WS30 looked up as US30. GOLDmicro splits into GOLD and micro, which is not
  // decoration, so the market keeps it as XAUUSDMICRO while the canonical root is plain XAUUSD.
  // Roots have a minimum length: DAXCASH gives up CASH and leaves DAX, but ABPRO stays whole
  // because AB would be too short.
  const std::vector<Row> rows = {
      {"EURUSD.ecn", "", "EURUSD", ".ecn", true, "EURUSD", "EURUSD"},
      {"EURUSDm", "", "EURUSD", "m", true, "EURUSD", "EURUSD"},
      {"#EURUSD.pro", "#", "EURUSD", ".pro", true, "EURUSD", "EURUSD"},
      {"EURUSD.m#", "", "EURUSD", ".m#", true, "EURUSD", "EURUSD"},
      {"XAUUSDPRO", "", "XAUUSD", "PRO", true, "XAUUSD", "XAUUSD"},
      {"GER40Cash", "", "GER40", "Cash", true, "GER40", "GER40"},
      {"DAXCASH", "", "DAX", "CASH", true, "GER40", "GER40"},
      {"ABPRO", "", "ABPRO", "", true, "ABPRO", "ABPRO"},
      {"EURUSDRAWPRO", "", "EURUSDRAW", "PRO", true, "EURUSDRAW", "EURUSDRAW"},
      {"EURUSDPRORAW", "", "EURUSD", "PRORAW", false, "EURUSDPRORAW", "EURUSD"},
      {"WS30m", "", "WS30", "m", true, "US30", "US30"},
      {"Bitcoin", "", "Bitcoin", "", true, "BTCUSD", "BTCUSD"},
      {"ABCde", "", "ABC", "de", false, "ABCDE", "ABC"},
      {"ABcde", "", "ABcde", "", true, "ABCDE", "ABCDE"},
      {"eurusd", "", "eurusd", "", true, "EURUSD", "EURUSD"},
      {"GOLDmicro", "", "GOLD", "micro", false, "XAUUSDMICRO", "XAUUSD"},
      {"GOLDMICRO", "", "GOLDMICRO", "", true, "GOLDMICRO", "XAUUSD"},
      {"EURUSDMINI", "", "EURUSDMINI", "", true, "EURUSDMINI", "EURUSD"},
      {"XAUUSD.MICRO", "", "XAUUSD", ".MICRO", false, "XAUUSD.MICRO", "XAUUSD"},
      {"XAUEURm", "", "XAUEUR", "m", true, "XAUEUR", "XAUEUR"},
      {"XAUAUD", "", "XAUAUD", "", true, "XAUAUD", "XAUAUD"},
      {"XAU100", "", "XAU100", "", true, "XAU100", "XAUUSD"},
      {"GOLDEUR", "", "GOLDEUR", "", true, "GOLDEUR", "XAUEUR"},
      {"XAGA1D", "", "XAGA1D", "", true, "XAGA1D", "XAGUSD"},
      {"EUR/USD", "", "EUR", "/USD", false, "EUR/USD", "EUR"},
      {"##EURUSD", "##", "EURUSD", "", false, "##EURUSD", "EURUSD"},
      {"-EURUSD", "-", "EURUSD", "", false, "-EURUSD", "EURUSD"},
      {"EURUSD..ecn", "", "EURUSD", "..ecn", false, "EURUSD..ECN", "EURUSD"},
      {"EURUSD.m__Demo", "", "EURUSD", ".m", true, "EURUSD", "EURUSD"},
      {"__EURUSD", "", "", "", true, "", ""},
      {"", "", "", "", true, "", ""},
      {"  \t ", "", "", "", true, "", ""},
      {"#.", "#.", "", "", false, "", ""},
      {"m", "", "m", "", true, "M", "M"},
      {".ecn", ".", "ecn", "", true, "ECN", "ECN"},
      // Casing of a non-ASCII suffix follows Unicode: the sharp s upper-cases to SS.
      {"EURUSD.straße", "", "EURUSD", ".straße", false, "EURUSD.STRASSE", "EURUSD"},
      // White space as Unicode defines it is trimmed (a no-break space here).
      {"\u00a0GBPUSD.m\u2003", "", "GBPUSD", ".m", true, "GBPUSD", "GBPUSD"},
  };
  // The decoration check is fed the parts just computed, not the expected ones, so one wrong split
  // can fail two expectations for the same row. The trace names the symbol in either case.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.sym);
    const auto p = xm::partes(r.sym);
    EXPECT_EQ(p, (xm::Partes{r.pre, r.raiz, r.suf}));
    EXPECT_EQ(xm::decoracao_de_conta(p.pre, p.suf), r.deco);
    EXPECT_EQ(xm::mercado(r.sym), r.mercado);
    EXPECT_EQ(xm::canon(r.sym), r.canon);
  }
}

// Pins the alias table by its size, both ends and one inner position, so an entry added, removed
// or moved across those points fails here and the numbers must be updated with the table.
TEST(SymbolAnatomy, Tables) {
  EXPECT_EQ(xm::apelidos_da_fabrica().size(), 96u);
  EXPECT_EQ(xm::apelidos_da_fabrica().front(), (std::pair<std::string_view, std::string_view>{"SILVER", "XAGUSD"}));
  EXPECT_EQ(xm::apelidos_da_fabrica()[23].first, "WS30");
  EXPECT_EQ(xm::apelidos_da_fabrica().back(), (std::pair<std::string_view, std::string_view>{"ETH", "ETHUSD"}));
  // insert returns false in its second member when the key is already there, so an alias listed
  // twice fails and is printed, even if both entries name the same market.
  std::set<std::string_view> keys;
  for (const auto& [k, v] : xm::apelidos_da_fabrica()) EXPECT_TRUE(keys.insert(k).second) << k;
  // Vectors compare element by element, so the order of the known markets is part of the
  // expectation, not just their membership.
  EXPECT_EQ(xm::conhecidos(),
            (std::vector<std::string>{"XAGUSD", "XAUUSD", "US100", "US500", "US30", "GER40", "BTCUSD", "ETHUSD", "US2000",
                                      "UK100", "JP225", "FRA40", "EU50", "AUS200", "HK50", "ESP35", "XTIUSD", "XBRUSD",
                                      "XNGUSD", "XPTUSD", "XPDUSD", "EURUSD", "GBPUSD", "XAUEUR"}));
  // Peers are their own canonical roots and never their own root.
  for (const auto& n : xm::NEIGHBOURS) {
    // A peer written as an alias would fail the first check: GOLD, for example, has the canonical
    // root XAUUSD and so differs from itself. The second check keeps a market from being tested
    // against itself.
    for (const auto s : n.vizinhos()) {
      EXPECT_EQ(xm::canon(s), s);
      EXPECT_NE(s, n.raiz);
    }
  }
}

// Base assets: the symbol's own known root first, then the manifest's names, then the catalogue.
TEST(BaseAsset, NamesManifestsAndCatalogue) {
  DataFolder folder;
  const std::string root = folder.path().string();
  // Every manifest goes under the same symbol with a different broker, so the broker alone selects
  // which one is read. IDX1 is no known market, which leaves the manifest to decide the answer.
  const auto man = [&](const char* broker, Json m) { asset(folder.path(), data::asset_id("IDX1", broker), m); };
  man("B1", Json{{"mt5_symbol", "US30.cash"}});
  man("B2", Json{{"symbol", "DJ30"}});
  // Both name fields hold a known market here. The expected GER40 shows that mt5_symbol is tried
  // before symbol.
  man("B3", Json{{"mt5_symbol", "GER40"}, {"symbol", "US100"}});
  // The catalogue name is matched after trimming the outer spaces, giving USDJPY. Case still
  // counts: Ouro in B5 leads to XAUUSD, while ouro in B6 finds nothing and falls back to IDX1.
  man("B4", Json{{"spec", {{"name", "  Dólar/Iene "}}}});
  man("B5", Json{{"spec", {{"name", "Ouro"}}}});
  man("B6", Json{{"spec", {{"name", "ouro"}}}});
  // B7 to B9 are manifests of the wrong shape: an array, a spec that is text beside a numeric
  // symbol, and a file that does not parse. Each must end in the symbol's own root and none may
  // throw.
  man("B7", Json::array({1, 2}));
  man("B8", Json{{"spec", "not an object"}, {"mt5_symbol", 0}});
  fs::create_directories(folder.path() / data::asset_id("IDX1", "B9"));
  std::ofstream(folder.path() / data::asset_id("IDX1", "B9") / "manifest.json") << "{broken";
  struct Case {
    const char* symbol;
    const char* broker;
    std::string dir;
    const char* want;
  };
  // A symbol with a known root never needs the folder: GOLD.pro resolves although broker B has
  // none. An empty symbol stays empty even where B1 has a usable manifest. The folder outside the
  // data folder gives the plain fallback here, whereas available throws for the same path.
  const std::vector<Case> cases = {
      {"XAUUSDm", "", "", "XAUUSD"},
      {"GOLD.pro", "B", root, "XAUUSD"},
      {"IDX1", "B1", root, "US30"},
      {"IDX1", "B2", root, "US30"},
      {"IDX1", "B3", root, "GER40"},
      {"IDX1", "B4", root, "USDJPY"},
      {"IDX1", "B5", root, "XAUUSD"},
      {"IDX1", "B6", root, "IDX1"},
      {"IDX1", "B7", root, "IDX1"},
      {"IDX1", "B8", root, "IDX1"},
      {"IDX1", "B9", root, "IDX1"},
      {"IDX1", "NOPE", root, "IDX1"},
      {"IDX1", "", root, "IDX1"},
      {"IDX1", "B1", "", "IDX1"},
      {"", "B1", root, ""},
      // A folder outside the data folder is not read.
      {"IDX1", "B1", "/tmp", "IDX1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.symbol) + " at " + c.broker + " in " + c.dir);
    EXPECT_EQ(xm::ativo_base(c.symbol, c.broker, c.dir), c.want);
  }
  // An id may come bare or as a path, with either kind of slash and a trailing one. Only the last
  // component is split into symbol and broker, and the split is at the first double underscore.
  EXPECT_EQ(xm::ativo_base_do_id("EURUSD__Demo1", root), "EURUSD");
  EXPECT_EQ(xm::ativo_base_do_id(root + "\\EURUSD__Demo1\\", root), "EURUSD");
  EXPECT_EQ(xm::ativo_base_do_id((folder.path() / "IDX1__B1/").string(), root), "US30");
  EXPECT_EQ(xm::ativo_base_do_id("EURUSD", root), "EURUSD");
  EXPECT_EQ(xm::ativo_base_do_id("IDX1__B1__C", root), "IDX1");  // broker "B1__C" has no folder
  EXPECT_TRUE(xm::mesmo_ativo("XAUUSD__A", "GOLD__B"));
  EXPECT_FALSE(xm::mesmo_ativo("XAUUSD__A", "XAUEUR__A"));
  EXPECT_TRUE(xm::mesmo_ativo("US100__A", "NAS100__B"));
  // Passing the folder matters here: IDX1 becomes US30 only through the manifest of B1, and DJ30
  // reaches US30 by alias. The comparisons above need no folder because both names are already
  // known.
  EXPECT_TRUE(xm::mesmo_ativo("IDX1__B1", "DJ30__X", root));
}

// Follows a peer from suggestion by market name, through the folders on disk, to the resolved list
// that pairs each folder with its reason.
TEST(Peers, SuggestAvailableResolve) {
  // Reasons are compared as finished text, so the language is set before the first one is looked
  // up.
  quarnet::i18n::definir_idioma("pt");
  const auto why = [](const char* a, const char* b) { return xm::porque(a, b); };
  EXPECT_EQ(why("EURUSD", "GBPUSD"), quarnet::i18n::t("vizinho.EURUSD.GBPUSD"));
  EXPECT_NE(why("EURUSD", "GBPUSD"), "Gbpusd");  // the text exists
  // The account suffix is dropped before the lookup, and the peers come in the order of the
  // neighbour table, not alphabetically.
  EXPECT_EQ(xm::suggest("XAUUSD.m"),
            (Json::array({Json{{"symbol", "XAGUSD"}, {"why", why("XAUUSD", "XAGUSD")}},
                          Json{{"symbol", "XAUEUR"}, {"why", why("XAUUSD", "XAUEUR")}},
                          Json{{"symbol", "US100"}, {"why", why("XAUUSD", "US100")}}})));
  EXPECT_EQ(xm::suggest("GOLD"), xm::suggest("XAUUSD"));
  EXPECT_EQ(xm::suggest("EURUSD").size(), 2u);
  // Being a peer does not work both ways: XAUEUR is suggested for XAUUSD but has no suggestions of
  // its own. A market without neighbours gives an empty list, not an error.
  for (const char* s : {"XAUEUR", "USDCHF", "USDJPY"}) EXPECT_TRUE(xm::suggest(s).empty()) << s;

  DataFolder folder;
  const std::string root = folder.path().string();
  EXPECT_TRUE(xm::available(root + "/missing").empty());
  // XAGUSD__A and XAGUSD__a differ only in case, so the expected lists need a file system that
  // tells them apart. On one that does not, both names would be a single folder.
  for (const char* f : {"XAUUSD__A", "XAGUSD__B", "XAGUSD__A", "US100__A", "GOLD__C", "XAUEUR__A", "_cache", "XAGUSD__a"}) {
    asset(folder.path(), f);
  }
  // Two entries that must not be listed: a well-named folder without a minute file, and a plain
  // file with a well-formed asset name.
  asset(folder.path(), "XAUUSD__NOFILE", nullptr, false);
  std::ofstream(folder.path() / "EURUSD__F") << "plain file";
  // The order is by byte value, which puts upper case before lower case, hence XAGUSD__B ahead of
  // XAGUSD__a.
  const std::vector<std::string> all = {"GOLD__C", "US100__A", "XAGUSD__A", "XAGUSD__B", "XAGUSD__a", "XAUEUR__A", "XAUUSD__A"};
  EXPECT_EQ(xm::available(root), all);
  // Asking for W1 lists the same folders although they hold only M1.csv, so a minute file is
  // enough for a higher timeframe.
  EXPECT_EQ(xm::available(root, "W1"), all);
  EXPECT_EQ(xm::available(""), all);  // the program's data folder

  const auto x = why("XAUUSD", "XAGUSD");
  // Sorted first by the neighbour table and then by folder name within one peer, so XAUEUR comes
  // before US100 here although the plain listing has them the other way round. GOLD__C is left out
  // because its canonical root is XAUUSD, the candidate itself.
  EXPECT_EQ(xm::resolve("XAUUSD", "H1", root),
            (std::vector<std::pair<std::string, std::string>>{{"XAGUSD__A", x},
                                                              {"XAGUSD__B", x},
                                                              {"XAGUSD__a", x},
                                                              {"XAUEUR__A", why("XAUUSD", "XAUEUR")},
                                                              {"US100__A", why("XAUUSD", "US100")}}));
  EXPECT_EQ(xm::resolve("XAUUSDm", "H1", root), xm::resolve("XAUUSD", "H1", root));
  // Seen from XAGUSD, the same GOLD__C folder is a valid peer and carries the reason written for
  // XAUUSD, since folders are matched by canonical root.
  EXPECT_EQ(xm::resolve("XAGUSD", "H1", root),
            (std::vector<std::pair<std::string, std::string>>{{"GOLD__C", why("XAGUSD", "XAUUSD")},
                                                              {"XAUUSD__A", why("XAGUSD", "XAUUSD")},
                                                              {"US100__A", why("XAGUSD", "US100")}}));
  // A folder outside the data folder is refused before it is listed.
  try {
    // The call must throw, so reaching the next statement is the failure. Catching by hand, not
    // with EXPECT_THROW, lets the test also read the error's key.
    xm::available("/tmp");
    ADD_FAILURE() << "listed a folder outside the data folder";
  } catch (const quarnet::i18n::ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.pasta_fora_dos_dados");
  }
}

// The peer's contract and the candidate's account costs.
TEST(PeerSettings, ContractAndAccountCosts) {
  DataFolder folder;
  const std::string root = folder.path().string();
  const Json mt5_spec = {{"spec_source", "mt5"}, {"tick_size", 0.01},     {"point_value", 10.0}, {"min_lot", 0.1},
                         {"lot_step", 0},         {"min_stop_pts", 20},    {"typical_spread_pts", 12},
                         {"swap_long", -4.0},     {"swap_short", 1.5},     {"swap_mode", "$ conta"},
                         {"swap_3x_day", 5},      {"name", "Peer"}};
  // This account counts points of 0.001 while the contract above uses 0.01. Its point distances
  // must therefore be multiplied by 0.1 before they can be used with the contract.
  const Json conta = {{"spec", {{"tick_size", 0.001}, {"min_stop_pts", 30}, {"swap_long", -25}, {"swap_short", 5},
                                {"swap_mode", "pontos"}, {"point_value", 9.0}}},
                      {"delta_spread_pts", 15},
                      {"spread_min_pts", 4},
                      {"comissao_por_lote", 6.5}};
  // Two account entries, of which ref#1 is the one named by conta_ref. Its commission is an
  // explicit 0, which must be told apart from a commission that is not given.
  asset(folder.path(), "PEER__B", Json{{"symbol", "PEER"}, {"spec", mt5_spec}, {"conta_ref", "ref#1"},
                                       {"contas", {{"ref#1", {{"comissao_por_lote", 0}}}, {"acc#2", conta}}}});
  // No spec_source is recorded, so the contract counts as coming from the catalogue. The spread is
  // stored as text and must still be read as the number 7.
  asset(folder.path(), "CAT__B", Json{{"spec", {{"spread_suggestion_pts", "7"}, {"commission_per_lot", 2.0}}}});
  asset(folder.path(), "BARE__B");

  // The candidate's settings build up in three steps: no account, then an account, then a swap as
  // well. Each with call leaves its source unchanged, and later blocks rely on base still naming
  // no account.
  bt::ExecConfig base({.commission_per_lot = 3.0, .lot_size = 0.01});
  const auto with_account = base.with([](bt::ExecFields& f) { f.conta_custos = "acc#2"; });
  const auto with_swaps = with_account.with([](bt::ExecFields& f) { f.swap_short_points = 1.0; });

  {
    SCOPED_TRACE("terminal contract, no account");
    const auto [ex, fonte] = xm::exec_do_vizinho(base, "PEER", "B", root);
    EXPECT_EQ(fonte, "corretora");
    EXPECT_EQ(ex.tick_size, 0.01);
    EXPECT_EQ(ex.point_value, 10.0);
    EXPECT_EQ(ex.lot_step, 0.1);        // lot_step 0: the minimum lot
    EXPECT_EQ(ex.lot_size, 0.1);        // raised to the peer's lot floor
    EXPECT_EQ(ex.min_stop_points, 20.0);
    EXPECT_EQ(ex.spread_points, 12.0);
    EXPECT_EQ(ex.swap_long_points, 0.0);  // the candidate charges no swaps
    EXPECT_EQ(ex.swap_mode, "dinheiro");
    EXPECT_EQ(ex.swap_3x_day, 5);
    EXPECT_EQ(ex.commission_per_lot, 3.0);  // no account named: the candidate's
    // DataFolder has made root the program's data folder, so leaving the folder out must give
    // identical settings.
    EXPECT_EQ(xm::exec_do_vizinho(base, "PEER", "B", "").first, ex);
  }
  {
    SCOPED_TRACE("account entry applies");
    const auto [ex, fonte] = xm::exec_do_vizinho(with_swaps, "PEER", "B", root);
    EXPECT_EQ(ex.spread_delta_points, 15.0);
    EXPECT_EQ(ex.spread_floor_points, 4.0);
    EXPECT_EQ(ex.spread_points, 4.0);  // max(12 - 15, 4)
    EXPECT_EQ(ex.commission_per_lot, 6.5);
    // Taken from the account entry in place of the contract's 10.0.
    EXPECT_EQ(ex.point_value, 9.0);
    EXPECT_DOUBLE_EQ(ex.min_stop_points, 3.0);     // 30 account points of 0.001 in points of 0.01
    // The same conversion with a sign: -25 x 0.001 / 0.01 = -2.5. The candidate sets only a short
    // swap, yet that is enough for the long side to be charged too.
    EXPECT_DOUBLE_EQ(ex.swap_long_points, -2.5);
    EXPECT_EQ(ex.swap_mode, "pontos");
    // The account's 0.001 serves only for the conversion. The peer's prices keep the contract's
    // tick size.
    EXPECT_EQ(ex.tick_size, 0.01);
  }
  {
    SCOPED_TRACE("reference account");
    const auto ref = base.with([](bt::ExecFields& f) { f.conta_custos = "ref#1"; });
    const auto [ex, fonte] = xm::exec_do_vizinho(ref, "PEER", "B", root);
    EXPECT_EQ(ex.commission_per_lot, 0.0);  // the reference entry's 0, not the contract's
    EXPECT_EQ(ex.spread_points, 12.0);
    EXPECT_EQ(ex.spread_delta_points, 0.0);
  }
  {
    SCOPED_TRACE("catalogue contract, suggested spread, unknown account");
    const auto [ex, fonte] = xm::exec_do_vizinho(with_account, "CAT", "B", root);
    EXPECT_EQ(fonte, "catalogo");
    EXPECT_EQ(ex.spread_points, 7.0);
    EXPECT_EQ(ex.commission_per_lot, 2.0);  // the contract's commission, the candidate's replaced
  }
  {
    // Kept as the settings rules have it: a peer that records no account is replayed without
    // commission when the candidate names one.
    SCOPED_TRACE("no manifest");
    EXPECT_EQ(xm::exec_do_vizinho(with_account, "BARE", "B", root).first.commission_per_lot, 0.0);
    EXPECT_EQ(xm::exec_do_vizinho(base, "BARE", "B", root).first.commission_per_lot, 3.0);
    EXPECT_EQ(xm::exec_do_vizinho(base, "BARE", "B", root).second, "catalogo");
  }
  // The spread rule of an applying entry.
  struct Spread {
    // The delta is subtracted and the result is held at the floor, and at zero when the floor is
    // lower. 12 - 15 = -3 becomes 0, or 4 with a floor of 4; a negative delta widens, 12 + 3 = 15;
    // and 2 is lifted to a floor of 3.
    double step1, delta, floor, want;
  };
  for (const auto& s : std::vector<Spread>{{12, 15, 0, 0}, {12, 15, 4, 4}, {12, -3, 0, 15}, {2, 0, 3, 3}}) {
    SCOPED_TRACE(testing::Message() << s.step1 << " " << s.delta << " " << s.floor);
    // The peer's settings and the manifest are both built in memory, so this exercises the account
    // step alone, without reading a folder.
    const auto ex = base.with([&](bt::ExecFields& f) { f.spread_points = s.step1; });
    const Json m = {{"contas", {{"k", {{"delta_spread_pts", s.delta}, {"spread_min_pts", s.floor}}}}}};
    const auto acc = base.with([](bt::ExecFields& f) { f.conta_custos = "k"; });
    EXPECT_EQ(xm::custos_da_conta_no_vizinho(ex, acc, m, false).spread_points, s.want);
  }
  // A value that does not convert fails the derivation.
  const Json bad = {{"contas", {{"k", {{"comissao_por_lote", "lots"}}}}}};
  // Text is accepted only if it reads as a number, as the spread "7" did above. The word here must
  // raise an error and not count as a commission of zero.
  const auto acc = base.with([](bt::ExecFields& f) { f.conta_custos = "k"; });
  EXPECT_THROW(xm::custos_da_conta_no_vizinho(base, acc, bad, false), quarnet::py::ValueError);
}

// Coverage is measured in time, not in bars, and is reported separately from whether any bar
// remains after the cut.
TEST(CrossMarket, WindowCutAndNames) {
  data::Ohlcv s = walk(10);
  const auto t0 = s.time->front();
  const auto h = quarnet::py::kNsPerHour;
  struct Case {
    const char* name;
    quarnet::py::TimeNs a, b;
    double cov;
    bool has;
  };
  // The ten hourly bars span nine hours from t0. Half has 9 of 18 hours covered, 0.5. One bar
  // touches the window only at its start, so it covers 0 of 11 hours and still yields a series,
  // which is why the bar check and the coverage check are separate. A zero-length window on a bar
  // counts as fully covered, where a plain division would be 0 / 0.
  const std::vector<Case> cases = {
      {"all inside", t0, t0 + 9 * h, 1.0, true},
      {"half", t0, t0 + 18 * h, 0.5, true},
      {"one bar", t0 + 9 * h, t0 + 20 * h, 0.0, true},
      {"outside", t0 + 20 * h, t0 + 30 * h, 0.0, false},
      {"zero-length window", t0 + 3 * h, t0 + 3 * h, 1.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = xm::recorte(s, {c.a, c.b});
    EXPECT_EQ(r.serie.has_value(), c.has);
    EXPECT_DOUBLE_EQ(r.cobertura, c.cov);
  }
  // Trailing separators are cut first, then everything up to the last slash, backslash or drive
  // colon. When nothing would remain, as with two slashes, the input comes back unchanged.
  for (const auto& [alvo, nome] : std::vector<std::pair<std::string, std::string>>{
           {"XAGUSD__DEMO", "XAGUSD__DEMO"}, {"/data/XAGUSD__DEMO/", "XAGUSD__DEMO"},
           {"C:\\data\\XAGUSD__B\\", "XAGUSD__B"}, {"C:XAGUSD__B", "XAGUSD__B"}, {"//", "//"}}) {
    EXPECT_EQ(xm::nome_do_alvo(alvo), nome) << alvo;
  }
}

// The stage through the funnel: peers tested on their own files, missing ones noted, the verdict.
TEST(CrossMarket, StageThroughTheFunnel) {
  DataFolder folder;
  Candidate c = winner();
  const auto& bars = c.bars;
  // Peer A: the candidate's own bars (so the same trades); peer B: another walk over the first half
  // only (coverage 0.5, tested); peer C: a quarter (below the coverage floor).
  install_series(folder.path(), "PEERA__X", bars);
  // 1501 hourly bars span 1500 hours, against 2999 for the candidate's 3000 bars.
  data::Ohlcv half = walk(1501, 9);
  install_series(folder.path(), "PEERB__X", half);
  // 700 bars span 699 hours, so the coverage is 699 / 2999, about 0.233.
  install_series(folder.path(), "PEERC__X", walk(700, 3));
  // The last target is the full path of the first with a slash at the end. It reduces to the same
  // name, so PEERA__X must be tested and reported once, which gives two tested peers from five
  // targets.
  c.cfg.xm_symbols = {"PEERA__X", "PEERB__X", "PEERC__X", "NOPE__X", (folder.path() / "PEERA__X").string() + "/"};
  c.cfg.xm_timeframe = "m1";
  c.cfg.exec_cfg = c.cfg.exec_cfg;
  // The lenient entry gets the candidate past the mandatory first stage. Requiring zero profitable
  // peers makes this stage pass whatever the peers earn.
  c.cfg.pipeline = Json::array({lenient_is_oos(), Json{{"key", "cross_market"}, {"params", {{"xm_require_profitable", 0}}}}});
  const auto r = fn::run_funnel(*c.g, bars, &c.cfg);
  // Stops the test if the funnel ended early, because the next statement indexes the second stage.
  ASSERT_EQ(r.stages.size(), 2u) << r.reason;
  const auto& sr = r.stages[1];
  EXPECT_TRUE(sr.passed);
  EXPECT_FALSE(sr.skipped);
  const auto& m = sr.metrics;
  EXPECT_EQ(m["tested"], 2);
  // Missing peers keep the order in which they were asked for, whatever the cause; the falta_
  // entries below tell too little coverage from no data.
  EXPECT_EQ(m["missing"], Json::array({"PEERC__X", "NOPE__X"}));
  EXPECT_EQ(m["spec_PEERA__X"], "catalogo");
  EXPECT_EQ(m["cobertura_PEERA__X"], 1.0);
  EXPECT_EQ(m["inicio_PEERA__X"], "2023-01-02");
  EXPECT_DOUBLE_EQ(m["cobertura_PEERB__X"].get<double>(), quarnet::py::round(1500.0 / 2999.0, 3));
  EXPECT_EQ(m["falta_PEERC__X"], "cobertura");
  EXPECT_EQ(m["falta_NOPE__X"], "sem_dado");
  const auto k = keys_of(m);
  // The last eight keys are compared in order, so the metrics must be grouped by measure first and
  // by peer second.
  const std::vector<std::string> tail(k.end() - 8, k.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"net_PEERA__X", "net_PEERB__X", "trades_PEERA__X", "trades_PEERB__X",
                                            "dd_PEERA__X", "dd_PEERB__X", "pf_PEERA__X", "pf_PEERB__X"}));
  // Peer A replays the candidate's own bars with the catalogue's contract for its name.
  const auto [ex, fonte] = xm::exec_do_vizinho(c.cfg.exec_cfg, "PEERA", "X", "");
  // An independent replay to compare with: peer A's file holds these very bars, so the stage must
  // reach the same net and trade count after reading them back from CSV.
  quarnet::factory::indicators::IndicatorCache cache(bars);
  const auto m_a = fn::medir_corrida(bt::backtest_tier2(*c.g, cache, ex).trades);
  EXPECT_EQ(m["net_PEERA__X"], m_a.net_json());
  EXPECT_EQ(m["trades_PEERA__X"], m_a.trades);
  const auto reason = phrase(sr.reason);
  // The standard library may implement the normal distribution in its own way, so the same seed
  // need not give the same walk everywhere. The expected phrase is therefore chosen from the
  // reported count and not written as a constant.
  const int64_t lucro = m["profitable"].get<int64_t>();
  EXPECT_EQ(reason["k"], lucro > 0 ? "motivo.cross_market.lucrativos" : "motivo.cross_market.lucrativos.so_neste_ativo");
  EXPECT_EQ(reason["v"]["total"], 2);
  const std::string linha_a = "PEERA__X: " + quarnet::py::format_fixed_signed(m["net_PEERA__X"].get<double>(), 0) +
                              " (" + std::to_string(m_a.trades) + "t)";
  // The extra 4 is a byte count: the middle dot takes two bytes in UTF-8 and has a space on each
  // side. Finding it there also shows that another peer follows in the summary.
  EXPECT_EQ(reason["v"]["resumo"].get<std::string>().substr(0, linha_a.size() + 4), linha_a + " \u00b7 ");

  // A minimum above the profitable count fails with the summary of every tested peer.
  c.cfg.pipeline[1]["params"]["xm_require_profitable"] = 3;
  // Only two peers can be tested, so a minimum of 3 is out of reach and the failure does not
  // depend on how the walks turn out.
  const auto f = fn::run_funnel(*c.g, bars, &c.cfg);
  EXPECT_FALSE(f.approved);
  EXPECT_EQ(f.failed_at, "cross_market");
  EXPECT_EQ(phrase(f.reason)["k"], "motivo.cross_market.poucos_lucrativos");
  EXPECT_EQ(phrase(f.reason)["v"]["minimo"], 3);
}

// Four ways the stage can end without testing a peer. It passes in each of them, but only a stage
// that was never asked for counts as not skipped.
TEST(CrossMarket, NotAskedNoDataNoPartner) {
  DataFolder folder;
  Candidate c = winner();
  auto ctx = fn::make_context(*c.g, c.bars, c.cfg);
  const auto none = fn::stage_cross_market(*c.g, ctx);
  EXPECT_TRUE(none.passed);
  EXPECT_FALSE(none.skipped);
  EXPECT_EQ(none.metrics, (Json{{"tested", 0}, {"profitable", 0}, {"nao_pedido", true}}));
  EXPECT_EQ(phrase(none.reason), (Json{{"k", "motivo.cross_market.nao_pedido"}, {"v", Json::object()}}));

  // An empty timeframe: every lookup fails, the stage passes skipped naming every target.
  install_series(folder.path(), "PEERA__X", c.bars);
  fn::FunnelConfig cfg = c.cfg;
  // PEERA__X has a valid file on disk, so its absence from the results comes from the timeframe
  // and not from the folder. cfg is edited further below, and a fresh context is made after each
  // edit.
  cfg.xm_symbols = {"PEERA__X", "OTHER"};
  auto c2 = fn::make_context(*c.g, c.bars, cfg);
  const auto nodata = fn::stage_cross_market(*c.g, c2);
  EXPECT_TRUE(nodata.passed);
  EXPECT_TRUE(nodata.skipped);
  EXPECT_EQ(phrase(nodata.reason),
            (Json{{"k", "motivo.cross_market.sem_dado"}, {"v", {{"quais", "PEERA__X, OTHER"}, {"tf", ""}}}}));

  // A data folder outside the data folder: every peer lacks data, nothing is read there.
  cfg.xm_timeframe = "M1";
  // The same path makes available throw. Here the refusal is turned into a missing entry for each
  // peer, so a bad setting does not abort the funnel.
  cfg.xm_data_dir = "/tmp";
  auto c3 = fn::make_context(*c.g, c.bars, cfg);
  const auto outside = fn::stage_cross_market(*c.g, c3);
  EXPECT_TRUE(outside.skipped);
  EXPECT_EQ(outside.metrics["falta_PEERA__X"], "sem_dado");

  // A two-asset genome without a partner series: every peer missing, no file touched.
  namespace gn = quarnet::factory::genome;
  auto rel = gn::make_genome(gn::make_compare(gn::make_indicator("RATIO", {}), "GT", gn::make_num(1.0)), "long", 1.5,
                             2.0, 12);
  // With the folder from the case above withdrawn and the timeframe at M1, PEERA__X could be found
  // again. The missing partner is then the one thing left to stop it, and sem_vizinho must be
  // reported instead of sem_dado.
  cfg.xm_data_dir = "";
  auto c4 = fn::make_context(*rel, c.bars, cfg);
  const auto sv = fn::stage_cross_market(*rel, c4);
  EXPECT_TRUE(sv.skipped);
  EXPECT_EQ(phrase(sv.reason), (Json{{"k", "motivo.cross_market.sem_vizinho"}, {"v", {{"tf", "M1"}}}}));
  EXPECT_EQ(sv.metrics["falta_OTHER"], "sem_vizinho");
}

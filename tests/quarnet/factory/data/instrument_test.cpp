/*
 * Checks how an instrument specification is built, from the built-in catalogue, from a bare symbol
 * name or from terminal data, and the small rules that feed it. auto_detect cleans the name and
 * picks a catalogue row, a template row or a generic forex spec; from_mt5 starts from that result
 * and overrides the fields for which the terminal gives a usable answer. The remaining tests cover
 * translated names, swap modes, decimals, symbols guessed from a price and spread suggestions.
 * Many expectations compare doubles exactly, so a change in the order of arithmetic can break
 * them.
 */
#include "quarnet/factory/data/instrument.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::data {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(InstrumentSpec, DefaultsEqualityAndReplace) {
  InstrumentSpec s("EURUSD", "EURUSD", "forex", 5, 0.00001, 100000.0, 10);
  EXPECT_EQ(s.min_lot(), 0.01);
  EXPECT_EQ(s.lot_step(), 0.01);
  EXPECT_EQ(s.min_stop_pts(), 0.0);
  EXPECT_EQ(s.swap_long(), 0.0);
  EXPECT_EQ(s.swap_short(), 0.0);
  EXPECT_EQ(s.swap_mode(), "pontos");
  EXPECT_EQ(s.swap_3x_day(), 3);

  InstrumentSpec by_name({.symbol = "EURUSD", .name = "EURUSD", .category = "forex", .digits = 5,
                          .tick_size = 0.00001, .point_value = 100000.0, .typical_spread_pts = 10});
  EXPECT_EQ(s, by_name);
  EXPECT_EQ(std::hash<InstrumentSpec>{}(s), std::hash<InstrumentSpec>{}(by_name));

  // The callback edits the fields of a copy, so s keeps its 100000.0 while the new spec has 1.0.
  auto changed = s.replace([](InstrumentFields& f) { f.point_value = 1.0; });
  EXPECT_EQ(changed.point_value(), 1.0);
  EXPECT_EQ(s.point_value(), 100000.0);
  EXPECT_NE(s, changed);
  // s and by_name are equal and hash alike, so they collapse into one entry and the set holds two.
  std::unordered_set<InstrumentSpec> set{s, by_name, changed};
  EXPECT_EQ(set.size(), 2u);
}

TEST(InstrumentSpec, MoneyAndSpreadPrice) {
  const auto& xau = catalog().at("XAUUSD");
  // 0.5 times 0.01 times the row's point value of 100 gives 0.5.
  EXPECT_EQ(xau.money(0.5, 0.01), 0.5);
  EXPECT_EQ(xau.money(0.0, 1.0), 0.0);
  EXPECT_LT(xau.money(-1.0, 1.0), 0.0);
  EXPECT_EQ(xau.spread_price(), 35 * 0.01);
  // The product 35 * 0.01 is not the double nearest 0.35; the exact digits pin a plain
  // multiplication with no rounding after it.
  EXPECT_EQ(xau.spread_price(), 0.35000000000000003);
  EXPECT_EQ(catalog().at("US500").spread_price(), 0.6000000000000001);
  EXPECT_EQ(catalog().at("EURUSD").spread_price(), 8 * 0.00001);
}

TEST(Catalog, RowsInOrder) {
  ASSERT_EQ(catalog().size(), 11u);
  EXPECT_EQ(catalog().rows().front().first, "XAUUSD");
  EXPECT_EQ(catalog().rows().back().first, "ETHUSD");
  for (const auto& [k, spec] : catalog()) EXPECT_EQ(k, spec.symbol());
  EXPECT_EQ(catalog().at("USDJPY").point_value(), 666.67);
  EXPECT_EQ(catalog().find("NOPE"), nullptr);
}

// Two small language files replace the program's texts for these tests. The members depend on
// their order: catalogos_ takes its path from dir_ and usando_ refers to catalogos_, so they must
// be built in this order and destroyed in reverse. SetUp writes the files after catalogos_ exists,
// so the texts have to be read later than its construction.
class CatalogNames : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_text(dir_ / "pt.json", R"({"spec.ativo.ouro": "Ouro", "spec.ativo.eurusd": "Euro/Dólar"})");
    testing::write_text(dir_ / "en.json", R"({"spec.ativo.ouro": "Gold", "spec.ativo.eurusd": "Euro/Dollar"})");
    i18n::definir_idioma("en");
  }
  void TearDown() override { i18n::_esquecer(); }
  testing::TempDir dir_;
  i18n::Catalogos catalogos_{dir_.path()};
  i18n::Usando usando_{catalogos_};
};

TEST_F(CatalogNames, TranslatedOnlyWhenKeyed) {
  // The name is trimmed and matched with its case against the Portuguese texts. Without a match it
  // returns exactly as given, spaces included.
  EXPECT_EQ(nome_no_idioma("  Ouro "), "Gold");
  EXPECT_EQ(nome_no_idioma("Nasdaq 100"), "Nasdaq 100");
  EXPECT_EQ(nome_no_idioma("ouro"), "ouro");
  EXPECT_EQ(nome_no_idioma(""), "");
  EXPECT_EQ(nome_no_idioma(" x "), " x ");
}

TEST_F(CatalogNames, ListFollowsLanguage) {
  auto rows = list_catalog();
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[0]["symbol"], "XAUUSD");
  EXPECT_EQ(rows[0]["spread_pts"], 35);
  EXPECT_EQ(rows[0]["name"], "Gold");
  EXPECT_EQ(rows[10]["symbol"], "ETHUSD");
  // The key order is part of the result, so it is compared as a list and not as a set.
  std::vector<std::string> keys;
  for (auto it = rows[6].begin(); it != rows[6].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "name", "category", "digits", "tick_size",
                                            "point_value", "spread_pts"}));
  EXPECT_EQ(rows[6]["name"], "Euro/Dollar");
  // Names are resolved at each call: the same row changes language without the catalogue being
  // rebuilt.
  i18n::definir_idioma("pt");
  EXPECT_EQ(list_catalog()[6]["name"], "Euro/Dólar");
}

TEST(SwapModes, EngineMode) {
  EXPECT_EQ(swap_modo_do_motor("$ conta"), "dinheiro");
  EXPECT_EQ(swap_modo_do_motor("  dinheiro "), "dinheiro");
  EXPECT_EQ(swap_modo_do_motor("pontos"), "pontos");
  // Modes the engine has no equivalent for fall back to points. Matching trims spaces but respects
  // case, so "Dinheiro" falls back too.
  for (const char* m : {"desativado", "$ base", "$ margem", "% a.a.", "Dinheiro", ""})
    EXPECT_EQ(swap_modo_do_motor(m), "pontos") << m;
  EXPECT_EQ(swap_modo_do_motor_json(nullptr), "pontos");
  EXPECT_EQ(swap_modo_do_motor_json(0), "pontos");
  EXPECT_EQ(swap_modo_do_motor_json("$ conta"), "dinheiro");
  EXPECT_EQ(swap_mode_label(4), "$ conta");
  // A number outside the known modes, above or below, must not index past the table; it gives
  // "pontos".
  EXPECT_EQ(swap_mode_label(9), "pontos");
  EXPECT_EQ(swap_mode_label(-1), "pontos");
}

TEST(Clean, Decorations) {
  // Cleaning trims, turns to upper case and cuts at the first separator, so "a.b_c" leaves "A" and
  // "#US30" leaves nothing. An inner space stays, and a suffix with no separator, as in "EURUSDm",
  // cannot be told from the name.
  struct Case { const char* in; const char* out; } cases[] = {
      {"eurusd.m", "EURUSD"}, {"  XAUUSD_i ", "XAUUSD"}, {"US30-cash", "US30"}, {"EUR USD", "EUR USD"},
      {"#US30", ""},          {"EURUSDm", "EURUSDM"},    {"a.b_c", "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(_clean(c.in), c.out) << c.in;
}

TEST(AutoDetect, CatalogueRowsAndTemplates) {
  EXPECT_EQ(auto_detect("eurusd.m"), catalog().at("EURUSD"));
  // The catalogue's rounded 666.67 is replaced by a computed value. With a price it is 100000 /
  // 150; without one a built-in rate is used, which differs in the last digit.
  EXPECT_EQ(auto_detect("USDJPY").point_value(), 666.6666666666667);
  EXPECT_EQ(auto_detect("USDJPY", 150.0).point_value(), 666.6666666666666);
  EXPECT_EQ(auto_detect("US500.cash"), catalog().at("US500"));

  // A template lends everything except the symbol. The price of 123.0 must not touch the point
  // value, even for BTCJPY. Where two metals or coins could match, order decides: ETHBTC takes the
  // BTCUSD row, while ETHJPY takes ETHUSD.
  struct Case { const char* in; const char* row; const char* symbol; } cases[] = {
      {"GOLD.m", "XAUUSD", "GOLD"},   {"XAUEUR", "XAUUSD", "XAUEUR"}, {"ETHBTC", "BTCUSD", "ETHBTC"},
      {"BTCJPY", "BTCUSD", "BTCJPY"}, {"XAUJPY", "XAUUSD", "XAUJPY"}, {"ETHJPY", "ETHUSD", "ETHJPY"},
      {"NAS100", "US100", "NAS100"},  {"SPX500", "US500", "SPX500"},  {"GER30", "GER40", "GER30"},
      {"DAX40", "GER40", "DAX40"},    {"silver", "XAGUSD", "SILVER"}, {"DJI", "US30", "DJI"},
  };
  for (const auto& c : cases) {
    const auto s = auto_detect(c.in, 123.0);
    const auto& tpl = catalog().at(c.row);
    EXPECT_EQ(s.symbol(), c.symbol) << c.in;
    EXPECT_EQ(s, tpl.replace([&](InstrumentFields& f) { f.symbol = c.symbol; })) << c.in;
  }
  EXPECT_EQ(auto_detect("GOLD.m").name(), "Ouro");

  // EURJPY borrows the yen row, with its name and digits. Its own price of 160 is yen per euro,
  // not per dollar, so it is not used: 100000 / 160 would give 625 where 666.67 is expected.
  const auto eurjpy = auto_detect("EURJPY", 160.0);
  EXPECT_EQ(eurjpy.symbol(), "EURJPY");
  EXPECT_EQ(eurjpy.digits(), 3);
  EXPECT_EQ(eurjpy.tick_size(), 0.001);
  EXPECT_EQ(eurjpy.name(), "Dólar/Iene");
  EXPECT_EQ(eurjpy.point_value(), 666.6666666666667);
}

TEST(AutoDetect, GenericForex) {
  const auto aud = auto_detect("AUDUSD");
  EXPECT_EQ(aud, InstrumentSpec("AUDUSD", "AUDUSD", "forex", 5, 0.00001, 100000.0, 10));
  EXPECT_EQ(auto_detect("USDCAD").point_value(), 73000.0);
  // For a pair that starts with USD the price converts directly: 100000 / 1.35. EURGBP below keeps
  // 130000 whether or not a price is given.
  EXPECT_EQ(auto_detect("USDCAD", 1.35).point_value(), 74074.07407407407);
  EXPECT_EQ(auto_detect("EURGBP").point_value(), 130000.0);
  EXPECT_EQ(auto_detect("EURGBP", 0.85).point_value(), 130000.0);
  // The symbol is the cleaned, upper-case form, while the name keeps the text as it was typed.
  const auto m = auto_detect("EURUSDm");
  EXPECT_EQ(m.symbol(), "EURUSDM");
  EXPECT_EQ(m.name(), "EURUSDm");
  EXPECT_EQ(m.point_value(), 100000.0);
  EXPECT_EQ(auto_detect("AAPL").point_value(), 100000.0);
  const auto empty = auto_detect("");
  EXPECT_EQ(empty.symbol(), "");
  EXPECT_EQ(empty.name(), "");
  EXPECT_EQ(empty.point_value(), 100000.0);
  EXPECT_EQ(auto_detect("#x").symbol(), "#x");  // nothing left after cleaning: the raw name
}

TEST(ForexPointValue, Rules) {
  EXPECT_EQ(valor_do_ponto_fx("eurusd"), 100000.0);
  EXPECT_EQ(valor_do_ponto_fx("EURUSD.m"), std::nullopt);
  EXPECT_EQ(valor_do_ponto_fx("EURXYZ"), std::nullopt);
  EXPECT_EQ(valor_do_ponto_fx(""), std::nullopt);
  // A price that is zero, negative or not finite is ignored, and the built-in rate of 1.15
  // applies. The product falls just under 115000 in binary, which the next check pins.
  for (double p : {0.0, -1.0, kInf, kNaN}) EXPECT_EQ(valor_do_ponto_fx("USDCHF", p), 100000.0 * 1.15) << p;
  EXPECT_LT(*valor_do_ponto_fx("USDCHF"), 115000.0);
  EXPECT_EQ(valor_do_ponto_fx("USDCHF", 0.5), 200000.0);
}

TEST(FromMt5, EmptyInfoKeepsDetectedSpec) {
  // With no data from the terminal the detected spec survives, except that a missing swap mode
  // reads as disabled.
  const auto s = from_mt5({}, "EURUSD");
  EXPECT_EQ(s, catalog().at("EURUSD").replace([](InstrumentFields& f) { f.swap_mode = "desativado"; }));
}

TEST(FromMt5, Fields) {
  Mt5SymbolInfo i;
  i.trade_tick_size = 0.0;
  i.point = 0.01;
  EXPECT_EQ(from_mt5(i, "XAUUSD").tick_size(), 0.01);
  // A zero tick size falls back to point, but a negative one does not: point is still 0.01 here
  // and the detected 0.00001 is kept.
  i.trade_tick_size = -0.5;
  EXPECT_EQ(from_mt5(i, "EURUSD").tick_size(), 0.00001);
  // A terminal answering NaN or infinity never sets the tick size.
  i.trade_tick_size = kNaN;
  EXPECT_EQ(from_mt5(i, "EURUSD").tick_size(), 0.00001);
  i.trade_tick_size = kInf;
  EXPECT_EQ(from_mt5(i, "EURUSD").tick_size(), 0.00001);
  i.trade_tick_size = kNaN;
  i.trade_tick_value = 1.0;
  // The point value divides the tick value by the tick size finally chosen, not by the NaN that
  // was sent.
  EXPECT_EQ(from_mt5(i, "EURUSD").point_value(), 1.0 / 0.00001);

  Mt5SymbolInfo j;
  j.trade_tick_value = 1.0;
  j.trade_tick_size = 0.01;
  EXPECT_EQ(from_mt5(j, "XAUUSD").point_value(), 100.0);
  j.trade_tick_value = 0.0;
  EXPECT_EQ(from_mt5(j, "XAUUSD").point_value(), 100.0);
  // Zero digits count as no answer and keep the detected 2; a fraction is cut, not rounded, so 3.9
  // gives 3.
  j.digits = 0.0;
  EXPECT_EQ(from_mt5(j, "XAUUSD").digits(), 2);
  j.digits = 3.9;
  EXPECT_EQ(from_mt5(j, "XAUUSD").digits(), 3);

  Mt5SymbolInfo lots;
  lots.volume_min = 0.1;
  // A zero step falls back to the minimum lot, as a missing one does in a manifest.
  lots.volume_step = 0.0;
  auto s = from_mt5(lots, "EURUSD");
  EXPECT_EQ(s.min_lot(), 0.1);
  EXPECT_EQ(s.lot_step(), 0.1);

  Mt5SymbolInfo sw;
  sw.swap_mode = 4;
  sw.trade_stops_level = 15;
  sw.swap_long = -7.237;
  // Swaps are rounded to two decimals. 0.125 is exact in binary and the tie goes to the even
  // digit, 0.12; 2.675 further down is stored slightly below its written value and gives 2.67.
  sw.swap_short = 0.125;
  // Day 0 is a valid answer and must be kept; the default of 3 applies when the field is absent.
  sw.swap_rollover3days = 0;
  s = from_mt5(sw, "EURUSD");
  EXPECT_EQ(s.swap_mode(), "$ conta");
  EXPECT_EQ(s.min_stop_pts(), 15.0);
  EXPECT_EQ(s.swap_long(), -7.24);
  EXPECT_EQ(s.swap_short(), 0.12);
  EXPECT_EQ(s.swap_3x_day(), 0);
  sw.swap_mode = 9;
  sw.swap_rollover3days.reset();
  s = from_mt5(sw, "EURUSD");
  EXPECT_EQ(s.swap_mode(), "pontos");
  EXPECT_EQ(s.swap_3x_day(), 3);
  sw.swap_long = 2.675;
  EXPECT_EQ(from_mt5(sw, "EURUSD").swap_long(), 2.67);

  Mt5SymbolInfo named;
  named.name = "  eurusd.m ";
  // With no symbol argument, the name the terminal reports is cleaned and used for detection.
  s = from_mt5(named);
  EXPECT_EQ(s.symbol(), "EURUSD");
  EXPECT_EQ(s.point_value(), 100000.0);
  EXPECT_EQ(s.typical_spread_pts(), 8);

  Mt5SymbolInfo bad;
  bad.digits = kNaN;
  EXPECT_THROW(from_mt5(bad, "EURUSD"), py::ValueError);
}

TEST(DigitsFromPrices, Cases) {
  // 0.1 + 0.2 is stored as 0.30000000000000004 and must still count as one decimal, so binary
  // noise does not add digits. NaN and infinities are skipped, and an empty list gives 0.
  struct Case { std::vector<double> x; int want; } cases[] = {
      {{1.1, 1.12, 1.123}, 3}, {{100.0, 101.0}, 0}, {{}, 0}, {{kNaN, 1.5}, 1},
      {{1.123456, 1.1234567}, 6}, {{1.1234567}, 7}, {{0.1 + 0.2}, 1}, {{1.23456}, 5},
      {{kInf, -kInf, kNaN}, 0}, {{-2.25}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(digits_from_prices(c.x), c.want);
  // Only the first 2,000 finite prices are looked at.
  std::vector<double> long_series(2000, 1.5);
  long_series.push_back(1.123);
  EXPECT_EQ(digits_from_prices(long_series), 1);
}

// The quoting a series shows narrows the catalogue; forex pairs also by their rough rate.
TEST(SimbolosPeloPreco, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Caso {
    double preco;
    int casas;
    std::vector<std::string> want;
  };
  const Caso casos[] = {
      {1.0843, 5, {"EURUSD", "GBPUSD"}},
      {0.3, 5, {}},                                  // no pair near that rate
      {151.2, 3, {"USDJPY", "XAGUSD"}},              // the pair whose rate holds it first
      {28.5, 3, {"XAGUSD"}},                         // far below the yen's rate
      {2350.25, 2, {"XAUUSD", "BTCUSD", "ETHUSD"}},
      {18000.5, 1, {"US100", "US30", "US500", "GER40"}},
      {1.5, 1, {}},                                  // 15 points: too few for any symbol
      {1.08, 4, {}},                                 // no symbol quotes four decimals
      {0.0, 5, {}},
      {-1.1, 5, {}},
      {nan, 5, {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(::testing::Message() << c.preco << " / " << c.casas);
    // The comparison includes order, because the list puts the likelier symbol first.
    EXPECT_EQ(simbolos_pelo_preco(c.preco, c.casas), c.want);
  }
}

TEST(CasasDoTick, Cases) {
  // A tick that is zero, negative or not finite gives 5, as does text or JSON that holds no
  // number. The count stops at 8, reached by 1e-9, while 1e-11 gives 0.
  struct Case { double x; int want; } cases[] = {
      {0.01, 2}, {0.00001, 5}, {0.25, 2}, {1.0, 0}, {1e-9, 8}, {1e-11, 0},
      {0.0, 5},  {-0.1, 5},    {kNaN, 5}, {kInf, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(casas_do_tick(c.x), c.want) << c.x;
  EXPECT_EQ(casas_do_tick_text("0.001"), 3);
  EXPECT_EQ(casas_do_tick_text("abc"), 5);
  EXPECT_EQ(casas_do_tick_json(nullptr), 5);
  EXPECT_EQ(casas_do_tick_json("0.001"), 3);
  EXPECT_EQ(casas_do_tick_json(0.1), 1);
  EXPECT_EQ(casas_do_tick_json(py::Json::array()), 5);
}

TEST(SpreadSuggestion, Cases) {
  EXPECT_EQ(spread_suggestion(std::nullopt, 12), 12.0);
  EXPECT_EQ(spread_suggestion(7.2), 8.0);
  EXPECT_EQ(spread_suggestion(7.0), 7.0);
  // A measured spread of 0 is kept and does not give way to the fallback; only a missing value
  // does. Fractions round up, so 7.2 suggests 8.
  EXPECT_EQ(spread_suggestion(0.0, 5), 0.0);
  EXPECT_THROW(spread_suggestion(kNaN), py::ValueError);
  EXPECT_EQ(spread_suggestion_of_stats(nullptr, 12), 12.0);
  EXPECT_EQ(spread_suggestion_of_stats(py::Json{{"p90", nullptr}}, 5), 5.0);
  EXPECT_EQ(spread_suggestion_of_stats(py::Json::object()), 0.0);
  // p90 decides even when it is 0; the mean beside it is not consulted.
  EXPECT_EQ(spread_suggestion_of_stats(py::Json{{"p90", 0}, {"mean", 3}}, 9), 0.0);
}

}  // namespace
}  // namespace quarnet::factory::data

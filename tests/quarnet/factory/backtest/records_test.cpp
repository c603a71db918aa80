/*
 * Pins the plain records of a backtest: execution settings, trades, runs and the test for an old
 * engine version. Settings enter ExecConfig as an ExecFields aggregate, as JSON or as an edit of
 * an existing config, and edits are normalised again, so that sizing, stop mode and lot limits
 * agree when lot_for works out a position size. Mode texts are parsed to enums, yet their text is
 * kept for to_dict, whose output from_dict must turn back into an equal config.
 */
#include "quarnet/factory/backtest/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarnet/py/errors.hpp"

namespace bt = quarnet::factory::backtest;
using quarnet::py::Json;

namespace {

TEST(ExecConfig, DefaultsAndDerivedValues) {
  bt::ExecConfig cfg;
  EXPECT_EQ(cfg, bt::ExecConfig(bt::ExecFields{}));
  EXPECT_DOUBLE_EQ(cfg.spread_points, 35.0);
  EXPECT_EQ(cfg.spread_source, "fixed");
  EXPECT_EQ(cfg.sl_mode, "atr");
  EXPECT_EQ(cfg.tp_mode, "rr");
  EXPECT_EQ(cfg.atr_period, 14);
  EXPECT_EQ(cfg.friday_no_entry_hour, 24);
  EXPECT_EQ(cfg.swap_3x_day, 3);
  EXPECT_EQ(cfg.swap_mode, "pontos");
  EXPECT_DOUBLE_EQ(cfg.lot_floor(), 0.01);
  // Points are turned into a price distance with 0.01 per point, so 35 points are about 0.35. The
  // expected side repeats the product because EXPECT_EQ compares doubles exactly.
  EXPECT_EQ(cfg.slippage_price(), 3.0 * 0.01);
  EXPECT_EQ(cfg.spread_price(), 35.0 * 0.01);
  EXPECT_EQ(cfg.money(2.0), 2.0 * 100.0 * 0.01);
  // A key added to or dropped from the written form shows up here, and the count has to follow it.
  EXPECT_EQ(cfg.to_dict().size(), 41u);
}

TEST(ExecConfig, Normalisation) {
  // A money stop turns both risk sizings into fixed. The stop mode decides this, since risk_money
  // survives beside an atr stop.
  EXPECT_EQ(bt::ExecConfig({.sizing = "risk", .sl_mode = "money"}).sizing, "fixed");
  EXPECT_EQ(bt::ExecConfig({.sizing = "risk_money", .sl_mode = "money"}).sizing, "fixed");
  EXPECT_EQ(bt::ExecConfig({.sizing = "risk_money", .sl_mode = "atr"}).sizing, "risk_money");

  // The floor is cut to max_lot before it lifts the lot: 200 becomes 100, then the small default
  // lot rises to 100. In the other order the lot would end at 200.
  bt::ExecConfig capped({.max_lot = 100.0, .floor_lot = 200.0});
  EXPECT_EQ(capped.floor_lot, 100.0);
  EXPECT_EQ(capped.lot_size, 100.0);
  EXPECT_EQ(bt::ExecConfig({.min_lot = 0.1}).lot_size, 0.1);
  // The cap does not touch a lot size set by hand: 500 stays, although the risk sizing in LotFor
  // stops at 100.
  EXPECT_EQ(bt::ExecConfig({.lot_size = 500.0}).lot_size, 500.0);

  // Variants are normalised again.
  auto v = bt::ExecConfig{}.with([](bt::ExecFields& f) { f.min_lot = 0.5; });
  EXPECT_EQ(v.lot_size, 0.5);
  // Unknown keys such as bogus are passed over, and the new stop mode then forces the risk sizing
  // back to fixed.
  auto r = bt::ExecConfig({.sizing = "risk"}).replaced(Json{{"sl_mode", "money"}, {"bogus", 1}});
  EXPECT_EQ(r.sizing, "fixed");
}

// The modes are read into their enums; a text outside a mode's table reads as Other and is written
// back as it was stored, so a configuration read and written again keeps its bytes.
TEST(ExecConfig, ModesReadAsEnumsAndWrittenBackAsStored) {
  struct Case {
    const char* key;
    Json stored;
    int kind;  // the enumerator read
    const char* written;
  };
  // Matching is case-sensitive, so RISK reads as Other, and a null is written as the text None.
  // The target row with money shows that each mode has its own table, as that text does have an
  // effect as a stop mode.
  const Case cases[] = {
      {"sl_mode", "pct", static_cast<int>(bt::StopMode::Pct), "pct"},
      {"sl_mode", "ticks", static_cast<int>(bt::StopMode::Other), "ticks"},
      {"tp_mode", "pips", static_cast<int>(bt::TargetMode::Pips), "pips"},
      {"tp_mode", "money", static_cast<int>(bt::TargetMode::Other), "money"},
      {"sizing", "risk_money", static_cast<int>(bt::Sizing::RiskMoney), "risk_money"},
      {"sizing", nullptr, static_cast<int>(bt::Sizing::Other), "None"},
      {"sizing", "RISK", static_cast<int>(bt::Sizing::Other), "RISK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.stored.dump());
    const auto cfg = bt::ExecConfig::from_dict(Json{{c.key, c.stored}});
    const std::string key = c.key;
    // The three modes have separate enum types, so each is cast to int to share one column of the
    // table.
    const int kind = key == "sl_mode"   ? static_cast<int>(cfg.sl_mode.kind())
                     : key == "tp_mode" ? static_cast<int>(cfg.tp_mode.kind())
                                        : static_cast<int>(cfg.sizing.kind());
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(cfg.to_dict()[c.key], c.written);
    // For the null row this means that a config read from null equals one read from the text None.
    EXPECT_EQ(bt::ExecConfig::from_dict(cfg.to_dict()), cfg);
  }
}

TEST(ExecConfig, FromDictKeepsFieldNamesOnly) {
  Json d = {{"spread_points", 12}, {"friday_close", true}, {"session_hours", "000000001111111111000000"},
            {"min_stop_points", "30"}, {"not_a_field", "x"}, {"atr_period", 20}};
  // Values are converted to the type of their field: the integer 12 becomes 12.0 and the text 30
  // becomes 30.0. The unknown key is dropped without an error.
  auto cfg = bt::ExecConfig::from_dict(d);
  EXPECT_EQ(cfg.spread_points, 12.0);
  EXPECT_TRUE(cfg.friday_close);
  EXPECT_EQ(cfg.min_stop_points, 30.0);
  EXPECT_EQ(cfg.atr_period, 20);
  EXPECT_EQ(bt::ExecConfig::from_dict(Json()), bt::ExecConfig());
  EXPECT_EQ(bt::ExecConfig::from_dict(cfg.to_dict()), cfg);
}

// The risk member is the stop distance in price handed to lot_for, not an amount of money.
struct LotCase {
  const char* what;
  bt::ExecFields f;
  double risk;
  double expected;
};

TEST(ExecConfig, LotFor) {
  // Risk rows divide the money at stake by the loss of one lot, which is the distance times 100,
  // and cut the result down to the lot step. With 10000 of capital, 2 percent and a distance of
  // 0.25 that is 200 / 25 = 8 lots. For 29 / 100 the quotient lands just under 29 steps of 0.01 in
  // doubles, so it truncates to 0.28. A zero step, distance or point value gives 0.01 instead of a
  // division by zero.
  const LotCase cases[] = {
      {"fixed ignores distance", {}, 0.0, 0.01},
      {"fixed negative", {}, -3.0, 0.01},
      {"risk pct", {.sizing = "risk"}, 2.5, 0.04},
      {"risk pct big", {.sizing = "risk", .capital = 10000.0, .risk_pct = 2.0}, 0.25, 8.0},
      {"risk money", {.sizing = "risk_money"}, 1.37, 0.72},
      {"risk money floor", {.sizing = "risk_money"}, 1000.0, 0.01},
      {"risk money cap", {.sizing = "risk_money", .risk_money = 100000.0}, 0.5, 100.0},
      {"truncated quotient", {.sizing = "risk_money", .risk_money = 29.0}, 1.0, 0.28},
      {"zero step", {.sizing = "risk_money", .lot_step = 0.0}, 0.5, 0.01},
      {"user floor", {.sizing = "risk_money", .floor_lot = 0.05}, 1000.0, 0.05},
      {"zero distance", {.sizing = "risk_money"}, 0.0, 0.01},
      {"negative distance", {.sizing = "risk"}, -1.0, 0.01},
      {"zero point value", {.point_value = 0.0, .sizing = "risk"}, 1.0, 0.01},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(bt::ExecConfig(c.f).lot_for(c.risk), c.expected) << c.what;
  }
  // Zero and negative distances fall back to the smallest lot, but a NaN distance is an error.
  EXPECT_THROW(bt::ExecConfig({.sizing = "risk"}).lot_for(std::nan("")), quarnet::py::ValueError);
}

TEST(BacktestRun, DerivedValues) {
  bt::BacktestRun run;
  EXPECT_TRUE(run.r_array().empty());
  EXPECT_EQ(run.pnl_money(), 0.0);
  // Added from left to right, 1e16 + 1.0 rounds back to 1e16 and the total would be 0. The
  // expected 1.0 needs a sum that keeps the lost low part.
  for (double p : {1e16, 1.0, -1e16}) {
    run.trades.push_back(bt::Trade{0, 1, 1, 1.0, 1.0, 0.5, 2.0, 0.5, "sl", 1, p / 10, p});
  }
  EXPECT_EQ(run.pnl_money(), 1.0);
  EXPECT_EQ(run.r_array().size(), 3u);

  // Filling one run must leave another empty, so the containers belong to each run.
  bt::BacktestRun a, b;
  a.trades.push_back(run.trades[0]);
  a.cestas["1"] = 1;
  a.conta["x"] = 1;
  EXPECT_TRUE(b.trades.empty());
  EXPECT_TRUE(b.cestas.empty());
  EXPECT_TRUE(b.conta.empty());
}

TEST(Trade, DefaultsOfOptionalFields) {
  // The twelve values given end before lot, so the fields checked below take their defaults.
  bt::Trade t{3, 5, -1, 10.0, 9.0, 11.0, 8.0, 1.0, "tp", 2, 1.0, 1.0};
  EXPECT_EQ(t.lot, 0.01);
  EXPECT_EQ(t.mae_r, 0.0);
  EXPECT_EQ(t.mfe_r, 0.0);
  EXPECT_EQ(t.cesta_id, 0);
}

TEST(MotorAntigo, Versions) {
  EXPECT_TRUE(bt::motor_antigo(Json()));
  EXPECT_TRUE(bt::motor_antigo(Json::object()));
  EXPECT_TRUE(bt::motor_antigo(Json{{"motor_versao", 1}}));
  EXPECT_TRUE(bt::motor_antigo(Json{{"motor_versao", 0}}));
  // Version 2 is the first that does not count as old. Numeric text is read as an integer, while
  // abc, 2.0 as text and an array have no such reading and count as old, like a missing version.
  EXPECT_FALSE(bt::motor_antigo(Json{{"motor_versao", 2}}));
  EXPECT_FALSE(bt::motor_antigo(Json{{"motor_versao", 3}}));
  EXPECT_FALSE(bt::motor_antigo(Json{{"motor_versao", 2.7}}));
  EXPECT_FALSE(bt::motor_antigo(Json{{"motor_versao", "2"}}));
  EXPECT_TRUE(bt::motor_antigo(Json{{"motor_versao", "abc"}}));
  EXPECT_TRUE(bt::motor_antigo(Json{{"motor_versao", "2.0"}}));
  EXPECT_TRUE(bt::motor_antigo(Json{{"motor_versao", Json::array({2})}}));
  // Whole numbers beyond the int64 range still compare by value; infinities have no integer form.
  EXPECT_FALSE(bt::motor_antigo(Json{{"motor_versao", 1e300}}));
  EXPECT_TRUE(bt::motor_antigo(Json{{"motor_versao", -1e300}}));
  EXPECT_FALSE(bt::motor_antigo(Json{{"motor_versao", "123456789012345678901234567890"}}));
  EXPECT_TRUE(bt::motor_antigo(Json{{"motor_versao", " -123456789012345678901234567890"}}));
  // This is the largest unsigned 64-bit value; squeezed into an int64 it would become -1 and pass
  // for an old version.
  EXPECT_FALSE(bt::motor_antigo(quarnet::py::loads(R"({"motor_versao": 18446744073709551615})")));
  EXPECT_TRUE(bt::motor_antigo(Json{{"motor_versao", std::numeric_limits<double>::infinity()}}));
  EXPECT_TRUE(bt::motor_antigo(Json{{"motor_versao", std::nan("")}}));
}

}  // namespace

// The execution settings' modes read once: each text to its mode, any other text to Other, which
// the engine runs as the first mode of each table.
TEST(ExecConfig, ModesParseFromTheirTexts) {
  struct Case {
    const char* text;
    bt::SpreadSource spread;
    bt::SwapMode swap;
  };
  // Each text goes through both parsers, and the two tables share no text, so a valid spread
  // source is Other as a swap mode and the reverse.
  const Case cases[] = {
      {"fixed", bt::SpreadSource::Fixed, bt::SwapMode::Other},
      {"real", bt::SpreadSource::Real, bt::SwapMode::Other},
      {"pontos", bt::SpreadSource::Other, bt::SwapMode::Pontos},
      {"dinheiro", bt::SpreadSource::Other, bt::SwapMode::Dinheiro},
      {"Real", bt::SpreadSource::Other, bt::SwapMode::Other},
      {"", bt::SpreadSource::Other, bt::SwapMode::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bt::parse_spread_source(c.text), c.spread);
    EXPECT_EQ(bt::parse_swap_mode(c.text), c.swap);
  }
}

#include <gtest/gtest.h>

#include "quarnet/factory/codegen/regra.hpp"
#include "quarnet/py/errors.hpp"

namespace cg = quarnet::factory::codegen;
namespace gn = quarnet::factory::genome;

namespace {

struct RuleCase {
  const char* label;
  gn::GenomePtr genome;
  const char* sl_mode;
  const char* tp_mode;
  const char* pt;
  const char* en;
};

gn::GenomePtr make(gn::NodePtr entry, const char* dir, gn::Value sl, gn::Value rr, bool time_exit, int max_bars) {
  auto g = gn::make_genome(std::move(entry), dir, sl, rr, max_bars);
  return gn::with(*g, [&](gn::Genome& c) { c.use_time_exit = time_exit; });
}

TEST(RenderRule, WholeSentencesInBothLanguages) {
  auto rsi = gn::make_compare(gn::make_indicator("RSI", {14}), "LT", gn::make_num(30));
  auto cross = gn::make_compare(gn::make_indicator("PRICE"), "CROSS_UP", gn::make_indicator("SMA", {50}));
  auto hour = gn::make_compare(gn::make_time("hour"), "GE", gn::make_num(9));
  auto both = gn::make_logic("AND", {rsi, cross});
  auto cci = gn::make_compare(gn::make_indicator("CCI", {20}), "CROSS_DOWN", gn::make_num(100));
  auto vote = gn::make_fuzzy({rsi, cross, hour}, {1.0, 1.0, 1.0}, 0.6);
  const std::vector<RuleCase> cases = {
      {"long with time exit", make(both, "long", 1.5, 2.0, true, 20), "atr", "rr",
       "COMPRA quando RSI(14) abaixo de 30 E preço cruza para cima média simples(50) · stop 1.5×ATR · alvo 2R · sai em "
       "até 20 barras",
       "BUY when RSI(14) below 30 AND price crosses above simple moving average(50) · stop 1.5×ATR · target 2R · exit "
       "within 20 bars"},
      {"both sides", make(rsi, "both", 2, 1.5, false, 20), "atr", "rr",
       "COMPRA quando RSI(14) abaixo de 30; VENDA no espelho · stop 2×ATR · alvo 1.5R",
       "BUY when RSI(14) below 30; SELL on the mirror · stop 2×ATR · target 1.5R"},
      {"short in points", make(cci, "short", 30, 60, true, 12), "pips", "pips",
       "VENDA quando CCI(20) cruza para baixo 100 · stop 30 pts · alvo 60 pts · sai em até 12 barras",
       "SELL when CCI(20) crosses below 100 · stop 30 pts · target 60 pts · exit within 12 bars"},
      {"money and percent", make(vote, "long", 1.5, 2, false, 20), "money", "pct",
       "COMPRA quando pelo menos 60% de: [RSI(14) abaixo de 30; preço cruza para cima média simples(50); a hora do dia "
       "igual ou acima de 9] · stop $1.5 · alvo 2%",
       "BUY when at least 60% of: [RSI(14) below 30; price crosses above simple moving average(50); the hour of day at "
       "or above 9] · stop $1.5 · target 2%"},
      {"percent and ATR", make(rsi, "long", 0.8, 3, false, 20), "pct", "atr",
       "COMPRA quando RSI(14) abaixo de 30 · stop 0.8% · alvo 3×ATR", "BUY when RSI(14) below 30 · stop 0.8% · target 3×ATR"},
      {"unlisted modes", make(rsi, "long", 1.5, 2, false, 20), "rr", "money",
       "COMPRA quando RSI(14) abaixo de 30 · stop 1.5×ATR · alvo 2R", "BUY when RSI(14) below 30 · stop 1.5×ATR · target 2R"},
      {"any other direction sells", make(rsi, "sideways", 1.5, 2, false, 20), "atr", "rr",
       "VENDA quando RSI(14) abaixo de 30 · stop 1.5×ATR · alvo 2R", "SELL when RSI(14) below 30 · stop 1.5×ATR · target 2R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(cg::render_rule(*c.genome, "pt", c.sl_mode, c.tp_mode), c.pt);
    EXPECT_EQ(cg::render_rule(*c.genome, "en", c.sl_mode, c.tp_mode), c.en);
  }
  EXPECT_THROW(cg::render_rule(*cases[0].genome, "de"), quarnet::py::KeyError);
}

}  // namespace

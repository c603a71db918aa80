/*
 * Pins the exact Portuguese and English text that the renderer gives for hand-built genomes and
 * condition trees, character by character. Each test fills a table of inputs and expected strings,
 * then one loop sends each row through the renderer. Condition nodes are built once and reused
 * across rows, so rows differ only in how the nodes are combined or in the modes passed along.
 * Input that must throw is checked after the loop, outside the tables.
 */
#include <gtest/gtest.h>

#include "quarnet/factory/codegen/regra.hpp"
#include "quarnet/py/errors.hpp"

namespace cg = quarnet::factory::codegen;
namespace gn = quarnet::factory::genome;

namespace {

// The stop and target modes stand beside the genome because render_rule takes them as separate
// arguments. The genome holds bare numbers, so a target of 2 reads "2R" under "rr" and "2%" under
// "pct".
struct RuleCase {
  const char* label;
  gn::GenomePtr genome;
  const char* sl_mode;
  const char* tp_mode;
  const char* pt;
  const char* en;
};

// make_genome takes no time-exit flag, so the flag is set afterwards through gn::with. max_bars is
// passed in either way, which lets a row carry 99 bars with the exit off and show that the number
// stays out of the sentence.
gn::GenomePtr make(gn::NodePtr entry, const char* dir, gn::Value sl, gn::Value rr, bool time_exit, int max_bars) {
  auto g = gn::make_genome(std::move(entry), dir, sl, rr, max_bars);
  return gn::with(*g, [&](gn::Genome& c) { c.use_time_exit = time_exit; });
}

// A sentence is built in a fixed order: side, condition, stop, target, then the time exit if it is
// on. For "both" the condition is written once for the buy side and the sell side is only named as
// its mirror, so the condition text is never inverted.
TEST(RenderRule, WholeSentencesInBothLanguages) {
  auto rsi = gn::make_compare(gn::make_indicator("RSI", {14}), "LT", gn::make_num(30));
  auto cross = gn::make_compare(gn::make_indicator("PRICE"), "CROSS_UP", gn::make_indicator("SMA", {50}));
  auto hour = gn::make_compare(gn::make_time("hour"), "GE", gn::make_num(9));
  auto both = gn::make_logic("AND", {rsi, cross});
  auto cci = gn::make_compare(gn::make_indicator("CCI", {20}), "CROSS_DOWN", gn::make_num(100));
  // The three weights are equal and do not appear in the text; only the threshold does, 0.6 as
  // "60%". Members are listed in the order given, separated by semicolons.
  auto vote = gn::make_fuzzy({rsi, cross, hour}, {1.0, 1.0, 1.0}, 0.6);
  // The row of unlisted modes crosses them over: "rr" as a stop falls back to "1.5×ATR" and
  // "money" as a target falls back to "2R". Each label has its own fallback, so a mode valid for
  // one side need not be valid for the other.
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
      {"both sides with time exit", make(rsi, "both", 1.5, 2.0, true, 20), "atr", "rr",
       "COMPRA quando RSI(14) abaixo de 30; VENDA no espelho · stop 1.5×ATR · alvo 2R · sai em até 20 barras",
       "BUY when RSI(14) below 30; SELL on the mirror · stop 1.5×ATR · target 2R · exit within 20 bars"},
      {"time exit off ignores max_bars", make(rsi, "short", 1.25, 2, false, 99), "atr", "rr",
       "VENDA quando RSI(14) abaixo de 30 · stop 1.25×ATR · alvo 2R", "SELL when RSI(14) below 30 · stop 1.25×ATR · target 2R"},
      {"any other direction sells", make(rsi, "sideways", 1.5, 2, false, 20), "atr", "rr",
       "VENDA quando RSI(14) abaixo de 30 · stop 1.5×ATR · alvo 2R", "SELL when RSI(14) below 30 · stop 1.5×ATR · target 2R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(cg::render_rule(*c.genome, "pt", c.sl_mode, c.tp_mode), c.pt);
    EXPECT_EQ(cg::render_rule(*c.genome, "en", c.sl_mode, c.tp_mode), c.en);
  }
  // The modes are left to their default arguments here. The genome is one that has just rendered,
  // so the KeyError can only come from the language: an unknown one throws and does not fall back
  // to English.
  EXPECT_THROW(cg::render_rule(*cases[0].genome, "de"), quarnet::py::KeyError);
}

// Edges of the vocabulary and of the condition phrase that the worked rows above do not reach:
// names without an English row, the minus sign of the Vortex output, the vote's half-even
// percentage, empty groups and sources that never show.
TEST(RenderRule, VocabularyAndConditionEdges) {
  auto rsi = gn::make_compare(gn::make_indicator("RSI", {14}), "LT", gn::make_num(30));
  // Builds the same comparison with a different price source each time. "close" and "high" must
  // give identical text, and the result also serves as the second operand that NOT leaves out.
  auto price = [](const char* source) {
    return gn::make_compare(gn::make_indicator("PRICE", {}, source), "GT", gn::make_num(1));
  };
  struct Case {
    const char* label;
    gn::NodePtr node;
    const char* pt;
    const char* en;
  };
  // The percentage rows fix the rounding: 0.615 is 61.5 percent and goes to the even neighbour 62.
  // An empty group renders as an empty string, while an empty vote still keeps its frame and
  // prints "[]".
  const std::vector<Case> cases = {
      {"names kept in English", gn::make_compare(gn::make_indicator("BB", {20}), "GT", gn::make_indicator("WPR", {14})),
       "Bollinger(20) acima de Williams %R(14)", "Bollinger(20) above Williams %R(14)"},
      {"fractal and momentum", gn::make_compare(gn::make_indicator("FRACTALS", {}), "LE", gn::make_indicator("MOM", {10})),
       "fractal igual ou abaixo de momentum(10)", "fractal at or below momentum(10)"},
      {"plus is ASCII, minus is U+2212",
       gn::make_compare(gn::make_indicator("VORTEX", {14}, "close", 0, "plus"), "CROSS_UP",
                        gn::make_indicator("VORTEX", {14}, "close", 0, "minus")),
       "VI+ do Vortex(14) cruza para cima VI\u2212 do Vortex(14)", "Vortex(14) VI+ crosses above Vortex(14) VI\u2212"},
      {"source never shows", gn::make_logic("AND", {price("close"), price("high")}), "preço acima de 1 E preço acima de 1",
       "price above 1 AND price above 1"},
      {"IGUAIS upper side", gn::make_compare(gn::make_indicator("IGUAIS", {}, "high"), "GT", gn::make_num(0)),
       "dois topos no mesmo nível (pivô 3, folga 0,25 ATR) acima de 0",
       "two swing highs at the same level (pivot 3, tolerance 0,25 ATR) above 0"},
      {"nested arithmetic", gn::make_compare(gn::make_value_func("MUL", {gn::make_value_func("ADD", {gn::make_num(1), gn::make_num(2)}), gn::make_num(2)}), "GT", gn::make_num(0)),
       "((1 + 2) \u00d7 2) acima de 0", "((1 + 2) \u00d7 2) above 0"},
      {"0.615 rounds half-even to 62", gn::make_fuzzy({rsi}, {1}, 0.615), "pelo menos 62% de: [RSI(14) abaixo de 30]",
       "at least 62% of: [RSI(14) below 30]"},
      {"1.0 reads 100", gn::make_fuzzy({rsi}, {1}, 1.0), "pelo menos 100% de: [RSI(14) abaixo de 30]",
       "at least 100% of: [RSI(14) below 30]"},
      {"vote without members", gn::make_fuzzy({}, {}, 0.5), "pelo menos 50% de: []", "at least 50% of: []"},
      {"AND of one", gn::make_logic("AND", {rsi}), "RSI(14) abaixo de 30", "RSI(14) below 30"},
      {"empty AND", gn::make_logic("AND", {}), "", ""},
      {"empty OR", gn::make_logic("OR", {}), "", ""},
      {"unlisted operator joins with OR", gn::make_logic("XOR", {rsi, rsi}), "RSI(14) abaixo de 30 OU RSI(14) abaixo de 30",
       "RSI(14) below 30 OR RSI(14) below 30"},
      {"NOT shows only its first operand", gn::make_logic("NOT", {rsi, price("close")}), "NÃO (RSI(14) abaixo de 30)",
       "NOT (RSI(14) below 30)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(cg::render_condition(c.node, "pt"), c.pt);
    EXPECT_EQ(cg::render_condition(c.node, "en"), c.en);
  }
  // NOT reads its first operand, so without one it throws, unlike the empty AND and OR above. "pt"
  // is a listed language, so the error comes from the missing operand.
  EXPECT_THROW(cg::render_condition(gn::make_logic("NOT", {}), "pt"), quarnet::py::ValueError);
}

// Both labels get the same number and mode in each row, which shows where they part: 50 under
// "money" is "$50" as a stop but "50R" as a target, and an empty mode gives "1.25×ATR" against
// "1.25R". No language is passed, because these labels read the same in both.
TEST(RenderRule, StopAndTargetLabels) {
  struct Case {
    double v;
    const char* mode;
    const char* sl;
    const char* tp;
  };
  const Case cases[] = {
      {1.5, "atr", "1.5\u00d7ATR", "1.5\u00d7ATR"}, {30, "pips", "30 pts", "30 pts"}, {2, "pct", "2%", "2%"},
      {50, "money", "$50", "50R"},                {2.0, "rr", "2\u00d7ATR", "2R"},  {1.25, "", "1.25\u00d7ATR", "1.25R"},
  };
  for (const auto& c : cases) {
    // Rows have no label of their own, so the trace is made of mode and value. The mode is wrapped
    // in std::string first because two character pointers cannot be added.
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.v));
    EXPECT_EQ(cg::_sl_label(c.v, c.mode), c.sl);
    EXPECT_EQ(cg::_tp_label(c.v, c.mode), c.tp);
  }
}

}  // namespace

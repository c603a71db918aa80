/*
 * Checks the building blocks of a rule's text from the inside out: number formatting, then phrases
 * for values, then phrases for whole conditions. Formatted numbers appear inside value phrases and
 * value phrases inside conditions, so a change in an early test's subject tends to show up in the
 * later ones too. The phrase tables are compared in Portuguese and English, and lookups that must
 * fail are checked after each loop.
 */
#include "quarnet/factory/codegen/regra.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quarnet/py/errors.hpp"

namespace cg = quarnet::factory::codegen;
namespace gn = quarnet::factory::genome;

namespace {

// Values with a fraction follow the six significant digits of printf's %g, while whole numbers
// print in full. The cases sit on the borders between those two readings.
TEST(Regra, Fmt) {
  EXPECT_EQ(cg::_fmt(2.0), "2");
  // In doubles the sum is 0.30000000000000004; six significant digits cut the tail.
  EXPECT_EQ(cg::_fmt(0.1 + 0.2), "0.3");
  // The switch to an exponent falls between this value and the next: 0.00001 becomes "1e-05",
  // 0.0001 stays plain.
  EXPECT_EQ(cg::_fmt(0.00001), "1e-05");
  EXPECT_EQ(cg::_fmt(0.0001), "0.0001");
  // Seven digits before the point are more than six significant ones, so the number is rounded and
  // written with an exponent. The fraction matters: a whole number of this size would print in
  // full.
  EXPECT_EQ(cg::_fmt(1234567.5), "1.23457e+06");
  // Negative zero counts as a whole number and loses its sign; plain %g would print "-0".
  EXPECT_EQ(cg::_fmt(-0.0), "0");
  // %g would give "1e+16". Whole values keep each digit, which keeps large parameters readable.
  EXPECT_EQ(cg::_fmt(1e16), "10000000000000000");
  EXPECT_EQ(cg::_fmt(3.14159265), "3.14159");
  // Infinity and NaN have no integer form, so they must not be treated as whole numbers.
  EXPECT_EQ(cg::_fmt(INFINITY), "inf");
  EXPECT_EQ(cg::_fmt(-INFINITY), "-inf");
  EXPECT_EQ(cg::_fmt(std::nan("")), "nan");
}

// Used for value nodes and for condition nodes alike, since both are passed as a NodePtr.
struct Phrase {
  gn::NodePtr node;
  const char* pt;
  const char* en;
};

TEST(Regra, NumberPhrases) {
  // Suffixes come in a fixed order, the timeframe before the shift: "no gráfico de H1 (1 barras
  // atrás)". Portuguese puts the output before the indicator name and English after it. Parameters
  // left out are filled from defaults, so SWING without any reads pivot 3, and a surplus one is
  // dropped, as the 9 in BOS {3, 9}. A name missing from the vocabulary, such as FOO, is printed
  // as it stands together with its output.
  const Phrase cases[] = {
      {gn::make_indicator("RSI", {14}), "RSI(14)", "RSI(14)"},
      {gn::make_indicator("SMA", {50}), "média simples(50)", "simple moving average(50)"},
      {gn::make_indicator("BB", {20, 2.0}, "close", 0, "upper"), "banda superior do Bollinger(20, 2)",
       "Bollinger(20, 2) upper band"},
      {gn::make_indicator("MACD", {12, 26, 9}, "close", 0, "signal", "H4"),
       "linha de sinal do MACD(12, 26, 9) no gráfico de H4", "MACD(12, 26, 9) signal line on the H4"},
      {gn::make_indicator("DOJI", {}), "candle Doji", "Doji candle"},
      {gn::make_indicator("PRICE", {}, "high", 1, "value", "H1"), "preço no gráfico de H1 (1 barras atrás)",
       "price on the H1 (1 bars ago)"},
      {gn::make_indicator("SWING", {5}, "close", 0, "prev_low"), "fundo anterior (pivô 5)",
       "previous swing low (pivot 5)"},
      {gn::make_indicator("BOS", {3}, "high"), "quebra de estrutura no topo (pivô 3)",
       "break of structure at the swing high (pivot 3)"},
      {gn::make_indicator("IGUAIS", {}, "low"), "dois fundos no mesmo nível (pivô 3, folga 0,25 ATR)",
       "two swing lows at the same level (pivot 3, tolerance 0,25 ATR)"},
      {gn::make_indicator("IGUAIS", {3, 0.25}), "dois topos no mesmo nível (pivô 3, folga 0.25 ATR)",
       "two swing highs at the same level (pivot 3, tolerance 0.25 ATR)"},
      {gn::make_indicator("CHOCH", {3, 40}, "low"), "mudança de caráter no fundo (pivô 3, memória 40)",
       "change of character at the swing low (pivot 3, memory 40)"},
      {gn::make_indicator("CHOCH", {3}, "low"), "mudança de caráter no fundo (pivô 3)",
       "change of character at the swing low (pivot 3)"},
      {gn::make_indicator("BOS", {3, 9}), "quebra de estrutura no topo (pivô 3)",
       "break of structure at the swing high (pivot 3)"},
      {gn::make_indicator("RETEST", {3, 20}, "high"), "reteste do topo (pivô 3, janela 20)",
       "retest of the swing high (pivot 3, window 20)"},
      {gn::make_indicator("DISTATR", {5, 14}, "low"), "distância até o fundo em ATR (pivô 5, ATR 14)",
       "distance to the swing low in ATR (pivot 5, ATR 14)"},
      {gn::make_indicator("SESSAO", {8, 12}, "close", 0, "low"), "mínima da sessão (anterior, 8h-12h do broker)",
       "session low (prior, 8h-12h broker time)"},
      {gn::make_indicator("SESSION", {}, "close", 1, "close"), "fechamento da sessão anterior (1 barras atrás)",
       "prior session close (1 bars ago)"},
      {gn::make_indicator("SESSION", {}, "close", 0, "zz", "H4"), "sessão", "session"},
      {gn::make_indicator("ABSORCAO", {}, "low"),
       "pavios de absorção no fundo (venda absorvida) (janela 8, extremo de 20 fechamentos)",
       "absorption wicks at the bottom (selling absorbed) (window 8, extreme of 20 closes)"},
      {gn::make_indicator("RANGE", {30}), "aperto do range (amplitude em ATR, menor = mais apertado) (30 barras)",
       "range tightness (amplitude in ATR, lower = tighter) (30 bars)"},
      {gn::make_indicator("SWING", {}, "close", 1, "high", "H4"), "topo confirmado (pivô 3) no gráfico de H4 (1 barras atrás)",
       "confirmed swing high (pivot 3) on the H4 (1 bars ago)"},
      {gn::make_indicator("FOO", {1.5, 3}, "close", 2, "zz", "D1"), "zz do FOO(1.5, 3) no gráfico de D1 (2 barras atrás)",
       "FOO(1.5, 3) zz on the D1 (2 bars ago)"},
      {gn::make_value_func("SUB", {gn::make_indicator("EMA", {9}), gn::make_indicator("EMA", {21})}),
       "(média exponencial(9) \u2212 média exponencial(21))",
       "(exponential moving average(9) \u2212 exponential moving average(21))"},
      {gn::make_value_func("DIV", {gn::make_indicator("ATR", {14}), gn::make_num(2.5)}),
       "(volatilidade (ATR)(14) \u00f7 2.5)", "(volatility (ATR)(14) \u00f7 2.5)"},
      {gn::make_time("dow"), "o dia da semana", "the weekday"},
      {gn::make_indicator("VORTEX", {14}, "close", 0, "minus"), "VI\u2212 do Vortex(14)", "Vortex(14) VI\u2212"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.en);
    EXPECT_EQ(cg::_num(*c.node, "pt"), c.pt);
    EXPECT_EQ(cg::_num(*c.node, "en"), c.en);
  }
  // A time field outside the vocabulary throws, unlike an unknown indicator name, which is printed
  // raw.
  EXPECT_THROW(cg::_num(*gn::make_time("week"), "pt"), quarnet::py::KeyError);
  // RSI(14) reads the same in both listed languages, yet the language is still looked up, so "fr"
  // throws.
  EXPECT_THROW(cg::_num(*gn::make_indicator("RSI", {14}), "fr"), quarnet::py::KeyError);
}

// Conditions nest without brackets for AND and OR: the OR row with an AND inside reads as one flat
// line, so the grouping is not visible in the text. Only NOT, votes and contexts put marks around
// their content.
TEST(Regra, ConditionPhrases) {
  auto c1 = gn::make_compare(gn::make_indicator("RSI", {14}), "LT", gn::make_num(30));
  auto c2 = gn::make_compare(gn::make_indicator("PRICE", {}), "CROSS_UP", gn::make_indicator("SMA", {50}));
  auto hour = gn::make_compare(gn::make_time("hour"), "GE", gn::make_num(9));
  // 0.625 is 62.5 percent and rounds to the even 62, not up to 63. The last row passes a number
  // where a condition is expected: the renderer answers "?" in both languages and does not throw.
  const Phrase cases[] = {
      {c1, "RSI(14) abaixo de 30", "RSI(14) below 30"},
      {c2, "preço cruza para cima média simples(50)", "price crosses above simple moving average(50)"},
      {gn::make_logic("AND", {c1, c2}), "RSI(14) abaixo de 30 E preço cruza para cima média simples(50)",
       "RSI(14) below 30 AND price crosses above simple moving average(50)"},
      {gn::make_logic("NOT", {hour}), "NÃO (a hora do dia igual ou acima de 9)", "NOT (the hour of day at or above 9)"},
      {gn::make_logic("OR", {c1, gn::make_logic("AND", {c2, hour})}),
       "RSI(14) abaixo de 30 OU preço cruza para cima média simples(50) E a hora do dia igual ou acima de 9",
       "RSI(14) below 30 OR price crosses above simple moving average(50) AND the hour of day at or above 9"},
      {gn::make_fuzzy({c1, c2, hour}, {1, 1, 1}, 0.6),
       "pelo menos 60% de: [RSI(14) abaixo de 30; preço cruza para cima média simples(50); a hora do dia igual ou "
       "acima de 9]",
       "at least 60% of: [RSI(14) below 30; price crosses above simple moving average(50); the hour of day at or "
       "above 9]"},
      {gn::make_fuzzy({c1, c2}, {1, 1}, 0.625),
       "pelo menos 62% de: [RSI(14) abaixo de 30; preço cruza para cima média simples(50)]",
       "at least 62% of: [RSI(14) below 30; price crosses above simple moving average(50)]"},
      {gn::make_context(gn::make_compare(gn::make_indicator("ADX", {14}), "GT", gn::make_num(25))),
       "[contexto: força da tendência (ADX)(14) acima de 25]", "[context: trend strength (ADX)(14) above 25]"},
      {gn::make_logic("AND", {gn::make_context(hour), c1}), "[contexto: a hora do dia igual ou acima de 9] E RSI(14) abaixo de 30",
       "[context: the hour of day at or above 9] AND RSI(14) below 30"},
      {gn::make_num(3), "?", "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.en);
    EXPECT_EQ(cg::render_condition(c.node, "pt"), c.pt);
    EXPECT_EQ(cg::render_condition(c.node, "en"), c.en);
  }
  // "EQ" has no entry among the comparison phrases, so the lookup throws. An unlisted comparison
  // has no default wording to fall back on.
  EXPECT_THROW(cg::render_condition(gn::make_compare(gn::make_num(1), "EQ", gn::make_num(2)), "pt"),
               quarnet::py::KeyError);
  EXPECT_THROW(cg::render_condition(c1, "fr"), quarnet::py::KeyError);
}

}  // namespace

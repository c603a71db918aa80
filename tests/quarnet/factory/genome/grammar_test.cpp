/*
 * Checks which rule trees validate accepts, which it refuses, and with what message. One table
 * pairs each tree with its expected outcome and a single loop runs it, while a second test covers
 * the parts of a Genome that validate leaves alone. The trees come from small builders around an
 * RSI or SMA node, so a fault can be put in at one chosen place. Messages are compared whole, so a
 * change of wording or accent fails here.
 */
#include "quarnet/factory/genome/grammar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarnet::factory::genome {
namespace {

// Returns a number, so it is also the wrong operand wherever a bool is wanted, as in the "context
// of number" row.
NodePtr rsi() { return make_indicator("RSI", {14}); }
NodePtr rsi_gt(Number level) { return make_compare(rsi(), "GT", make_num(level)); }
// Opens up the four fields whose values the grammar restricts; name and params stay fixed.
NodePtr ind(std::string source, Number shift, std::string output, std::string tf) {
  return make_indicator("SMA", {20}, std::move(source), shift, std::move(output), std::move(tf));
}
// Wraps a number node in a sound comparison, so that a message about the indicator shows that
// validate went down into the operands.
NodePtr cmp(NodePtr left) { return make_compare(std::move(left), "GT", make_num(0)); }

// The error field also selects the kind of check: null means validate must return, while a text
// means it must throw exactly that text.
struct Case {
  const char* name;
  NodePtr node;
  const char* error;  // nullptr: well formed
};

TEST(Grammar, Rules) {
  // NaN compares false with every bound, so a test written as "min <= 0 or min > 1" would let it
  // through. The table wants it refused like 0.0 and 1.5.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rows with several faults fix the order of the checks. The row "source before shift" has a bad
  // source, shift -1, an empty output and timeframe M1, and must report the source. Likewise empty
  // members with one weight report the count mismatch, not the lack of members.
  const Case cases[] = {
      {"long genome", make_genome(rsi_gt(70), "long", 1.5, 2.0, 50), nullptr},
      {"short genome", make_genome(rsi_gt(70), "short", 1.5, 2.0, 50), nullptr},
      {"both genome", make_genome(rsi_gt(70), "both", 1.5, 2.0, 50), "direction inválida: both"},
      {"number entry before direction", make_genome(make_num(1), "sideways", 1, 1, 1),
       "entry do Genome deve retornar bool"},
      {"absent entry", make_genome(nullptr, "long", 1, 1, 1), "entry do Genome deve retornar bool"},
      {"entry checked", make_genome(cmp(ind("hl2", 0, "value", "")), "long", 1, 1, 1), "source inválida: hl2"},
      {"default timeframe", cmp(ind("close", 0, "value", "")), nullptr},
      {"M1 timeframe", cmp(ind("close", 0, "value", "M1")), "timeframe inválido: M1"},
      {"shift 0", cmp(ind("close", 0, "value", "H4")), nullptr},
      {"shift -1", cmp(ind("close", -1, "value", "")), "shift não pode ser negativo"},
      {"empty output", cmp(ind("close", 0, "", "")), "output vazio"},
      {"source before shift", cmp(ind("x", -1, "", "M1")), "source inválida: x"},
      {"time field", make_compare(make_time("week"), "GT", make_num(1)), "campo de tempo inválido: week"},
      {"time vs num", make_compare(make_time("hour"), "GE", make_num(8)), nullptr},
      {"crossing op", make_compare(rsi(), "CROSS_UP", make_num(30)), nullptr},
      {"unknown op", make_compare(rsi(), "EQ", make_num(30)), "op de Compare desconhecido: EQ"},
      {"compare of compare", make_compare(rsi_gt(1), "GT", make_num(1)), "Compare exige filhos number"},
      {"compare right bool", make_compare(rsi(), "GT", rsi_gt(1)), "Compare exige filhos number"},
      {"logic op", make_logic("XOR", {rsi_gt(1)}), "op de Logic desconhecido: XOR"},
      {"logic empty", make_logic("AND", {}), "Logic sem operandos"},
      {"logic number operand", make_logic("AND", {rsi_gt(1), make_num(1)}), "Logic exige operandos bool"},
      {"inner fault first", make_logic("AND", {cmp(ind("hl2", 0, "value", "")), make_num(1)}),
       "source inválida: hl2"},
      {"NOT with two operands", make_logic("NOT", {rsi_gt(1), rsi_gt(2)}), nullptr},
      {"AND with one operand", make_logic("AND", {rsi_gt(1)}), nullptr},
      {"context", make_context(rsi_gt(1)), nullptr},
      {"context of number", make_context(rsi()), "Context exige condição bool"},
      {"fuzzy empty", make_fuzzy({}, {}, 0.5), "Fuzzy sem membros"},
      {"fuzzy weights count", make_fuzzy({}, {1.0}, 0.5), "Fuzzy: nº de pesos != nº de membros"},
      {"fuzzy min 1.0", make_fuzzy({rsi_gt(1)}, {1.0}, 1.0), nullptr},
      {"fuzzy min 0.0", make_fuzzy({rsi_gt(1)}, {1.0}, 0.0), "Fuzzy.min_true deve estar em (0,1]"},
      {"fuzzy min 1.5", make_fuzzy({rsi_gt(1)}, {1.0}, 1.5), "Fuzzy.min_true deve estar em (0,1]"},
      {"fuzzy min NaN", make_fuzzy({rsi_gt(1)}, {1.0}, nan), "Fuzzy.min_true deve estar em (0,1]"},
      {"fuzzy number member", make_fuzzy({rsi()}, {1.0}, 1), "Fuzzy exige membros bool"},
      {"value func", make_compare(make_value_func("SUB", {rsi(), make_num(50)}), "GT", make_num(0)), nullptr},
      {"value func op", make_value_func("POW", {rsi()}), "op de ValueFunc desconhecido: POW"},
      {"value func empty", make_value_func("ADD", {}), "ValueFunc sem operandos"},
      {"value func bool operand", make_value_func("ADD", {rsi_gt(1)}), "ValueFunc exige operandos number"},
      {"num", make_num(std::nan("")), nullptr},
      {"absent node", nullptr, "nó desconhecido: NoneType"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.error) {
      EXPECT_NO_THROW(validate(c.node));
      // Without this, a sound tree would go on to the block below and be reported as accepted by
      // mistake.
      continue;
    }
    try {
      validate(c.node);
      // Reached only when validate returns. The failure is not fatal, so the remaining rows still
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const GrammarError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(Grammar, TradeSettingsAndOtherTreesAreNotChecked) {
  // The settings are a text, a null and -5, the exit rule is a number and the anchor has an
  // unknown operator. None of them may raise, since only the entry and the direction of a Genome
  // are looked at here.
  auto g = with(*make_genome(rsi_gt(70), "long", "x", nullptr, -5), [](Genome& c) {
    c.exit_rule = make_num(1);
    c.entry_anchor = make_logic("BAD", {});
  });
  EXPECT_NO_THROW(validate(g));
  // A GrammarError is a value error.
  EXPECT_THROW(validate(make_genome(rsi_gt(70), "both", 1, 1, 1)), py::ValueError);
}

}  // namespace
}  // namespace quarnet::factory::genome

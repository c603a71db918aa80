/*
 * Tests how a rule places a price level relative to the close: "abaixo" when the rule needs the
 * level below the close, "acima" when above. lado_do_nivel reads that side, lado_que_a_ordem_pede
 * gives the side an order type needs, and preparar_nivel rewrites a rule to a requested side, so
 * its output can be checked by reading the side back.
 */
#include "quarnet/factory/generate/levels.hpp"

#include <gtest/gtest.h>

namespace gen = quarnet::factory::generate;
using namespace quarnet::factory::genome;

namespace {

NodePtr close_() { return make_indicator("PRICE", {}, "close"); }
NodePtr sma() { return make_indicator("SMA", {20}); }
const Compare& as_cmp(const NodePtr& n) { return *n->as<Compare>(); }

}  // namespace

TEST(Levels, SideOfALevel) {
  struct Case {
    const char* what;
    NodePtr rule;
    std::optional<std::string> side;
  };
  // A side counts only when the rule is sure to require it. AND and Context are searched, and
  // operands that agree give one answer, while opposite ones give none. OR and Fuzzy give none
  // even with a single operand. The level must also match in its parameters: SMA 50 says nothing
  // about SMA 20.
  const std::vector<Case> cases = {
      {"close GT sma", make_compare(close_(), "GT", sma()), "abaixo"},
      {"sma LT close", make_compare(sma(), "LT", close_()), "abaixo"},
      {"close CROSS_UP sma", make_compare(close_(), "CROSS_UP", sma()), "abaixo"},
      {"close LE sma", make_compare(close_(), "LE", sma()), "acima"},
      {"sma GE close", make_compare(sma(), "GE", close_()), "acima"},
      {"contradictory under AND",
       make_logic("AND", {make_compare(close_(), "GT", sma()), make_compare(close_(), "LT", sma())}), std::nullopt},
      {"only under OR", make_logic("OR", {make_compare(close_(), "GT", sma())}), std::nullopt},
      {"inside Fuzzy", make_fuzzy({make_compare(close_(), "GT", sma())}, {1.0}, 1.0), std::nullopt},
      {"through Context and AND",
       make_context(make_logic("AND", {make_compare(close_(), "GT", sma()), make_compare(close_(), "GT", sma())})),
       "abaixo"},
      {"other level", make_compare(close_(), "GT", make_indicator("SMA", {50})), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gen::lado_do_nivel(c.rule, sma()), c.side) << c.what;
}

TEST(Levels, RewriteDependsOnRequestedSideAndPosition) {
  const auto right = make_compare(close_(), "CROSS_UP", sma());
  // The level keeps its place in the comparison and only the operator changes: "acima" gives
  // "close LT sma" here but "sma GT close" when the level is on the left. A crossing becomes a
  // plain comparison.
  EXPECT_EQ(as_cmp(gen::preparar_nivel(right, sma(), "acima")).op, "LT");
  EXPECT_EQ(as_cmp(gen::preparar_nivel(right, sma(), "abaixo")).op, "GT");
  const auto left = make_compare(sma(), "LT", close_());
  EXPECT_EQ(as_cmp(gen::preparar_nivel(left, sma(), "acima")).op, "GT");
  EXPECT_EQ(as_cmp(gen::preparar_nivel(left, sma(), "abaixo")).op, "LT");

  // The rewrite goes through AND and Context, leaves OR alone and shares what it does not change.
  const auto other = make_compare(make_indicator("RSI", {14}), "GT", make_num(50.0));
  const auto orn = make_logic("OR", {right});
  const auto rule = make_context(make_logic("AND", {right, other, orn}));
  const auto out = gen::preparar_nivel(rule, sma(), "acima");
  const auto& and_node = *out->as<Context>()->cond->as<Logic>();
  EXPECT_EQ(as_cmp(and_node.operands[0]).op, "LT");
  EXPECT_EQ(and_node.operands[1], other);
  EXPECT_EQ(and_node.operands[2], orn);
  // Reading the side back succeeds although the untouched OR still holds the old crossing, because
  // OR operands are not counted.
  EXPECT_EQ(gen::lado_do_nivel(out, sma()), "acima");
  EXPECT_EQ(as_cmp(right).op, "CROSS_UP");  // the input is untouched
}

TEST(Levels, PriceNodesAndOrderSides) {
  EXPECT_TRUE(gen::e_fecho_do_sinal(close_()));
  EXPECT_FALSE(gen::e_fecho_do_sinal(make_indicator("PRICE", {}, "close", 1)));
  EXPECT_FALSE(gen::e_fecho_do_sinal(make_indicator("PRICE", {}, "close", 0, "value", "H4")));
  EXPECT_FALSE(gen::e_fecho_do_sinal(make_indicator("PRICE", {}, "high")));
  EXPECT_TRUE(gen::e_preco(make_indicator("PRICE", {}, "low", 2, "value", "H1")));
  EXPECT_FALSE(gen::e_preco(sma()));
  // Stop and limit mirror each other, and the flag flips the side: stop with true and limit with
  // false both ask for "acima".
  EXPECT_EQ(gen::lado_que_a_ordem_pede("stop", true), "acima");
  EXPECT_EQ(gen::lado_que_a_ordem_pede("stop", false), "abaixo");
  EXPECT_EQ(gen::lado_que_a_ordem_pede("limit", true), "abaixo");
  EXPECT_EQ(gen::lado_que_a_ordem_pede("limit", false), "acima");
}

/*
 * Pins how mirror turns a rule into its counterpart for the opposite market direction, and how
 * mirror_anchor does the same for a price level. Results are compared by canonical text where the
 * content matters and by pointer where a node has to be shared. Hand-written pairs show each kind
 * of change, a double mirroring checks that a rule comes back, and a hash over the whole block
 * list guards against shifts that the pairs would not show.
 */
#include "quarnet/factory/genome/mirror.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "quarnet/factory/genome/blocks.hpp"
#include "quarnet/factory/genome/serialize.hpp"

namespace quarnet::factory::genome {
namespace {

// The output decides which line of an indicator is read, and with it whether a mirror has a label
// to swap; period 14 and shift 0 are the same throughout.
NodePtr ind(std::string name, std::string source = "close", std::string output = "value") {
  return make_indicator(std::move(name), {14}, std::move(source), 0, std::move(output));
}
NodePtr cmp(NodePtr l, std::string op, NodePtr r) { return make_compare(std::move(l), std::move(op), std::move(r)); }
NodePtr num(Number v) { return make_num(v); }

// Compares trees by their canonical text, which also tells integers from reals.
void expect_same(const NodePtr& got, const NodePtr& want) {
  // The equal function would take 30 for 30.0, so it could not catch a constant of the wrong kind.
  // Both pointers are dereferenced and must not be null.
  EXPECT_EQ(canonical_text(*got), canonical_text(*want));
}

TEST(Mirror, Comparisons) {
  struct Case {
    const char* name;
    NodePtr in;
    NodePtr out;
  };
  // A bounded oscillator reflects its constant within its range and turns the operator: RSI 70
  // gives 100 - 70 = 30.0, WPR -20 gives -100 + 20 = -80.0. CCI reflects around zero, so -100
  // gives 100.0. For DEM, plain double subtraction 1 - 0.7 gives 0.30000000000000004, yet the text
  // must read 0.3. Where the side lies in a name or label (VORTEX, AROON up, ENGULFBULL), that is
  // swapped and operator and constant stay. BULLS keeps its integer 0.
  const Case cases[] = {
      {"RSI > 70", cmp(ind("RSI"), "GT", num(70)), cmp(ind("RSI"), "LT", num(30.0))},
      {"70 < RSI", cmp(num(70), "LT", ind("RSI")), cmp(num(30.0), "GT", ind("RSI"))},
      {"DEM > 0.7", cmp(ind("DEM"), "GT", num(0.7)), cmp(ind("DEM"), "LT", num(0.3))},
      {"WPR > -20", cmp(ind("WPR"), "GT", num(-20)), cmp(ind("WPR"), "LT", num(-80.0))},
      {"CCI crosses up -100", cmp(ind("CCI"), "CROSS_UP", num(-100)), cmp(ind("CCI"), "CROSS_DOWN", num(100.0))},
      {"BB high upper", cmp(make_indicator("PRICE", {}, "high"), "GT", ind("BB", "close", "upper")),
       cmp(make_indicator("PRICE", {}, "low"), "LT", ind("BB", "close", "lower"))},
      {"VORTEX pair", cmp(ind("VORTEX", "close", "plus"), "CROSS_UP", ind("VORTEX", "close", "minus")),
       cmp(ind("VORTEX", "close", "minus"), "CROSS_UP", ind("VORTEX", "close", "plus"))},
      {"AROON up is a label", cmp(ind("AROON", "close", "up"), "GT", num(70)),
       cmp(ind("AROON", "close", "down"), "GT", num(70))},
      {"AROON other output reflected", cmp(ind("AROON", "close", "osc"), "GT", num(50)),
       cmp(ind("AROON", "close", "osc"), "LT", num(-50.0))},
      {"engulfing", cmp(ind("ENGULFBULL"), "GT", num(0.5)), cmp(ind("ENGULFBEAR"), "GT", num(0.5))},
      {"doji", cmp(ind("DOJI"), "GT", num(0.5)), cmp(ind("DOJI"), "GT", num(0.5))},
      {"hammer", cmp(ind("HAMMER"), "GT", num(0.5)), cmp(ind("SHOOTINGSTAR"), "GT", num(0.5))},
      {"BOS close", cmp(ind("BOS"), "GT", num(0.5)), cmp(ind("BOS", "low"), "GT", num(0.5))},
      {"BOS low", cmp(ind("BOS", "low"), "GT", num(0.5)), cmp(ind("BOS", "close"), "GT", num(0.5))},
      {"BOS open", cmp(ind("BOS", "open"), "GT", num(0.5)), cmp(ind("BOS", "low"), "GT", num(0.5))},
      {"DISTATR", cmp(ind("DISTATR"), "LT", num(1.0)), cmp(ind("DISTATR", "low"), "GT", num(1.0))},
      {"BULLS", cmp(ind("BULLS"), "GT", num(0)), cmp(ind("BULLS"), "LT", num(0))},
      {"RSI vs SMA of RSI: only the operator", cmp(ind("RSI"), "GT", ind("SMA")), cmp(ind("RSI"), "LT", ind("SMA"))},
      {"unknown operator kept", cmp(ind("SMA"), "EQ", ind("EMA")), cmp(ind("SMA"), "EQ", ind("EMA"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(mirror(c.in), c.out);
  }
}

TEST(Mirror, ReflectedConstantIsReal) {
  auto m = mirror(cmp(ind("RSI"), "GT", num(70)));
  // Checks the kind on the node itself, without going through the text writer.
  EXPECT_TRUE(m->as<Compare>()->right->as<Num>()->value.is_real());
}

TEST(Mirror, SharesWhatHasNoSide) {
  auto sma = ind("SMA");
  auto close = make_indicator("PRICE", {}, "close");
  // The comparison is a new node because GT becomes LT, but neither operand has an opposite, so
  // both are reused instead of copied.
  auto m = mirror(cmp(close, "GT", sma));
  EXPECT_EQ(m->as<Compare>()->right.get(), sma.get());  // the very same SMA node
  EXPECT_EQ(m->as<Compare>()->left.get(), close.get());

  // These come back as the same pointer. The Context is not entered: its BOS comparison would
  // change if mirrored alone, as the table above shows.
  for (NodePtr same : Nodes{cmp(ind("ADX"), "GT", num(25)), cmp(make_time("hour"), "GE", num(8)),
                       cmp(num(3), "LT", make_time("dow")), make_context(cmp(ind("BOS"), "GT", num(0.5))),
                       num(5)}) {
    EXPECT_EQ(mirror(same).get(), same.get()) << debug_string(same);
  }
}

TEST(Mirror, LogicAndFuzzy) {
  auto a = cmp(ind("RSI"), "GT", num(70));
  auto b = cmp(make_time("hour"), "GE", num(8));
  // Operand a has a side and changes, operand b has none and is shared, and the order of the two
  // is kept.
  auto l = mirror(make_logic("AND", {a, b}));
  expect_same(l, make_logic("AND", {cmp(ind("RSI"), "LT", num(30.0)), b}));
  EXPECT_EQ(l->as<Logic>()->operands[1].get(), b.get());

  // Weights and threshold belong to the vote, not to a side, so they pass through with their
  // number kinds: 2 stays an integer beside 0.5.
  auto f = mirror(make_fuzzy({a, b}, {2, 0.5}, 0.75));
  expect_same(f, make_fuzzy({cmp(ind("RSI"), "LT", num(30.0)), b}, {2, 0.5}, 0.75));

  // Rebuilt even when nothing changed: a new record equal to the input.
  auto plain = make_logic("OR", {b});
  auto pm = mirror(plain);
  // Callers cannot use pointer identity to learn whether a Logic changed; they have to compare by
  // value, unlike with a lone comparison.
  EXPECT_NE(pm.get(), plain.get());
  EXPECT_TRUE(equal(pm, plain));
}

TEST(Mirror, Anchor) {
  // An anchor is a level rather than a condition, so there is no operator to turn and only the
  // side of the price or line is swapped.
  expect_same(mirror_anchor(make_indicator("PRICE", {}, "high")), make_indicator("PRICE", {}, "low"));
  expect_same(mirror_anchor(make_indicator("PRICE", {}, "low")), make_indicator("PRICE", {}, "high"));
  expect_same(mirror_anchor(ind("NECKLINE")), ind("NECKLINE", "low"));
  expect_same(mirror_anchor(ind("DONCHIAN", "close", "upper")), ind("DONCHIAN", "close", "lower"));
  expect_same(mirror_anchor(ind("SESSAO", "close", "prev_high")), ind("SESSAO", "close", "prev_low"));
  // Unchanged anchors return the same pointer. VORTEX plus is among them although mirror swaps
  // that output inside a comparison, so the two functions do not follow the same rules. A Compare
  // is not a level and is handed back untouched.
  for (NodePtr same : Nodes{ind("KELTNER", "close", "middle"), num(1), ind("VORTEX", "close", "plus"),
                       make_indicator("PRICE", {}, "close"), cmp(ind("RSI"), "GT", num(1))}) {
    EXPECT_EQ(mirror_anchor(same).get(), same.get()) << debug_string(same);
  }
  auto atr = ind("ATR");
  // Goes through the operands of a ValueFunc: the high price becomes the low, and the ATR, which
  // has no side, is shared.
  auto vf = mirror_anchor(make_value_func("SUB", {make_indicator("PRICE", {}, "high"), atr}));
  expect_same(vf, make_value_func("SUB", {make_indicator("PRICE", {}, "low"), atr}));
  EXPECT_EQ(vf->as<ValueFunc>()->operands[1].get(), atr.get());
}

TEST(Mirror, TwiceGivesTheInput) {
  // The parts are chosen to be reversible. BOS low becomes close and then low again, whereas BOS
  // open would become low and then close and never return. RSI 70.25 gives 29.75 and back, and DEM
  // 0.35 must come back as 0.35 with no rounding left over in the text.
  auto rule = make_logic(
      "AND", {cmp(ind("RSI"), "GT", num(70.25)), cmp(ind("BOS", "low"), "GT", num(0.5)),
              cmp(make_indicator("PRICE", {}, "high"), "CROSS_UP", ind("BB", "close", "upper")),
              make_fuzzy({cmp(ind("ENGULFBULL"), "GT", num(0.5)), cmp(ind("DEM"), "LE", num(0.35))}, {1, 1}, 0.5)});
  // Reflection gives reals, so the input is written with reals where it is reflected.
  expect_same(mirror(mirror(rule)), rule);
}

// Every block of the list, read through each output name a rule of the mirror looks at, from each
// side, on both sides of a comparison, mirrors as it always did: the mirror's rules are made from
// the block list, and none may move a block's mirror image. The recorded texts are 7,830 lines, so
// the test keeps their count and their 64-bit FNV-1a hash.
TEST(Mirror, EveryBlockOfTheListMirrorsAsItAlwaysDid) {
  // Each block gives 10 outputs x 3 sources x 3 comparisons = 90 lines, so 7830 lines stand for 87
  // blocks. Adding or removing a block changes both the count and the hash.
  std::size_t linhas = 0;
  // The FNV-1a starting value; the multiplication below relies on unsigned 64-bit wrap-around.
  std::uint64_t h = 14695981039346656037ull;
  const auto junta = [&h](std::string_view t) {
    // Reading bytes as unsigned char matters: a signed char above 127 would be sign-extended and
    // change the upper bits of the hash.
    for (unsigned char ch : t) h = (h ^ ch) * 1099511628211ull;
  };
  for (const auto& b : blocks())
    for (const char* out : {"value", "plus", "minus", "up", "down", "osc", "high", "low", "upper", "lower"})
      for (const char* source : {"close", "high", "low"}) {
        // Builds a fresh node on each call from the current block, source and output.
        const auto at = [&] { return make_indicator(std::string(b.name), {14}, source, 0, out); };
        for (const auto& c : {cmp(at(), "GT", num(0.5)), cmp(num(30), "LT", at()), cmp(ind("PRICE"), "CROSS_UP", at())}) {
          // The hash depends on the order of lines, so the nesting of the loops, the order of the
          // lists and the order of the blocks are all part of the recorded value.
          junta(canonical_text(*c) + " -> " + canonical_text(*mirror(c)) + "\n");
          ++linhas;
        }
      }
  EXPECT_EQ(linhas, 7830u);
  // The count is checked apart from the hash, so a changed list can be told from a changed mirror
  // image.
  EXPECT_EQ(h, 6260038190282549543ull);
}

}  // namespace
}  // namespace quarnet::factory::genome

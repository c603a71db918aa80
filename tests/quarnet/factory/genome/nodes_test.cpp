/*
 * Pins the node records that rule trees are made of: their defaults, equality and hashing by
 * value, copying with changes, and the names of kinds, returns and vocabularies. Numbers and the
 * looser Value type follow Python, so 70 equals 70.0 and true equals 1, while each still remembers
 * which kind it holds. The tests therefore check the kind separately wherever equality alone would
 * hide a difference.
 */
#include "quarnet/factory/genome/nodes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "quarnet/py/described.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::genome {
namespace {

// Builds a new tree on every call, so two calls with one level are equal by value but never the
// same node.
NodePtr rsi_gt(Number level) { return make_compare(make_indicator("RSI", {14}), "GT", make_num(level)); }

TEST(Nodes, IndicatorDefaults) {
  auto ind = make_indicator("RSI", {14});
  EXPECT_EQ(ind->name, "RSI");
  // An ASSERT, since the next line reads the first element and must not run on an empty list.
  ASSERT_EQ(ind->params.size(), 1u);
  EXPECT_TRUE(ind->params[0].is_int());
  EXPECT_EQ(ind->source, "close");
  EXPECT_TRUE(ind->shift == Number(0));
  EXPECT_EQ(ind->output, "value");
  EXPECT_EQ(ind->timeframe, "");
  // Positional construction: name, params, source.
  auto high = make_indicator("PRICE", {}, "high");
  EXPECT_EQ(high->source, "high");
  EXPECT_TRUE(high->params.empty());
}

TEST(Nodes, GenomeDefaults) {
  auto g = make_genome(rsi_gt(70), "long", 1.5, 2.0, 50);
  // The equality alone would also hold for the integer 1, so the kind is checked beside it.
  EXPECT_TRUE(g->symmetric == Value(true) && g->symmetric.is_bool());
  EXPECT_TRUE(g->use_time_exit == Value(true));
  // The type check is needed because an integer 0 would pass the comparison with 0.0 below,
  // although it is written differently and gives another identity.
  EXPECT_TRUE(g->trail_atr.is_number() && g->trail_atr.type() == Value::Type::Real);
  EXPECT_EQ(g->trail_atr.as_double(), 0.0);
  EXPECT_EQ(g->be_buf.as_double(), -1.0);
  EXPECT_TRUE(g->be_gatilho == "atr");
  // With -1.0 the be_ativ key is left out when the genome is written, so another default here
  // would change stored forms.
  EXPECT_EQ(g->be_ativ.as_double(), -1.0);
  EXPECT_TRUE(g->be_degrau.is_bool() && !g->be_degrau.truthy());
  EXPECT_TRUE(g->entry_order == "market");
  EXPECT_EQ(g->entry_dist_atr.type(), Value::Type::Real);
  EXPECT_EQ(g->entry_expiry.type(), Value::Type::Int);
  EXPECT_EQ(g->escada_degraus.as_int(), 0);
  EXPECT_EQ(g->escada_espaco.as_double(), 0.5);
  EXPECT_FALSE(g->escada_dois_lados.truthy());
  EXPECT_TRUE(g->escada_saida == "saldo");
  EXPECT_EQ(g->escada_alvo.as_double(), 1.0);
  EXPECT_EQ(g->escada_trail.as_double(), 0.4);
  EXPECT_EQ(g->escada_janela.type(), Value::Type::Int);
  EXPECT_EQ(g->escada_janela.as_int(), 5);
  EXPECT_TRUE(g->escada_ancora_stop == "primeiro");
  EXPECT_TRUE(g->escada_ancora == "abertura");
  EXPECT_EQ(g->escada_rearma.as_int(), 0);
  EXPECT_EQ(g->entry_anchor, nullptr);
  EXPECT_EQ(g->entry_range, nullptr);
  EXPECT_EQ(g->exit_rule, nullptr);
  // An integer given where a real is meant stays an integer.
  auto gi = make_genome(rsi_gt(70), "long", 2, 3, 50);
  EXPECT_EQ(gi->sl_atr.type(), Value::Type::Int);
}

TEST(Nodes, ValueEqualityAndHash) {
  EXPECT_TRUE(equal(rsi_gt(70), rsi_gt(70)));
  // Equal nodes must hash alike, or a hash set would keep both.
  EXPECT_EQ(hash_value(rsi_gt(70)), hash_value(rsi_gt(70)));
  // 70 and 70.0 are equal numbers and hash alike.
  EXPECT_TRUE(equal(make_num(70), make_num(70.0)));
  EXPECT_EQ(hash_value(make_num(70)), hash_value(make_num(70.0)));
  EXPECT_TRUE(equal(rsi_gt(70), rsi_gt(70.0)));
  EXPECT_EQ(hash_value(rsi_gt(70)), hash_value(rsi_gt(70.0)));
  EXPECT_FALSE(equal(rsi_gt(70), rsi_gt(71)));
  EXPECT_FALSE(equal(make_num(0.5), make_num(0)));
  // Exactness beyond 2^53.
  EXPECT_FALSE(Number(int64_t{9007199254740993}) == Number(9007199254740992.0));
  // 2^53 has an exact double, so this pair is equal. The integer one above it would round to the
  // same double, so comparing an integer with a real by plain conversion would wrongly call that
  // pair equal too.
  EXPECT_TRUE(Number(int64_t{9007199254740992}) == Number(9007199254740992.0));
  // Different kinds are never equal; absent children equal each other only.
  EXPECT_FALSE(equal(make_num(1), make_time("hour")));
  EXPECT_FALSE(equal(NodePtr(), make_num(1)));
  EXPECT_TRUE(equal(NodePtr(), NodePtr()));

  auto g1 = make_genome(rsi_gt(70), "long", 1.5, 2.0, 50);
  // Mixes the kinds at three places, 70.0, 2 and 50.0, to show that equality reaches the nested
  // constant as well as the settings.
  auto g2 = make_genome(rsi_gt(70.0), "long", 1.5, 2, 50.0);
  EXPECT_TRUE(equal(g1, g2));
  EXPECT_EQ(hash_value(g1), hash_value(g2));
  auto g3 = with(*g1, [](Genome& c) { c.exit_rule = rsi_gt(30); });
  EXPECT_FALSE(equal(g1, g3));

  // With these two functors the set looks up by content. Only g1 is inserted, yet g2, a separate
  // tree, is found; with the plain pointer hash it would not be.
  std::unordered_set<NodePtr, NodeHash, NodeEq> seen;
  seen.insert(g1);
  EXPECT_TRUE(seen.contains(g2));
  EXPECT_FALSE(seen.contains(g3));
}

TEST(Nodes, ValueKindsFollowPythonEquality) {
  EXPECT_TRUE(Value(true) == Value(1));
  EXPECT_TRUE(Value(1) == Value(1.0));
  // Follows from the equalities above: true equals 1 and 1 equals 1.0, so all three need one hash.
  EXPECT_EQ(Value(true).hash(), Value(1.0).hash());
  EXPECT_FALSE(Value("1") == Value(1));
  EXPECT_FALSE(Value() == Value(0));
  EXPECT_TRUE(Value() == Value(nullptr));
  EXPECT_EQ(Value().str(), "None");
  EXPECT_EQ(Value(false).str(), "False");
  EXPECT_EQ(Value(2.0).str(), "2.0");
  EXPECT_EQ(Value(7).str(), "7");
  // As in Python, only zero is false among the numbers, so NaN counts as true.
  EXPECT_TRUE(Value(std::nan("")).truthy());
  EXPECT_FALSE(Value(0.0).truthy());
  EXPECT_FALSE(Value("").truthy());
  // A null or a text is refused rather than read as zero.
  EXPECT_THROW(Value().as_double(), py::TypeError);
  EXPECT_THROW(Value("x").as_int(), py::TypeError);
  EXPECT_EQ(Value(2.9).as_int(), 2);
  // Conversion cuts toward zero; rounding down would give -3.
  EXPECT_EQ(Value(-2.9).as_int(), -2);
}

TEST(Nodes, CopyWithChangesSharesChildren) {
  auto entry = rsi_gt(70);
  auto g = make_genome(entry, "long", 1.5, 2.0, 50);
  // The callback edits a copy, and the copy is returned as a new record, so a genome held
  // elsewhere does not change under its holder.
  auto c = with(*g, [](Genome& x) { x.direction = "short"; });
  EXPECT_TRUE(g->direction == "long");
  EXPECT_TRUE(c->direction == "short");
  EXPECT_EQ(c->entry.get(), entry.get());  // the very same tree
  EXPECT_EQ(g->entry.get(), entry.get());
  EXPECT_TRUE(c->sl_atr == Value(1.5));

  auto ind = make_indicator("BB", {20, 2.0}, "close", 0, "upper");
  // The same helper works on other node types; fields not touched by the callback are carried
  // over.
  auto low = with(*ind, [](Indicator& x) { x.output = "lower"; });
  EXPECT_EQ(ind->output, "upper");
  EXPECT_EQ(low->output, "lower");
  EXPECT_TRUE(low->params == ind->params);
}

TEST(Nodes, ReturnKindIsNotAField) {
  EXPECT_EQ(Num::RETURN, "number");
  EXPECT_EQ(Indicator::RETURN, "number");
  EXPECT_EQ(Time::RETURN, "number");
  EXPECT_EQ(ValueFunc::RETURN, "number");
  EXPECT_EQ(Compare::RETURN, "bool");
  EXPECT_EQ(Logic::RETURN, "bool");
  EXPECT_EQ(Fuzzy::RETURN, "bool");
  EXPECT_EQ(Context::RETURN, "bool");
  EXPECT_EQ(make_num(1)->ret(), Ret::Number);
  EXPECT_EQ(rsi_gt(1)->ret(), Ret::Bool);
  // A Genome is neither a number nor a bool, so it has no return kind.
  EXPECT_EQ(make_genome(rsi_gt(1), "long", 1, 1, 1)->ret(), Ret::None);
  EXPECT_EQ(ret_name(make_context(rsi_gt(1))->ret()), "bool");
}

// Each kind's name, which a stored node carries as its type, and each return's name, both ways.
TEST(Nodes, KindAndReturnNames) {
  struct KindCase {
    Kind kind;
    std::string_view name;
  };
  const KindCase kinds[] = {
      {Kind::Genome, "Genome"},   {Kind::Num, "Num"},         {Kind::Indicator, "Indicator"},
      {Kind::Time, "Time"},       {Kind::ValueFunc, "ValueFunc"}, {Kind::Compare, "Compare"},
      {Kind::Logic, "Logic"},     {Kind::Fuzzy, "Fuzzy"},     {Kind::Context, "Context"},
  };
  // Ties this list to the real one: a name added there without a row here makes the sizes differ.
  EXPECT_EQ(std::size(kinds), KIND_TEXTS.size());
  for (const auto& c : kinds) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kind_name(c.kind), c.name);
    // The fallback 255 is none of the listed kinds, so a name that is not found cannot pass by
    // luck.
    EXPECT_EQ(py::parse_enum(KIND_TEXTS, c.name, static_cast<Kind>(255)), c.kind);
  }
  // The nine names cover the values 0 to 8, so 9 is the first value past the end and must not read
  // outside the table.
  EXPECT_EQ(kind_name(static_cast<Kind>(9)), "?");
  EXPECT_EQ(make_num(1)->type_name(), "Num");

  struct RetCase {
    Ret ret;
    std::string_view name;
  };
  const RetCase rets[] = {{Ret::Number, "number"}, {Ret::Bool, "bool"}};
  EXPECT_EQ(std::size(rets), RET_TEXTS.size());
  for (const auto& c : rets) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ret_name(c.ret), c.name);
    // Ret::None is the fallback and equals neither expected value, so a failed lookup shows up as
    // a mismatch.
    EXPECT_EQ(py::parse_enum(RET_TEXTS, c.name, Ret::None), c.ret);
  }
  EXPECT_EQ(ret_name(Ret::None), "");
}

// A value read as the wrong type names the type it holds as Python names it.
TEST(Nodes, WrongTypeNamesTheHeldType) {
  struct Case {
    Value v;
    std::string_view name;
  };
  const Case cases[] = {
      {Value(), "NoneType"}, {Value(true), "bool"}, {Value(3), "int"}, {Value(2.5), "float"}, {Value("x"), "str"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = std::string(c.name);
    try {
      // Picks an accessor that is bound to fail for the held type: text is read as a bool, and
      // everything else is read as text.
      if (c.v.is_text())
        (void)c.v.boolean();
      else
        (void)c.v.text();
      ADD_FAILURE() << "no TypeError";
    } catch (const py::TypeError& e) {
      const std::string what = e.what();
      // Takes what follows the last ", not ", which is six characters long. For a held 3 the
      // message must therefore end in "int".
      EXPECT_EQ(what.substr(what.rfind(", not ") + 6), want);
    }
  }
}

TEST(Nodes, Vocabularies) {
  EXPECT_EQ(TIMEFRAMES.front(), "");
  // Stored rules carry these words, so membership is pinned in both directions: MN1 belongs and M1
  // does not.
  EXPECT_FALSE(in_vocab(TIMEFRAMES, "M1"));
  EXPECT_TRUE(in_vocab(TIMEFRAMES, "MN1"));
  EXPECT_TRUE(in_vocab(COMPARE_OPS, "CROSS_UP"));
  EXPECT_TRUE(in_vocab(COMPARE_OPS, "CROSS_DOWN"));
  EXPECT_EQ(LOGIC_OPS.size(), 3u);
  EXPECT_EQ(VALUE_OPS.size(), 4u);
  EXPECT_EQ(SOURCES.back(), "volume");
  // Position matters as well as membership; moving a field fails here.
  EXPECT_EQ(TIME_FIELDS[2], "dow");
}

TEST(Nodes, DebugString) {
  EXPECT_EQ(debug_string(make_num(70)), "Num(value=70)");
  EXPECT_EQ(debug_string(make_num(70.0)), "Num(value=70.0)");
  // Follows Python's repr, down to the comma in a tuple of one element and the single quotes
  // around texts.
  EXPECT_EQ(debug_string(make_indicator("RSI", {14})),
            "Indicator(name='RSI', params=(14,), source='close', shift=0, output='value', timeframe='')");
}

}  // namespace
}  // namespace quarnet::factory::genome

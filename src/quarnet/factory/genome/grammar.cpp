/*
 * Walks a strategy tree depth first and throws GrammarError at the first fault it meets. The two
 * check overloads call each other: the one taking a pointer turns an absent node into an error,
 * and the one taking a node applies the rules of its kind and then descends into its children. A
 * parent tests what a child returns before descending, so a child of the wrong sort is reported by
 * its parent. Nothing is changed or collected on the way.
 */
#include "quarnet/factory/genome/grammar.hpp"

#include <string>

namespace quarnet::factory::genome {

namespace {

// An absent child counts as Ret::None, so it fails its parent's bool or number test with the
// parent's message instead of being dereferenced.
Ret ret_of(const NodePtr& n) { return n ? n->ret() : Ret::None; }

[[noreturn]] void fail(std::string message) { throw GrammarError(std::move(message)); }

void check(const Node& n);

void check(const NodePtr& n) {
  if (!n) fail("nó desconhecido: NoneType");
  check(*n);
}

// Every case returns once its node passes, so the failure after the switch is reached only by a
// kind outside the enumerators.
void check(const Node& n) {
  switch (n.kind) {
    case Kind::Genome: {
      const auto& g = static_cast<const Genome&>(n);
      if (ret_of(g.entry) != Ret::Bool) fail("entry do Genome deve retornar bool");
      if (!(g.direction == "long" || g.direction == "short"))
        fail("direction inválida: " + g.direction.str());
      check(g.entry);
      return;
    }
    case Kind::Num: return;
    case Kind::Indicator: {
      const auto& x = static_cast<const Indicator&>(n);
      if (!in_vocab(SOURCES, x.source)) fail("source inválida: " + x.source);
      if (x.shift.as_double() < 0) fail("shift não pode ser negativo");
      if (x.output.empty()) fail("output vazio");
      if (!in_vocab(TIMEFRAMES, x.timeframe)) fail("timeframe inválido: " + x.timeframe);
      return;
    }
    case Kind::Time: {
      const auto& x = static_cast<const Time&>(n);
      if (!in_vocab(TIME_FIELDS, x.field)) fail("campo de tempo inválido: " + x.field);
      return;
    }
    case Kind::Compare: {
      const auto& x = static_cast<const Compare&>(n);
      if (!in_vocab(COMPARE_OPS, x.op)) fail("op de Compare desconhecido: " + x.op);
      // Both sides are tested before either is entered: a bool on the right is reported ahead of a
      // fault deeper in the left.
      if (ret_of(x.left) != Ret::Number || ret_of(x.right) != Ret::Number)
        fail("Compare exige filhos number");
      check(x.left);
      check(x.right);
      return;
    }
    case Kind::Logic: {
      const auto& x = static_cast<const Logic&>(n);
      if (!in_vocab(LOGIC_OPS, x.op)) fail("op de Logic desconhecido: " + x.op);
      if (x.operands.empty()) fail("Logic sem operandos");
      for (const auto& o : x.operands) {
        if (ret_of(o) != Ret::Bool) fail("Logic exige operandos bool");
        check(o);
      }
      return;
    }
    case Kind::Context: {
      const auto& x = static_cast<const Context&>(n);
      if (ret_of(x.cond) != Ret::Bool) fail("Context exige condição bool");
      check(x.cond);
      return;
    }
    case Kind::Fuzzy: {
      const auto& x = static_cast<const Fuzzy&>(n);
      // Weights pair with members by position, so the counts must agree. No members with one
      // weight is reported as a mismatch; only when both lists are empty does the next test speak.
      if (x.weights.size() != x.members.size()) fail("Fuzzy: nº de pesos != nº de membros");
      if (x.members.empty()) fail("Fuzzy sem membros");
      const double m = x.min_true.as_double();
      // Written as a negated range so that NaN, which fails both comparisons, is refused too. 0 is
      // refused and 1 is accepted.
      if (!(0.0 < m && m <= 1.0)) fail("Fuzzy.min_true deve estar em (0,1]");
      for (const auto& o : x.members) {
        if (ret_of(o) != Ret::Bool) fail("Fuzzy exige membros bool");
        check(o);
      }
      return;
    }
    case Kind::ValueFunc: {
      const auto& x = static_cast<const ValueFunc&>(n);
      if (!in_vocab(VALUE_OPS, x.op)) fail("op de ValueFunc desconhecido: " + x.op);
      if (x.operands.empty()) fail("ValueFunc sem operandos");
      for (const auto& o : x.operands) {
        if (ret_of(o) != Ret::Number) fail("ValueFunc exige operandos number");
        check(o);
      }
      return;
    }
  }
  fail("nó desconhecido: " + std::string(n.type_name()));
}

}  // namespace

void validate(const Node& node) { check(node); }
void validate(const NodePtr& node) { check(node); }

}  // namespace quarnet::factory::genome

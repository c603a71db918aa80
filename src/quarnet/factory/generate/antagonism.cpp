/*
 * Reduces a condition to a structural event (swing side, sign, timeframe) and uses that to drop
 * conditions that contradict an earlier one. evento_estrutural offers the comparison to read_one
 * as written, then mirrored; antagonistas compares two such events, and sem_antagonismo filters a
 * list with it. A condition that yields no event never clashes, so it is kept.
 */
#include "quarnet/factory/generate/antagonism.hpp"

#include <string_view>

#include "quarnet/factory/genome/blocks.hpp"

namespace quarnet::factory::generate {
namespace {

using genome::Compare;
using genome::Indicator;
using genome::Node;
using genome::NodePtr;

// A detector block's sign when it acts on the swing high: +1 for one that reads the price going
// through the level, -1 for one that reads the level holding (the block list's `swing` column).
std::optional<int> polaridade_topo(std::string_view name) {
  const auto* b = genome::find_block(name);
  if (b == nullptr) return std::nullopt;
  if (b->swing == genome::Swing::Breaks) return 1;
  if (b->swing == genome::Swing::Rejects) return -1;
  return std::nullopt;
}

// A block whose outputs are the swing's levels.
bool niveis_do_swing(std::string_view name) {
  const auto* b = genome::find_block(name);
  return b != nullptr && b->swing == genome::Swing::Levels;
}

std::optional<std::string> ancora_swing(std::string_view output) {
  if (output == "high" || output == "prev_high") return "topo";
  if (output == "low" || output == "prev_low") return "fundo";
  return std::nullopt;
}

std::optional<bool> preco_acima(std::string_view op) {
  if (op == "GT" || op == "GE" || op == "CROSS_UP") return true;
  if (op == "LT" || op == "LE" || op == "CROSS_DOWN") return false;
  return std::nullopt;
}

// The operator after swapping the operands, not its negation: a GT b is b LT a, so GE pairs with
// LE. Any other operator comes back unchanged.
std::string op_inverso(const std::string& op) {
  if (op == "GT") return "LT";
  if (op == "LT") return "GT";
  if (op == "GE") return "LE";
  if (op == "LE") return "GE";
  if (op == "CROSS_UP") return "CROSS_DOWN";
  if (op == "CROSS_DOWN") return "CROSS_UP";
  return op;
}

// NoEvent settles the comparison as having no event; only NoMatch lets the caller try the operands
// the other way round.
enum class Reading { Event, NoEvent, NoMatch };

Reading read_one(const Node* no, const Node* other, const std::string& op, StructuralEvent& out) {
  const auto* ind = no ? no->as<Indicator>() : nullptr;
  if (ind == nullptr || other == nullptr) return Reading::NoMatch;
  if (auto pol = polaridade_topo(ind->name); pol && other->is<genome::Num>()) {
    if (op != "GT" && op != "GE") return Reading::NoEvent;
    // The sign tells where price stands against the level, so it flips on the low: a Breaks block
    // with source "low" gives ("fundo", -1), the same as PRICE LT the swing's low.
    const bool fundo = ind->source == "low";
    out = {fundo ? "fundo" : "topo", fundo ? -*pol : *pol, ind->timeframe};
    return Reading::Event;
  }
  const auto* swing = other->as<Indicator>();
  if (ind->name == "PRICE" && swing != nullptr && niveis_do_swing(swing->name)) {
    const auto acima = preco_acima(op);
    const auto kind = ancora_swing(swing->output);
    if (!acima || !kind) return Reading::NoEvent;
    // The timeframe is the swing block's; the one on PRICE is not looked at.
    out = {*kind, *acima ? 1 : -1, swing->timeframe};
    return Reading::Event;
  }
  return Reading::NoMatch;
}

}  // namespace

std::optional<StructuralEvent> evento_estrutural(const NodePtr& cond) {
  const auto* cmp = cond ? cond->as<Compare>() : nullptr;
  if (cmp == nullptr) return std::nullopt;
  StructuralEvent ev;
  switch (read_one(cmp->left.get(), cmp->right.get(), cmp->op, ev)) {
    case Reading::Event: return ev;
    case Reading::NoEvent: return std::nullopt;
    case Reading::NoMatch: break;
  }
  // With the level on the left, "high LT PRICE" is read here as PRICE GT high: ("topo", +1).
  if (read_one(cmp->right.get(), cmp->left.get(), op_inverso(cmp->op), ev) == Reading::Event) return ev;
  return std::nullopt;
}

bool antagonistas(const NodePtr& a, const NodePtr& b) {
  const auto ea = evento_estrutural(a);
  const auto eb = evento_estrutural(b);
  if (!ea || !eb) return false;
  return ea->kind == eb->kind && ea->timeframe == eb->timeframe && ea->sign != eb->sign;
}

genome::Nodes sem_antagonismo(const genome::Nodes& conds) {
  genome::Nodes kept;
  kept.reserve(conds.size());
  for (const auto& c : conds) {
    bool clash = false;
    // Only kept conditions can reject: of topo +1, topo -1, topo +1, the first and third stay.
    for (const auto& k : kept) {
      if (antagonistas(k, c)) {
        clash = true;
        break;
      }
    }
    if (!clash) kept.push_back(c);
  }
  return kept;
}

}  // namespace quarnet::factory::generate

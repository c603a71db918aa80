/*
 * Reads and rewrites the side of price on which a rule places a level. Both lado_do_nivel and
 * preparar_nivel descend through Context and AND nodes to comparisons that posicao recognises, the
 * first collecting sides, the second replacing operators. Rewriting copies only the nodes on the
 * path to a change.
 */
#include "quarnet/factory/generate/levels.hpp"

#include <set>
#include <string_view>

namespace quarnet::factory::generate {
namespace {

using namespace genome;

bool ops_preco_acima(std::string_view op) { return op == "GT" || op == "GE" || op == "CROSS_UP"; }
bool ops_preco_abaixo(std::string_view op) { return op == "LT" || op == "LE" || op == "CROSS_DOWN"; }

// Position of the level inside a comparison with price: "direita" (price OP level),
// "esquerda" (level OP price), or empty.
std::string_view posicao(const Compare& c, const NodePtr& nivel) {
  if (e_preco(c.left) && equal(c.right, nivel)) return "direita";
  if (e_preco(c.right) && equal(c.left, nivel)) return "esquerda";
  return {};
}

void collect_sides(const NodePtr& no, const NodePtr& nivel, std::set<std::string>& sides) {
  if (!no) return;
  if (const auto* ctx = no->as<Context>()) {
    collect_sides(ctx->cond, nivel, sides);
  } else if (const auto* lg = no->as<Logic>()) {
    // Under any other operator an operand need not hold when the rule does, so its comparison says
    // nothing certain about the side.
    if (lg->op != "AND") return;
    for (const auto& op : lg->operands) collect_sides(op, nivel, sides);
  } else if (const auto* c = no->as<Compare>()) {
    const auto pos = posicao(*c, nivel);
    if (pos.empty()) return;
    const bool acima = ops_preco_acima(c->op);
    const bool abaixo = ops_preco_abaixo(c->op);
    if (!acima && !abaixo) return;
    if (pos == "direita") {
      // Price above the level means the level is below: price GT level inserts "abaixo", while
      // level GT price inserts "acima".
      sides.insert(acima ? "abaixo" : "acima");
    } else {
      sides.insert(acima ? "acima" : "abaixo");
    }
  }
}

}  // namespace

bool e_preco(const NodePtr& no) {
  const auto* ind = no ? no->as<Indicator>() : nullptr;
  return ind != nullptr && ind->name == "PRICE";
}

bool e_fecho_do_sinal(const NodePtr& no) {
  const auto* ind = no ? no->as<Indicator>() : nullptr;
  return ind != nullptr && ind->name == "PRICE" && ind->source == "close" && ind->shift == Number(0) &&
         ind->timeframe.empty();
}

std::optional<std::string> lado_do_nivel(const NodePtr& regra, const NodePtr& nivel) {
  std::set<std::string> sides;
  collect_sides(regra, nivel, sides);
  // A rule with both price GT level and price LT level collects two sides and gives no answer.
  if (sides.size() == 1) return *sides.begin();
  return std::nullopt;
}

NodePtr preparar_nivel(const NodePtr& regra, const NodePtr& nivel, const std::string& pedido) {
  if (!regra) return regra;
  if (const auto* ctx = regra->as<Context>()) {
    auto cond = preparar_nivel(ctx->cond, nivel, pedido);
    // Pointer identity, not structural equality: an untouched subtree returns its own pointer,
    // which tells each parent that no copy is needed.
    if (cond == ctx->cond) return regra;
    return with(*ctx, [&](Context& c) { c.cond = std::move(cond); });
  }
  if (const auto* lg = regra->as<Logic>()) {
    if (lg->op != "AND") return regra;
    Nodes ops;
    ops.reserve(lg->operands.size());
    bool changed = false;
    for (const auto& op : lg->operands) {
      ops.push_back(preparar_nivel(op, nivel, pedido));
      changed = changed || ops.back() != op;
    }
    if (!changed) return regra;
    return with(*lg, [&](Logic& l) { l.operands = std::move(ops); });
  }
  if (const auto* c = regra->as<Compare>()) {
    const auto pos = posicao(*c, nivel);
    if (pos.empty()) return regra;
    const bool acima = pedido == "acima";
    // The old operator is not consulted, so crossings and inclusive forms become plain GT or LT:
    // for "acima", price CROSS_UP level turns into price LT level. Any request other than "acima"
    // is handled as "abaixo".
    const std::string op = pos == "direita" ? (acima ? "LT" : "GT") : (acima ? "GT" : "LT");
    if (op == c->op) return regra;
    return with(*c, [&](Compare& n) { n.op = op; });
  }
  return regra;
}

std::string lado_que_a_ordem_pede(genome::OrderKind order, bool compra) {
  // A stop waits for price to move on in the trade's direction, the others for it to come back;
  // every kind except Stop takes the second answer.
  if (order == genome::OrderKind::Stop) return compra ? "acima" : "abaixo";
  return compra ? "abaixo" : "acima";
}

std::string lado_que_a_ordem_pede(const std::string& order, bool compra) {
  return lado_que_a_ordem_pede(genome::parse_order_kind(order), compra);
}

}  // namespace quarnet::factory::generate

#pragma once
// Price levels of an entry rule: which side of price the rule places a level on, rewriting the
// rule so that a level lies on the side a pending order needs, and the side an order needs.
// Sides: "acima" (the level is above price) and "abaixo" (below).
#include <optional>
#include <string>

#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/genome/order_kind.hpp"

namespace quarnet::factory::generate {

// An Indicator named "PRICE", whatever its source, shift, output or timeframe.
bool e_preco(const genome::NodePtr& no);
// The close of the signal bar on the strategy's own timeframe (PRICE, close, shift 0, no timeframe).
bool e_fecho_do_sinal(const genome::NodePtr& no);
// The one side on which the rule's comparisons (through Context and AND only) put `nivel`, or
// nullopt when none or both are found.
std::optional<std::string> lado_do_nivel(const genome::NodePtr& regra, const genome::NodePtr& nivel);
// The rule with every visible comparison of price with `nivel` rewritten to put the level on
// `pedido`'s side; untouched subtrees are shared.
genome::NodePtr preparar_nivel(const genome::NodePtr& regra, const genome::NodePtr& nivel, const std::string& pedido);
// "acima" for a buy stop and a sell limit, "abaixo" for a sell stop and a buy limit.
std::string lado_que_a_ordem_pede(const std::string& order, bool compra);
std::string lado_que_a_ordem_pede(genome::OrderKind order, bool compra);

}  // namespace quarnet::factory::generate

#pragma once
// Arming groups: the trades of one ladder basket (same non-zero cesta_id) form one arming; a
// trade without a basket (cesta_id 0) is an arming by itself. Screens and gates count, sum and
// balance armings, so a basket of several steps is one sample.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"

namespace quarnet::factory::backtest {

using GrupoDeArmacao = std::vector<std::size_t>;

// Groups of positions, ordered by each arming's first trade; positions ascend within a group.
std::vector<GrupoDeArmacao> grupos_de_armacao(std::span<const Trade> trades);
int64_t n_armacoes(std::span<const Trade> trades);
// Per-arming compensated sum of a numeric trade field ("pnl_money", "r", ...); py::KeyError for a
// name that is not a numeric field of Trade.
std::vector<double> soma_por_armacao(std::span<const Trade> trades, std::string_view campo = "pnl_money");
// Side of each arming's first trade.
std::vector<int64_t> lado_por_armacao(std::span<const Trade> trades);
// True when the smaller side holds less than fracao_minima of the long and short armings.
bool lados_desbalanceados(std::span<const Trade> trades, double fracao_minima);

}  // namespace quarnet::factory::backtest

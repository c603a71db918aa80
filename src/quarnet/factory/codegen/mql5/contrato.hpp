#pragma once
// The mined contract an exported expert advisor carries, and the portability code that compares
// it with the broker's at run time: volume grid, contract value, account currency and margin mode.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarnet/factory/genome/nodes.hpp"

namespace quarnet::factory::codegen::mql5 {

// The closed band of broker value / mined value inside which the contract counts as the same.
inline constexpr std::pair<double, double> FAIXA_DO_CONTRATO = {0.5, 2.0};

// An MQL5 double literal in the shortest round-trip form, always with a decimal point in the
// mantissa: 100 -> "100.0", 0.00001 -> "1.0e-05", 1e16 -> "1.0e+16". Non-finite numbers are
// refused.
std::string dbl_mql(const genome::Value& v);
// Three letters A-Z upper-cased from the mined account currency, or "".
std::string moeda_minerada(std::optional<std::string_view> moeda);

// The commented block of seven #define constants of the mined contract.
std::string bloco_da_especificacao(std::optional<double> tick_size, std::optional<double> point_value,
                                   std::string_view moeda, bool hedge, std::optional<double> vol_min = std::nullopt,
                                   std::optional<double> vol_passo = std::nullopt);
// Portability globals (and the peer globals with `par`).
std::string globais_da_portabilidade(bool par);
// Logging, volume grid, sizing and the account, contract and entry gates; `dinheiro` for a
// stop given in money, `par` for a strategy that reads a peer symbol.
std::string funcoes_da_portabilidade(bool dinheiro, bool par);

}  // namespace quarnet::factory::codegen::mql5

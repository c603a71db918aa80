#pragma once
// Finding the peer symbol of a two-asset strategy among the broker's symbols at run time.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quarnet::factory::codegen::mql5 {

// Broker suffixes glued to a root, tried in this order.
inline constexpr std::array<std::string_view, 5> SUFIXOS_DE_CORRETORA = {"CASH", "SPOT", "RAW", "ECN", "PRO"};
// Account-type decorations accepted as a symbol's suffix.
inline constexpr std::array<std::string_view, 24> DECORACOES = {
    "m", "c", "i", "a", "b", "e", "n", "r", "s", "x", "z", "p", "pro", "ecn", "raw", "std", "cash", "spot",
    "plus", "prime", "vip", "stp", "zero", "sb"};

// Default of the expert advisor's peer input: the symbol part of an installed asset's name
// ("US500__Broker" -> "US500"), trimmed, without quotes, backslashes or control characters.
std::string nome_do_vizinho(std::optional<std::string_view> peer);
// Alias tables and the resolution functions written into a two-asset expert advisor.
std::string funcoes_do_vizinho();

}  // namespace quarnet::factory::codegen::mql5

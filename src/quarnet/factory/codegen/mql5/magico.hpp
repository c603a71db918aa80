#pragma once
// The magic number of an exported strategy: unique per bank and strategy, so that advisors of two
// banks never take each other's positions on one account.
#include <cstdint>
#include <string_view>

namespace quarnet::factory::codegen::mql5 {

// The strategies' numbers below this keep their own digits at the end of the magic number.
inline constexpr int64_t NUMEROS_POR_BANCO = 1'000'000'000;
// How many bank parts there are: the magic number stays below 2^53 (exact as a double, as the
// terminal's input dialog shows it).
inline constexpr int64_t PARTES_DE_BANCO = 9'000'000;

// The part of the bank whose identity is `banco`: 1 + FNV-1a (64 bits) of its text, modulo
// PARTES_DE_BANCO.
int64_t parte_do_banco(std::string_view banco);
// The magic number of strategy `numero` of bank `banco`: its part × NUMEROS_POR_BANCO + `numero`
// (modulo NUMEROS_POR_BANCO). Two strategies of one bank never share it; two banks only when their
// parts coincide.
int64_t numero_magico(std::string_view banco, int64_t numero);

}  // namespace quarnet::factory::codegen::mql5

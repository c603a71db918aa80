/*
 * Hashes the bank's text into the leading digits and puts the strategy's number, cut to nine
 * digits, behind them.
 */
#include "quarnet/factory/codegen/mql5/magico.hpp"

namespace quarnet::factory::codegen::mql5 {

int64_t parte_do_banco(std::string_view banco) {
  uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : banco) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return 1 + static_cast<int64_t>(h % static_cast<uint64_t>(PARTES_DE_BANCO));
}

int64_t numero_magico(std::string_view banco, int64_t numero) {
  int64_t resto = numero % NUMEROS_POR_BANCO;
  // The remainder keeps the sign of `numero`: -1 becomes 999999999 here, not a step into the
  // previous bank's range.
  if (resto < 0) resto += NUMEROS_POR_BANCO;
  return parte_do_banco(banco) * NUMEROS_POR_BANCO + resto;
}

}  // namespace quarnet::factory::codegen::mql5

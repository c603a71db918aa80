/*
 * Decides whether a new score enters, displaces the worst kept entry or is refused; the caller
 * changes the list.
 */
#include "quarnet/factory/combinador/teto.hpp"

#include <algorithm>

namespace quarnet::factory::combinador {

DecisaoDoTeto decidir_teto(std::span<const Guardado> guardados, int64_t teto, double retdd) {
  DecisaoDoTeto d;
  // Past this return the list has at least one entry, so index 0 is valid.
  if (static_cast<int64_t>(guardados.size()) < std::max<int64_t>(1, teto)) return d;
  for (std::size_t i = 1; i < guardados.size(); ++i)
    if (guardados[i].retdd < guardados[d.pior].retdd) d.pior = i;
  d.tipo = retdd <= guardados[d.pior].retdd ? DecisaoDoTeto::Tipo::Recusado : DecisaoDoTeto::Tipo::Desloca;
  return d;
}

}  // namespace quarnet::factory::combinador

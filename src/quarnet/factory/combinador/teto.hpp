#pragma once
// The creator's kept list under its cap: the combinations that passed compete on their money return
// over drawdown for a limited number of places.
#include <cstdint>
#include <span>

#include "quarnet/factory/combinador/busca.hpp"

namespace quarnet::factory::combinador {

// A kept combination and the portfolio made of it.
struct Guardado {
  int64_t pid = 0;
  double retdd = 0.0;
  Combo combo;
};

// Where a combination scoring `retdd` stands: a free place, the place of the worst kept entry
// (lowest retdd, the earliest kept among equals) when it scores higher, or turned away (the list
// is full and it scores no higher than the worst).
struct DecisaoDoTeto {
  enum class Tipo { Entra, Desloca, Recusado } tipo = Tipo::Entra;
  std::size_t pior = 0;  // with Desloca and Recusado
};
DecisaoDoTeto decidir_teto(std::span<const Guardado> guardados, int64_t teto, double retdd);

}  // namespace quarnet::factory::combinador

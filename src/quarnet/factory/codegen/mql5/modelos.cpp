/*
 * Looks a template up by binary search, so the table must stay sorted by path in byte order.
 */
#include "quarnet/factory/codegen/mql5/modelos.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quarnet::factory::codegen::mql5 {

std::string_view modelo(std::string_view caminho) {
  const modelos::Texto* fim = modelos::TEXTOS + modelos::N_TEXTOS;
  const modelos::Texto* t =
      std::lower_bound(modelos::TEXTOS, fim, caminho,
                       [](const modelos::Texto& a, std::string_view c) { return a.caminho < c; });
  // A missing path lands on the next greater entry or on the end, which must be tested before it
  // is read.
  if (t == fim || t->caminho != caminho)
    throw std::out_of_range("no MQL5 template file " + std::string(caminho));
  return t->texto;
}

}  // namespace quarnet::factory::codegen::mql5

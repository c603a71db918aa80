/*
 * Prepares the reason texts stored beside a stage's first death.
 */
#include "quarnet/factory/mining/events.hpp"

#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::mining {

std::string motivo_curto(const std::optional<std::string>& motivo) {
  if (!motivo) return "";
  const auto p = motivo->find_first_not_of(" \t\n\r\f\v");
  // A first non-blank '{' marks a frozen phrase, which a cut could leave unreadable; all-blank
  // text counts as plain.
  if (p != std::string::npos && (*motivo)[p] == '{') return *motivo;
  return py::slice(*motivo, 0, 120);
}

std::string motivo_filtro() { return i18n::congelar_frase("job.morte.filtro"); }

}  // namespace quarnet::factory::mining

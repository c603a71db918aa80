#pragma once
// The portfolio creator's final note ({"tipo": "criador", ...}) in the reader's language.
#include <string>

#include "quarnet/py/json.hpp"

namespace quarnet::app::notas {

// Combinations tested of the space and the mode; portfolios kept and where; then, when present,
// those turned away by the cap, the skipped strategies (at most five named), the members measured
// by an older engine (at most eight) and how the search ended; joined by " · ". Never fails on
// missing keys.
std::string nota_criador(const py::Json& d);

}  // namespace quarnet::app::notas

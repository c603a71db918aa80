#pragma once
// Stored results whose frozen data context (symbol, broker, timeframe, dates, price file, cost
// account) differs from the factory's current one: they are kept out of the robustness queue and of
// the round's candidates, and the job's note says which fields differ.
#include <string>
#include <utility>
#include <vector>

#include "quarnet/app/notas/notas.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::notas {

// The context fields in which a stored row ({"id", "context_json", ...}) differs from `atual`, in
// the bank's field order; empty when the row has no readable stored context (it then fits).
std::vector<std::string> campos_fora_do_contexto(const py::Json& s, const py::Json& atual);

// (the rows that fit, in order; id -> differing fields of the rows left out). Ids given as digit
// text are read as integers.
std::pair<std::vector<py::Json>, ForaDeContexto> separar_por_contexto(const std::vector<py::Json>& linhas,
                                                                      const py::Json& atual);

// The differing fields of every row left out, translated ("ctx.campo.<field>") in the bank's field
// order and joined with ", ".
std::string onde_o_contexto_difere(const ForaDeContexto& fora);

// "job.robustez.fora_de_contexto" in the plural of the count of rows left out; "" for none.
std::string nota_fora_de_contexto(const ForaDeContexto& fora);

}  // namespace quarnet::app::notas

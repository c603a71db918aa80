#pragma once
// Stored results whose frozen data context (symbol, broker, timeframe, dates, price file, cost
// account) differs from the factory's current one: they are kept out of the robustness queue and of
// the round's candidates, and the job's note says which fields differ.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quarnet/factory/bank/store.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::mining {

// Stored results left out for another data context: strategy id -> differing context fields.
using ForaDeContexto = std::map<int64_t, std::vector<std::string>>;

// The context fields in which a stored row ({"id", "context_json", ...}) differs from `atual`, in
// the bank's field order; empty when the row has no readable stored context (it then fits).
std::vector<std::string> campos_fora_do_contexto(const py::Json& s, const py::Json& atual);

// The same of a typed row, by its stored context text.
std::vector<std::string> campos_fora_do_contexto(const bank::StrategyRow& s, const py::Json& atual);

// (the rows that fit, in order; id -> differing fields of the rows left out). Ids given as digit
// text are read as integers.
std::pair<std::vector<py::Json>, ForaDeContexto> separar_por_contexto(const std::vector<py::Json>& linhas,
                                                                      const py::Json& atual);
std::pair<std::vector<bank::StrategyRow>, ForaDeContexto> separar_estrategias_por_contexto(
    const std::vector<bank::StrategyRow>& linhas, const py::Json& atual);

}  // namespace quarnet::factory::mining

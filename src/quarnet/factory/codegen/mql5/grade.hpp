#pragma once
// Checks of the loose values the expert-advisor assembly receives: the broker's volume minimum and
// step, the daily-pause cut list and the server-name list of the mined time zone. None of them
// fails on bad input; each answers its empty result.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::codegen::mql5 {

// float(x) when x is a number or a text (blanks around allowed) and the result is finite and
// greater than 0; nullopt otherwise (null, unreadable text, a list, zero, negative, inf, NaN).
std::optional<double> grade(const py::Json& x);
// Both graded; when either is nullopt, both are.
std::pair<std::optional<double>, std::optional<double>> grade_do_volume(const py::Json& vol_min,
                                                                        const py::Json& vol_passo);

// The cut list of eight minutes of the day: each element read as int() (reals truncated, texts
// whole signed decimals); a list that is not an array of exactly eight readable elements gives
// eight times -1; then every element outside 0..1439 becomes -1.
std::array<int64_t, 8> corte_normalizado(const py::Json& fuso_corte);
// str() of every element, in order, repeats kept; empty for null, an empty list or a value that is
// not a list.
std::vector<std::string> lista_de_servidores(const py::Json& fuso_servidores);

}  // namespace quarnet::factory::codegen::mql5

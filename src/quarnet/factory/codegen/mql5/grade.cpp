/*
 * Turns loosely typed JSON settings into checked values, answering unusable input with nullopt, -1
 * entries or an empty list instead of an error.
 */
#include "quarnet/factory/codegen/mql5/grade.hpp"

#include <cmath>

#include "quarnet/py/value.hpp"

namespace quarnet::factory::codegen::mql5 {

std::optional<double> grade(const py::Json& x) {
  if (!x.is_number() && !x.is_string() && !x.is_boolean()) return std::nullopt;
  const auto v = py::float_of_value(x);
  // Zero is refused along with negative and non-finite numbers.
  if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
  return v;
}

std::pair<std::optional<double>, std::optional<double>> grade_do_volume(const py::Json& vol_min,
                                                                        const py::Json& vol_passo) {
  auto a = grade(vol_min);
  auto b = grade(vol_passo);
  // Both or neither: a minimum without a valid step is dropped too.
  if (!a || !b) return {std::nullopt, std::nullopt};
  return {a, b};
}

std::array<int64_t, 8> corte_normalizado(const py::Json& fuso_corte) {
  std::array<int64_t, 8> out;
  out.fill(-1);
  if (!fuso_corte.is_array() || fuso_corte.size() != 8) return out;
  std::array<int64_t, 8> lidos{};
  for (std::size_t i = 0; i < 8; ++i) {
    const auto v = py::int_of_value(fuso_corte[i]);
    // One unconvertible entry discards the whole table, so `out` stays all -1 until every entry
    // has been read. An out-of-range entry such as 1440 loses only its own place.
    if (!v) return out;
    lidos[i] = *v;
  }
  for (std::size_t i = 0; i < 8; ++i) out[i] = (lidos[i] >= 0 && lidos[i] < 1440) ? lidos[i] : -1;
  return out;
}

std::vector<std::string> lista_de_servidores(const py::Json& fuso_servidores) {
  std::vector<std::string> out;
  if (!fuso_servidores.is_array()) return out;
  out.reserve(fuso_servidores.size());
  for (const auto& s : fuso_servidores) out.push_back(py::str_of_value(s));
  return out;
}

}  // namespace quarnet::factory::codegen::mql5

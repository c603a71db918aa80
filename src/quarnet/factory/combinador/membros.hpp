#pragma once
// The members of a creator run laid out once for every combination: the union of their days, a
// dense member-by-day matrix of daily money results and a dense member-by-member correlation
// matrix, both indexed by member position.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::combinador {

struct MembrosPreparados {
  std::vector<int64_t> sids;       // position i is member i
  std::vector<std::string> dias;   // every day key once, ascending as text
  std::size_t colunas = 1;         // max(1, dias.size())
  std::vector<double> matriz;      // sids.size() x colunas, row-major; 0.0 where a member has no day
  std::vector<double> corr;        // sids.size() squared, row-major; NaN where there is none

  double em(std::size_t i, std::size_t j) const { return matriz[i * colunas + j]; }
  double correlacao(std::size_t i, std::size_t j) const { return corr[i * sids.size() + j]; }
};

// A square correlation input (row-major, `lado` rows); lado 0 stands for no input.
struct CorrelacaoDeEntrada {
  std::span<const double> valores;
  std::size_t lado = 0;
};

// `daily`: strategy id -> {day: money result} (a missing id, null or {} has no days; a null day is
// left at 0.0). A day value present but not a number raises as float() would. Correlations not
// covered by the input, or not finite, are NaN.
MembrosPreparados preparar_membros(const std::vector<int64_t>& sids, const std::map<int64_t, py::Json>& daily,
                                   CorrelacaoDeEntrada corr = {});
// The same with the correlation given as a list of rows (null: none; a short row or a null entry
// leaves NaN; an entry present but not a number raises as float() would).
MembrosPreparados preparar_membros(const std::vector<int64_t>& sids, const std::map<int64_t, py::Json>& daily,
                                   const py::Json& corr);

}  // namespace quarnet::factory::combinador

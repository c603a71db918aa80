/*
 * Lays out the days, money results and correlations of a run's members in flat arrays indexed by
 * member position. Both public overloads start from the same base, which builds the day columns
 * and a correlation matrix full of NaN, and then copy in the finite entries of their input. A
 * position therefore means the same member in the matrix, the correlations and the sids.
 */
#include "quarnet/factory/combinador/membros.hpp"

#include <cmath>
#include <limits>
#include <set>

#include "quarnet/py/value.hpp"

namespace quarnet::factory::combinador {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The days and the matrix; the correlation is left NaN for the caller to fill.
MembrosPreparados base(const std::vector<int64_t>& sids, const std::map<int64_t, py::Json>& daily) {
  MembrosPreparados p;
  p.sids = sids;
  // Null for a missing id or a non-object value; such a member keeps its row of zeros, so later
  // positions don't shift.
  auto serie = [&](int64_t sid) -> const py::Json* {
    const auto it = daily.find(sid);
    return it != daily.end() && it->second.is_object() ? &it->second : nullptr;
  };
  std::set<std::string> dias;
  for (const int64_t sid : sids)
    if (const py::Json* s = serie(sid))
      for (const auto& [dia, v] : s->items()) dias.insert(dia);
  p.dias.assign(dias.begin(), dias.end());
  p.colunas = std::max<std::size_t>(1, p.dias.size());
  p.matriz.assign(sids.size() * p.colunas, 0.0);
  // The keys are views into p.dias, which must not change while this map is in use.
  std::map<std::string_view, std::size_t> coluna;
  for (std::size_t j = 0; j < p.dias.size(); ++j) coluna.emplace(p.dias[j], j);
  for (std::size_t i = 0; i < sids.size(); ++i) {
    const py::Json* s = serie(sids[i]);
    if (!s) continue;
    for (const auto& [dia, v] : s->items()) {
      if (v.is_null()) continue;
      // at() always finds the day, because the columns were gathered from these same series, null
      // days included.
      p.matriz[i * p.colunas + coluna.at(dia)] = py::float_or_raise(v);
    }
  }
  p.corr.assign(sids.size() * sids.size(), kNaN);
  return p;
}

}  // namespace

MembrosPreparados preparar_membros(const std::vector<int64_t>& sids, const std::map<int64_t, py::Json>& daily,
                                   CorrelacaoDeEntrada corr) {
  MembrosPreparados p = base(sids, daily);
  const std::size_t n = sids.size();
  // With 3 members and lado 2, only the top-left 2x2 block is filled. Entry (1,0) is read at index
  // 2 and written at index 3, as the two strides differ.
  const std::size_t lado = std::min(n, corr.lado);
  for (std::size_t i = 0; i < lado; ++i)
    for (std::size_t j = 0; j < lado; ++j) {
      const double v = corr.valores[i * corr.lado + j];
      if (std::isfinite(v)) p.corr[i * n + j] = v;
    }
  return p;
}

MembrosPreparados preparar_membros(const std::vector<int64_t>& sids, const std::map<int64_t, py::Json>& daily,
                                   const py::Json& corr) {
  MembrosPreparados p = base(sids, daily);
  const std::size_t n = sids.size();
  if (!corr.is_array()) return p;
  // Rows past n are not read, so a bad value there raises nothing.
  for (std::size_t i = 0; i < n && i < corr.size(); ++i) {
    const py::Json& linha = corr[i];
    if (!linha.is_array()) continue;
    for (std::size_t j = 0; j < n && j < linha.size(); ++j) {
      if (linha[j].is_null()) continue;
      const double v = py::float_or_raise(linha[j]);
      if (std::isfinite(v)) p.corr[i * n + j] = v;
    }
  }
  return p;
}

}  // namespace quarnet::factory::combinador

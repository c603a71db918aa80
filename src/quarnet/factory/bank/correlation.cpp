// Pairwise correlation of strategies' daily money results over the union of their days.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "quarnet/factory/bank/store_internal.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::bank {

Databank::Correlacao Databank::correlation(const std::vector<int64_t>& strategy_ids) {
  const std::size_t n = strategy_ids.size();
  // One series per id: (day, value) pairs; an id without a strategy, or an unreadable column, is an
  // empty series.
  std::vector<std::vector<std::pair<std::string, double>>> series(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Json v = con_->execute("SELECT daily_pnl FROM strategies WHERE id = ?", {strategy_ids[i]}).scalar();
    if (!py::truthy(v)) continue;
    const std::optional<Json> d = read_json(v);
    if (!d || !d->is_object()) continue;
    series[i].reserve(d->size());
    for (const auto& [dia, valor] : d->items()) series[i].emplace_back(dia, py::float_of_value(valor).value_or(0.0));
  }
  std::vector<std::string> dias;
  for (const auto& s : series)
    for (const auto& [dia, _] : s) dias.push_back(dia);
  std::sort(dias.begin(), dias.end());
  dias.erase(std::unique(dias.begin(), dias.end()), dias.end());

  Correlacao out{strategy_ids, std::vector<double>(n * n, 0.0)};
  for (std::size_t i = 0; i < n; ++i) out.matrix[i * n + i] = 1.0;
  const std::size_t m = dias.size();
  if (m == 0) return out;
  std::unordered_map<std::string_view, std::size_t> posicao;
  posicao.reserve(m);
  for (std::size_t k = 0; k < m; ++k) posicao.emplace(dias[k], k);

  // Each row centred and scaled to unit length once; a flat row (population deviation below
  // 1e-12) stays out of every pair.
  std::vector<double> z(n * m, 0.0);
  std::vector<bool> plana(n, true);
  std::vector<double> linha(m);
  for (std::size_t i = 0; i < n; ++i) {
    std::fill(linha.begin(), linha.end(), 0.0);
    for (const auto& [dia, valor] : series[i]) linha[posicao[dia]] = valor;
    const double media = py::np_mean(linha);
    double ss = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
      const double d = linha[k] - media;
      z[i * m + k] = d;
      ss += d * d;
    }
    if (std::sqrt(ss / static_cast<double>(m)) < 1e-12) continue;
    plana[i] = false;
    const double escala = 1.0 / std::sqrt(ss);
    for (std::size_t k = 0; k < m; ++k) z[i * m + k] *= escala;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (plana[i]) continue;
    const double* a = &z[i * m];
    for (std::size_t j = i + 1; j < n; ++j) {
      if (plana[j]) continue;
      const double* b = &z[j * m];
      double c = 0.0;
      for (std::size_t k = 0; k < m; ++k) c += a[k] * b[k];
      c = std::clamp(c, -1.0, 1.0);
      out.matrix[i * n + j] = out.matrix[j * n + i] = c;
    }
  }
  return out;
}

std::vector<int64_t> Databank::uncorrelated_subset(const std::vector<int64_t>& strategy_ids, double max_corr) {
  const Correlacao c = correlation(strategy_ids);
  std::vector<int64_t> ids;
  std::vector<std::size_t> posicoes;
  for (std::size_t k = 0; k < c.ids.size(); ++k) {
    const bool passa = std::all_of(posicoes.begin(), posicoes.end(),
                                   [&](std::size_t j) { return std::fabs(c.at(k, j)) <= max_corr; });
    if (!passa) continue;
    ids.push_back(c.ids[k]);
    posicoes.push_back(k);
  }
  return ids;
}

}  // namespace quarnet::factory::bank

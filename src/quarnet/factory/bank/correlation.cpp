// Pairwise correlation of strategies' daily money results over the union of their days.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "quarnet/factory/bank/store_internal.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::bank {

namespace {

// Dot product of two rows with four running sums (the rows are centred and of unit length, so the
// order of the additions moves the result by a few units in the last place at most).
double produto(const double* a, const double* b, std::size_t m) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t k = 0;
  for (; k + 4 <= m; k += 4) {
    s0 += a[k] * b[k];
    s1 += a[k + 1] * b[k + 1];
    s2 += a[k + 2] * b[k + 2];
    s3 += a[k + 3] * b[k + 3];
  }
  for (; k < m; ++k) s0 += a[k] * b[k];
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

Databank::Correlacao Databank::correlation(const std::vector<int64_t>& strategy_ids) {
  const std::size_t n = strategy_ids.size();
  // One series per id, a mapping of day to money; an id without a strategy, or an unreadable
  // column, is an empty series.
  std::vector<Json> series(n, Json::object());
  for (std::size_t i = 0; i < n; ++i) {
    const Json v = con_->execute("SELECT daily_pnl FROM strategies WHERE id = ?", {strategy_ids[i]}).scalar();
    if (!py::truthy(v)) continue;
    std::optional<Json> d = read_json(v);
    if (d && d->is_object()) series[i] = std::move(*d);
  }
  // The union of the days, in text order.
  std::unordered_map<std::string_view, std::size_t> posicao;
  for (const Json& s : series)
    for (const auto& [dia, _] : s.items()) posicao.emplace(dia, 0);
  std::vector<std::string_view> dias;
  dias.reserve(posicao.size());
  for (const auto& [dia, _] : posicao) dias.push_back(dia);
  std::sort(dias.begin(), dias.end());
  for (std::size_t k = 0; k < dias.size(); ++k) posicao[dias[k]] = k;

  Correlacao out{strategy_ids, std::vector<double>(n * n, 0.0)};
  for (std::size_t i = 0; i < n; ++i) out.matrix[i * n + i] = 1.0;
  const std::size_t m = dias.size();
  if (m == 0) return out;

  // Each row centred and scaled to unit length once; a flat row (population deviation below
  // 1e-12) stays out of every pair.
  std::vector<double> z(n * m, 0.0);
  std::vector<bool> plana(n, true);
  for (std::size_t i = 0; i < n; ++i) {
    double* linha = &z[i * m];
    for (const auto& [dia, valor] : series[i].items())
      linha[posicao[dia]] = py::float_of_value(valor).value_or(0.0);
    const double media = py::np_mean(std::span<const double>(linha, m));
    double ss = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
      linha[k] -= media;
      ss += linha[k] * linha[k];
    }
    if (std::sqrt(ss / static_cast<double>(m)) < 1e-12) continue;
    plana[i] = false;
    const double escala = 1.0 / std::sqrt(ss);
    for (std::size_t k = 0; k < m; ++k) linha[k] *= escala;
  }
  // Pairs in blocks of rows, so that a block stays in cache while the later rows pass over it.
  constexpr std::size_t kBloco = 16;
  for (std::size_t i0 = 0; i0 < n; i0 += kBloco) {
    const std::size_t i1 = std::min(n, i0 + kBloco);
    for (std::size_t j = i0 + 1; j < n; ++j) {
      if (plana[j]) continue;
      for (std::size_t i = i0; i < std::min(i1, j); ++i) {
        if (plana[i]) continue;
        const double c = std::clamp(produto(&z[i * m], &z[j * m], m), -1.0, 1.0);
        out.matrix[i * n + j] = out.matrix[j * n + i] = c;
      }
    }
  }
  return out;
}

std::vector<int64_t> Databank::uncorrelated_subset(const std::vector<int64_t>& strategy_ids, double max_corr) {
  return uncorrelated_subset_of(correlation(strategy_ids), max_corr);
}

std::vector<int64_t> Databank::uncorrelated_subset_of(const Correlacao& c, double max_corr) {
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

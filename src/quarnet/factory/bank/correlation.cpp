// Pairwise correlation of strategies' daily money results over the union of their days.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarnet/factory/bank/store_internal.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"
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

// Two neighbouring doubles of a row (any alignment), added and multiplied lane by lane.
typedef double Par __attribute__((vector_size(16), aligned(8), may_alias));

// The dot products of four rows with a fifth at once (the fifth row is read once for the four),
// each summed exactly as `produto` sums it (its sums 0 and 1 in one pair of lanes, 2 and 3 in
// another), so both give the same bits.
void produtos4(const double* const a[4], const double* b, std::size_t m, double out[4]) {
  Par s01[4] = {}, s23[4] = {};
  std::size_t k = 0;
  for (; k + 4 <= m; k += 4) {
    const Par b01 = *reinterpret_cast<const Par*>(b + k), b23 = *reinterpret_cast<const Par*>(b + k + 2);
    for (int r = 0; r < 4; ++r) {
      s01[r] += *reinterpret_cast<const Par*>(a[r] + k) * b01;
      s23[r] += *reinterpret_cast<const Par*>(a[r] + k + 2) * b23;
    }
  }
  for (int r = 0; r < 4; ++r) {
    double s0 = s01[r][0];
    for (std::size_t t = k; t < m; ++t) s0 += a[r][t] * b[t];
    out[r] = (s0 + s01[r][1]) + (s23[r][0] + s23[r][1]);
  }
}

// A strategy's daily results as stored: (day, money) in the text's order, a repeated day again
// (the last one counts, as reading the whole object keeps it). Nothing for an empty or unreadable
// column or one that holds no object.
bool ler_serie(const Json& v, std::vector<std::pair<std::string, double>>& out) {
  out.clear();
  if (!py::truthy(v) || !v.is_string()) return false;
  try {
    const bool objeto = py::for_each_member(v.get_ref<const std::string&>(), [&](std::string&& dia, Json&& valor) {
      out.emplace_back(std::move(dia), py::float_of_value(valor).value_or(0.0));
    });
    if (objeto) return true;
  } catch (const py::ValueError&) {
  }
  out.clear();
  return false;
}

}  // namespace

Databank::Correlacao Databank::correlation(const std::vector<int64_t>& strategy_ids) {
  const std::size_t n = strategy_ids.size();
  // One series per id, each day a number in the order first met; an id without a strategy, or an
  // unreadable column, is an empty series. The series of one bank mostly share their days in the
  // same order, so the day at the same place in the series before is tried before the index.
  std::vector<std::string> dias;
  std::unordered_map<std::string, std::size_t> numero;
  std::vector<std::vector<std::pair<std::size_t, double>>> series(n);
  std::vector<std::pair<std::string, double>> lida;
  std::vector<std::size_t> anterior;
  for (std::size_t i = 0; i < n; ++i) {
    const Json v = con_->execute("SELECT daily_pnl FROM strategies WHERE id = ?", {strategy_ids[i]}).scalar();
    if (!ler_serie(v, lida)) continue;
    auto& s = series[i];
    s.reserve(lida.size());
    for (auto& [dia, valor] : lida) {
      const std::size_t k = s.size();
      std::size_t d;
      if (k < anterior.size() && dias[anterior[k]] == dia) {
        d = anterior[k];
      } else {
        const auto [it, novo] = numero.try_emplace(dia, dias.size());
        if (novo) dias.push_back(std::move(dia));
        d = it->second;
      }
      s.emplace_back(d, valor);
    }
    anterior.clear();
    for (const auto& [d, _] : s) anterior.push_back(d);
  }
  // The union of the days, in text order.
  std::vector<std::size_t> ordem(dias.size());
  for (std::size_t k = 0; k < ordem.size(); ++k) ordem[k] = k;
  std::sort(ordem.begin(), ordem.end(), [&](std::size_t x, std::size_t y) { return dias[x] < dias[y]; });
  std::vector<std::size_t> posicao(dias.size());
  for (std::size_t k = 0; k < ordem.size(); ++k) posicao[ordem[k]] = k;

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
    for (const auto& [d, valor] : series[i]) linha[posicao[d]] = valor;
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
  // Pairs in blocks of rows, so that a block stays in cache while the later rows pass over it;
  // within a block four rows meet each later row at once.
  constexpr std::size_t kBloco = 16;
  const auto guardar = [&](std::size_t i, std::size_t j, double c) {
    out.matrix[i * n + j] = out.matrix[j * n + i] = std::clamp(c, -1.0, 1.0);
  };
  std::vector<std::size_t> vivas;
  for (std::size_t i0 = 0; i0 < n; i0 += kBloco) {
    const std::size_t i1 = std::min(n, i0 + kBloco);
    for (std::size_t j = i0 + 1; j < n; ++j) {
      if (plana[j]) continue;
      vivas.clear();
      for (std::size_t i = i0; i < std::min(i1, j); ++i)
        if (!plana[i]) vivas.push_back(i);
      std::size_t r = 0;
      for (; r + 4 <= vivas.size(); r += 4) {
        const double* const a[4] = {&z[vivas[r] * m], &z[vivas[r + 1] * m], &z[vivas[r + 2] * m], &z[vivas[r + 3] * m]};
        double c[4];
        produtos4(a, &z[j * m], m, c);
        for (int q = 0; q < 4; ++q) guardar(vivas[r + q], j, c[q]);
      }
      for (; r < vivas.size(); ++r) guardar(vivas[r], j, produto(&z[vivas[r] * m], &z[j * m], m));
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

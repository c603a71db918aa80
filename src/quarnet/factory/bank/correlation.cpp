// Pairwise correlation of strategies' daily money results over the union of their days.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/threads.hpp"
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
// (the last one counts, as reading the whole object keeps it). The days point into the column's
// text, or into `geral` for a text the general reading had to read.
struct Serie {
  std::vector<std::pair<std::string_view, double>> membros;
  std::vector<std::pair<std::string, double>> geral;
  // The days as numbers, when every one is written YYYY-MM-DD; empty otherwise.
  std::vector<uint32_t> codigos;
};

// A day written with four, two and two digits between hyphens as the number of its digits in
// order (20240131): for such texts the order of the numbers is the order of the texts.
std::optional<uint32_t> codigo_do_dia(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return std::nullopt;
  uint32_t c = 0;
  for (std::size_t k = 0; k < 10; ++k) {
    if (k == 4 || k == 7) continue;
    if (d[k] < '0' || d[k] > '9') return std::nullopt;
    c = c * 10 + static_cast<uint32_t>(d[k] - '0');
  }
  return c;
}

void codificar(Serie& s) {
  s.codigos.reserve(s.membros.size());
  for (const auto& [dia, _] : s.membros) {
    const auto c = codigo_do_dia(dia);
    if (!c) {
      s.codigos.clear();
      return;
    }
    s.codigos.push_back(*c);
  }
}

// Nothing for an empty or unreadable column or one that holds no object. The common flat text is
// read straight; any other goes through the general reading.
void ler_serie(const Json& v, Serie& out) {
  if (!py::truthy(v) || !v.is_string()) return;
  const std::string& texto = v.get_ref<const std::string&>();
  if (py::flat_number_members(texto, out.membros)) return;
  out.membros.clear();
  try {
    const bool objeto = py::for_each_member(texto, [&](std::string&& dia, Json&& valor) {
      out.geral.emplace_back(std::move(dia), py::float_of_value(valor).value_or(0.0));
    });
    if (!objeto) out.geral.clear();
  } catch (const py::ValueError&) {
    out.geral.clear();
  }
  for (const auto& [dia, valor] : out.geral) out.membros.emplace_back(dia, valor);
}

// The union of the series' days in text order, each day's key (whose order is the text order)
// with its place among them. chave(i, k) is the key of the k-th day of series i. The series of one
// bank mostly share their days in the same order, so the day at the same place in the series
// before is tried before the index.
template <class Chave>
struct Uniao {
  std::unordered_map<Chave, uint32_t> lugar;
  std::vector<Chave> dias;

  template <class ChaveDe>
  Uniao(const std::vector<Serie>& series, ChaveDe chave) {
    const std::size_t n = series.size();
    std::size_t anterior = n;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t tamanho = series[i].membros.size();
      for (std::size_t k = 0; k < tamanho; ++k) {
        const Chave dia = chave(i, k);
        if (anterior < n && k < series[anterior].membros.size() && chave(anterior, k) == dia) continue;
        if (lugar.try_emplace(dia, static_cast<uint32_t>(dias.size())).second) dias.push_back(dia);
      }
      if (tamanho) anterior = i;
    }
    std::sort(dias.begin(), dias.end());
    for (std::size_t k = 0; k < dias.size(); ++k) lugar[dias[k]] = static_cast<uint32_t>(k);
  }

  // The places of the days of series i, each looked for first just after the one before it.
  template <class ChaveDe>
  void lugares(std::size_t i, std::size_t tamanho, ChaveDe chave, std::vector<uint32_t>& out) const {
    out.resize(tamanho);
    std::size_t proximo = 0;
    for (std::size_t k = 0; k < tamanho; ++k) {
      const Chave dia = chave(i, k);
      out[k] = proximo < dias.size() && dias[proximo] == dia ? static_cast<uint32_t>(proximo)
                                                             : lugar.find(dia)->second;
      proximo = out[k] + std::size_t{1};
    }
  }
};

// The processors this process may run on, at least 1.
std::size_t processadores() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0)
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&cpus)));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

// The columns are read on the bank's one connection; the texts are then read, and the rows and
// their pairs computed, on a few threads, each writing only its own series, row or matrix cells.
Databank::Correlacao Databank::correlation(const std::vector<int64_t>& strategy_ids) {
  const std::size_t n = strategy_ids.size();
  std::vector<Json> colunas(n);
  for (std::size_t i = 0; i < n; ++i)
    colunas[i] = con_->execute("SELECT daily_pnl FROM strategies WHERE id = ?", {strategy_ids[i]}).scalar();
  // A thread for each MB of text, up to 8 and the processors at hand: a few strategies are read
  // faster than threads start.
  std::size_t bytes = 0;
  for (const Json& c : colunas)
    if (c.is_string()) bytes += c.get_ref<const std::string&>().size();
  const std::size_t linhas = std::min<std::size_t>({1 + bytes / (std::size_t{1} << 20), 8, processadores()});
  // One series per id; an id without a strategy, or an unreadable column, is an empty series.
  std::vector<Serie> series(n);
  platform::run_side_by_side(n, linhas, [&](std::size_t i) {
    ler_serie(colunas[i], series[i]);
    codificar(series[i]);
  });

  // The union of the days, by number when every day of every series is written YYYY-MM-DD.
  const bool por_numero = std::all_of(series.begin(), series.end(),
                                      [](const Serie& s) { return s.codigos.size() == s.membros.size(); });
  const auto numero = [&](std::size_t i, std::size_t k) { return series[i].codigos[k]; };
  const auto texto = [&](std::size_t i, std::size_t k) { return series[i].membros[k].first; };
  std::optional<Uniao<uint32_t>> por_numeros;
  std::optional<Uniao<std::string_view>> por_textos;
  if (por_numero)
    por_numeros.emplace(series, numero);
  else
    por_textos.emplace(series, texto);
  const std::size_t m = por_numero ? por_numeros->dias.size() : por_textos->dias.size();

  Correlacao out{strategy_ids, std::vector<double>(n * n, 0.0)};
  for (std::size_t i = 0; i < n; ++i) out.matrix[i * n + i] = 1.0;
  if (m == 0) return out;

  // Each row placed on the union, centred and scaled to unit length once; a flat row (population
  // deviation below 1e-12) stays out of every pair. A repeated day takes its last value.
  std::vector<double> z(n * m, 0.0);
  std::vector<char> plana(n, 1);
  platform::run_side_by_side(n, linhas, [&](std::size_t i) {
    double* linha = &z[i * m];
    const auto& membros = series[i].membros;
    std::vector<uint32_t> lugares;
    if (por_numero)
      por_numeros->lugares(i, membros.size(), numero, lugares);
    else
      por_textos->lugares(i, membros.size(), texto, lugares);
    for (std::size_t k = 0; k < membros.size(); ++k) linha[lugares[k]] = membros[k].second;
    const double media = py::np_mean(std::span<const double>(linha, m));
    double ss = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
      linha[k] -= media;
      ss += linha[k] * linha[k];
    }
    if (std::sqrt(ss / static_cast<double>(m)) < 1e-12) return;
    plana[i] = 0;
    const double escala = 1.0 / std::sqrt(ss);
    for (std::size_t k = 0; k < m; ++k) linha[k] *= escala;
  });
  // Pairs in blocks of rows, so that a block stays in cache while the later rows pass over it;
  // within a block four rows meet each later row at once. Each block writes only its own pairs.
  constexpr std::size_t kBloco = 16;
  const auto guardar = [&](std::size_t i, std::size_t j, double c) {
    out.matrix[i * n + j] = out.matrix[j * n + i] = std::clamp(c, -1.0, 1.0);
  };
  platform::run_side_by_side((n + kBloco - 1) / kBloco, linhas, [&](std::size_t bloco) {
    const std::size_t i0 = bloco * kBloco, i1 = std::min(n, i0 + kBloco);
    std::vector<std::size_t> vivas;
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
  });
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

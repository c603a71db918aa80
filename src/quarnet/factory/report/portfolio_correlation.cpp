// How the members of a portfolio move together (monthly and daily correlation of their results in R)
// and how often they hold positions at the same time.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quarnet/factory/report/portfolio_report.hpp"
#include "quarnet/factory/report/portfolio_rows.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::report {

namespace {

using namespace std::string_view_literals;

constexpr double kFlat = 1e-12;

// One member's tables: sums of R by month and by day of exit, and its holding intervals.
struct Tabelas {
  std::map<std::string_view, double> mensal, diario;
  std::vector<Intervalo> ivs;
};

// A date-time of the first 16 characters, in microseconds, the zone ignored.
std::optional<int64_t> instante(std::string_view t) {
  const auto dt = py::fromisoformat(t.substr(0, 16));
  if (!dt) return std::nullopt;
  const int64_t dias = py::days_from_civil(dt->year, dt->month, dt->day);
  return ((dias * 24 + dt->hour) * 60 + dt->minute) * 60'000'000LL + dt->second * 1'000'000LL +
         dt->microsecond;
}

// A correlation limited to [-1, 1], 2 decimals.
double clipped(double c) { return py::round(std::max(-1.0, std::min(1.0, c)), 2); }

// Pearson correlation of two equally long series, or null (fewer than 3 values, a flat series).
py::Json pearson(std::span<const double> x, std::span<const double> y, std::vector<double>& buf) {
  if (x.size() < 3 || py::np_std(x) < kFlat || py::np_std(y) < kFlat) return nullptr;
  const double mx = py::np_mean(x), my = py::np_mean(y);
  const std::size_t n = x.size();
  buf.resize(3 * n);
  double* xy = buf.data();
  double* xx = xy + n;
  double* yy = xx + n;
  for (std::size_t k = 0; k < n; ++k) {
    const double dx = x[k] - mx, dy = y[k] - my;
    xy[k] = dx * dy;
    xx[k] = dx * dx;
    yy[k] = dy * dy;
  }
  return clipped(py::np_sum({xy, n}) / std::sqrt(py::np_sum({xx, n}) * py::np_sum({yy, n})));
}

// Member sums laid over the key list.
SerieDeSomas densa(const std::map<std::string_view, double>& somas,
                   const std::vector<std::string_view>& chaves) {
  SerieDeSomas s;
  s.soma.assign(chaves.size(), 0.0);
  s.tem.assign(chaves.size(), 0);
  std::size_t k = 0;
  for (const auto& [chave, soma] : somas) {  // both ascending
    while (chaves[k] != chave) ++k;
    s.soma[k] = soma;
    s.tem[k] = 1;
  }
  return s;
}

std::vector<std::string_view> uniao(const std::unordered_map<int64_t, Tabelas>& tabelas, bool mensal) {
  std::vector<std::string_view> out;
  for (const auto& [id, t] : tabelas) {
    for (const auto& [k, v] : mensal ? t.mensal : t.diario) out.push_back(k);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A member's intervals sorted by start, with the largest end up to each (the intervals that start
// before a time are a prefix, and one of them ends after another time when that prefix's largest end
// does), and the same intervals sorted by end.
struct Ordenados {
  std::vector<int64_t> ini, fim_max;
  std::vector<Intervalo> por_fim;
  explicit Ordenados(std::vector<Intervalo> ivs) {
    std::sort(ivs.begin(), ivs.end(), [](const Intervalo& x, const Intervalo& y) { return x.ini < y.ini; });
    for (const Intervalo& x : ivs) {
      ini.push_back(x.ini);
      fim_max.push_back(fim_max.empty() ? x.fim : std::max(fim_max.back(), x.fim));
    }
    std::sort(ivs.begin(), ivs.end(), [](const Intervalo& x, const Intervalo& y) { return x.fim < y.fim; });
    por_fim = std::move(ivs);
  }
};

// Share of a's intervals that overlap some interval of b (a0 < b1 and b0 < a1), in percent of a's
// own count, 1 decimal; 0.0 when a has none. a's intervals by end: the prefix of b's that start
// before each end only grows.
double overlap_pct(const Ordenados& a, const Ordenados& b) {
  if (a.por_fim.empty()) return 0.0;
  int64_t n = 0;
  std::size_t antes = 0;
  for (const Intervalo& x : a.por_fim) {
    while (antes < b.ini.size() && b.ini[antes] < x.fim) ++antes;
    if (antes > 0 && b.fim_max[antes - 1] > x.ini) ++n;
  }
  return py::round(100.0 * static_cast<double>(n) / static_cast<double>(a.por_fim.size()), 1);
}

std::optional<Intervalo> intervalo(std::string_view entrada, std::string_view saida) {
  const auto ini = instante(entrada);
  const auto fim = instante(saida);
  if (!ini || !fim || *fim <= *ini) return std::nullopt;
  return Intervalo{*ini, *fim};
}

}  // namespace

std::optional<Intervalo> iv(const py::Json& row) {
  return intervalo(rows::text(row, "entry_time"), rows::text(row, "exit_time"));
}

py::Json matriz(std::span<const int64_t> ids, std::span<const SerieDeSomas* const> series, bool so_ativos) {
  const std::size_t n = ids.size();
  // Over every key each member's series is the same against every other: its flatness, deviations
  // from the mean and their sum of squares are taken once.
  struct Centrada {
    bool nula = true;
    std::vector<double> d;
    double ss = 0.0;
  };
  std::vector<Centrada> centradas(so_ativos ? 0 : n);
  std::vector<double> buf;
  for (std::size_t i = 0; i < centradas.size(); ++i) {
    const auto& x = series[i]->soma;
    Centrada& c = centradas[i];
    if (x.size() < 3 || py::np_std(x) < kFlat) continue;
    c.nula = false;
    const double m = py::np_mean(x);
    c.d.resize(x.size());
    buf.resize(x.size());
    for (std::size_t k = 0; k < x.size(); ++k) {
      c.d[k] = x[k] - m;
      buf[k] = c.d[k] * c.d[k];
    }
    c.ss = py::np_sum(buf);
  }
  // Symmetric: each pair is measured once (the same sums, the same products), then mirrored.
  std::vector<std::vector<py::Json>> cel(n, std::vector<py::Json>(n));
  std::vector<double> x, y;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i; j < n; ++j) {
      py::Json v;
      if (ids[i] == ids[j]) {
        v = 1.0;
      } else if (!so_ativos) {
        const Centrada& a = centradas[i];
        const Centrada& b = centradas[j];
        if (!a.nula && !b.nula) {
          buf.resize(a.d.size());
          for (std::size_t k = 0; k < a.d.size(); ++k) buf[k] = a.d[k] * b.d[k];
          v = clipped(py::np_sum(buf) / std::sqrt(a.ss * b.ss));
        }
      } else {
        const SerieDeSomas& a = *series[i];
        const SerieDeSomas& b = *series[j];
        x.clear();
        y.clear();
        for (std::size_t k = 0; k < a.soma.size(); ++k) {
          if (a.tem[k] && b.tem[k]) {
            x.push_back(a.soma[k]);
            y.push_back(b.soma[k]);
          }
        }
        v = pearson(x, y, buf);
      }
      cel[j][i] = v;
      cel[i][j] = std::move(v);
    }
  }
  py::Json out = py::Json::array();
  for (auto& linha : cel) out.push_back(py::Json(std::move(linha)));
  return out;
}

py::Json portfolio_correlation(std::span<const MemberReport> member_reps) {
  std::vector<int64_t> ids;
  // Tables by id: a repeated id keeps its last member's.
  std::unordered_map<int64_t, Tabelas> tabelas;
  for (const auto& [sid, rep] : member_reps) {
    ids.push_back(sid);
    Tabelas t;
    const py::Json& trades = py::member(rep, "trades");
    if (trades.is_array()) {
      for (const py::Json& row : trades) {
        // One walk over the row's members.
        std::string_view entrada, saida;
        const py::Json* r = nullptr;
        if (row.is_object()) {
          for (const auto& [chave, v] : row.get_ref<const py::Json::object_t&>()) {
            const std::string_view k = chave;  // lengths compared first
            if (k == "exit_time"sv)
              saida = rows::text_of(v, k);
            else if (k == "entry_time"sv)
              entrada = rows::text_of(v, k);
            else if (k == "r"sv)
              r = &v;
          }
        }
        if (!saida.empty()) {
          const double x = r ? rows::num_of(*r) : 0.0;
          t.mensal[saida.substr(0, 7)] += x;
          t.diario[saida.substr(0, 10)] += x;
        }
        if (auto x = intervalo(entrada, saida)) t.ivs.push_back(*x);
      }
    }
    tabelas[sid] = std::move(t);
  }
  const auto meses = uniao(tabelas, true);
  const auto dias = uniao(tabelas, false);

  std::unordered_map<int64_t, std::pair<SerieDeSomas, SerieDeSomas>> densas;
  for (const auto& [id, t] : tabelas)
    densas.emplace(id, std::make_pair(densa(t.mensal, meses), densa(t.diario, dias)));
  std::vector<const SerieDeSomas*> por_mes, por_dia;
  for (const int64_t id : ids) {
    por_mes.push_back(&densas.at(id).first);
    por_dia.push_back(&densas.at(id).second);
  }

  std::unordered_map<int64_t, Ordenados> ordenados;
  for (const auto& [id, t] : tabelas) ordenados.emplace(id, Ordenados(t.ivs));
  const std::size_t n = ids.size();
  py::Json coativos = py::Json::array(), overlap = py::Json::array();
  for (std::size_t i = 0; i < n; ++i) {
    py::Json c = py::Json::array(), o = py::Json::array();
    for (std::size_t j = 0; j < n; ++j) {
      int64_t ambos = 0;
      for (std::size_t k = 0; k < dias.size(); ++k) ambos += por_dia[i]->tem[k] && por_dia[j]->tem[k];
      c.push_back(ambos);
      if (j <= i)
        o.push_back(nullptr);
      else
        o.push_back(overlap_pct(ordenados.at(ids[i]), ordenados.at(ids[j])));
    }
    coativos.push_back(std::move(c));
    overlap.push_back(std::move(o));
  }

  py::Json out;
  out["ids"] = ids;
  out["months"] = static_cast<int64_t>(meses.size());
  out["days"] = static_cast<int64_t>(dias.size());
  out["matrix"] = matriz(ids, por_mes, false);
  out["matrix_dia"] = matriz(ids, por_dia, false);
  out["matrix_dia_ativos"] = matriz(ids, por_dia, true);
  out["dias_coativos"] = std::move(coativos);
  out["overlap_pct"] = std::move(overlap);
  return out;
}

}  // namespace quarnet::factory::report

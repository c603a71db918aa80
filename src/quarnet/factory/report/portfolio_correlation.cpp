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
  return ((dias * 24 + dt->hour) * 60 + dt->minute) * 60'000'000LL + dt->second * 1'000'000LL + dt->microsecond;
}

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
  const double c = py::np_sum({xy, n}) / std::sqrt(py::np_sum({xx, n}) * py::np_sum({yy, n}));
  return py::round(std::max(-1.0, std::min(1.0, c)), 2);
}

// Member sums laid over the key list.
SerieDeSomas densa(const std::map<std::string_view, double>& somas, const std::vector<std::string_view>& chaves) {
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

// Share of a's intervals that overlap some interval of b (a0 < b1 and b0 < a1), in percent of a's
// own count, 1 decimal; 0.0 when a has none. b's intervals sorted by start with the running largest
// end answer each of a's in one search.
double overlap_pct(const std::vector<Intervalo>& a, const std::vector<Intervalo>& b) {
  if (a.empty()) return 0.0;
  std::vector<Intervalo> bs = b;
  std::sort(bs.begin(), bs.end(), [](const Intervalo& x, const Intervalo& y) { return x.ini < y.ini; });
  std::vector<int64_t> fim_max(bs.size());
  for (std::size_t k = 0; k < bs.size(); ++k) fim_max[k] = k ? std::max(fim_max[k - 1], bs[k].fim) : bs[k].fim;
  int64_t n = 0;
  for (const Intervalo& x : a) {
    // b's intervals that start before x ends: a prefix of bs.
    const auto antes = std::lower_bound(bs.begin(), bs.end(), x.fim,
                                        [](const Intervalo& y, int64_t fim) { return y.ini < fim; }) - bs.begin();
    if (antes > 0 && fim_max[static_cast<std::size_t>(antes) - 1] > x.ini) ++n;
  }
  return py::round(100.0 * static_cast<double>(n) / static_cast<double>(a.size()), 1);
}

}  // namespace

std::optional<Intervalo> iv(const py::Json& row) {
  const auto ini = instante(rows::text(row, "entry_time"));
  const auto fim = instante(rows::text(row, "exit_time"));
  if (!ini || !fim || *fim <= *ini) return std::nullopt;
  return Intervalo{*ini, *fim};
}

py::Json matriz(std::span<const int64_t> ids, std::span<const SerieDeSomas* const> series, bool so_ativos) {
  const std::size_t n = ids.size();
  py::Json out = py::Json::array();
  std::vector<double> x, y, buf;
  for (std::size_t i = 0; i < n; ++i) {
    py::Json linha = py::Json::array();
    for (std::size_t j = 0; j < n; ++j) {
      if (ids[i] == ids[j]) {
        linha.push_back(1.0);
        continue;
      }
      const SerieDeSomas& a = *series[i];
      const SerieDeSomas& b = *series[j];
      if (!so_ativos) {
        linha.push_back(pearson(a.soma, b.soma, buf));
        continue;
      }
      x.clear();
      y.clear();
      for (std::size_t k = 0; k < a.soma.size(); ++k) {
        if (a.tem[k] && b.tem[k]) {
          x.push_back(a.soma[k]);
          y.push_back(b.soma[k]);
        }
      }
      linha.push_back(pearson(x, y, buf));
    }
    out.push_back(std::move(linha));
  }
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
        const std::string_view saida = rows::text(row, "exit_time");
        if (!saida.empty()) {
          const double r = rows::num(row, "r");
          t.mensal[saida.substr(0, 7)] += r;
          t.diario[saida.substr(0, 10)] += r;
        }
        if (auto x = iv(row)) t.ivs.push_back(*x);
      }
    }
    tabelas[sid] = std::move(t);
  }
  const auto meses = uniao(tabelas, true);
  const auto dias = uniao(tabelas, false);

  std::unordered_map<int64_t, std::pair<SerieDeSomas, SerieDeSomas>> densas;
  for (const auto& [id, t] : tabelas) densas.emplace(id, std::make_pair(densa(t.mensal, meses), densa(t.diario, dias)));
  std::vector<const SerieDeSomas*> por_mes, por_dia;
  for (const int64_t id : ids) {
    por_mes.push_back(&densas.at(id).first);
    por_dia.push_back(&densas.at(id).second);
  }

  const std::size_t n = ids.size();
  py::Json coativos = py::Json::array(), overlap = py::Json::array();
  for (std::size_t i = 0; i < n; ++i) {
    py::Json c = py::Json::array(), o = py::Json::array();
    for (std::size_t j = 0; j < n; ++j) {
      int64_t ambos = 0;
      for (std::size_t k = 0; k < dias.size(); ++k) ambos += por_dia[i]->tem[k] && por_dia[j]->tem[k];
      c.push_back(ambos);
      if (j <= i) o.push_back(nullptr);
      else o.push_back(overlap_pct(tabelas.at(ids[i]).ivs, tabelas.at(ids[j]).ivs));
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

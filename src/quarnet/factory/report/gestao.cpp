/*
 * Replays trades as a time-ordered stream of entries and exits and keeps those that a cap on open
 * trades and a pause after consecutive losses would have let in. The public overloads differ only
 * in how they reach a row; they share one loop that returns row indices. Whether an entry is
 * accepted depends on the exits already replayed, so the event order decides the result.
 */
#include "quarnet/factory/report/gestao.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "quarnet/factory/report/portfolio_rows.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::report {

namespace {

using py::Json;

// The day number of the date written in the first 10 characters, when they hold one.
std::optional<int64_t> dia(std::string_view texto) {
  // Ten characters can still hold a compact date with an hour, so anything but a bare date or
  // midnight is refused.
  const auto d = py::fromisoformat(texto.substr(0, 10));
  if (!d || d->hour != 0 || d->minute != 0 || d->second != 0 || d->microsecond != 0 || d->has_offset)
    return std::nullopt;
  return py::days_from_civil(d->year, d->month, d->day);
}

// The date `dias` days after day number `d` as YYYY-MM-DD, within the years 1 to 9999.
std::string data_mais(int64_t d, int64_t dias) {
  static const int64_t primeiro = py::days_from_civil(1, 1, 1), ultimo = py::days_from_civil(9999, 12, 31);
  // Compares dias with the room left on each side instead of adding first, so a huge pause cannot
  // overflow the sum before it is checked.
  if (dias > ultimo - d || dias < primeiro - d) throw py::OverflowError("date value out of range");
  return py::format_iso_date((d + dias) * py::kNsPerDay);
}

// A loss test reads float(pnl or 0.0).
double resultado(const Json& row) { return py::truthy(py::member(row, "pnl")) ? rows::num(row, "pnl") : 0.0; }

struct Evento {
  std::string texto;
  int tipo;  // 0 entry, 1 exit
  std::size_t i;
};

}  // namespace

Gestao ler_gestao(const py::Json& g) {
  Gestao out;
  out.teto = rows::whole(py::member(g, "teto"));
  out.pausa_k = rows::whole(py::member(g, "pausa_k"));
  out.pausa_d = rows::whole(py::member(g, "pausa_d"));
  return out;
}

namespace {

// `row(i)`: the i-th of `n` rows.
template <class Row>
std::vector<std::size_t> aceitos_pelas_regras(std::size_t n, const Row& row, const Gestao& g) {
  if (!g.ativa()) {
    std::vector<std::size_t> todas(n);
    std::iota(todas.begin(), todas.end(), std::size_t{0});
    return todas;
  }
  std::vector<Evento> eventos;
  eventos.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    eventos.push_back({py::str_or_empty(py::member(row(i), "entry_time")), 0, i});
    eventos.push_back({py::str_or_empty(py::member(row(i), "exit_time")), 1, i});
  }
  // Times are compared as text, which follows the clock only when all share one sortable format.
  // At equal times entries precede exits, so a trade closing at that moment still fills its slot,
  // and a trade opened and closed at once is opened first.
  std::stable_sort(eventos.begin(), eventos.end(), [](const Evento& a, const Evento& b) {
    if (a.texto != b.texto) return a.texto < b.texto;
    return a.tipo < b.tipo;
  });
  std::unordered_set<std::size_t> abertos;
  std::vector<std::size_t> aceitos;
  int64_t seq = 0;
  std::string ate;
  for (const Evento& e : eventos) {
    if (e.tipo == 0) {
      if (g.teto != 0 && static_cast<int64_t>(abertos.size()) >= g.teto) continue;
      // ate is the first day allowed again; while it is empty no text sorts below it, so nothing
      // is paused.
      if (g.pausa_k != 0 && std::string_view(e.texto).substr(0, 10) < ate) continue;
      abertos.insert(e.i);
      aceitos.push_back(e.i);
      continue;
    }
    if (abertos.erase(e.i) == 0) continue;  // a refused trade never counts
    // A zero or missing pnl counts as a loss.
    if (resultado(row(e.i)) <= 0.0) {
      ++seq;
      if (g.pausa_k != 0 && seq >= g.pausa_k) {
        // With pausa_k 2 and pausa_d 3, a second straight loss closed on 2024-03-05 sets ate to
        // 2024-03-08: later entries up to the 7th are refused, those on the 8th pass. Trades
        // already open still close and count.
        if (const auto d = dia(e.texto)) ate = data_mais(*d, g.pausa_d);
        seq = 0;
      }
    } else {
      seq = 0;
    }
  }
  return aceitos;
}

}  // namespace

std::vector<std::size_t> aplicar_gestao(std::span<const py::Json> rows, const Gestao& g) {
  return aceitos_pelas_regras(rows.size(), [rows](std::size_t i) -> const Json& { return rows[i]; }, g);
}

std::vector<std::size_t> aplicar_gestao(std::span<const py::Json* const> rows, const Gestao& g) {
  return aceitos_pelas_regras(rows.size(), [rows](std::size_t i) -> const Json& { return *rows[i]; }, g);
}

py::Json aplicar_gestao(const py::Json& rows, const py::Json& g) {
  const Gestao regras = ler_gestao(g);
  // Inactive rules return the input unchanged, whatever its type; active ones return an array in
  // entry order, empty when rows is not an array.
  if (!regras.ativa()) return rows;
  Json out = Json::array();
  const std::span<const Json> linhas =
      rows.is_array() ? std::span<const Json>(rows.get_ref<const Json::array_t&>()) : std::span<const Json>();
  for (std::size_t i : aplicar_gestao(linhas, regras)) out.push_back(rows[i]);
  return out;
}

}  // namespace quarnet::factory::report

#pragma once
// Stateless helpers for portfolios: the price files behind them, the compositions the Master
// flattens, and the date window every member's data is cut to.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::portfolio {

// Least span, in days, of a portfolio's common date window.
inline constexpr int64_t MIN_DIAS_JANELA = 30;

// A calendar day: its number of days since 1970-01-01 and its ISO text.
struct Dia {
  int64_t n = 0;
  std::string iso;  // YYYY-MM-DD
  bool operator==(const Dia&) const = default;
};

// The date at the start of a context's date text: blanks stripped, the first 10 characters read as
// an ISO date (YYYY-MM-DD, YYYYMMDD or a week date). nullopt for null, empty or unreadable text and
// for a day that does not exist. A value that is not text is read by its text form.
std::optional<Dia> dia(const py::Json& s);

// Signature of a set of price files and the date of the newest one. Distinct non-empty paths in
// code-point order, each "path|size|mtime" (whole seconds, truncated) or "path|sumido" when its
// status cannot be read, joined by ";". The date is the local calendar date (YYYY-MM-DD) of the
// newest modification time, "" when no file could be read. Reads metadata only.
std::pair<std::string, std::string> assinatura_dos_dados(const std::vector<std::string>& caminhos);

// Flattens composition sources ({kind, id, name, sids}; null: none) into {sids, n_eas, fontes,
// repetidas, n_repetidas, n_pedidas}: the distinct strategy ids in order of first appearance, a
// summary per source and the ids asked for under more than one label. An id that int() refuses
// raises as int() does (py::ValueError / py::TypeError).
py::Json achatar_conjunto(const py::Json& fontes);

// The window every member covers ({date_from, date_to, dias, dias_descartados, descartes}), or with
// `longa` the union of the members' spans. i18n::ErroDeTela "port.erro.sem_periodo_comum" {ini, fim}
// when it spans no day, "port.erro.janela_curta" {dias, ini, fim, minimo} below MIN_DIAS_JANELA.
py::Json janela_comum(const py::Json& contextos, bool longa = false);
// The portfolio context: distinct symbols and timeframes, member count and ids, the window (the
// empty window for no member) and whether it is the long one. Fails as janela_comum.
py::Json contexto_do_portfolio(const py::Json& contextos, bool longa = false);

}  // namespace quarnet::factory::portfolio

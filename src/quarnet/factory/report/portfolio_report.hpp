#pragma once
// The portfolio report: the trade rows of the members' strategy reports pooled, optionally thinned
// by the portfolio's management rules, put in exit order and booked on one shared account; every
// figure comes from those rows alone. And the members' correlation and overlap matrices.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::py {
class JsonWriter;
class JsonBuilder;
}  // namespace quarnet::py

namespace quarnet::factory::report {

// A portfolio member: its strategy id and its strategy report (only "trades" and, of the first
// member, "money"."buy_hold_net" are read).
using MemberReport = std::pair<int64_t, py::Json>;

// The merged report, members in this order: summary, equity, equity_money, mae_curve, mfe_curve,
// stats, member_curves, conta, money, monthly, monthly_money, trades, by_hour, by_dow, buy_sell,
// r_hist, montecarlo, n_trades. `gestao` null or {} applies no rule. summary.pf is +infinity when
// every result in R is above 0 (written Infinity by py::dumps). Row values that do not convert as
// Python's float() and int() would (a text "abc", a list) raise py::ValueError / py::TypeError; a
// time that is present but not text raises py::TypeError.
py::Json merge_portfolio_report(std::span<const MemberReport> member_reps, double capital,
                                const py::Json& gestao = nullptr);

// The same report held as typed rows and curves, its text written only when it leaves: the trade
// rows stay where the members' reports hold them (`member_reps` must outlive this), the curves are
// numbers. Every failure of merge_portfolio_report is raised by the constructor.
class MergedPortfolio {
 public:
  MergedPortfolio(std::span<const MemberReport> member_reps, double capital, const py::Json& gestao = nullptr);
  ~MergedPortfolio();
  MergedPortfolio(MergedPortfolio&&) noexcept;
  MergedPortfolio& operator=(MergedPortfolio&&) noexcept;

  // The report's members, in the order above, into the object open in `w`: the text is the one
  // dumps() writes of merge_portfolio_report's value with the same options.
  void write_members(py::JsonWriter& w) const;
  void write_members(py::JsonBuilder& w) const;
  // The report's sections that are neither trade rows nor curves: summary, stats, conta, money,
  // buy_sell and n_trades, for the figures computed from a report.
  py::Json figures() const;

  struct Merge;

 private:
  std::unique_ptr<Merge> m_;
};

// ---- Correlation and overlap ---------------------------------------------------------------------

// {"ids", "months", "days", "matrix", "matrix_dia", "matrix_dia_ativos", "dias_coativos",
// "overlap_pct"}: correlations of the members' monthly and daily sums of R (null where fewer than 3
// keys or a flat series), co-active day counts and the overlap of holding times in percent above the
// diagonal. A repeated id stands for its last member's trades.
py::Json portfolio_correlation(std::span<const MemberReport> member_reps);

// Holding interval of a trade row in microseconds since 1970-01-01 (plain date-times, any zone
// ignored): the first 16 characters of entry_time and exit_time read as ISO date-times ("T" or a
// blank between date and time, a bare date as midnight). None when either does not read or the exit
// is not later than the entry; py::TypeError for a time that is present but not text.
struct Intervalo {
  int64_t ini = 0, fim = 0;
  bool operator==(const Intervalo&) const = default;
};
std::optional<Intervalo> iv(const py::Json& row);

// A member's sums laid over the shared key list: `soma[k]` for key k, `tem[k]` whether the member
// has a sum for it (0.0 and false where it has none).
struct SerieDeSomas {
  std::vector<double> soma;
  std::vector<uint8_t> tem;
};
// Correlation matrix of the members `series` (row and column i for ids[i]): 1.0 where the ids are
// equal; over every key, or with `so_ativos` over the pair's co-active keys only; null with fewer
// than 3 keys or a population standard deviation below 1e-12; else Pearson clipped to [-1, 1], 2
// decimals.
py::Json matriz(std::span<const int64_t> ids, std::span<const SerieDeSomas* const> series, bool so_ativos);

}  // namespace quarnet::factory::report

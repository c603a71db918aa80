#pragma once
// Edge budget: does a price series leave room for a trade after its costs? The mean true range of
// the bars against the cost of one trade (spread + slippage, in price), for the whole series, for
// each hour of the day and for each calendar year. Pure functions of the series.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

inline constexpr int MIN_BARS_PER_HOUR = 30;
inline constexpr int MIN_BARS_PER_YEAR = 200;

struct EdgeRow {
  double atr = 0.0;                     // mean true range, max(4, d + 2) decimals
  double spread_points = 0.0;           // spread the cost uses, 2 decimals
  double cost_price = 0.0;              // (spread + slippage) * tick, max(6, d + 2) decimals
  std::optional<double> ratio;          // atr / cost_price, 6 decimals
  std::optional<double> breakeven_pct;  // 100 * cost_price / atr, 6 decimals
  int64_t bars = 0;
  int64_t spread_bars = 0;
  double spread_cobertura_pct = 0.0;    // 4 decimals
  std::optional<int> hour;              // by-hour rows only
  std::optional<int> year;              // by-year rows only

  // The row as the routes send it: the eight keys in order, then "hour" or "year" when set.
  py::Json to_json() const;
  bool operator==(const EdgeRow&) const = default;
};
constexpr auto json_members(const EdgeRow*) {
  return std::tuple{
      py::member("atr", &EdgeRow::atr),
      py::member("spread_points", &EdgeRow::spread_points),
      py::member("cost_price", &EdgeRow::cost_price),
      py::member("ratio", &EdgeRow::ratio),
      py::member("breakeven_pct", &EdgeRow::breakeven_pct),
      py::member("bars", &EdgeRow::bars),
      py::member("spread_bars", &EdgeRow::spread_bars),
      py::member("spread_cobertura_pct", &EdgeRow::spread_cobertura_pct),
      py::member_when("hour", &EdgeRow::hour, [](const EdgeRow& r) { return r.hour.has_value(); }),
      py::member_when("year", &EdgeRow::year, [](const EdgeRow& r) { return r.year.has_value(); })};
}

struct EdgeArgs {
  double tick_size = 0.01;        // price of one point
  double slippage_points = 3.0;
  double spread_points = 0.0;     // fallback when the series has no usable spread of its own
};

EdgeRow edge_budget(const OhlcvView& ohlcv, const EdgeArgs& args = {});
// One row per hour 0-23 with at least MIN_BARS_PER_HOUR bars, ascending; empty without times.
std::vector<EdgeRow> edge_budget_by_hour(const OhlcvView& ohlcv, const EdgeArgs& args = {});
// One row per calendar year with at least MIN_BARS_PER_YEAR bars, ascending; empty without times.
std::vector<EdgeRow> edge_budget_by_year(const OhlcvView& ohlcv, const EdgeArgs& args = {});
// Bars of each hour of the day 0-23 (bars without a valid time count nowhere).
std::array<int64_t, 24> hour_bar_counts(const OhlcvView& ohlcv);
py::Json hour_bar_counts_json(const OhlcvView& ohlcv);  // {"0": n, ..., "23": n}

// Mean of the finite true ranges (previous close of the first bar: its own close); 0.0 for none.
double _mean_true_range(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close);
// (mean of the finite positive spreads, their count), or (fallback, 0) when there are none.
std::pair<double, int64_t> _mean_spread_points(const OhlcvView& ohlcv, double fallback);

}  // namespace quarnet::factory::data

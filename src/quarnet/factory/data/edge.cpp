/*
 * Weighs the mean true range of price bars against the cost of one trade and reports both with
 * their ratios. The whole-series, by-hour and by-year entry points all end in row_of, so their
 * figures follow the same rules. The grouped ones first collect bar indices from the times, then
 * copy the selected bars into arrays of their own. No state is kept between calls.
 */
#include "quarnet/factory/data/edge.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::data {

namespace {

// C++ division truncates toward zero, which is wrong for times before 1970: one hour before the
// epoch must fall in day -1, making hour_of give 23.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::optional<int> hour_of(TimeNs t) {
  if (t == py::NaT) return std::nullopt;
  const int64_t in_day = t - floor_div(t, py::kNsPerDay) * py::kNsPerDay;
  return static_cast<int>(in_day / py::kNsPerHour);
}

std::optional<int> year_of(TimeNs t) {
  if (t == py::NaT) return std::nullopt;
  return py::civil_from_ns(t).year;
}

// Zero, negative and non-finite spreads are left out of both mean and count: {2, 0, 4, NaN} gives
// (3, 2). A count of 0 tells the caller that the fallback was used.
std::pair<double, int64_t> mean_spread(std::optional<std::span<const double>> spread, double fallback) {
  if (!spread || spread->empty()) return {fallback, 0};
  std::vector<double> counted;
  for (double s : *spread)
    if (std::isfinite(s) && s > 0) counted.push_back(s);
  if (counted.empty()) return {fallback, 0};
  return {py::np_mean(counted), static_cast<int64_t>(counted.size())};
}

EdgeRow row_of(std::span<const double> high, std::span<const double> low, std::span<const double> close,
               std::optional<std::span<const double>> spread, const EdgeArgs& a) {
  EdgeRow r;
  r.bars = static_cast<int64_t>(close.size());
  auto [sp, sp_bars] = mean_spread(spread, a.spread_points);
  // Uses the unrounded spread. With a spread of 2, slippage of 3 and a tick of 0.01 the cost is
  // 0.05.
  const double cost = (sp + a.slippage_points) * a.tick_size;
  const double mtr = _mean_true_range(high, low, close);
  const int d = casas_do_tick(a.tick_size);
  r.atr = py::round(mtr, std::max(4, d + 2));
  r.cost_price = py::round(cost, std::max(6, d + 2));
  r.spread_points = py::round(sp, 2);
  r.spread_bars = sp_bars;
  // The ratios are taken from the rounded atr and cost, so they agree with the figures in the row:
  // 0.5 against 0.05 gives a ratio of 10 and a breakeven of 10 %. A zero divisor leaves its ratio
  // unset, and an empty series leaves both unset.
  if (r.bars > 0) {
    if (r.cost_price > 0) r.ratio = py::round(r.atr / r.cost_price, 6);
    if (r.atr > 0) r.breakeven_pct = py::round((100.0 * r.cost_price) / r.atr, 6);
    r.spread_cobertura_pct = py::round((100.0 * static_cast<double>(sp_bars)) / static_cast<double>(r.bars), 4);
  }
  return r;
}

// The edge row of the selected bars, each taking its previous close from the preceding selected bar.
EdgeRow row_of_selection(const OhlcvView& s, const std::vector<std::size_t>& sel, const EdgeArgs& a) {
  // Neighbours in the selection may lie far apart in time. On H1 bars the 09:00 row measures each
  // bar against the previous day's 09:00 close, so its atr also holds the move in between and is
  // not a share of the whole-series atr.
  std::vector<double> hi(sel.size()), lo(sel.size()), cl(sel.size()), sp;
  for (std::size_t k = 0; k < sel.size(); ++k) {
    hi[k] = s.high[sel[k]];
    lo[k] = s.low[sel[k]];
    cl[k] = s.close[sel[k]];
  }
  std::optional<std::span<const double>> spv;
  if (s.spread) {
    sp.resize(sel.size());
    for (std::size_t k = 0; k < sel.size(); ++k) sp[k] = (*s.spread)[sel[k]];
    spv = std::span<const double>(sp);
  }
  return row_of(hi, lo, cl, spv, a);
}

}  // namespace

py::Json EdgeRow::to_json() const { return py::record_json(*this); }

double _mean_true_range(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close) {
  const std::size_t n = close.size();
  if (n == 0) return 0.0;
  std::vector<double> tr;
  tr.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double pc = i == 0 ? close[0] : close[i - 1];
    const double a = high[i] - low[i], b = std::fabs(high[i] - pc), c = std::fabs(low[i] - pc);
    // NaN must go before std::max, whose result would otherwise depend on argument order. A NaN
    // close therefore drops the bar after it, and its own bar only when that is the first.
    if (std::isnan(a) || std::isnan(b) || std::isnan(c)) continue;
    const double x = std::max({a, b, c});
    if (std::isfinite(x)) tr.push_back(x);
  }
  return tr.empty() ? 0.0 : py::np_mean(tr);
}

std::pair<double, int64_t> _mean_spread_points(const OhlcvView& ohlcv, double fallback) {
  return mean_spread(ohlcv.spread, fallback);
}

EdgeRow edge_budget(const OhlcvView& s, const EdgeArgs& a) {
  return row_of(s.high, s.low, s.close, s.spread, a);
}

std::vector<EdgeRow> edge_budget_by_hour(const OhlcvView& s, const EdgeArgs& a) {
  std::vector<EdgeRow> out;
  if (!s.time || s.time->empty()) return out;
  std::array<std::vector<std::size_t>, 24> sel;
  for (std::size_t i = 0; i < s.time->size(); ++i)
    if (auto h = hour_of((*s.time)[i])) sel[*h].push_back(i);
  for (int h = 0; h < 24; ++h) {
    // Thin hours get no row, so read the `hour` member, not the position in the result.
    if (static_cast<int64_t>(sel[h].size()) < MIN_BARS_PER_HOUR) continue;
    EdgeRow r = row_of_selection(s, sel[h], a);
    r.hour = h;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<EdgeRow> edge_budget_by_year(const OhlcvView& s, const EdgeArgs& a) {
  std::vector<EdgeRow> out;
  if (!s.time || s.time->empty()) return out;
  std::map<int, std::vector<std::size_t>> sel;
  for (std::size_t i = 0; i < s.time->size(); ++i)
    if (auto y = year_of((*s.time)[i])) sel[*y].push_back(i);
  for (const auto& [y, idx] : sel) {
    if (static_cast<int64_t>(idx.size()) < MIN_BARS_PER_YEAR) continue;
    EdgeRow r = row_of_selection(s, idx, a);
    r.year = y;
    out.push_back(std::move(r));
  }
  return out;
}

// Applies no minimum, so it also shows the counts of hours that edge_budget_by_hour leaves out.
std::array<int64_t, 24> hour_bar_counts(const OhlcvView& s) {
  std::array<int64_t, 24> counts{};
  if (!s.time) return counts;
  for (TimeNs t : *s.time)
    if (auto h = hour_of(t)) ++counts[*h];
  return counts;
}

py::Json hour_bar_counts_json(const OhlcvView& s) {
  const auto counts = hour_bar_counts(s);
  py::Json j = py::Json::object();
  for (int h = 0; h < 24; ++h) j[std::to_string(h)] = counts[h];
  return j;
}

}  // namespace quarnet::factory::data

/*
 * Aggregates a base price series into higher-timeframe bars and tells each base bar which of them
 * it may read. A bar's time is floored to the start of its bin, bars sharing a start merge into
 * one OHLCV row, and an index map points each base bar at the last row whose bin has ended by that
 * bar's open, so an unfinished bin is not seen early. The view built for a timeframe is kept with
 * a nested cache over its rows, and project spreads values computed on those rows back over the
 * base bars.
 */
#include "quarnet/factory/indicators/htf.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::indicators {

namespace htf {
namespace {

// C++ division truncates toward zero, which would put times before 1970 in the bin after their
// own. floor_div(-7, 5) has q = -1 and remainder -2, so it gives -2.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr int64_t kMin = py::kNsPerMinute;
// M1 has minutes but no rule, so tf_minutes answers 1 while tf_view rejects it. MN1 is the
// reverse: it has a rule but no minutes.
constexpr std::array<TfRule, 9> kRules{{
    {"M1", std::nullopt, 0, 1},
    {"M5", Rule::Fixed, 5 * kMin, 5},
    {"M15", Rule::Fixed, 15 * kMin, 15},
    {"M30", Rule::Fixed, 30 * kMin, 30},
    {"H1", Rule::Fixed, 60 * kMin, 60},
    {"H4", Rule::Fixed, 240 * kMin, 240},
    {"D1", Rule::Fixed, 1440 * kMin, 1440},
    {"W1", Rule::Week, 0, 10080},
    {"MN1", Rule::Month, 0, std::nullopt},
}};

}  // namespace

const TfRule* find_rule(std::string_view timeframe) {
  for (const auto& r : kRules)
    if (r.name == timeframe) return &r;
  return nullptr;
}

int tf_minutes(std::string_view timeframe) {
  const TfRule* r = find_rule(timeframe);
  return (r && r->minutes) ? *r->minutes : 0;
}

// Dereferences r.rule, so the caller must first rule out an entry without one, as tf_view does.
py::TimeNs bin_start(const TfRule& r, py::TimeNs t) {
  switch (*r.rule) {
    case Rule::Fixed:
      // Each fixed period divides a day, so multiples counted from the epoch line up with
      // midnight: under H4, 05:30 is minute 330, 330 / 240 floors to 1, and the bin starts at
      // 04:00.
      return floor_div(t, r.period_ns) * r.period_ns;
    case Rule::Week: {
      const int64_t day = floor_div(t, py::kNsPerDay);
      // Day 0 gives 4, so its week starts on day -4. The added 7 keeps earlier days in 0..6: day
      // -5 gives -1, then 6, and starts on day -11.
      const int64_t since_sunday = ((day + 4) % 7 + 7) % 7;  // 1970-01-04 was a Sunday
      return (day - since_sunday) * py::kNsPerDay;
    }
    case Rule::Month: {
      const auto c = py::civil_from_ns(t);
      return py::days_from_civil(c.year, c.month, 1) * py::kNsPerDay;
    }
  }
  return t;
}

// Expects a value from bin_start; a Fixed or Week end is a plain offset from it. December rolls
// over to January of the next year.
py::TimeNs bin_end(const TfRule& r, py::TimeNs start) {
  switch (*r.rule) {
    case Rule::Fixed: return start + r.period_ns;
    case Rule::Week: return start + 7 * py::kNsPerDay;
    case Rule::Month: {
      const auto c = py::civil_from_ns(start);
      const int y = c.month == 12 ? c.year + 1 : c.year;
      const int m = c.month == 12 ? 1 : c.month + 1;
      return py::days_from_civil(y, m, 1) * py::kNsPerDay;
    }
  }
  return start;
}

}  // namespace htf

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

// The median step keeps a few long gaps, such as weekends, from stretching the estimate. Repeated
// or backward times and steps under a second floor to 0 or less and are left out. A result of 0
// means unknown, and it is memoized too.
double IndicatorCache::base_minutes() const {
  if (base_minutes_) return *base_minutes_;
  double result = 0.0;
  if (t && n >= 3) {
    const auto& ts = *t;
    std::vector<double> steps;
    steps.reserve(ts.size());
    for (std::size_t i = 1; i < ts.size(); ++i) {
      if (ts[i] == py::NaT || ts[i - 1] == py::NaT) continue;
      const int64_t s = htf::floor_div(ts[i] - ts[i - 1], py::kNsPerSecond);
      if (s > 0) steps.push_back(static_cast<double>(s));
    }
    if (!steps.empty()) result = py::np_median(steps) / 60.0;
  }
  base_minutes_ = result;
  return result;
}

bool IndicatorCache::is_higher_tf(std::string_view timeframe) const {
  if (auto it = higher_tf_.find(timeframe); it != higher_tf_.end()) return it->second;
  std::string upper(timeframe);
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  const int want = htf::tf_minutes(upper);
  const double base = base_minutes();
  // The 1.5 factor leaves slack around the measured base: with a 5-minute base the bar is 7.5, so
  // M5 is not higher and M15 is. An unknown length on either side counts as higher.
  const bool higher = (want == 0 || base == 0.0) ? true : want > base * 1.5;
  higher_tf_.emplace(std::string(timeframe), higher);
  return higher;
}

// Entries of idx_map must be below values.size(), which is not checked here; a negative one means
// no higher bar yet and becomes NaN.
std::vector<double> IndicatorCache::project(std::span<const double> values,
                                             std::span<const int64_t> idx_map) const {
  std::vector<double> out = buffers::take(n);
  const std::size_t m = std::min<std::size_t>(n, idx_map.size());
  for (std::size_t i = 0; i < m; ++i) {
    const int64_t j = idx_map[i];
    out[i] = j >= 0 ? values[static_cast<std::size_t>(j)] : kNaN;
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(m), out.end(), kNaN);
  return out;
}

const IndicatorCache::TfView& IndicatorCache::tf_view(std::string_view timeframe) {
  if (auto it = tf_cache_.find(timeframe); it != tf_cache_.end()) return it->second;
  if (!t) throw py::ValueError("dataset sem timestamps: multi-timeframe exige 'time'");
  const htf::TfRule* rule = htf::find_rule(timeframe);
  if (!rule || !rule->rule) throw py::KeyError("timeframe desconhecido: " + std::string(timeframe));

  const auto& ts = *t;
  const std::size_t m = std::min(n, ts.size());

  // Bars with a time, in time order (the first and last values of a bin are those of its earliest
  // and latest bars). Price series are oldest first, so the bar order normally is the time order
  // already; otherwise a stable sort by time keeps bars of equal time in their own order.
  std::vector<py::TimeNs> label(m);
  // Equal times still count as ordered. The label of a bar without a time stays 0 and must not be
  // read, since 0 is a real bin start.
  bool ordered = true;
  py::TimeNs last = std::numeric_limits<py::TimeNs>::min();
  for (std::size_t i = 0; i < m; ++i) {
    if (ts[i] == py::NaT) continue;
    label[i] = htf::bin_start(*rule, ts[i]);
    if (ts[i] < last) ordered = false;
    last = ts[i];
  }
  std::vector<uint32_t> order;
  if (!ordered) {
    for (std::size_t i = 0; i < m; ++i)
      if (ts[i] != py::NaT) order.push_back(static_cast<uint32_t>(i));
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return ts[a] < ts[b]; });
  }

  Ohlcv bars;
  std::vector<py::TimeNs> ends;
  std::vector<double> vol_buf;
  const std::size_t count = ordered ? m : order.size();
  std::size_t k = 0;
  auto bar_at = [&](std::size_t pos) -> std::size_t { return ordered ? pos : order[pos]; };
  // One pass per bin. The inner loop breaks without consuming the first bar of the next bin, so
  // the next pass starts on it.
  while (k < count) {
    if (ordered && ts[k] == py::NaT) {
      ++k;
      continue;
    }
    const py::TimeNs lab = label[bar_at(k)];
    double op = kNaN, hi = kNaN, lo = kNaN, cl = kNaN;
    vol_buf.clear();
    for (; k < count; ++k) {
      const std::size_t i = bar_at(k);
      if (ordered && ts[i] == py::NaT) continue;
      if (label[i] != lab) break;
      // NaN fields are skipped one by one: the open is the first valid open in the bin, the close
      // the last valid close.
      if (std::isnan(op) && !std::isnan(o[i])) op = o[i];
      if (!std::isnan(h[i]) && (std::isnan(hi) || h[i] > hi)) hi = h[i];
      if (!std::isnan(l[i]) && (std::isnan(lo) || l[i] < lo)) lo = l[i];
      if (!std::isnan(c[i])) cl = c[i];
      if (!std::isnan(v[i])) vol_buf.push_back(v[i]);
    }
    // The volume sum is NaN only when infinite volumes of both signs meet; such a bin goes too.
    const double vol = vol_buf.empty() ? 0.0 : py::np_sum(vol_buf);
    // A bin lacking a price is dropped whole, and base bars after it keep seeing the previous row.
    // Missing volumes alone only give 0.
    if (std::isnan(op) || std::isnan(hi) || std::isnan(lo) || std::isnan(cl) || std::isnan(vol)) continue;
    bars.open.push_back(op);
    bars.high.push_back(hi);
    bars.low.push_back(lo);
    bars.close.push_back(cl);
    bars.volume.push_back(vol);
    // Stays parallel to the rows and ascending, which the search below relies on.
    ends.push_back(htf::bin_end(*rule, lab));
  }
  if (bars.close.empty()) {
    throw py::ValueError(i18n::t("erro.tf_agregacao_vazia", py::Json{{"timeframe", std::string(timeframe)}}));
  }

  // Each base bar sees the last higher bar whose end is at or before its own open time.
  std::vector<int64_t> idx(n, -1);
  std::size_t j = 0;  // number of ends <= the current time, advanced while times ascend
  py::TimeNs prev = std::numeric_limits<py::TimeNs>::min();
  for (std::size_t i = 0; i < m; ++i) {
    const py::TimeNs ti = ts[i];
    if (ti == py::NaT) continue;  // a bar without a time sees no higher bar
    if (ti < prev) j = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), ti) - ends.begin());
    while (j < ends.size() && ends[j] <= ti) ++j;
    // With ends 10:00 and 11:00, a bar opening at 10:55 has j = 1 and sees row 0; one opening at
    // 11:00 has j = 2 and sees row 1. Before 10:00 the result is -1.
    idx[i] = static_cast<int64_t>(j) - 1;
    prev = ti;
  }

  // Inserted only after the checks that throw, so a failed aggregation leaves no entry behind.
  auto [it, inserted] = tf_cache_.emplace(std::string(timeframe), TfView{});
  TfView& view = it->second;
  // The rows must be in place before the nested cache is built from them on the next line.
  view.bars = std::move(bars);
  view.sub = std::make_unique<IndicatorCache>(view.bars.view());
  view.sub->set_memo_bytes(max_bytes_);
  view.sub->previous_path_ = previous_path_;
  view.idx_map = std::move(idx);
  return view;
}

}  // namespace quarnet::factory::indicators

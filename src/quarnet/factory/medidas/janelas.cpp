/*
 * Cuts a price series to its in-sample head and derives the calendar figures around it: span in
 * days, trade frequency and the date range as text. The functions keep no state; the day span is
 * what the frequency is divided by, so a span of zero means that no frequency is written.
 */
#include "quarnet/factory/medidas/janelas.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::medidas {
namespace {

using factory::data::Ohlcv;
using factory::data::OhlcvView;

constexpr py::TimeNs NS_POR_DIA = 86'400'000'000'000LL;

}  // namespace

OhlcvView is_slice(const OhlcvView& ohlcv, double is_frac) {
  const auto n = static_cast<int64_t>(ohlcv.close.size());
  if (n == 0) return ohlcv;
  const double produto = static_cast<double>(n) * is_frac;
  const int64_t inteiro =
      std::isfinite(produto) ? static_cast<int64_t>(std::trunc(produto)) : (produto > 0 ? n : 0);
  // At least one bar stays in, and from three bars up at least two stay out: 10 bars at 0.95 give
  // 9, cut to 8. The outer max comes last because n - 2 is zero or negative for one or two bars.
  const int64_t cut = std::max<int64_t>(1, std::min<int64_t>(n - 2, inteiro));
  return ohlcv.slice(0, static_cast<std::size_t>(cut));
}

double span_dias(const Tempos& t) {
  if (!t || t->size() < 2) return 0.0;
  const auto a = t->front(), b = t->back();
  // NaT is a marker value, so subtracting it would give a meaningless span.
  if (a == py::NaT || b == py::NaT) return 0.0;
  // The day part of the difference, as a timedelta counts days (floor division).
  return std::max(0.0, static_cast<double>(py::floordiv(b - a, NS_POR_DIA)));
}

void add_frequency(py::Json& metrics, double span_days) {
  // Written as a negation so that a NaN span also leaves the record alone.
  if (!(span_days > 0.0)) return;
  auto contagem = [&](const char* k) -> double {
    const auto it = metrics.find(k);
    if (it == metrics.end() || !py::truthy(*it) || !it->is_number()) return 0.0;
    return it->get<double>();
  };
  double n = contagem("n_trades");
  // A zero, missing or non-numeric n_trades falls back to n. With 240 trades over 480 days the
  // record gets 0.5 per day and 15.2 per month.
  if (n == 0.0) n = contagem("n");
  metrics["trades_per_day"] = py::round(n / span_days, 2);
  metrics["trades_per_month"] = py::round(n / (span_days / 30.44), 1);
}

std::string data_range(const OhlcvView& ohlcv) {
  if (!ohlcv.time || ohlcv.time->empty()) return i18n::t("erro.sem_timestamps");
  py::TimeNs lo = py::NaT, hi = py::NaT;
  // All times are scanned instead of taking the ends, so the order of the series does not matter
  // and missing times are passed over.
  for (auto x : *ohlcv.time) {
    if (x == py::NaT) continue;
    if (lo == py::NaT || x < lo) lo = x;
    if (hi == py::NaT || x > hi) hi = x;
  }
  if (lo == py::NaT) return i18n::t("erro.sem_timestamps");
  return py::format_iso_date(lo) + " \u2192 " + py::format_iso_date(hi);
}

}  // namespace quarnet::factory::medidas

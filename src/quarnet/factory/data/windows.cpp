/*
 * Cuts a price series by date and by weight, and reads the settings for the cut. split clips to
 * the dates first and then turns the weights into bar positions, so the shares apply to the bars
 * left after the clip. clip_dates and split give views, which need their source series alive;
 * slice_ohlcv copies the bars it keeps into a new shared series. clip_dates keeps one unbroken run
 * of bars, while slice_ohlcv tests each bar by itself.
 */
#include "quarnet/factory/data/windows.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "quarnet/factory/data/csv_datetime.hpp"
#include "quarnet/factory/data/csv_errors.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::data {

// The weights need not add up to 100: 30, 10 and 10 give 0.6, 0.2 and 0.2.
std::tuple<double, double, double> WindowSpec::fractions() const {
  const double total = is_pct + oos_pct + oos2_pct;
  if (total <= 0) return {1.0, 0.0, 0.0};
  return {is_pct / total, oos_pct / total, oos2_pct / total};
}

std::optional<double> pct_value(const py::Json& v) {
  if (v.is_null() || v.is_boolean()) return std::nullopt;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    try {
      return py::float_of(v.get_ref<const std::string&>());
    } catch (const py::ValueError&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::pair<double, double> fracoes_da_divisao(const py::Json& is_pct, const py::Json& oos2_pct) {
  const auto is_ = pct_value(is_pct);
  // The negated range test also catches NaN, which fails both comparisons. An unusable IS discards
  // OOS2 as well: 95 with 30 gives 0.6 and 0.2.
  if (!is_ || !(*is_ >= IS_PCT_FAIXA.first && *is_ <= IS_PCT_FAIXA.second))
    return {IS_PCT_PADRAO / 100.0, OOS2_PCT_PADRAO / 100.0};
  auto o2 = pct_value(oos2_pct);
  double o = (o2 && *o2 >= OOS2_PCT_FAIXA.first && *o2 <= OOS2_PCT_FAIXA.second) ? *o2 : double(OOS2_PCT_PADRAO);
  // OOS2 gives way to the OOS minimum: IS 80 with OOS2 20 leaves min(20, 100 - 10 - 80) = 10, so
  // the result is 0.8 and 0.1.
  o = std::max(0.0, std::min(o, 100.0 - OOS_PCT_MINIMO - *is_));
  return {*is_ / 100.0, o / 100.0};
}

namespace {

TimeNs read_bound(std::string_view text) {
  TimeNs t = parse_datetime_text(text);
  if (t == py::NaT) throw py::ValueError("could not convert string to Timestamp: '" + std::string(text) + "'");
  return t;
}

}  // namespace

OhlcvView clip_dates(const OhlcvView& s, std::string_view date_from, std::string_view date_to) {
  // A series without times returns before the bounds are parsed, so an unreadable date raises
  // nothing here.
  if ((date_from.empty() && date_to.empty()) || !s.time) return s;
  const std::optional<TimeNs> lo = date_from.empty() ? std::nullopt : std::optional<TimeNs>(read_bound(date_from));
  const std::optional<TimeNs> hi = date_to.empty() ? std::nullopt : std::optional<TimeNs>(read_bound(date_to));
  const auto& t = *s.time;
  // The upper bound is the instant as read; no day is added, unlike in slice_ohlcv.
  auto keep = [&](TimeNs x) { return x != py::NaT && (!lo || x >= *lo) && (!hi || x <= *hi); };
  std::size_t first = t.size(), last = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (keep(t[i])) {
      first = i;
      break;
    }
  }
  // Past this check bar `first` matches, so the backward search below is certain to set `last`.
  if (first == t.size()) raise_screen_error("erro.janela_sem_barra");
  for (std::size_t i = t.size(); i-- > first;) {
    if (keep(t[i])) {
      last = i;
      break;
    }
  }
  // A view is contiguous, so bars between the two ends stay even if their own time is NaT or
  // outside the bounds.
  return s.slice(first, last + 1);
}

std::string window_label(const OhlcvView& s, std::size_t a, std::size_t b) {
  const std::string count = std::to_string(static_cast<long long>(b) - static_cast<long long>(a));
  if (!s.time) return "barras " + std::to_string(a) + "\u2013" + std::to_string(b) + " (" + count + ")";
  const auto& t = *s.time;
  // b is exclusive, so the label shows the date of bar b - 1; the range must not be empty.
  const std::size_t hi_i = std::min(b, t.size()) - 1;
  std::string lo = py::format_iso_date(t[a]).substr(0, 10);
  std::string hi = py::format_iso_date(t[hi_i]).substr(0, 10);
  return lo + " \u2192 " + hi + " (" + count + " barras)";
}

Slices split(const OhlcvView& s, const WindowSpec& spec) {
  OhlcvView data = clip_dates(s, spec.date_from, spec.date_to);
  const std::size_t n = data.size();
  if (n < 10) throw py::ValueError("dataset curto demais: " + std::to_string(n) + " barras");
  const auto [fis, foos, foos2] = spec.fractions();
  const auto N = static_cast<int64_t>(n);
  // The clamp leaves at least one bar on each side: with weights 1, 0, 0 and 100 bars, cut1 is 99
  // and OOS still gets one bar.
  const int64_t cut1 = std::max<int64_t>(1, std::min<int64_t>(N - 1, py::round0(static_cast<double>(n) * fis)));
  int64_t cut2 = N;
  // Rounds the cumulative share, not the OOS share alone: 1000 bars at 60/20/20 cut at 600 and
  // 800.
  if (foos2 > 0) cut2 = std::max<int64_t>(cut1 + 1, std::min<int64_t>(N, py::round0(static_cast<double>(n) * (fis + foos))));
  const auto c1 = static_cast<std::size_t>(cut1), c2 = static_cast<std::size_t>(cut2);

  Slices out;
  out.full = data;
  out.is_ = data.slice(0, c1);
  out.oos = data.slice(c1, c2);
  out.bounds.emplace_back("is", window_label(data, 0, c1));
  out.bounds.emplace_back("oos", window_label(data, c1, c2));
  // Rounding can leave OOS2 without bars: 10 bars at 60/39/1 put cut2 at round(9.9) = 10, and the
  // piece is omitted.
  if (foos2 > 0 && c2 < n) {
    out.oos2 = data.slice(c2, n);
    out.bounds.emplace_back("oos2", window_label(data, c2, n));
  }
  return out;
}

// Reads only the two end bars, so the series must be in time order. From 2021-01-04 to 2023-06-30
// is 907 days, which gives 2.48.
double approx_years(const OhlcvView& s) {
  if (!s.time || s.time->size() < 2) return 0.0;
  const TimeNs first = s.time->front(), last = s.time->back();
  if (first == py::NaT || last == py::NaT) return 0.0;
  const int64_t days = py::floordiv(last - first, py::kNsPerDay);
  return py::round(static_cast<double>(days) / 365.25, 2);
}

}  // namespace quarnet::factory::data

namespace quarnet::factory::data {
namespace {

constexpr py::TimeNs NS_POR_DIA = 86'400'000'000'000LL;

// Midnight at the start of a date text.
py::TimeNs inicio_do_dia(std::string_view texto) {
  const auto t = py::parse_iso(texto);
  if (!t || *t == py::NaT) throw i18n::ErroDeTela("erro.data_invalida", py::Json{{"data", std::string(texto)}});
  return *t;
}

// `manter` must be at least as long as `col`; `quantos` only sizes the reservation.
template <class T>
std::vector<T> escolher(const std::vector<T>& col, const std::vector<uint8_t>& manter, std::size_t quantos) {
  std::vector<T> out;
  out.reserve(quantos);
  for (std::size_t i = 0; i < col.size(); ++i) {
    if (manter[i]) out.push_back(col[i]);
  }
  return out;
}

}  // namespace

Serie slice_ohlcv(const Serie& ohlcv, std::string_view dfrom, std::string_view dto) {
  if (!ohlcv || !ohlcv->time || (dfrom.empty() && dto.empty())) return ohlcv;
  const auto& t = *ohlcv->time;
  // NaT never lies inside a bound, as a missing time compares false.
  const py::TimeNs lo = dfrom.empty() ? py::NaT : inicio_do_dia(dfrom);
  const py::TimeNs hi = dto.empty() ? py::NaT : inicio_do_dia(dto) + NS_POR_DIA;
  std::vector<uint8_t> manter(t.size(), 1);
  std::size_t quantos = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Once either bound is given, bars with a missing time are dropped.
    bool ok = t[i] != py::NaT;
    if (ok && !dfrom.empty()) ok = t[i] >= lo;
    // For "2023-06-30", hi is 2023-07-01 00:00, and a bar stamped exactly then is kept.
    if (ok && !dto.empty()) ok = t[i] <= hi;
    manter[i] = ok;
    quantos += ok;
  }
  // When no bar matches, the per-bar columns come out empty; clip_dates raises an error instead.
  auto out = std::make_shared<Ohlcv>();
  const std::size_t n = t.size();
  // A column counts as per-bar when it has exactly one entry per time; any other is carried over.
  auto cortar = [&](const std::vector<double>& col) {
    return col.size() == n ? escolher(col, manter, quantos) : col;
  };
  out->open = cortar(ohlcv->open);
  out->high = cortar(ohlcv->high);
  out->low = cortar(ohlcv->low);
  out->close = cortar(ohlcv->close);
  out->volume = cortar(ohlcv->volume);
  if (ohlcv->spread) out->spread = cortar(*ohlcv->spread);
  out->time = escolher(t, manter, quantos);
  return out;
}

}  // namespace quarnet::factory::data

/*
 * Counts bars per calendar day, folds those counts into months and uses a month's bars per active
 * day to tell daily history from intraday. The month functions receive the first day as text plus
 * the counts and rebuild each date from its index, so the counts must be gap-free, as the day
 * counter makes them. The window cutter chooses the bars whose ATR is then summarised, by view
 * where the kept bars are contiguous and by copy otherwise. Nothing is kept between calls.
 */
#include "quarnet/factory/data/measures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::data {

namespace {

// Rounds toward negative infinity, where C++ division truncates toward zero: a time of -1 ns
// belongs to day -1, not day 0. The divisor must not be zero.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t day_number_of_text(std::string_view d0) {
  auto t = _data_do_texto(d0);
  return floor_div(t, py::kNsPerDay);
}

std::string month_text(int y, int m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", y, m);
  return buf;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

TimeNs _data_do_texto(std::string_view text) {
  // The cut comes before the shape tests, so "2024-03-05 17:00" passes as a full date, while
  // "2024-03 17" fails because its ten characters fit no shape.
  const std::string_view s = text.substr(0, 10);
  // Said in the reader's words (a screen error is a ValueError for the callers that catch one).
  auto bad = [&]() -> i18n::ErroDeTela {
    return i18n::ErroDeTela("erro.data_invalida", py::Json{{"data", std::string(text)}});
  };
  int y = 0, m = 1, d = 1;
  if (s.size() >= 4 && all_digits(s.substr(0, 4))) {
    y = std::stoi(std::string(s.substr(0, 4)));
  } else {
    throw bad();
  }
  if (s.size() == 4) {
  } else if (s.size() == 7 && s[4] == '-' && all_digits(s.substr(5, 2))) {
    m = std::stoi(std::string(s.substr(5, 2)));
  } else if (s.size() == 10 && s[4] == '-' && s[7] == '-' && all_digits(s.substr(5, 2)) &&
             all_digits(s.substr(8, 2))) {
    m = std::stoi(std::string(s.substr(5, 2)));
    d = std::stoi(std::string(s.substr(8, 2)));
  } else {
    throw bad();
  }
  if (m < 1 || m > 12 || d < 1) throw bad();
  // The month's length is the distance between two first days, so leap years need no table: for
  // 2023-02-29 it is 28 and the day is refused.
  const int64_t first = py::days_from_civil(y, m, 1);
  const int64_t next = m == 12 ? py::days_from_civil(y + 1, 1, 1) : py::days_from_civil(y, m + 1, 1);
  if (d > next - first) throw bad();
  return (first + d - 1) * py::kNsPerDay;
}

std::pair<std::string, std::vector<int64_t>> barras_por_dia(std::span<const TimeNs> tempos) {
  // The range starts inverted, so lo > hi after the loop means that no valid time was met; that
  // must throw before hi - lo + 1 is used as a size.
  int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
  for (TimeNs t : tempos) {
    if (t == py::NaT) continue;
    const int64_t d = floor_div(t, py::kNsPerDay);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  if (lo > hi) throw py::ValueError("min() arg is an empty sequence");
  // One slot for each day between the extremes: days without bars hold 0, and memory grows with
  // the span rather than with the number of bars.
  std::vector<int64_t> counts(static_cast<std::size_t>(hi - lo + 1), 0);
  for (TimeNs t : tempos)
    if (t != py::NaT) ++counts[static_cast<std::size_t>(floor_div(t, py::kNsPerDay) - lo)];
  return {py::format_iso_date(lo * py::kNsPerDay), std::move(counts)};
}

MesesDoArquivo _meses_do_arquivo(std::string_view d0, std::span<const int64_t> barras_dia) {
  MesesDoArquivo out;
  const int64_t first = day_number_of_text(d0);
  // Year 0, month 0 matches no month of the data, so the first day opens an entry before back() is
  // used.
  int cur_y = 0, cur_m = 0;
  for (std::size_t i = 0; i < barras_dia.size(); ++i) {
    const auto c = py::civil_from_ns((first + static_cast<int64_t>(i)) * py::kNsPerDay);
    if (c.year != cur_y || c.month != cur_m) {
      cur_y = c.year;
      cur_m = c.month;
      out.meses.push_back(month_text(cur_y, cur_m));
      out.soma.push_back(0.0);
      out.com_barra.push_back(0.0);
    }
    out.soma.back() += static_cast<double>(barras_dia[i]);
    if (barras_dia[i] > 0) out.com_barra.back() += 1.0;
  }
  return out;
}

std::vector<std::string> meses_so_diario(std::string_view d0, std::span<const int64_t> barras_dia,
                                         std::string_view timeframe) {
  std::vector<std::string> out;
  if (timeframe == "D1") return out;
  const auto m = _meses_do_arquivo(d0, barras_dia);
  // A month with 22 active days qualifies up to 33 bars (1.5 * 22). Months without bars are
  // excluded explicitly, since 0 <= 0 would let them in.
  for (std::size_t i = 0; i < m.meses.size(); ++i)
    if (m.com_barra[i] > 0 && m.soma[i] <= LIMITE_SO_DIARIO * m.com_barra[i]) out.push_back(m.meses[i]);
  return out;
}

std::optional<std::string> inicio_intradiario(std::string_view d0, std::span<const int64_t> barras_dia,
                                              std::span<const std::string> so_diario) {
  if (so_diario.empty()) return std::nullopt;
  const auto m = _meses_do_arquivo(d0, barras_dia);
  bool seen = false;
  for (std::size_t i = 0; i < m.meses.size(); ++i) {
    const bool daily = std::find(so_diario.begin(), so_diario.end(), m.meses[i]) != so_diario.end();
    if (daily) {
      seen = true;
    } else if (seen && m.com_barra[i] > 0) {
      return m.meses[i] + "-01";
    }
  }
  return std::nullopt;
}

std::optional<Janela> recortar_janela(const OhlcvView& oh, std::string_view date_from,
                                      std::string_view date_to) {
  const std::size_t n = oh.close.size();
  if (n < MIN_BARRAS_ATR) return std::nullopt;
  const bool dated = !date_from.empty() || !date_to.empty();
  if (dated && oh.time && oh.time->size() == n) {
    const auto& ts = *oh.time;
    const bool has_start = !date_from.empty(), has_end = !date_to.empty();
    const TimeNs start = has_start ? _data_do_texto(date_from) : 0;
    // The bound is exclusive and one day past date_to, so that day is kept whole. A date_to of
    // "2024-03" reads as 1 March and ends there, not at the month's end.
    const TimeNs end = has_end ? _data_do_texto(date_to) + py::kNsPerDay : 0;
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < n; ++i) {
      if (ts[i] == py::NaT) continue;
      const TimeNs minute = floor_div(ts[i], py::kNsPerMinute) * py::kNsPerMinute;
      if (has_start && minute < start) continue;
      if (has_end && !(minute < end)) continue;
      kept.push_back(i);
    }
    if (kept.size() >= MIN_BARRAS_ATR) {
      // The indices ascend, so this equality holds only when no bar in between was dropped. A NaT
      // inside the window breaks it and leads to the copy.
      if (kept.back() - kept.front() + 1 == kept.size()) return Janela{nullptr, oh.slice(kept.front(), kept.back() + 1)};
      auto copy = std::make_shared<Ohlcv>();
      auto take = [&](std::span<const double> col, std::vector<double>& dst) {
        dst.reserve(kept.size());
        for (auto i : kept) dst.push_back(col[i]);
      };
      take(oh.open, copy->open);
      take(oh.high, copy->high);
      take(oh.low, copy->low);
      take(oh.close, copy->close);
      take(oh.volume, copy->volume);
      if (oh.spread) take(*oh.spread, copy->spread.emplace());
      auto& tcol = copy->time.emplace();
      for (auto i : kept) tcol.push_back(ts[i]);
      // The view is taken after the columns are filled, because growth can move their storage, and
      // it travels with the owner that keeps them alive.
      std::shared_ptr<const Ohlcv> owned = copy;
      return Janela{owned, owned->view()};
    }
  }
  if (dated) return Janela{nullptr, oh};
  // The comparison guards an unsigned subtraction: with 300 bars it would wrap, so the slice
  // starts at 0.
  return Janela{nullptr, oh.slice(n > JANELA_RECENTE_BARRAS ? n - JANELA_RECENTE_BARRAS : 0, n)};
}

py::Json AtrResumo::to_json() const { return py::record_json(*this); }

std::optional<AtrResumo> resumo_atr(std::span<const double> atr, double last_close) {
  std::vector<double> v;
  v.reserve(atr.size());
  for (double x : atr)
    if (std::isfinite(x)) v.push_back(x);
  // Must come before max_element is dereferenced, since an empty range has no maximum.
  if (v.empty()) return std::nullopt;
  AtrResumo r;
  r.atr = py::round(py::np_median(v), 5);
  r.atr_p90 = py::round(py::np_percentile(v, 90), 5);
  r.atr_worst = py::round(*std::max_element(v.begin(), v.end()), 5);
  r.bars = static_cast<int64_t>(v.size());
  r.price = py::round(last_close, 5);
  return r;
}

}  // namespace quarnet::factory::data

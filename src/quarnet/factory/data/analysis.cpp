#include "quarnet/factory/data/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_datetime.hpp"
#include "quarnet/factory/data/csv_internal.hpp"
#include "quarnet/factory/data/export_check.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::data {

namespace fs = std::filesystem;
using namespace csv_detail;

py::Json spread_stats(std::optional<std::span<const double>> spread) {
  if (!spread) return nullptr;
  std::vector<double> v;
  v.reserve(spread->size());
  for (double x : *spread)
    if (std::isfinite(x)) v.push_back(x);
  if (v.empty()) return nullptr;
  py::Json out = py::Json::object();
  out["median"] = py::np_median(v);
  out["mean"] = py::np_mean(v);
  out["p90"] = py::np_percentile(v, 90.0);
  out["max"] = *std::max_element(v.begin(), v.end());
  return out;
}

namespace {

// The report of analyze; `checked` reads the rows as the CSV import does and adds what it finds.
py::Json analyze_with(const fs::path& path, bool checked) {
  const char sep = detect_sep(path);
  const HeaderColumns cols = columns(path);
  auto has = [&](std::string_view n) {
    return std::find(cols.normalised.begin(), cols.normalised.end(), n) != cols.normalised.end();
  };
  py::Json rep = py::Json::object();
  rep["separator"] = std::string(1, sep);
  rep["raw_columns"] = cols.raw;
  py::Json missing = py::Json::array();
  for (auto r : kRequiredColumns)
    if (!has(r)) missing.push_back(std::string(r));
  rep["missing"] = missing;
  const bool has_spread = has("spread");
  rep["has_spread"] = has_spread;
  rep["has_volume"] = has("volume") || has("real_volume");
  rep["volume_kind"] = std::string(has("volume") ? VOLUME_TICKS : has("real_volume") ? VOLUME_REAL : VOLUME_AUSENTE);
  if (!missing.empty()) {
    if (checked) check_header_is_names(path);
    rep["ok"] = false;
    return rep;
  }

  Ohlcv s = checked ? read_export_series(path) : read_ohlcv(path);
  // An export is measured as the import keeps it: put in time order, after the findings have named
  // the file's own lines.
  std::optional<ExportFindings> found;
  if (checked) found = findings_in_time_order(path, s);
  const std::size_t n = s.size();
  rep["ok"] = true;
  rep["bars"] = static_cast<int64_t>(n);
  const std::string tf = detect_tf(s);
  rep["timeframe"] = tf;
  int64_t bad_hl = 0, bad_range = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double o = s.open[i], h = s.high[i], l = s.low[i], c = s.close[i];
    if (h < l) ++bad_hl;
    if (h < o || h < c || l > o || l > c) ++bad_range;
  }
  rep["bad_high_low"] = bad_hl;
  rep["bad_ohlc_range"] = bad_range;
  // The price level, for guessing the symbol: the median close and the decimals the closes carry.
  std::vector<double> fechos;
  fechos.reserve(n);
  for (double c : s.close)
    if (std::isfinite(c)) fechos.push_back(c);
  if (!fechos.empty()) {
    const double mediana = py::np_median(fechos);
    const int casas = digits_from_prices(fechos);
    rep["close_median"] = mediana;
    rep["price_digits"] = casas;
    rep["symbol_guesses"] = simbolos_pelo_preco(mediana, casas);
  } else {
    rep["close_median"] = nullptr;
    rep["price_digits"] = nullptr;
    rep["symbol_guesses"] = py::Json::array();
  }

  if (s.time && n >= 3) {
    const auto& t = *s.time;
    const int64_t tf_s = timeframe_seconds(tf).value_or(0);
    int64_t dups = 0, back = 0, gaps = 0, weekend = 0;
    int64_t prev = py::floordiv(t[0], py::kNsPerSecond);
    for (std::size_t i = 1; i < n; ++i) {
      const int64_t cur = py::floordiv(t[i], py::kNsPerSecond);
      const int64_t step = cur - prev;
      if (step == 0) ++dups;
      if (step < 0) ++back;
      if (static_cast<double>(step) > 1.5 * static_cast<double>(tf_s)) ++gaps;
      prev = cur;
    }
    for (std::size_t i = 0; i < n; ++i)
      if (t[i] != py::NaT && py::weekday(t[i]) >= 5) ++weekend;
    rep["dup_timestamps"] = dups;
    rep["out_of_order"] = back;
    rep["gaps"] = gaps;
    // The first and the last bar's dates: of an export, in the order it is kept (time order), so
    // the analysis names the dates the stored file starts and ends with.
    rep["date_from"] = py::format_iso_date(t.front());
    rep["date_to"] = py::format_iso_date(t.back());
    rep["weekend_bars"] = weekend;
  }
  if (has_spread) rep["spread_stats"] = s.spread ? spread_stats(std::span<const double>(*s.spread)) : py::Json(nullptr);
  if (found) {
    found->write_to(rep);
    rep["min_bars"] = static_cast<int64_t>(MIN_MINING_BARS);
  }
  return rep;
}

}  // namespace

std::pair<TimeNs, TimeNs> time_span(std::span<const TimeNs> t) {
  TimeNs first = py::NaT, last = py::NaT;
  for (const TimeNs x : t) {
    if (x == py::NaT) continue;
    if (first == py::NaT || x < first) first = x;
    if (last == py::NaT || x > last) last = x;
  }
  if (first == py::NaT && !t.empty()) return {t.front(), t.back()};
  return {first, last};
}

py::Json analyze(const fs::path& path) { return analyze_with(path, false); }

py::Json analyze_export(const fs::path& path) {
  const TextExport text(path);
  return analyze_with(text.path(), true);
}

namespace {

// Lines of the file: LF, CR LF and CR each end one; a last line without an end counts.
int64_t count_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw fs::filesystem_error("cannot open file", path, std::make_error_code(std::errc::no_such_file_or_directory));
  std::vector<char> buf(1 << 20);
  int64_t lines = 0;
  bool open_line = false, after_cr = false;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < got; ++i) {
      const char c = buf[i];
      if (c == '\n') {
        if (!after_cr) ++lines;
        open_line = after_cr = false;
      } else if (c == '\r') {
        ++lines;
        open_line = false;
        after_cr = true;
      } else {
        open_line = true;
        after_cr = false;
      }
    }
  }
  return lines + (open_line ? 1 : 0);
}

}  // namespace

namespace {

// The column a file's dates are read from: the first of "date", "datetime" and "time" among the
// normalised header names (a name given twice stands for its last column); none without one.
std::optional<std::size_t> date_column(const fs::path& path) {
  const HeaderColumns cols = columns(path);
  std::map<std::string, std::string> back;  // normalised -> raw, later wins
  for (std::size_t i = 0; i < cols.raw.size(); ++i) back[cols.normalised[i]] = cols.raw[i];
  for (const char* want : {"date", "datetime", "time"}) {
    const auto it = back.find(want);
    if (it != back.end())
      return static_cast<std::size_t>(std::find(cols.raw.begin(), cols.raw.end(), it->second) - cols.raw.begin());
  }
  return std::nullopt;
}

// Field `idx` of the row the tokenizer reads next; "nan" when the row is shorter.
void field_of_row(Tokenizer& tk, std::size_t idx, std::string& into) {
  bool got = false;
  tk.next_row([&](std::size_t j, std::string_view f) {
    if (j == idx) {
      into.assign(f);
      got = true;
    }
  });
  if (!got) into = "nan";
}

// Whether [p, e) holds only blanks: spaces, and tabs unless they separate the fields.
bool blank_line(const char* p, const char* e, char sep) {
  while (p < e && (*p == ' ' || (*p == '\t' && sep != '\t'))) ++p;
  return p == e;
}

// The earliest and the latest date of a date column, read as the price reader reads the column
// (its layout settled by its first text, a time with an offset taken in UTC), so that a listed file
// shows the dates its analysis and its import show whatever its rows' order; unreadable texts are
// left out. A text equal to the row before's (a date column repeats each day's date) is not read again.
class DateSpan {
 public:
  void add(std::string_view cell) {
    ++rows_;
    if (rows_ > 1 && cell == last_) return;
    last_.assign(cell);
    const TimeNs t = parse_(is_na_cell(cell) ? std::string_view("nan") : strip_view(cell));
    if (t == py::NaT) return;
    if (lo_ == py::NaT || t < lo_) lo_ = t;
    if (hi_ == py::NaT || t > hi_) hi_ = t;
  }
  DateRange range() const {
    const auto text = [](TimeNs t) { return t == py::NaT ? std::string() : py::format_iso_date(t); };
    return {text(lo_), text(hi_), rows_};
  }

 private:
  static std::string_view strip_view(std::string_view v) {
    const auto b = v.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    return v.substr(b, v.find_last_not_of(" \t\r\n") - b + 1);
  }
  DateTimeColumnParser parse_;
  std::string last_;
  TimeNs lo_ = py::NaT, hi_ = py::NaT;
  int64_t rows_ = 0;
};

// Field `idx` of a line without quotes; "nan" when the line is shorter.
std::string_view plain_field(std::string_view line, char sep, std::size_t idx) {
  std::size_t from = 0;
  for (std::size_t k = 0; k < idx; ++k) {
    const auto cut = line.find(sep, from);
    if (cut == std::string_view::npos) return "nan";
    from = cut + 1;
  }
  const auto cut = line.find(sep, from);
  return line.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from);
}

// Without quoting and lone CRs, rows are the non-blank lines, each line's date field read as it
// passes. None when the file has a quote or a lone CR (its rows then need the tokenizer).
std::optional<DateRange> plain_range(const fs::path& path, char sep, std::size_t idx) {
  RowStream in(path, sep, false);
  read_header(in);
  DateSpan span;
  while (in.next_row()) {
    const std::string_view w = in.ahead();
    if (std::memchr(w.data(), '"', w.size()) != nullptr) return std::nullopt;
    for (const char* p = w.data(), *end = w.data() + w.size(); p < end;) {
      const char* e = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = e ? e : end;
      const char* content_end = (stop > p && stop[-1] == '\r') ? stop - 1 : stop;
      if (!blank_line(p, content_end, sep)) {
        if (std::memchr(p, '\r', static_cast<std::size_t>(content_end - p)) != nullptr) return std::nullopt;
        span.add(plain_field(std::string_view(p, static_cast<std::size_t>(content_end - p)), sep, idx));
      }
      p = e ? e + 1 : end;
    }
    in.skip_ahead();
  }
  in.finish();
  return span.range();
}

// Every row through the tokenizer.
DateRange tokenized_range(const fs::path& path, char sep, std::size_t idx) {
  RowStream in(path, sep, false);
  read_header(in);
  DateSpan span;
  std::string field;
  while (in.next_row()) {
    field_of_row(in.tok(), idx, field);
    if (in.retry_cut_row()) continue;
    span.add(field);
  }
  in.finish();
  return span.range();
}

}  // namespace

DateRange date_range(const fs::path& path) {
  const char sep = detect_sep(path);
  {
    // A file without any header line has no date column: its line count decides.
    RowStream probe(path, sep, false, std::size_t{64} << 10);
    if (!probe.next_row()) return {"", "", std::max<int64_t>(0, count_lines(path) - 1)};
  }
  const std::optional<std::size_t> idx = date_column(path);
  if (!idx) return {"", "", std::max<int64_t>(0, count_lines(path) - 1)};
  if (const auto r = plain_range(path, sep, *idx)) return *r;
  return tokenized_range(path, sep, *idx);
}

}  // namespace quarnet::factory::data

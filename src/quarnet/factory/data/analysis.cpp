#include "quarnet/factory/data/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_datetime.hpp"
#include "quarnet/factory/data/csv_internal.hpp"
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

py::Json analyze(const fs::path& path) {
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
    rep["ok"] = false;
    return rep;
  }

  const Ohlcv s = read_ohlcv(path);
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
    rep["date_from"] = py::format_iso_date(t.front());
    rep["date_to"] = py::format_iso_date(t.back());
    rep["weekend_bars"] = weekend;
  }
  if (has_spread) rep["spread_stats"] = s.spread ? spread_stats(std::span<const double>(*s.spread)) : py::Json(nullptr);
  return rep;
}

namespace {

std::string date_text(std::string_view cell) {
  std::string v = is_na_cell(cell) ? std::string("nan") : py::strip(cell);
  TimeNs t = parse_datetime_text_as_written(v);
  return t == py::NaT ? std::string() : py::format_iso_date(t);
}

// Lines of the text: LF, CR LF and CR each end one; a last line without an end counts.
int64_t count_lines(const char* p, std::size_t n) {
  int64_t lines = 0;
  std::size_t i = 0;
  while (i < n) {
    const void* lf = std::memchr(p + i, '\n', n - i);
    const void* cr = std::memchr(p + i, '\r', n - i);
    const char* e = nullptr;
    if (lf && cr)
      e = static_cast<const char*>(lf) < static_cast<const char*>(cr) ? static_cast<const char*>(lf)
                                                                      : static_cast<const char*>(cr);
    else
      e = static_cast<const char*>(lf ? lf : cr);
    ++lines;
    if (!e) break;
    i = static_cast<std::size_t>(e - p) + 1;
    if (*e == '\r' && i < n && p[i] == '\n') ++i;
  }
  return lines;
}

}  // namespace

DateRange date_range(const fs::path& path) {
  const char sep = detect_sep(path);
  HeaderColumns cols;
  {
    // A file without any header line has no date column: its line count decides.
    MappedFile probe(path);
    Tokenizer tok(probe.data(), probe.data() + probe.size(), sep, false);
    tok.skip_blank_lines();
    if (tok.at_end()) return {"", "", std::max<int64_t>(0, count_lines(probe.data(), probe.size()) - 1)};
  }
  cols = columns(path);
  std::map<std::string, std::string> back;  // normalised -> raw, later wins
  for (std::size_t i = 0; i < cols.raw.size(); ++i) back[cols.normalised[i]] = cols.raw[i];
  std::string col;
  for (const char* want : {"date", "datetime", "time"}) {
    auto it = back.find(want);
    if (it != back.end()) {
      col = it->second;
      break;
    }
  }
  MappedFile file(path);
  const char* begin = file.data();
  const char* end = begin + file.size();
  if (col.empty()) {
    int64_t lines = count_lines(begin, file.size());
    return {"", "", std::max<int64_t>(0, lines - 1)};
  }
  const auto idx = static_cast<std::size_t>(std::find(cols.raw.begin(), cols.raw.end(), col) - cols.raw.begin());

  Tokenizer tok(begin, end, sep, /*skip_space=*/false);
  read_header(tok);
  const char* body = tok.position();
  std::string first, last;
  bool have_first = false;
  int64_t rows = 0;
  (void)body;
  auto take_row = [&](Tokenizer& tk, std::string& into) {
    bool got = false;
    tk.next_row([&](std::size_t j, std::string_view f) {
      if (j == idx) {
        into.assign(f);
        got = true;
      }
    });
    if (!got) into = "nan";
  };

  // Without quoting and with LF line ends, rows are the non-empty lines: only the first and the last
  // are split. A lone CR inside a line sends the file through the general path.
  const bool simple = std::memchr(body, '"', static_cast<std::size_t>(end - body)) == nullptr;
  if (simple) {
    const char* first_line = nullptr;
    const char* last_line = nullptr;
    bool lone_cr = false;
    for (const char* p = body; p < end && !lone_cr;) {
      const char* e = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = e ? e : end;
      const char* content_end = (stop > p && stop[-1] == '\r') ? stop - 1 : stop;
      const char* first_char = p;
      while (first_char < content_end && (*first_char == ' ' || (*first_char == '\t' && sep != '\t'))) ++first_char;
      if (first_char < content_end) {
        if (std::memchr(p, '\r', static_cast<std::size_t>(content_end - p)) != nullptr) {
          lone_cr = true;
          break;
        }
        ++rows;
        if (!first_line) first_line = p;
        last_line = p;
      }
      p = e ? e + 1 : end;
    }
    if (!lone_cr) {
      check_utf8(begin, file.size());
      if (rows == 0) return {"", "", 0};
      Tokenizer t1(first_line, end, sep, false);
      take_row(t1, first);
      Tokenizer t2(last_line, end, sep, false);
      take_row(t2, last);
      return {date_text(first), date_text(last), rows};
    }
  }
  // General path: every row through the tokenizer.
  Tokenizer t3(begin, end, sep, false);
  read_header(t3);
  rows = 0;
  have_first = false;
  while (true) {
    t3.skip_blank_lines();
    if (t3.at_end()) break;
    take_row(t3, last);
    if (!have_first) {
      first = last;
      have_first = true;
    }
    ++rows;
  }
  check_utf8(begin, file.size());
  if (rows == 0) return {"", "", 0};
  return {date_text(first), date_text(last), rows};
}

}  // namespace quarnet::factory::data

#include "quarnet/factory/data/export_check.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_errors.hpp"
#include "quarnet/factory/data/csv_internal.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::data {

namespace fs = std::filesystem;
using namespace csv_detail;

namespace {

// ---- Text or not ------------------------------------------------------------------------------

enum class Encoding { Utf8, Utf16Le, Utf16Be, Binary };

std::string first_bytes(const fs::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw fs::filesystem_error("cannot open file", path,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

Encoding sniff(std::string_view head) {
  if (starts_with(head, "\xFF\xFE")) return Encoding::Utf16Le;
  if (starts_with(head, "\xFE\xFF")) return Encoding::Utf16Be;
  // Pictures, documents and archives (a spreadsheet is a zip) by their first bytes.
  using namespace std::string_view_literals;
  static constexpr std::string_view kMagic[] = {
      "\x89PNG"sv, "\xFF\xD8\xFF"sv,     "GIF8"sv,    "%PDF"sv, "PK\x03\x04"sv,
      "RIFF"sv,    "\xD0\xCF\x11\xE0"sv, "\x1F\x8B"sv};
  for (auto m : kMagic)
    if (starts_with(head, m)) return Encoding::Binary;
  if (head.find('\0') == std::string_view::npos) return Encoding::Utf8;
  // UTF-16 without a mark: text in the Latin range puts a zero in every other byte.
  std::size_t even_zero = 0, odd_zero = 0;
  const std::size_t pairs = head.size() / 2;
  for (std::size_t i = 0; i + 1 < head.size(); i += 2) {
    even_zero += head[i] == '\0';
    odd_zero += head[i + 1] == '\0';
  }
  if (pairs >= 4 && odd_zero * 10 >= pairs * 9 && even_zero == 0) return Encoding::Utf16Le;
  if (pairs >= 4 && even_zero * 10 >= pairs * 9 && odd_zero == 0) return Encoding::Utf16Be;
  return Encoding::Binary;
}

void put_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Streams `from` (UTF-16) into `to` (UTF-8), the byte-order mark dropped; a lone surrogate becomes
// U+FFFD. Piece by piece: an export of many years is hundreds of megabytes.
void transcode_utf16(const fs::path& from, int to_fd, bool little) {
  std::ifstream in(from, std::ios::binary);
  std::vector<char> buf(std::size_t{1} << 20);
  std::string out;
  std::string carry;
  uint32_t high = 0;  // a pending high surrogate
  bool first = true;
  auto write_out = [&] {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t w = ::write(to_fd, out.data() + done, out.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw fs::filesystem_error("cannot write file", from, std::error_code(errno, std::system_category()));
      }
      done += static_cast<std::size_t>(w);
    }
    out.clear();
  };
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::string chunk = carry + std::string(buf.data(), static_cast<std::size_t>(in.gcount()));
    const std::size_t whole = chunk.size() & ~std::size_t{1};
    for (std::size_t i = 0; i < whole; i += 2) {
      const auto a = static_cast<unsigned char>(chunk[i]), b = static_cast<unsigned char>(chunk[i + 1]);
      const uint32_t u = little ? (uint32_t{b} << 8 | a) : (uint32_t{a} << 8 | b);
      if (first) {
        first = false;
        if (u == 0xFEFF) continue;
      }
      if (u >= 0xD800 && u < 0xDC00) {
        if (high) put_utf8(out, 0xFFFD);
        high = u;
        continue;
      }
      if (u >= 0xDC00 && u < 0xE000) {
        put_utf8(out, high ? 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00) : 0xFFFD);
        high = 0;
        continue;
      }
      if (high) put_utf8(out, 0xFFFD);
      high = 0;
      put_utf8(out, u);
    }
    carry = chunk.substr(whole);
    write_out();
  }
  if (high) put_utf8(out, 0xFFFD);
  write_out();
}

// ---- Rows, field by field (the slow path: only when there is something to name) ----------------

// Calls on_row(index, line, fields) for every data row (index from 0, line the file's own), the
// fields as the reader sees them (leading spaces skipped). Stops when on_row returns false.
void each_row(const fs::path& path, std::vector<std::string>& header,
              const std::function<bool(std::size_t, std::size_t, const std::vector<std::string>&)>& on_row) {
  RowStream rows(path, std::nullopt, /*skip_space=*/true);
  header = read_header(rows);
  std::vector<std::string> fields;
  std::size_t index = 0;
  while (rows.next_row()) {
    const std::size_t line = rows.row_line();
    fields.clear();
    rows.tok().next_row([&](std::size_t, std::string_view f) { fields.emplace_back(f); });
    if (rows.retry_cut_row()) continue;
    if (!on_row(index++, line, fields)) break;
  }
}

// The columns the reader converts to numbers and the ones it takes the time from, by position.
struct Layout {
  struct Col {
    std::size_t at;
    std::string name;  // as the header writes it
  };
  std::vector<Col> numeric;  // open, high, low, close, then the volume column
  std::vector<Col> time;     // datetime; or date (and time); or time
};

Layout layout_of(const std::vector<std::string>& raw) {
  std::unordered_map<std::string, std::size_t> first;  // normalised name -> left-most position
  for (std::size_t j = 0; j < raw.size(); ++j) first.emplace(norm_column(raw[j]), j);
  auto col = [&](std::string_view n) -> std::optional<Layout::Col> {
    auto it = first.find(std::string(n));
    if (it == first.end()) return std::nullopt;
    return Layout::Col{it->second, py::strip(raw[it->second])};
  };
  Layout l;
  for (auto n : kRequiredColumns)
    if (auto c = col(n)) l.numeric.push_back(*c);
  if (auto v = col("volume"))
    l.numeric.push_back(*v);
  else if (auto r = col("real_volume"))
    l.numeric.push_back(*r);
  if (auto dt = col("datetime")) {
    l.time.push_back(*dt);
  } else if (auto d = col("date")) {
    l.time.push_back(*d);
    if (auto t = col("time")) l.time.push_back(*t);
  } else if (auto t = col("time")) {
    l.time.push_back(*t);
  }
  return l;
}

std::string_view cell(const std::vector<std::string>& fields, std::size_t at) {
  return at < fields.size() ? std::string_view(fields[at]) : std::string_view();
}

bool decimal_comma(std::string_view v) {
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  std::size_t i = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? 1 : 0;
  const std::size_t comma = v.find(',', i);
  if (comma == std::string_view::npos || comma == i || comma + 1 == v.size()) return false;
  for (std::size_t k = i; k < v.size(); ++k)
    if (k != comma && !(v[k] >= '0' && v[k] <= '9')) return false;
  return true;
}

// The line of the first byte that is not UTF-8, 0 when every byte is.
std::size_t line_of_bad_utf8(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(std::size_t{4} << 20);
  std::string carry;
  std::size_t line = 1;
  bool after_cr = false;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::string chunk = carry + std::string(buf.data(), static_cast<std::size_t>(in.gcount()));
    carry.clear();
    const bool last = !in;
    std::size_t bad = first_bad_utf8(chunk.data(), chunk.size());
    // A character cut by the end of the piece is not a fault: it goes on in the next one.
    if (bad != std::string_view::npos && !last && chunk.size() - bad < 4) {
      carry = chunk.substr(bad);
      chunk.resize(bad);
      bad = std::string_view::npos;
    }
    const std::size_t upto = bad == std::string_view::npos ? chunk.size() : bad;
    for (std::size_t i = 0; i < upto; ++i) {
      const char c = chunk[i];
      if (c == '\n') {
        if (!after_cr) ++line;
        after_cr = false;
      } else if (c == '\r') {
        ++line;
        after_cr = true;
      } else {
        after_cr = false;
      }
    }
    if (bad != std::string_view::npos) return line;
  }
  return 0;
}

bool looks_like_data(std::string_view text) {
  const std::string stripped = py::strip(text);  // the view below must not outlive it
  const std::string_view f = stripped;
  if (f.empty()) return false;
  double v;
  if (parse_number_cell(f, v) == CellKind::Number) return true;
  // A date or a time of day: digits with the usual separators, no letters.
  bool digit = false;
  for (char c : f) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (!std::strchr(".-/: T+Z", c))
      return false;
  }
  return digit;
}

[[noreturn]] void raise_value_fault(const fs::path& path, std::string_view reader_error) {
  if (reader_error == "No columns to parse from file") raise_screen_error("erro.csv_vazio");
  if (starts_with(reader_error, "'utf-8' codec")) {
    if (const std::size_t line = line_of_bad_utf8(path))
      raise_screen_error("erro.csv_codificacao", py::Json{{"linha", line}});
  }
  // A quotation mark that never closes swallows the rest of the file; the reader names the line
  // before the quoted row, counting from 0.
  static constexpr std::string_view kOpenQuote = "EOF inside string starting at row ";
  if (const auto at = reader_error.find(kOpenQuote); at != std::string_view::npos)
    raise_screen_error(
        "erro.csv_aspas",
        py::Json{{"linha", std::strtoull(std::string(reader_error.substr(at + kOpenQuote.size())).c_str(),
                                         nullptr, 10) +
                               1}});
  const char sep = detect_sep(path);
  std::vector<std::string> header;
  Layout l;
  std::size_t first_line = 0, extra_line = 0, extra_fields = 0;
  std::string first_col, first_val;
  int64_t others = 0;
  bool comma = false;
  bool laid_out = false;
  each_row(path, header, [&](std::size_t, std::size_t line, const std::vector<std::string>& f) {
    if (!laid_out) {
      l = layout_of(header);
      laid_out = true;
    }
    if (f.size() > header.size() && first_line == 0) {
      extra_line = line;
      extra_fields = f.size();
      return false;
    }
    for (const auto& c : l.numeric) {
      double v;
      const std::string_view x = cell(f, c.at);
      if (parse_number_cell(x, v) != CellKind::Text) continue;
      if (first_line == 0) {
        first_line = line;
        first_col = c.name;
        first_val = py::strip(x);
        comma = sep == ';' && decimal_comma(x);
      } else {
        ++others;
      }
      break;  // one fault per row: the count is of rows
    }
    return true;
  });
  if (extra_line)
    raise_screen_error(
        "erro.csv_campos_demais",
        py::Json{{"linha", extra_line}, {"esperados", header.size()}, {"vistos", extra_fields}});
  if (first_line) {
    const py::Json v{{"linha", first_line}, {"coluna", first_col}, {"valor", first_val}, {"outras", others}};
    raise_screen_error(comma ? "erro.csv_virgula_decimal" : "erro.csv_valor", v);
  }
  throw py::ValueError(std::string(reader_error));
}

// The rows of the given indices (ascending): their lines and, when asked, their time cells.
struct Located {
  std::vector<std::size_t> lines;
  std::string time_text;  // of the first index
  std::string time_column;
};
Located locate(const fs::path& path, const std::vector<std::size_t>& indices, bool with_time) {
  Located out;
  if (indices.empty()) return out;
  std::vector<std::string> header;
  std::size_t k = 0;
  Layout l;
  bool laid_out = false;
  each_row(path, header, [&](std::size_t index, std::size_t line, const std::vector<std::string>& f) {
    if (!laid_out) {
      l = layout_of(header);
      laid_out = true;
    }
    if (index != indices[k]) return true;
    out.lines.push_back(line);
    if (with_time && k == 0) {
      for (const auto& c : l.time) {
        if (!out.time_column.empty()) {
          out.time_column += " + ";
          out.time_text += " ";
        }
        out.time_column += c.name;
        out.time_text += py::strip(cell(f, c.at));
      }
      out.time_text = py::strip(out.time_text);
    }
    return ++k < indices.size();
  });
  return out;
}

// The row indices in time order; rows of one time in the file's order.
std::vector<std::size_t> time_order(std::span<const TimeNs> t) {
  std::vector<std::size_t> order(t.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Wholly newest first, without repeats: turned round, as the sort would put it.
  bool falling = true;
  for (std::size_t i = 1; i < t.size() && falling; ++i) falling = t[i] < t[i - 1];
  if (falling) {
    std::reverse(order.begin(), order.end());
    return order;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return t[a] < t[b]; });
  return order;
}

// The rows of a longest run of the times in one direction (forward, or back when `backwards`),
// rows of one time going either way: a mark per row. Patience sorting, n log n.
std::vector<char> longest_run(std::span<const TimeNs> t, bool backwards) {
  const auto ahead = [&](std::size_t a, std::size_t b) { return backwards ? t[a] > t[b] : t[a] < t[b]; };
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> tails;  // tails[k]: the row ending the best run of k + 1 rows found so far
  std::vector<std::size_t> prev(t.size(), kNone);
  for (std::size_t i = 0; i < t.size(); ++i) {
    // The first run whose end lies beyond row i in the direction: row i ends it instead.
    const auto it = std::upper_bound(tails.begin(), tails.end(), i, ahead);
    prev[i] = it == tails.begin() ? kNone : *(it - 1);
    if (it == tails.end())
      tails.push_back(i);
    else
      *it = i;
  }
  std::vector<char> in_run(t.size(), 0);
  for (std::size_t i = tails.empty() ? kNone : tails.back(); i != kNone; i = prev[i]) in_run[i] = 1;
  return in_run;
}

// The rows named out of time order, a mark per row: those off a longest run in the file's direction,
// the fewest rows whose moving leaves the rest in order (a row typed with a wrong date is that row,
// not its neighbour). When those rows are whole stretches of the file that run in order themselves,
// each of two rows or more (exports joined in the wrong order), no row of theirs stands out of place
// among its own: then the rows named are those where the file goes back against its direction, each
// row earlier (later, in a file newest first) than a row above it.
std::vector<char> rows_out_of_place(std::span<const TimeNs> t, bool backwards) {
  const std::vector<char> in_run = longest_run(t, backwards);
  const auto against = [&](std::size_t a, std::size_t b) { return backwards ? t[b] > t[a] : t[b] < t[a]; };
  bool off_whole = true, any_off = false;
  for (std::size_t start = 0, i = 1; i <= t.size(); ++i) {
    if (i < t.size() && !against(i - 1, i)) continue;
    // The stretch [start, i): no row of it steps against the one before.
    std::size_t on = 0;
    for (std::size_t k = start; k < i; ++k) on += in_run[k] ? 1 : 0;
    if (on == 0) {
      any_off = true;
      off_whole = off_whole && i - start >= 2;
    } else if (on < i - start) {
      off_whole = false;
    }
    start = i;
  }
  std::vector<char> out(t.size(), 0);
  if (!any_off || !off_whole) {
    for (std::size_t i = 0; i < t.size(); ++i) out[i] = in_run[i] ? 0 : 1;
    return out;
  }
  TimeNs reached = t.empty() ? 0 : t[0];
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (backwards ? t[i] > reached : t[i] < reached) out[i] = 1;
    reached = backwards ? std::min(reached, t[i]) : std::max(reached, t[i]);
  }
  return out;
}

}  // namespace

// ---- TextExport --------------------------------------------------------------------------------

TextExport::TextExport(const fs::path& path) : original_(path) {
  const std::string head = first_bytes(path, 4096);
  // Nothing but blanks (a byte-order mark included): no header and no bars.
  static const std::string kBlank(" \t\r\n\0\xEF\xBB\xBF\xFF\xFE", 10);
  if (head.size() < 4096 && head.find_first_not_of(kBlank) == std::string::npos)
    raise_screen_error("erro.csv_vazio");
  const Encoding e = sniff(head);
  if (e == Encoding::Binary) raise_screen_error("erro.csv_nao_texto");
  if (e == Encoding::Utf8) return;
  std::string tmpl = (fs::temp_directory_path() / "vorlith-texto-XXXXXX.csv").string();
  const int fd = ::mkstemps(tmpl.data(), 4);
  if (fd < 0)
    throw fs::filesystem_error("cannot create file", fs::path(tmpl),
                               std::error_code(errno, std::system_category()));
  copy_ = tmpl;
  try {
    transcode_utf16(path, fd, e == Encoding::Utf16Le);
  } catch (...) {
    ::close(fd);
    std::error_code ec;
    fs::remove(copy_, ec);
    throw;
  }
  ::close(fd);
  converted_ = true;
}

TextExport::~TextExport() {
  if (!converted_) return;
  std::error_code ec;
  fs::remove(copy_, ec);
}

// ---- Checks ------------------------------------------------------------------------------------

py::Json RowList::to_json() const { return py::Json{{"n", count}, {"rows", first_lines}}; }

void check_header_is_names(const fs::path& utf8_path) {
  const HeaderColumns cols = columns(utf8_path);
  std::size_t data = 0;
  for (const auto& r : cols.raw) data += looks_like_data(r) ? 1 : 0;
  if (data >= 2 && data * 2 >= cols.raw.size())
    raise_screen_error("erro.csv_sem_cabecalho", py::Json{{"inicio", py::strip(cols.raw.front())}});
}

Ohlcv read_export_series(const fs::path& utf8_path) {
  Ohlcv s;
  try {
    s = read_ohlcv(utf8_path);
  } catch (const i18n::ErroDeTela& e) {
    if (e.chave() == "erro.colunas_ohlc") check_header_is_names(utf8_path);
    throw;
  } catch (const py::ValueError& e) {
    raise_value_fault(utf8_path, e.what());
  }
  if (s.size() == 0) return s;
  if (!s.time) raise_screen_error("erro.csv_sem_datas");
  std::vector<std::size_t> bad;
  int64_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((*s.time)[i] == py::NaT) {
      if (bad.empty()) bad.push_back(i);
      ++count;
    }
  if (bad.empty()) return s;
  const Located at = locate(utf8_path, bad, true);
  const std::size_t line = at.lines.empty() ? 0 : at.lines.front();
  if (at.time_text.empty())
    raise_screen_error("erro.csv_sem_data",
                       py::Json{{"linha", line}, {"coluna", at.time_column}, {"outras", count - 1}});
  raise_screen_error(
      "erro.csv_data_invalida",
      py::Json{{"linha", line}, {"coluna", at.time_column}, {"valor", at.time_text}, {"outras", count - 1}});
}

ExportFindings export_findings(const fs::path& utf8_path, const OhlcvView& s) {
  ExportFindings f;
  std::vector<std::size_t> first_repeated;
  std::vector<char> missing(s.size(), 0);
  bool any_missing = false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (std::isnan(s.open[i]) || std::isnan(s.high[i]) || std::isnan(s.low[i]) || std::isnan(s.close[i]))
      any_missing = missing[i] = 1;
  if (any_missing) {
    // Empty cells apart from texts the reader takes for a missing value (#N/A, NULL...): a row with
    // such a text is named with it, whatever else it lacks.
    std::vector<std::string> header;
    Layout l;
    bool laid_out = false;
    each_row(utf8_path, header, [&](std::size_t index, std::size_t line, const std::vector<std::string>& fields) {
      if (!laid_out) {
        l = layout_of(header);
        laid_out = true;
      }
      if (index >= missing.size() || !missing[index]) return true;
      std::string text;
      for (std::size_t k = 0; k < l.numeric.size() && k < kRequiredColumns.size() && text.empty(); ++k) {
        const std::string v = py::strip(cell(fields, l.numeric[k].at));
        double x;
        if (!v.empty() && parse_number_cell(v, x) == CellKind::Missing) text = v;
      }
      RowList& kind = text.empty() ? f.missing_price : f.missing_text;
      if (kind.first_lines.size() < kFirstLinesKept) kind.first_lines.push_back(static_cast<int64_t>(line));
      ++kind.count;
      if (!text.empty() && f.missing_texts.size() < kFirstLinesKept &&
          std::find(f.missing_texts.begin(), f.missing_texts.end(), text) == f.missing_texts.end())
        f.missing_texts.push_back(text);
      return true;
    });
  }
  std::vector<std::size_t> first_out_of_order;
  if (s.time && !s.time->empty()) {
    const auto& t = *s.time;
    const bool sorted = std::is_sorted(t.begin(), t.end());
    // The rows in time order, stably: a time repeats wherever an earlier row holds it.
    const std::vector<std::size_t> order = sorted ? std::vector<std::size_t>() : time_order(t);
    const auto at = [&](std::size_t k) { return sorted ? k : order[k]; };
    std::vector<std::size_t> reps;
    std::vector<TimeNs> once;
    bool every = t.size() >= 2;
    std::size_t run = 1;  // rows of the time being counted
    once.push_back(t[at(0)]);
    for (std::size_t k = 1; k < t.size(); ++k) {
      if (t[at(k)] == t[at(k - 1)]) {
        reps.push_back(at(k));
        ++run;
        continue;
      }
      every = every && run >= 2;
      run = 1;
      once.push_back(t[at(k)]);
    }
    every = every && run >= 2;
    f.repeated.count = static_cast<int64_t>(reps.size());
    std::sort(reps.begin(), reps.end());
    reps.resize(std::min(reps.size(), kFirstLinesKept));
    first_repeated = std::move(reps);
    if (every) {
      f.every_time_repeated = true;
      f.distinct_times = static_cast<int64_t>(once.size());
      OhlcvView read_once;
      read_once.time = std::span<const TimeNs>(once);
      f.timeframe_once = detect_tf(read_once);
    }
    f.newest_first = runs_backwards(s);
    if (!sorted) {
      const std::vector<char> off = rows_out_of_place(t, f.newest_first);
      for (std::size_t i = 0; i < t.size(); ++i) {
        if (!off[i]) continue;
        if (first_out_of_order.size() < kFirstLinesKept) first_out_of_order.push_back(i);
        ++f.out_of_order.count;
      }
    }
  }
  // One pass over the file names the lines of both kinds.
  std::vector<std::size_t> wanted = first_repeated;
  wanted.insert(wanted.end(), first_out_of_order.begin(), first_out_of_order.end());
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (wanted.empty()) return f;
  const Located found = locate(utf8_path, wanted, false);
  const auto line_of = [&](std::size_t index) -> int64_t {
    const auto k =
        static_cast<std::size_t>(std::lower_bound(wanted.begin(), wanted.end(), index) - wanted.begin());
    return k < found.lines.size() ? static_cast<int64_t>(found.lines[k]) : 0;
  };
  for (const std::size_t i : first_repeated) f.repeated.first_lines.push_back(line_of(i));
  for (const std::size_t i : first_out_of_order) f.out_of_order.first_lines.push_back(line_of(i));
  return f;
}

bool runs_backwards(const OhlcvView& s) {
  if (!s.time) return false;
  const auto& t = *s.time;
  std::size_t back = 0, forward = 0;
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (t[i] < t[i - 1]) ++back;
    if (t[i] > t[i - 1]) ++forward;
  }
  return back > forward;
}

void sort_by_time(Ohlcv& s) {
  if (!s.time || std::is_sorted(s.time->begin(), s.time->end())) return;
  const std::vector<std::size_t> order = time_order(*s.time);
  const auto apply = [&](auto& column) {
    std::remove_reference_t<decltype(column)> sorted;
    sorted.reserve(column.size());
    for (const std::size_t i : order) sorted.push_back(column[i]);
    column = std::move(sorted);
  };
  apply(s.open);
  apply(s.high);
  apply(s.low);
  apply(s.close);
  apply(s.volume);
  if (s.spread) apply(*s.spread);
  apply(*s.time);
}

ExportFindings findings_in_time_order(const fs::path& utf8_path, Ohlcv& s) {
  ExportFindings f = export_findings(utf8_path, s);
  sort_by_time(s);
  return f;
}

void ExportFindings::write_to(py::Json& out) const {
  out["rows_missing_price"] = missing_price.to_json();
  out["rows_missing_text"] = missing_text.to_json();
  out["rows_missing_text"]["texts"] = missing_texts;
  out["rows_repeated"] = repeated.to_json();
  out["every_time_repeated"] = every_time_repeated;
  if (every_time_repeated) {
    out["distinct_times"] = distinct_times;
    out["timeframe_once"] = timeframe_once;
  }
  out["newest_first"] = newest_first;
  out["rows_out_of_order"] = out_of_order.to_json();
}

ExportRead read_export(const fs::path& path) {
  const TextExport text(path);
  ExportRead r;
  r.series = read_export_series(text.path());
  r.findings = findings_in_time_order(text.path(), r.series);
  return r;
}

}  // namespace quarnet::factory::data

// Reading side of the bar CSV format.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_map>

#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_datetime.hpp"
#include "quarnet/factory/data/csv_errors.hpp"
#include "quarnet/factory/data/csv_internal.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::data {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Mapped file
namespace csv_detail {

RowStream::RowStream(const fs::path& path, char sep, bool skip_space, std::size_t chunk)
    : chunk_(chunk), tok_(nullptr, nullptr, sep, skip_space) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw fs::filesystem_error("cannot open file", path, std::error_code(errno, std::system_category()));
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd_);
    fd_ = -1;
    throw fs::filesystem_error("cannot read file", path, std::error_code(e, std::system_category()));
  }
  file_size_ = static_cast<std::uint64_t>(st.st_size);
  // No bigger than the file needs (it may still grow while read: the buffer follows).
  chunk_ = std::max<std::size_t>(4096, std::min<std::uint64_t>(chunk_, file_size_ + 4096));
  refill(nullptr, false);
  // A byte-order mark at the start of the file is no text.
  if (len_ >= 3 && static_cast<unsigned char>(buf_[0]) == 0xEF && static_cast<unsigned char>(buf_[1]) == 0xBB &&
      static_cast<unsigned char>(buf_[2]) == 0xBF)
    tok_.reset(buf_.data() + 3, buf_.data() + window_);
}

RowStream::~RowStream() {
  if (fd_ >= 0) ::close(fd_);
}

void RowStream::refill(const char* keep_from, bool grow) {
  char* base = buf_.data();
  const std::size_t keep_at = keep_from ? static_cast<std::size_t>(keep_from - base) : len_;
  if (keep_from) {
    // What is dropped from the buffer must have been UTF-8.
    if (keep_at > checked_) check_utf8(base + checked_, keep_at - checked_, buf_offset_ + checked_);
    std::memmove(base, base + keep_at, len_ - keep_at);
    len_ -= keep_at;
    buf_offset_ += keep_at;
    checked_ = 0;
  }
  bool need_more = grow;
  while (true) {
    if (buf_.size() < chunk_ || (need_more && len_ + chunk_ / 2 > buf_.size()))
      buf_.grow(std::max(chunk_, need_more ? buf_.size() * 2 : buf_.size()) + 16, len_);
    while (!eof_ && len_ < buf_.size() - 16) {
      const ssize_t r = ::read(fd_, buf_.data() + len_, buf_.size() - 16 - len_);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw fs::filesystem_error("cannot read file", std::error_code(errno, std::system_category()));
      }
      if (r == 0) eof_ = true;
      len_ += static_cast<std::size_t>(r);
    }
    // Whole lines only, unless the file is done.
    std::size_t w = len_;
    if (!eof_) {
      while (w > 0 && buf_[w - 1] != '\n' && buf_[w - 1] != '\r') --w;
      if (w == 0) {
        need_more = true;  // one line longer than the buffer
        continue;
      }
    }
    window_ = w;
    break;
  }
  std::memset(buf_.data() + len_, 0, 16);  // the number reader may look a few bytes ahead
  tok_.reset(buf_.data(), buf_.data() + window_);
}

bool RowStream::next_row() {
  while (true) {
    tok_.skip_blank_lines();
    if (!tok_.at_end()) {
      row_start_ = tok_.position();
      return true;
    }
    if (eof_ && window_ == len_) return false;
    refill(tok_.position(), false);
  }
}

bool RowStream::retry_cut_row() {
  if (!tok_.cut() || (eof_ && window_ == len_)) return false;
  refill(row_start_, true);
  return true;
}

std::string_view RowStream::ahead() const {
  const char* p = tok_.position();
  return std::string_view(p, static_cast<std::size_t>(buf_.data() + window_ - p));
}

void RowStream::skip_ahead() { tok_.reset(buf_.data() + window_, buf_.data() + window_); }

void RowStream::finish() {
  const std::size_t at = static_cast<std::size_t>(tok_.position() - buf_.data());
  if (at > checked_) check_utf8(buf_.data() + checked_, at - checked_, buf_offset_ + checked_);
  checked_ = std::max(checked_, at);
}

void check_utf8(const char* data, std::size_t n, std::size_t offset) {
  const auto* s = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  // Fast ASCII skip, 8 bytes at a time.
  while (true) {
    while (i + 32 <= n) {
      uint64_t w[4];
      std::memcpy(w, s + i, 32);
      if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) break;
      i += 32;
    }
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    while (i < n && s[i] < 0x80) ++i;
    if (i >= n) return;
    unsigned char c = s[i];
    int len = 0;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      char buf[128];
      std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: invalid start byte",
                    c, i + offset);
      throw py::ValueError(buf);
    }
    std::size_t k = 1;
    for (; k < static_cast<std::size_t>(len); ++k) {
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) break;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    bool bad = k < static_cast<std::size_t>(len);
    if (!bad) {
      if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
          (cp >= 0xD800 && cp <= 0xDFFF))
        bad = true;
    }
    if (bad) {
      char buf[160];
      if (i + k >= n && k < static_cast<std::size_t>(len))
        std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: unexpected end of data",
                      c, i + offset);
      else
        std::snprintf(buf, sizeof buf,
                      "'utf-8' codec can't decode byte 0x%02x in position %zu: invalid continuation byte", c,
                      i + offset);
      throw py::ValueError(buf);
    }
    i += len;
  }
}

// ---------------------------------------------------------------------------------------------
// Cells

bool is_na_marker(std::string_view f) {
  if (f.empty()) return true;
  if (f.size() > 8) return false;
  switch (f[0]) {
    case '#':
      return f == "#N/A" || f == "#N/A N/A" || f == "#NA";
    case '-':
      return f == "-1.#IND" || f == "-1.#QNAN" || f == "-NaN" || f == "-nan";
    case '1':
      return f == "1.#IND" || f == "1.#QNAN";
    case '<':
      return f == "<NA>";
    case 'N':
      return f == "N/A" || f == "NA" || f == "NULL" || f == "NaN";
    case 'n':
      return f == "n/a" || f == "nan" || f == "null";
    default:
      return false;
  }
}

namespace {
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Plain decimal digits "[digits][.digits]" from q (up to e) added to the mantissa m: nd counts every
// digit, frac those after the point; q is left after the last one read.
[[gnu::always_inline]] inline void scan_decimal(const char*& q, const char* e, uint64_t& m, int& nd, int& frac) {
  while (q < e && static_cast<unsigned>(*q - '0') < 10u) {
    m = m * 10 + static_cast<unsigned>(*q - '0');
    ++nd;
    ++q;
  }
  if (q < e && *q == '.') {
    ++q;
    while (q < e && static_cast<unsigned>(*q - '0') < 10u) {
      m = m * 10 + static_cast<unsigned>(*q - '0');
      ++nd;
      ++frac;
      ++q;
    }
  }
}
}  // namespace

CellKind parse_number_cell(std::string_view f, double& out) {
  if (f.empty()) return CellKind::Missing;
  const char* s = f.data();
  const char* e = s + f.size();
  // Fast path: [sign] digits [. digits] [blanks] with at most 19 digits; exact when the digits fit in
  // 53 bits and the power of ten is exact (one correctly rounded division).
  {
    const char* q = s;
    bool neg = false;
    if (*q == '-' || *q == '+') {
      neg = *q == '-';
      ++q;
    }
    uint64_t m = 0;
    int nd = 0, frac = 0;
    scan_decimal(q, e, m, nd, frac);
    while (q < e && is_blank(*q)) ++q;
    if (q == e && nd > 0 && nd <= 19 && m <= (uint64_t{1} << 53) && frac <= 22) {
      double v = static_cast<double>(m) / kPow10[frac];
      out = neg ? -v : v;
      return CellKind::Number;
    }
  }
  if (is_na_cell(f)) return CellKind::Missing;
  while (e > s && is_blank(e[-1])) --e;
  const char* b = s;
  bool plus = false;
  if (b < e && *b == '+') {
    plus = true;
    ++b;
  }
  if (plus && b < e && *b == '-') return CellKind::Text;
  double v = 0;
  auto r = std::from_chars(b, e, v, std::chars_format::general);
  if (r.ec == std::errc() && r.ptr == e) {
    out = v;
    return CellKind::Number;
  }
  if (r.ec == std::errc::result_out_of_range && r.ptr == e) {
    // Overflow to infinity / underflow to zero, as strtod does.
    out = std::strtod(std::string(b, e).c_str(), nullptr);
    return CellKind::Number;
  }
  return CellKind::Text;
}

// ---------------------------------------------------------------------------------------------
// Tokenizer

Tokenizer::Tokenizer(const char* begin, const char* end, char sep, bool skip_space)
    : p_(begin), end_(end), sep_(sep), skip_space_(skip_space) {
  if (end_ - p_ >= 3 && static_cast<unsigned char>(p_[0]) == 0xEF && static_cast<unsigned char>(p_[1]) == 0xBB &&
      static_cast<unsigned char>(p_[2]) == 0xBF)
    p_ += 3;
  for (int c = 0; c < 256; ++c) special_[c] = false;
  special_[static_cast<unsigned char>(sep)] = true;
  special_[static_cast<unsigned char>('\n')] = true;
  special_[static_cast<unsigned char>('\r')] = true;
}

void Tokenizer::skip_blank_lines_slow() {
  while (p_ < end_) {
    // As pandas: a line of nothing but blanks (spaces, and tabs unless tab separates) is empty.
    const char* q = p_;
    while (q < end_ && (*q == ' ' || (*q == '\t' && sep_ != '\t'))) ++q;
    if (q == end_) {
      p_ = q;
      return;
    }
    if (*q == '\n' || *q == '\r') {
      p_ = q;
      consume_line_end();
      continue;
    }
    return;
  }
}

void Tokenizer::consume_line_end() {
  if (p_ < end_ && *p_ == '\r') {
    ++p_;
    if (p_ < end_ && *p_ == '\n') ++p_;
  } else if (p_ < end_ && *p_ == '\n') {
    ++p_;
  }
  ++line_;
}

std::string_view Tokenizer::quoted_field(std::size_t j) {
  std::string& s = scratch(j);
  s.clear();
  ++p_;
  bool closed = false;
  while (p_ < end_) {
    char ch = *p_++;
    if (ch == '"') {
      if (p_ < end_ && *p_ == '"') {
        s.push_back('"');
        ++p_;
        continue;
      }
      closed = true;
      break;
    }
    if (ch == '\n' || ch == '\r') ++line_;
    s.push_back(ch);
  }
  if (!closed) cut_ = true;
  while (p_ < end_ && !special_[static_cast<unsigned char>(*p_)]) s.push_back(*p_++);
  return s;
}

namespace {

constexpr uint64_t kPow10Int[] = {1,         10,         100,         1000,         10000,
                                  100000,    1000000,    10000000,    100000000,    1000000000,
                                  10000000000ULL};

}  // namespace

bool Tokenizer::number_here_slow(double& mant, unsigned char& scale) {
  const char* q = p_;
  bool neg = false;
  if (q < end_ && (*q == '-' || *q == '+')) {
    neg = *q == '-';
    ++q;
  }
  uint64_t m = 0;
  int nd = 0, frac = 0;
  // Common case: up to 7 integer digits and up to 7 decimals, read 8 bytes at a time.
  bool done = false;
  if (end_ - q >= 16) {
    uint64_t w;
    std::memcpy(&w, q, 8);
    int k1 = leading_digits(w);
    if (k1 < 7 && q[k1] == '.') {
      // "1.10345": drop the point and convert the digits on both sides at once when they all lie
      // in these 8 bytes (the byte shifted in at the top is 0, so a run reaching it is not trusted).
      const uint64_t low = (uint64_t{1} << (8 * k1)) - 1;
      const uint64_t joined = (w & low) | ((w >> 8) & ~low);
      const int kt = leading_digits(joined);
      if (kt < 7 && kt > 0) {
        m = digits_value(joined, kt);
        nd = kt;
        frac = kt - k1;
        q += kt + 1;
        done = true;
      }
    }
    if (!done && k1 < 8) {
      if (k1 > 0) m = digits_value(w, k1);
      nd = k1;
      q += k1;
      if (*q == '.') {
        ++q;
        std::memcpy(&w, q, 8);
        int k2 = leading_digits(w);
        if (k2 < 8) {
          if (k2 > 0) m = m * kPow10Int[k2] + digits_value(w, k2);
          nd += k2;
          frac = k2;
          q += k2;
          done = true;
        }
      } else {
        done = true;
      }
    }
    if (!done) {
      q = p_ + (neg || *p_ == '+' ? 1 : 0);
      m = 0;
      nd = frac = 0;
    }
  }
  if (!done) scan_decimal(q, end_, m, nd, frac);
  while (q < end_ && is_blank(*q) && *q != sep_) ++q;
  if (nd == 0 || nd > 19 || m > (uint64_t{1} << 53) || frac > 22) return false;
  if (q < end_ && *q != sep_ && *q != '\n' && *q != '\r') return false;
  double v = static_cast<double>(m);
  mant = neg ? -v : v;
  scale = static_cast<unsigned char>(frac);
  p_ = q;
  return true;
}

std::string& Tokenizer::scratch(std::size_t j) {
  while (scratch_.size() <= j) scratch_.emplace_back();
  return scratch_[j];
}

// ---------------------------------------------------------------------------------------------
// Header

std::vector<std::string> dedup_header(std::vector<std::string> names) {
  std::unordered_map<std::string, int> counts;
  for (auto& name : names) {
    std::string col = name;
    int cur = counts[col];
    while (cur > 0) {
      counts[col] = cur + 1;
      col = col + "." + std::to_string(cur);
      cur = counts[col];
    }
    name = col;
    counts[col] = cur + 1;
  }
  return names;
}

std::vector<std::string> read_header(RowStream& rows) {
  std::vector<std::string> names;
  do {
    if (!rows.next_row()) throw py::ValueError("No columns to parse from file");
    names.clear();
    rows.tok().next_row([&](std::size_t j, std::string_view f) {
      if (f.empty())
        names.push_back("Unnamed: " + std::to_string(j));
      else
        names.emplace_back(f);
    });
  } while (rows.retry_cut_row());
  return dedup_header(std::move(names));
}

}  // namespace csv_detail

using namespace csv_detail;

// ---------------------------------------------------------------------------------------------
// Header vocabulary

namespace {

struct Alias {
  std::string_view text;
  std::string_view column;
};
constexpr Alias kAliases[] = {
    {"open", "open"},
    {"o", "open"},
    {"high", "high"},
    {"h", "high"},
    {"low", "low"},
    {"l", "low"},
    {"close", "close"},
    {"c", "close"},
    {"price", "close"},
    {"tickvol", "volume"},
    {"tick_volume", "volume"},
    {"volume", "volume"},
    {"vol", "volume"},
    {"real_volume", "real_volume"},
    {"realvol", "real_volume"},
    {"real volume", "real_volume"},
    {"volume_real", "real_volume"},
    {"date", "date"},
    {"time", "time"},
    {"datetime", "datetime"},
    {"timestamp", "datetime"},
    {"gmt time", "datetime"},
    {"spread", "spread"},
    {"spread_pts", "spread"},
    {"spd", "spread"},
};

}  // namespace

std::string norm_column(std::string_view raw) {
  std::string s = py::strip(raw);
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == '<' || s[a] == '>')) ++a;
  while (b > a && (s[b - 1] == '<' || s[b - 1] == '>')) --b;
  s = py::lower(py::strip(std::string_view(s).substr(a, b - a)));
  for (const auto& al : kAliases)
    if (al.text == s) return std::string(al.column);
  return s;
}

char detect_sep(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec(errno ? errno : ENOENT, std::system_category());
    throw fs::filesystem_error("cannot open file", path, ec);
  }
  int tabs = 0, commas = 0, semis = 0;
  char buf[65536];
  bool done = false;
  while (!done && in) {
    in.read(buf, sizeof buf);
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    for (std::streamsize i = 0; i < got; ++i) {
      char c = buf[i];
      if (c == '\n' || c == '\r') {
        done = true;
        break;
      }
      if (c == '\t')
        ++tabs;
      else if (c == ',')
        ++commas;
      else if (c == ';')
        ++semis;
    }
  }
  int best = tabs;
  char sep = '\t';
  if (commas > best) {
    best = commas;
    sep = ',';
  }
  if (semis > best) {
    best = semis;
    sep = ';';
  }
  return best > 0 ? sep : ',';
}

HeaderColumns columns(const fs::path& path) {
  char sep = detect_sep(path);
  RowStream rows(path, sep, /*skip_space=*/false, std::size_t{64} << 10);
  auto raw = read_header(rows);
  rows.finish();
  HeaderColumns out;
  out.normalised.reserve(raw.size());
  for (const auto& r : raw) out.normalised.push_back(norm_column(r));
  out.raw = std::move(raw);
  return out;
}

namespace {
bool has_name(const std::vector<std::string>& v, std::string_view name) {
  return std::find(v.begin(), v.end(), name) != v.end();
}
}  // namespace

std::string_view volume_kind(const fs::path& path) {
  auto cols = columns(path);
  if (has_name(cols.normalised, "volume")) return VOLUME_TICKS;
  if (has_name(cols.normalised, "real_volume")) return VOLUME_REAL;
  return VOLUME_AUSENTE;
}

std::vector<std::string> missing_columns(const fs::path& path) {
  auto cols = columns(path);
  std::vector<std::string> out;
  for (auto r : kRequiredColumns)
    if (!has_name(cols.normalised, r)) out.emplace_back(r);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The reader

namespace {

enum class Role : unsigned char { Ignore, Open, High, Low, Close, Volume, Spread, Date, Time, DateTime };

enum class TimeSource : unsigned char { None, DateTime, Date, Time };

// The cell with Python's str.strip() applied; plain ASCII ends (the usual case) need no copy.
inline std::string_view strip_cell(std::string_view s, std::string& buf) {
  if (!s.empty()) {
    const auto a = static_cast<unsigned char>(s.front()), b = static_cast<unsigned char>(s.back());
    if (a > ' ' && a < 0x7f && b > ' ' && b < 0x7f) return s;
  }
  buf = py::strip(s);
  return buf;
}

[[noreturn]] void conversion_error(std::string_view cell) {
  // Python's float() gives the message (and accepts a few spellings the number reader does not).
  py::float_of(cell);
  throw py::ValueError("could not convert string to float: '" + std::string(cell) + "'");
}

// Unix seconds or milliseconds (float) to nanoseconds; NaT outside the representable range.
TimeNs unix_to_ns(double v, int64_t unit_ns) {
  if (!std::isfinite(v)) return py::NaT;
  double whole = std::trunc(v);
  double frac = v - whole;
  long double total = static_cast<long double>(whole) * unit_ns;
  if (total <= static_cast<long double>(std::numeric_limits<int64_t>::min()) ||
      total >= static_cast<long double>(std::numeric_limits<int64_t>::max()))
    return py::NaT;
  int64_t base = static_cast<int64_t>(whole) * unit_ns;
  int64_t extra = static_cast<int64_t>(std::llround(frac * static_cast<double>(unit_ns)));
  return base + extra;
}

}  // namespace

Ohlcv read_ohlcv(const fs::path& path, std::optional<std::size_t> max_rows) {
  const char sep = detect_sep(path);
  RowStream in(path, sep, /*skip_space=*/true, max_rows ? std::size_t{64} << 10 : std::size_t{16} << 20);
  Tokenizer& tok = in.tok();
  std::vector<std::string> raw = read_header(in);
  const std::size_t ncols = raw.size();

  // Roles: normalised names, left-most of each kept.
  std::vector<Role> role(ncols, Role::Ignore);
  std::vector<std::string> seen;
  int col_of[16];
  for (int& c : col_of) c = -1;
  auto idx = [](std::string_view n) -> int {
    static constexpr std::string_view names[] = {"open", "high", "low",  "close",   "volume",
                                                 "real_volume", "spread", "date", "time", "datetime"};
    for (int i = 0; i < 10; ++i)
      if (names[i] == n) return i;
    return -1;
  };
  for (std::size_t j = 0; j < ncols; ++j) {
    std::string n = norm_column(raw[j]);
    if (has_name(seen, n)) continue;
    seen.push_back(n);
    int k = idx(n);
    if (k >= 0) col_of[k] = static_cast<int>(j);
  }
  std::vector<std::string> missing;
  for (int k = 0; k < 4; ++k)
    if (col_of[k] < 0) missing.emplace_back(kRequiredColumns[k]);
  if (!missing.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < missing.size(); ++i) joined += (i ? ", " : "") + missing[i];
    raise_screen_error("erro.colunas_ohlc", py::Json{{"colunas", joined}});
  }
  role[col_of[0]] = Role::Open;
  role[col_of[1]] = Role::High;
  role[col_of[2]] = Role::Low;
  role[col_of[3]] = Role::Close;
  const int vol_col = col_of[4] >= 0 ? col_of[4] : col_of[5];
  if (vol_col >= 0) role[vol_col] = Role::Volume;
  const bool has_spread = col_of[6] >= 0;
  if (has_spread) role[col_of[6]] = Role::Spread;
  TimeSource tsrc = TimeSource::None;
  const bool date_with_time = col_of[8] >= 0;
  if (col_of[9] >= 0) {
    tsrc = TimeSource::DateTime;
    role[col_of[9]] = Role::DateTime;
  } else if (col_of[7] >= 0) {
    tsrc = TimeSource::Date;
    role[col_of[7]] = Role::Date;
    if (col_of[8] >= 0) role[col_of[8]] = Role::Time;
  } else if (col_of[8] >= 0) {
    tsrc = TimeSource::Time;
    role[col_of[8]] = Role::Time;
  }

  // Room for every line of the file (an upper bound of the rows).
  std::size_t cap = 0;
  if (max_rows) {
    cap = std::min<std::size_t>(*max_rows, 4096);  // a first look at a file; the columns grow if needed
  } else {
    // Room for the rows the rest of the file can hold, judged from its first lines; an unlucky guess
    // only makes the columns grow. Room never used is never touched, so it costs no memory.
    const std::string_view first = in.ahead();
    const char* p = first.data();
    const char* end = p + first.size();
    const auto rest = static_cast<std::size_t>(in.file_size());
    std::size_t lines = 0, shortest = rest + 1;
    while (p < end && lines < 256) {
      const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      const char* e = nl ? static_cast<const char*>(nl) + 1 : end;
      if (e - p > 2) shortest = std::min(shortest, static_cast<std::size_t>(e - p));  // blank lines aside
      ++lines;
      p = e;
    }
    cap = first.size() == rest || lines < 256 ? lines + 1 : rest / std::max<std::size_t>(shortest, 8) + 1024;
  }

  Ohlcv out;
  out.open.reserve(cap);
  out.high.reserve(cap);
  out.low.reserve(cap);
  out.close.reserve(cap);
  if (vol_col >= 0) out.volume.reserve(cap);
  if (has_spread) out.spread.emplace().reserve(cap);
  std::vector<TimeNs> times;
  if (tsrc != TimeSource::None) times.reserve(cap);

  // Time-column bookkeeping.
  DateTimeColumnParser dt_parser;
  bool any_time = false;
  // `time` alone: Unix numbers, else dashed/slashed texts, else nothing.
  std::vector<double> nums;  // kept while every cell is a number
  bool all_num = true, all_big = true, all_dashed = true;
  double max_num = -std::numeric_limits<double>::infinity();
  // `datetime` of plain numbers: nanoseconds.
  bool dt_all_num = true;
  std::size_t dt_nonmissing = 0;
  if (tsrc == TimeSource::Time || tsrc == TimeSource::DateTime) nums.reserve(cap);

  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::size_t rows = 0;
  const std::size_t limit = max_rows ? *max_rows : std::numeric_limits<std::size_t>::max();

  // Numbers of a batch of rows are kept as (mantissa, power of ten) and divided column by column
  // when the batch is full: the divisions then run back to back instead of one per field.
  constexpr int kNumCols = 6;  // open, high, low, close, volume, spread
  constexpr std::size_t kBatch = 512;
  double batch_val[kNumCols][kBatch];
  unsigned char batch_scale[kNumCols][kBatch];
  std::vector<double>* dest[kNumCols] = {&out.open, &out.high, &out.low, &out.close,
                                         vol_col >= 0 ? &out.volume : nullptr,
                                         has_spread ? &*out.spread : nullptr};
  std::size_t k = 0;
  auto flush = [&] {
    for (int col = 0; col < kNumCols; ++col) {
      std::vector<double>* dst = dest[col];
      if (!dst) continue;
      double* val = batch_val[col];
      const unsigned char* sc = batch_scale[col];
      for (std::size_t i = 0; i < k; ++i) val[i] /= kPow10[sc[i]];
      dst->insert(dst->end(), val, val + k);
    }
    k = 0;
  };

  std::string strip_buf1, strip_buf2;
  while (rows < limit) {
    if (!in.next_row()) break;
    for (int col = 0; col < kNumCols; ++col) {
      batch_val[col][k] = kNaN;
      batch_scale[col][k] = 0;
    }
    std::string_view date_cell, time_cell, dt_cell;
    bool have_date = false, have_time = false, have_dt = false;
    const std::size_t line = tok.line();
    std::size_t nf = 0;
    auto number = [&](int col, std::size_t j) {
      if (tok.number_here(batch_val[col][k], batch_scale[col][k])) return;
      std::string_view f = tok.field(j);
      if (parse_number_cell(f, batch_val[col][k]) == CellKind::Text && !tok.cut()) conversion_error(f);
    };
    while (true) {
      const std::size_t j = nf++;
      tok.start_field();
      switch (j < ncols ? role[j] : Role::Ignore) {
        case Role::Ignore:
          tok.field(j);
          break;
        case Role::Open:
          number(0, j);
          break;
        case Role::High:
          number(1, j);
          break;
        case Role::Low:
          number(2, j);
          break;
        case Role::Close:
          number(3, j);
          break;
        case Role::Volume:
          number(4, j);
          break;
        case Role::Spread: {
          if (!tok.number_here(batch_val[5][k], batch_scale[5][k]) &&
              parse_number_cell(tok.field(j), batch_val[5][k]) != CellKind::Number)
            batch_val[5][k] = kNaN;
          break;
        }
        case Role::Date:
          date_cell = tok.field(j);
          have_date = true;
          break;
        case Role::Time:
          time_cell = tok.field(j);
          have_time = true;
          break;
        case Role::DateTime:
          dt_cell = tok.field(j);
          have_dt = true;
          break;
      }
      if (!tok.next_field()) break;
    }
    if (in.retry_cut_row()) continue;  // a quoted field went on past the text at hand
    if (nf > ncols) {
      throw py::ValueError("Error tokenizing data. C error: Expected " + std::to_string(ncols) + " fields in line " +
                           std::to_string(line) + ", saw " + std::to_string(nf));
    }
    if (++k == kBatch) flush();

    switch (tsrc) {
      case TimeSource::None:
        break;
      case TimeSource::DateTime: {
        // Cells as they stand; missing cells are NaT.
        TimeNs t = py::NaT;
        if (have_dt && !is_na_cell(dt_cell)) {
          ++dt_nonmissing;
          if (dt_all_num) {
            double x;
            if (parse_number_cell(dt_cell, x) == CellKind::Number)
              nums.push_back(x);
            else {
              dt_all_num = false;
              std::vector<double>().swap(nums);
            }
          }
          t = dt_parser(dt_cell);
        } else if (dt_all_num) {
          nums.push_back(kNaN);
        }
        if (t != py::NaT) any_time = true;
        times.push_back(t);
        break;
      }
      case TimeSource::Date: {
        std::string_view d = (have_date && !is_na_cell(date_cell)) ? strip_cell(date_cell, strip_buf1) : "nan";
        TimeNs t;
        if (date_with_time) {
          std::string_view tm = (have_time && !is_na_cell(time_cell)) ? strip_cell(time_cell, strip_buf2) : "nan";
          t = dt_parser.pair(d, tm);
        } else {
          t = dt_parser(d);
        }
        if (t != py::NaT) any_time = true;
        times.push_back(t);
        break;
      }
      case TimeSource::Time: {
        std::string_view b = (have_time && !is_na_cell(time_cell)) ? strip_cell(time_cell, strip_buf1) : "nan";
        if (all_num) {
          double x;
          if (b != "nan" && parse_number_cell(b, x) == CellKind::Number && !std::isnan(x)) {
            nums.push_back(x);
            if (!(x > 1e8)) all_big = false;
            if (x > max_num) max_num = x;
          } else {
            all_num = false;
            std::vector<double>().swap(nums);
          }
        }
        if (all_dashed) {
          if (b.find('-') == std::string_view::npos && b.find('/') == std::string_view::npos) {
            all_dashed = false;
            std::vector<TimeNs>().swap(times);
          } else {
            times.push_back(dt_parser(b));
          }
        }
        if (!all_num && !all_dashed) tsrc = TimeSource::None;  // no times from this file
        break;
      }
    }
    ++rows;
  }
  flush();
  in.finish();

  const std::size_t n = rows;
  if (vol_col < 0) out.volume.assign(n, 1.0);

  if (tsrc == TimeSource::Time) {
    if (all_num && all_big && n > 0) {
      const int64_t unit = max_num > 1e11 ? 1'000'000 : 1'000'000'000;
      times.resize(n);
      for (std::size_t i = 0; i < n; ++i) times[i] = unix_to_ns(nums[i], unit);
      any_time = std::any_of(times.begin(), times.end(), [](TimeNs t) { return t != py::NaT; });
    } else if (all_dashed) {
      any_time = std::any_of(times.begin(), times.end(), [](TimeNs t) { return t != py::NaT; });
    } else {
      any_time = false;
    }
  } else if (tsrc == TimeSource::DateTime && dt_all_num && dt_nonmissing > 0) {
    // A column of plain numbers: nanoseconds since 1970-01-01.
    for (std::size_t i = 0; i < n; ++i) {
      double x = nums[i];
      times[i] = std::isfinite(x) && std::fabs(x) < 9.2e18 ? static_cast<TimeNs>(x) : py::NaT;
    }
    any_time = std::any_of(times.begin(), times.end(), [](TimeNs t) { return t != py::NaT; });
  }
  if (tsrc != TimeSource::None && any_time) {
    times.resize(n, py::NaT);
    out.time = std::move(times);
  }
  return out;
}

std::string detect_tf(const OhlcvView& s) {
  if (!s.time || s.time->size() < 3) return "";
  const auto& t = *s.time;
  std::vector<int64_t> diffs(t.size() - 1);
  int64_t prev = py::floordiv(t[0], py::kNsPerSecond);
  for (std::size_t i = 1; i < t.size(); ++i) {
    int64_t cur = py::floordiv(t[i], py::kNsPerSecond);
    diffs[i - 1] = cur - prev;
    prev = cur;
  }
  const std::size_t m = diffs.size();
  std::nth_element(diffs.begin(), diffs.begin() + m / 2, diffs.end());
  double median = static_cast<double>(diffs[m / 2]);
  if (m % 2 == 0) {
    int64_t lower = *std::max_element(diffs.begin(), diffs.begin() + m / 2);
    median = (static_cast<double>(lower) + static_cast<double>(diffs[m / 2])) / 2.0;
  }
  std::string_view best;
  double best_d = std::numeric_limits<double>::infinity();
  for (const auto& tf : kTimeframes) {
    double d = std::fabs(static_cast<double>(tf.seconds) - median);
    if (d < best_d) {
      best_d = d;
      best = tf.name;
    }
  }
  return std::string(best);
}

}  // namespace quarnet::factory::data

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
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/memory.hpp"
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

void raise_line_too_long(std::size_t line) {
  raise_screen_error("erro.linha_longa", py::Json{{"linha", line}, {"limite", "1 MiB"}});
}

void raise_eof_inside_string(std::size_t line) {
  throw py::ValueError("Error tokenizing data. C error: EOF inside string starting at row " +
                       std::to_string(line - 1));
}

char separator_of(std::string_view first_line) {
  int tabs = 0, commas = 0, semis = 0;
  for (char c : first_line) {
    if (c == '\n' || c == '\r') break;
    tabs += c == '\t';
    commas += c == ',';
    semis += c == ';';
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

namespace {

// Opens a file to be read once, front to back: a regular file or a pipe. A device (/dev/zero, a
// terminal) may never end and a folder holds no text: both are refused before any read.
int open_for_reading(const fs::path& path, std::uint64_t& size, bool& regular) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fs::filesystem_error("cannot open file", path, std::error_code(errno, std::system_category()));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    throw fs::filesystem_error("cannot read file", path, std::error_code(e, std::system_category()));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw fs::filesystem_error("cannot read file", path, std::error_code(EISDIR, std::system_category()));
  }
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    ::close(fd);
    raise_screen_error("erro.nao_e_arquivo", py::Json{{"caminho", path.string()}});
  }
  regular = S_ISREG(st.st_mode);
  size = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  return fd;
}

}  // namespace

namespace {

// first_bad_utf8 of a large text on several threads, cut at ASCII bytes (always a character's start).
std::size_t first_bad_utf8_parallel(const char* data, std::size_t n) {
  constexpr std::size_t kPart = std::size_t{4} << 20;
  const std::size_t parts = std::min<std::size_t>(n / kPart, std::max(1u, std::thread::hardware_concurrency()));
  if (parts < 2) return first_bad_utf8(data, n);
  std::vector<std::size_t> cut{0};
  for (std::size_t i = 1; i < parts; ++i) {
    std::size_t c = std::max(cut.back(), n / parts * i);
    while (c < n && static_cast<unsigned char>(data[c]) >= 0x80) ++c;
    cut.push_back(c);
  }
  cut.push_back(n);
  std::vector<std::size_t> bad(parts, std::string_view::npos);
  const auto run = [&](std::size_t i) {
    const std::size_t b = first_bad_utf8(data + cut[i], cut[i + 1] - cut[i]);
    if (b != std::string_view::npos) bad[i] = cut[i] + b;
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < parts; ++i) threads.emplace_back(run, i);
  run(0);
  for (auto& t : threads) t.join();
  for (std::size_t b : bad)
    if (b != std::string_view::npos) return b;
  return std::string_view::npos;
}

}  // namespace

RowStream::RowStream(const fs::path& path, std::optional<char> sep, bool skip_space, std::size_t chunk)
    : chunk_(chunk), tok_(nullptr, nullptr, sep.value_or(','), skip_space) {
  fd_ = open_for_reading(path, file_size_, regular_);
  // No bigger than the file needs (it may still grow while read: the buffer follows).
  // A pipe hands over a little at a time: a smaller buffer notices an endless line sooner.
  if (regular_) chunk_ = std::max<std::size_t>(4096, std::min<std::uint64_t>(chunk_, file_size_ + 4096));
  else chunk_ = std::min(chunk_, std::size_t{4} << 20);
  try {
    refill(nullptr, false);
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
  std::size_t start = 0;
  // A byte-order mark at the start of the file is no text.
  if (len_ >= 3 && static_cast<unsigned char>(buf_[0]) == 0xEF && static_cast<unsigned char>(buf_[1]) == 0xBB &&
      static_cast<unsigned char>(buf_[2]) == 0xBF)
    start = 3;
  // The separator from the first line, which the buffer holds whole.
  sep_ = sep ? *sep : separator_of(std::string_view(buf_.data() + start, window_ - start));
  tok_.set_sep(sep_);
  tok_.reset(buf_.data() + start, buf_.data() + window_);
}

RowStream::~RowStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t RowStream::read_some(char* into, std::size_t n) {
  while (true) {
    // A regular file is read at explicit offsets, so that several threads can share one refill.
    const ssize_t r = regular_ ? ::pread(fd_, into, n, static_cast<off_t>(next_offset_)) : ::read(fd_, into, n);
    if (r >= 0) {
      next_offset_ += static_cast<std::uint64_t>(r);
      return static_cast<std::size_t>(r);
    }
    if (errno != EINTR) throw fs::filesystem_error("cannot read file", std::error_code(errno, std::system_category()));
  }
}

// A large read of a regular file, split among threads (copying from the page cache is the slow
// part). Returns the bytes read from `next_offset_` on without a gap.
std::size_t RowStream::read_parallel(char* into, std::size_t n) {
  constexpr std::size_t kPart = std::size_t{4} << 20;
  const std::size_t parts = std::min<std::size_t>(n / kPart, std::max(1u, std::thread::hardware_concurrency()));
  if (!regular_ || parts < 2) return read_some(into, n);
  struct Part {
    std::size_t at, size, got = 0;
    int error = 0;
  };
  std::vector<Part> part(parts);
  for (std::size_t i = 0; i < parts; ++i) {
    part[i].at = n / parts * i;
    part[i].size = (i + 1 == parts ? n : n / parts * (i + 1)) - part[i].at;
  }
  const std::uint64_t base = next_offset_;
  const auto run = [&](std::size_t i) {
    Part& p = part[i];
    while (p.got < p.size) {
      const ssize_t r = ::pread(fd_, into + p.at + p.got, p.size - p.got, static_cast<off_t>(base + p.at + p.got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) p.error = errno;
      if (r <= 0) break;
      p.got += static_cast<std::size_t>(r);
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < parts; ++i) threads.emplace_back(run, i);
  run(0);
  for (auto& t : threads) t.join();
  std::size_t total = 0;
  for (const Part& p : part) {
    if (p.error) throw fs::filesystem_error("cannot read file", std::error_code(p.error, std::system_category()));
    total += p.got;
    if (p.got < p.size) break;  // the end of the file (later parts, if any, are read again)
  }
  next_offset_ = base + total;
  return total;
}

void RowStream::refill(const char* keep_from, bool grow) {
  char* base = buf_.data();
  const std::size_t keep_at = keep_from ? static_cast<std::size_t>(keep_from - base) : len_;
  if (keep_from) {
    std::memmove(base, base + keep_at, len_ - keep_at);
    len_ -= keep_at;
    buf_offset_ += keep_at;
    checked_ = checked_ > keep_at ? checked_ - keep_at : 0;
  }
  bool need_more = grow;
  while (true) {
    if (buf_.size() < chunk_ || (need_more && len_ + chunk_ / 2 > buf_.size()))
      buf_.grow(std::max(chunk_, need_more ? buf_.size() * 2 : buf_.size()) + 16, len_);
    while (!eof_ && len_ < buf_.size() - 16) {
      const std::size_t r = read_parallel(buf_.data() + len_, buf_.size() - 16 - len_);
      if (r == 0) eof_ = true;
      len_ += r;
    }
    // Whole lines only, unless the file is done.
    std::size_t w = len_;
    if (!eof_) {
      // A CR last in the buffer may be the first half of a CR LF pair: its line waits for the rest.
      if (w > 0 && buf_[w - 1] == '\r') --w;
      while (w > 0 && buf_[w - 1] != '\n' && buf_[w - 1] != '\r') --w;
      if (w == 0) {
        // One line longer than the buffer: the buffer grows, up to the longest line accepted.
        if (len_ >= kMaxLineBytes) raise_line_too_long(tok_.line());
        need_more = true;
        continue;
      }
    }
    window_ = w;
    break;
  }
  // Every byte the tokenizer will see is UTF-8 (a window ends at a line end or the end of the file,
  // never inside a character). Bytes that are not end the window before their line: the reader
  // fails when it reaches that line, so a header inspection never fails on a later row.
  bad_utf8_ = false;
  if (window_ > checked_) {
    const std::size_t bad = first_bad_utf8_parallel(buf_.data() + checked_, window_ - checked_);
    if (bad == std::string_view::npos) {
      checked_ = window_;
    } else {
      std::size_t w = checked_ + bad;
      while (w > 0 && buf_[w - 1] != '\n' && buf_[w - 1] != '\r') --w;
      if (w == 0) check_utf8(buf_.data(), window_, buf_offset_);  // the line at hand
      checked_ = window_ = w;
      bad_utf8_ = true;
    }
  }
  std::memset(buf_.data() + len_, 0, 16);  // the number reader may look a few bytes ahead
  tok_.reset(buf_.data(), buf_.data() + window_);
  ++generation_;
}

bool RowStream::next_row() {
  while (true) {
    tok_.skip_blank_lines();
    if (!tok_.at_end()) {
      row_start_ = tok_.position();
      row_line_ = tok_.line();
      return true;
    }
    if (eof_ && window_ == len_) return false;
    refill(tok_.position(), false);
  }
}

bool RowStream::retry_cut_row() {
  if (!tok_.cut()) return false;
  // The row runs on into a line that is not UTF-8.
  if (bad_utf8_) check_utf8(buf_.data() + window_, len_ - window_, buf_offset_ + window_);
  if (eof_ && window_ == len_) raise_eof_inside_string(row_line_);
  if (static_cast<std::size_t>(buf_.data() + window_ - row_start_) >= kMaxLineBytes) refuse_cut_row();
  refill(row_start_, true);
  tok_.set_line(row_line_);
  return true;
}

// A quoted field that has run on past kMaxLineBytes. The rest of the file is scanned, without
// keeping it, to tell the two faults apart: quotes still open at the end of the file (a quote that
// never closes, reported as pandas reports it), or a row that is merely too long. A doubled quote
// flips the count twice and so leaves it as it was.
void RowStream::refuse_cut_row() {
  bool open = false;
  for (const char* p = row_start_, *e = buf_.data() + len_; p < e; ++p) open ^= *p == '"';
  std::vector<char> scratch(std::size_t{1} << 20);
  while (!eof_) {
    const std::size_t r = read_some(scratch.data(), scratch.size());
    if (r == 0) break;
    for (std::size_t i = 0; i < r; ++i) open ^= scratch[i] == '"';
  }
  if (open) raise_eof_inside_string(row_line_);
  raise_line_too_long(row_line_);
}

std::string_view RowStream::ahead() const {
  const char* p = tok_.position();
  return std::string_view(p, static_cast<std::size_t>(buf_.data() + window_ - p));
}

void RowStream::skip_ahead(std::size_t lines) {
  tok_.reset(buf_.data() + window_, buf_.data() + window_);
  tok_.set_line(tok_.line() + lines);
}

namespace {

// Position of the first byte of `data` that does not begin a valid UTF-8 character (npos: none),
// and Python's decoding message for it (`offset`: position of `data` in the file).
std::size_t find_bad_utf8(const char* data, std::size_t n, std::size_t offset, std::string* message) {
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
    if (i >= n) return std::string_view::npos;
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
      if (message) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: invalid start byte",
                      c, i + offset);
        *message = buf;
      }
      return i;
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
      if (!message) return i;
      if (i + k >= n && k < static_cast<std::size_t>(len))
        std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: unexpected end of data",
                      c, i + offset);
      else
        std::snprintf(buf, sizeof buf,
                      "'utf-8' codec can't decode byte 0x%02x in position %zu: invalid continuation byte", c,
                      i + offset);
      *message = buf;
      return i;
    }
    i += len;
  }
}

}  // namespace

std::size_t first_bad_utf8(const char* data, std::size_t n) { return find_bad_utf8(data, n, 0, nullptr); }

void check_utf8(const char* data, std::size_t n, std::size_t offset) {
  std::string message;
  if (find_bad_utf8(data, n, offset, &message) != std::string_view::npos) throw py::ValueError(message);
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

Tokenizer::Tokenizer(const char* begin, const char* end, char sep, bool skip_space, bool skip_bom)
    : p_(begin), end_(end), sep_(sep), skip_space_(skip_space) {
  if (skip_bom && end_ - p_ >= 3 && static_cast<unsigned char>(p_[0]) == 0xEF &&
      static_cast<unsigned char>(p_[1]) == 0xBB && static_cast<unsigned char>(p_[2]) == 0xBF)
    p_ += 3;
  set_sep(sep);
}

void Tokenizer::set_sep(char sep) {
  sep_ = sep;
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
    const char* const start = rows.tok().position();
    rows.tok().next_row([&](std::size_t j, std::string_view f) {
      if (static_cast<std::size_t>(rows.tok().position() - start) > kMaxLineBytes) raise_line_too_long(rows.row_line());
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
  // The first line only, bounded as the reader bounds it (bytes that are not UTF-8 do not count).
  std::uint64_t size = 0;
  bool regular = false;
  const int fd = open_for_reading(path, size, regular);
  std::string line;
  char buf[65536];
  while (true) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const std::string_view got(buf, static_cast<std::size_t>(r));
    const std::size_t end = got.find_first_of("\r\n");
    line.append(got.substr(0, end));
    if (end != std::string_view::npos) break;
    if (line.size() >= kMaxLineBytes) {
      ::close(fd);
      raise_line_too_long(1);
    }
  }
  ::close(fd);
  return separator_of(line);
}

HeaderColumns columns(const fs::path& path) {
  RowStream rows(path, std::nullopt, /*skip_space=*/false, std::size_t{64} << 10);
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
//
// read_ohlcv runs in four steps: the header becomes a plan of what each column is for; the rows are
// read into a sink, first one by one until the time layout is settled, then (for whole files) in
// stretches of whole lines cut into pieces that several threads read into sinks of their own; the
// sinks are joined in file order; the joined sink settles volume and time into the record.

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

// A row with more fields than the header, or longer than kMaxLineBytes. `line` counts from the start
// of the text its tokenizer was given (1 = its first line); raise() names the file's line.
struct RowFault {
  std::size_t line;
  std::size_t fields;  // 0: the row is too long
  [[noreturn]] void raise(std::size_t ncols, std::size_t first_line) const {
    const std::size_t at = first_line + line - 1;
    if (fields == 0) raise_line_too_long(at);
    throw py::ValueError("Error tokenizing data. C error: Expected " + std::to_string(ncols) + " fields in line " +
                         std::to_string(at) + ", saw " + std::to_string(fields));
  }
};

// ---- Step 1: what each column is for.
struct ColumnPlan {
  std::size_t ncols = 0;
  std::vector<Role> role;
  bool has_volume = false;
  bool has_spread = false;
  bool date_with_time = false;
  TimeSource time_source = TimeSource::None;
};

ColumnPlan plan_columns(const std::vector<std::string>& raw) {
  static constexpr std::string_view kNames[] = {"open", "high",   "low",  "close", "volume",
                                                "real_volume", "spread", "date", "time",  "datetime"};
  ColumnPlan plan;
  plan.ncols = raw.size();
  plan.role.assign(plan.ncols, Role::Ignore);
  // Normalised names, the left-most of each kept (a set: a header of many thousands of names is
  // checked in time proportional to its length).
  std::unordered_set<std::string> seen;
  int col_of[10];
  for (int& c : col_of) c = -1;
  for (std::size_t j = 0; j < plan.ncols; ++j) {
    std::string n = norm_column(raw[j]);
    if (!seen.insert(n).second) continue;
    for (int i = 0; i < 10; ++i)
      if (kNames[i] == n) col_of[i] = static_cast<int>(j);
  }
  std::string missing;
  for (int k = 0; k < 4; ++k)
    if (col_of[k] < 0) missing += (missing.empty() ? "" : ", ") + std::string(kRequiredColumns[k]);
  if (!missing.empty()) raise_screen_error("erro.colunas_ohlc", py::Json{{"colunas", missing}});
  plan.role[col_of[0]] = Role::Open;
  plan.role[col_of[1]] = Role::High;
  plan.role[col_of[2]] = Role::Low;
  plan.role[col_of[3]] = Role::Close;
  const int vol_col = col_of[4] >= 0 ? col_of[4] : col_of[5];
  plan.has_volume = vol_col >= 0;
  if (plan.has_volume) plan.role[vol_col] = Role::Volume;
  plan.has_spread = col_of[6] >= 0;
  if (plan.has_spread) plan.role[col_of[6]] = Role::Spread;
  plan.date_with_time = col_of[8] >= 0;
  if (col_of[9] >= 0) {
    plan.time_source = TimeSource::DateTime;
    plan.role[col_of[9]] = Role::DateTime;
  } else if (col_of[7] >= 0) {
    plan.time_source = TimeSource::Date;
    plan.role[col_of[7]] = Role::Date;
    if (col_of[8] >= 0) plan.role[col_of[8]] = Role::Time;
  } else if (col_of[8] >= 0) {
    plan.time_source = TimeSource::Time;
    plan.role[col_of[8]] = Role::Time;
  }
  return plan;
}

// ---- Step 2: rows into columns.
// Room for `n` values; a large column is backed by huge pages where the system allows (far fewer
// page faults while it fills).
template <class T>
void make_room(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  if (v.capacity() * sizeof(T) >= (std::size_t{4} << 20)) platform::advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

// The rows of one stretch of the file, with what the time rules can only decide once every row is
// in. A sink that read the text right after another's is appended to it.
class RowSink {
 public:
  RowSink(const ColumnPlan& plan, const DateTimeColumnParser& parser, std::size_t reserve)
      : plan_(plan), tsrc_(plan.time_source), dt_parser_(parser) {
    make_room(out_.open, reserve);
    make_room(out_.high, reserve);
    make_room(out_.low, reserve);
    make_room(out_.close, reserve);
    if (plan.has_volume) make_room(out_.volume, reserve);
    if (plan.has_spread) make_room(out_.spread.emplace(), reserve);
    if (tsrc_ != TimeSource::None) make_room(times_, reserve);
    if (tsrc_ == TimeSource::Time || tsrc_ == TimeSource::DateTime) make_room(nums_, reserve);
  }

  std::size_t rows() const { return rows_; }
  const DateTimeColumnParser& parser() const { return dt_parser_; }

  // True once the time layout no longer depends on rows still to come: copies of the parser then
  // read any later stretch as this one would.
  bool time_layout_settled() const {
    switch (tsrc_) {
      case TimeSource::None:
        return true;
      case TimeSource::Time:
        return !all_dashed_ || dt_parser_.settled();
      default:
        return dt_parser_.settled();
    }
  }

  // Reads the row at the tokenizer (the start of a non-blank line). False, with nothing kept, when
  // a quoted field ran past the end of the text. Throws py::ValueError for a price cell that is no
  // number, RowFault for a row with more fields than the header or more bytes than kMaxLineBytes.
  bool read_row(Tokenizer& tok);

  // Every row of a text without quotes.
  void read_all(Tokenizer& tok) {
    while (true) {
      tok.skip_blank_lines();
      if (tok.at_end()) break;
      read_row(tok);
    }
  }

  void append(std::vector<std::unique_ptr<RowSink>>& later);

  // Step 4: volume and time settled; the record.
  Ohlcv finish();

 private:
  static constexpr int kNumCols = 6;  // open, high, low, close, volume, spread
  static constexpr std::size_t kBatch = 512;

  std::vector<double>* dest(int col) {
    switch (col) {
      case 0:
        return &out_.open;
      case 1:
        return &out_.high;
      case 2:
        return &out_.low;
      case 3:
        return &out_.close;
      case 4:
        return plan_.has_volume ? &out_.volume : nullptr;
      default:
        return plan_.has_spread ? &*out_.spread : nullptr;
    }
  }
  // Numbers of a batch of rows are kept as (mantissa, power of ten) and divided column by column
  // when the batch is full: the divisions then run back to back instead of one per field.
  void flush() {
    for (int col = 0; col < kNumCols; ++col) {
      std::vector<double>* dst = dest(col);
      if (!dst) continue;
      double* val = batch_val_[col];
      const unsigned char* sc = batch_scale_[col];
      for (std::size_t i = 0; i < k_; ++i) val[i] /= kPow10[sc[i]];
      dst->insert(dst->end(), val, val + k_);
    }
    k_ = 0;
  }
  void take_time(bool have_date, std::string_view date_cell, bool have_time, std::string_view time_cell,
                 bool have_dt, std::string_view dt_cell);

  const ColumnPlan& plan_;
  TimeSource tsrc_;
  DateTimeColumnParser dt_parser_;
  Ohlcv out_;
  std::size_t rows_ = 0;
  double batch_val_[kNumCols][kBatch];
  unsigned char batch_scale_[kNumCols][kBatch];
  std::size_t k_ = 0;

  std::vector<TimeNs> times_;
  bool any_time_ = false;
  // `time` alone: Unix numbers (kept while every cell is one), else dashed/slashed texts, else nothing.
  std::vector<double> nums_;
  bool all_num_ = true, all_big_ = true, all_dashed_ = true;
  double max_num_ = -std::numeric_limits<double>::infinity();
  // `datetime` of plain numbers: nanoseconds.
  bool dt_all_num_ = true;
  std::size_t dt_nonmissing_ = 0;
  std::string strip_buf1_, strip_buf2_;
};

bool RowSink::read_row(Tokenizer& tok) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  for (int col = 0; col < kNumCols; ++col) {
    batch_val_[col][k_] = kNaN;
    batch_scale_[col][k_] = 0;
  }
  std::string_view date_cell, time_cell, dt_cell;
  bool have_date = false, have_time = false, have_dt = false;
  const std::size_t line = tok.line();
  const char* const start = tok.position();
  const std::size_t ncols = plan_.ncols;
  std::size_t nf = 0;
  auto number = [&](int col, std::size_t j) {
    if (tok.number_here(batch_val_[col][k_], batch_scale_[col][k_])) return;
    std::string_view f = tok.field(j);
    if (parse_number_cell(f, batch_val_[col][k_]) == CellKind::Text && !tok.cut()) conversion_error(f);
  };
  while (true) {
    const std::size_t j = nf++;
    tok.start_field();
    switch (j < ncols ? plan_.role[j] : Role::Ignore) {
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
      case Role::Spread:
        if (!tok.number_here(batch_val_[5][k_], batch_scale_[5][k_]) &&
            parse_number_cell(tok.field(j), batch_val_[5][k_]) != CellKind::Number)
          batch_val_[5][k_] = kNaN;
        break;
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
  if (tok.cut()) return false;  // a quoted field went on past the text at hand
  if (static_cast<std::size_t>(tok.position() - start) > kMaxLineBytes) throw RowFault{line, 0};
  if (nf > ncols) throw RowFault{line, nf};
  if (++k_ == kBatch) flush();
  take_time(have_date, date_cell, have_time, time_cell, have_dt, dt_cell);
  ++rows_;
  return true;
}

void RowSink::take_time(bool have_date, std::string_view date_cell, bool have_time, std::string_view time_cell,
                        bool have_dt, std::string_view dt_cell) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  switch (tsrc_) {
    case TimeSource::None:
      break;
    case TimeSource::DateTime: {
      // Cells as they stand; missing cells are NaT.
      TimeNs t = py::NaT;
      if (have_dt && !is_na_cell(dt_cell)) {
        ++dt_nonmissing_;
        if (dt_all_num_) {
          double x;
          if (parse_number_cell(dt_cell, x) == CellKind::Number) {
            nums_.push_back(x);
          } else {
            dt_all_num_ = false;
            std::vector<double>().swap(nums_);
          }
        }
        t = dt_parser_(dt_cell);
      } else if (dt_all_num_) {
        nums_.push_back(kNaN);
      }
      if (t != py::NaT) any_time_ = true;
      times_.push_back(t);
      break;
    }
    case TimeSource::Date: {
      std::string_view d = (have_date && !is_na_cell(date_cell)) ? strip_cell(date_cell, strip_buf1_) : "nan";
      TimeNs t;
      if (plan_.date_with_time) {
        std::string_view tm = (have_time && !is_na_cell(time_cell)) ? strip_cell(time_cell, strip_buf2_) : "nan";
        t = dt_parser_.pair(d, tm);
      } else {
        t = dt_parser_(d);
      }
      if (t != py::NaT) any_time_ = true;
      times_.push_back(t);
      break;
    }
    case TimeSource::Time: {
      std::string_view b = (have_time && !is_na_cell(time_cell)) ? strip_cell(time_cell, strip_buf1_) : "nan";
      if (all_num_) {
        double x;
        if (b != "nan" && parse_number_cell(b, x) == CellKind::Number && !std::isnan(x)) {
          nums_.push_back(x);
          if (!(x > 1e8)) all_big_ = false;
          if (x > max_num_) max_num_ = x;
        } else {
          all_num_ = false;
          std::vector<double>().swap(nums_);
        }
      }
      if (all_dashed_) {
        if (b.find('-') == std::string_view::npos && b.find('/') == std::string_view::npos) {
          all_dashed_ = false;
          std::vector<TimeNs>().swap(times_);
        } else {
          times_.push_back(dt_parser_(b));
        }
      }
      if (!all_num_ && !all_dashed_) tsrc_ = TimeSource::None;  // no times from this file
      break;
    }
  }
}

// Joins `later` sinks (each read the text right after the one before) onto this one. The columns
// are copied on a thread each.
void RowSink::append(std::vector<std::unique_ptr<RowSink>>& later) {
  flush();
  for (auto& l : later) l->flush();
  // The time rules' findings first: they decide which time columns are kept.
  for (const auto& l : later) {
    rows_ += l->rows_;
    any_time_ = any_time_ || l->any_time_;
    dt_nonmissing_ += l->dt_nonmissing_;
    dt_all_num_ = dt_all_num_ && l->dt_all_num_;
    all_num_ = all_num_ && l->all_num_;
    all_big_ = all_big_ && l->all_big_;
    max_num_ = std::max(max_num_, l->max_num_);
    all_dashed_ = all_dashed_ && l->all_dashed_;
  }
  bool keep_times = tsrc_ == TimeSource::DateTime || tsrc_ == TimeSource::Date;
  bool keep_nums = tsrc_ == TimeSource::DateTime && dt_all_num_;
  if (tsrc_ == TimeSource::Time) {
    keep_times = all_dashed_;
    keep_nums = all_num_;
    if (!all_num_ && !all_dashed_) tsrc_ = TimeSource::None;
  }
  if (!keep_times) std::vector<TimeNs>().swap(times_);
  if (!keep_nums) std::vector<double>().swap(nums_);

  const auto join = [&later](auto member) {
    return [&later, member](auto& to) {
      std::size_t total = to.size();
      for (const auto& l : later) total += ((*l).*member).size();
      make_room(to, total);
      for (auto& l : later) {
        auto& from = (*l).*member;
        to.insert(to.end(), from.begin(), from.end());
        std::remove_reference_t<decltype(from)>().swap(from);
      }
    };
  };
  std::vector<std::thread> threads;
  const auto column = [&](std::vector<double>& to, std::vector<double> Ohlcv::*member) {
    threads.emplace_back([&to, &later, member] {
      std::size_t total = to.size();
      for (const auto& l : later) total += (l->out_.*member).size();
      make_room(to, total);
      for (auto& l : later) {
        auto& from = l->out_.*member;
        to.insert(to.end(), from.begin(), from.end());
        std::vector<double>().swap(from);
      }
    });
  };
  column(out_.open, &Ohlcv::open);
  column(out_.high, &Ohlcv::high);
  column(out_.low, &Ohlcv::low);
  column(out_.close, &Ohlcv::close);
  column(out_.volume, &Ohlcv::volume);
  if (out_.spread) {
    threads.emplace_back([this, &later] {
      std::size_t total = out_.spread->size();
      for (const auto& l : later) total += l->out_.spread->size();
      make_room(*out_.spread, total);
      for (auto& l : later) {
        out_.spread->insert(out_.spread->end(), l->out_.spread->begin(), l->out_.spread->end());
        std::vector<double>().swap(*l->out_.spread);
      }
    });
  }
  if (keep_times) threads.emplace_back([this, f = join(&RowSink::times_)] { f(times_); });
  if (keep_nums) threads.emplace_back([this, f = join(&RowSink::nums_)] { f(nums_); });
  for (auto& t : threads) t.join();
  later.clear();
}

Ohlcv RowSink::finish() {
  flush();
  const std::size_t n = rows_;
  if (!plan_.has_volume) out_.volume.assign(n, 1.0);
  const auto any_readable = [](const std::vector<TimeNs>& t) {
    return std::any_of(t.begin(), t.end(), [](TimeNs x) { return x != py::NaT; });
  };
  if (tsrc_ == TimeSource::Time) {
    if (all_num_ && all_big_ && n > 0) {
      const int64_t unit = max_num_ > 1e11 ? 1'000'000 : 1'000'000'000;
      times_.resize(n);
      for (std::size_t i = 0; i < n; ++i) times_[i] = unix_to_ns(nums_[i], unit);
      any_time_ = any_readable(times_);
    } else if (all_dashed_) {
      any_time_ = any_readable(times_);
    } else {
      any_time_ = false;
    }
  } else if (tsrc_ == TimeSource::DateTime && dt_all_num_ && dt_nonmissing_ > 0) {
    // A column of plain numbers: nanoseconds since 1970-01-01.
    for (std::size_t i = 0; i < n; ++i) {
      const double x = nums_[i];
      times_[i] = std::isfinite(x) && std::fabs(x) < 9.2e18 ? static_cast<TimeNs>(x) : py::NaT;
    }
    any_time_ = any_readable(times_);
  }
  if (tsrc_ != TimeSource::None && any_time_) {
    times_.resize(n, py::NaT);
    out_.time = std::move(times_);
  }
  return std::move(out_);
}

// Rows a stretch of `bytes` can hold, judged from the lines at hand; an unlucky guess only makes
// the columns grow. Room never used is never touched, so it costs no memory.
std::size_t rows_room(std::string_view first, std::uint64_t bytes) {
  const char* p = first.data();
  const char* end = p + first.size();
  std::size_t lines = 0, shortest = static_cast<std::size_t>(bytes) + 1;
  while (p < end && lines < 256) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* e = nl ? static_cast<const char*>(nl) + 1 : end;
    if (e - p > 2) shortest = std::min(shortest, static_cast<std::size_t>(e - p));  // blank lines aside
    ++lines;
    p = e;
  }
  if (first.size() >= bytes || lines < 256) return lines + 1;
  return static_cast<std::size_t>(bytes / std::max<std::size_t>(shortest, 8)) + 1024;
}

// ---- Step 3: pieces read on several threads.
// Stretches of text smaller than this are read on the calling thread alone.
constexpr std::size_t kMinPiece = std::size_t{256} << 10;

// `text` (whole lines) cut after line feeds into at most `count` pieces of about equal size.
std::vector<std::string_view> cut_at_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> out;
  const char* p = text.data();
  const char* end = p + text.size();
  for (std::size_t i = 1; i < count; ++i) {
    const char* target = text.data() + text.size() / count * i;
    if (target < p) continue;
    const void* nl = std::memchr(target, '\n', static_cast<std::size_t>(end - target));
    if (!nl) break;
    const char* cut = static_cast<const char*>(nl) + 1;
    out.emplace_back(p, static_cast<std::size_t>(cut - p));
    p = cut;
  }
  if (p < end) out.emplace_back(p, static_cast<std::size_t>(end - p));
  return out;
}

// Reads `text` (whole lines, no quotes) into `sink` on several threads; returns the line ends it
// held. `first_line` is the file line `text` starts on (for messages).
std::size_t read_pieces(std::string_view text, std::size_t first_line, char sep, const ColumnPlan& plan,
                        std::vector<std::unique_ptr<RowSink>>& sinks, std::size_t threads) {
  const RowSink& before = *sinks.back();
  // Several pieces per thread, taken in turn: a thread the system sets aside for a while holds up
  // one small piece, not a whole share of the text.
  const auto pieces = cut_at_lines(text, std::min(threads * 4, text.size() / kMinPiece + 1));
  struct Piece {
    std::unique_ptr<RowSink> sink;
    std::size_t lines = 0;
    std::exception_ptr error;
    std::optional<RowFault> fault;
  };
  const std::size_t room = rows_room(text, text.size() / pieces.size());
  std::vector<Piece> done(pieces.size());
  const auto run = [&](std::size_t i) {
    Piece& piece = done[i];
    try {
      piece.sink = std::make_unique<RowSink>(plan, before.parser(), room);
      Tokenizer tok(pieces[i].data(), pieces[i].data() + pieces[i].size(), sep, /*skip_space=*/true,
                    /*skip_bom=*/false);
      piece.sink->read_all(tok);
      piece.lines = tok.line() - 1;
    } catch (const RowFault& e) {
      piece.fault = e;
    } catch (...) {
      piece.error = std::current_exception();
    }
  };
  std::atomic<std::size_t> next{0};
  const auto take_pieces = [&] {
    for (std::size_t i; (i = next++) < pieces.size();) run(i);
  };
  std::vector<std::thread> workers;
  const std::size_t helpers = std::min(threads, pieces.size()) - 1;
  for (std::size_t i = 0; i < helpers; ++i) workers.emplace_back(take_pieces);
  take_pieces();
  for (auto& w : workers) w.join();
  // The first failure in file order is the one a reader going row by row meets.
  std::size_t line = first_line;
  for (auto& piece : done) {
    if (piece.fault) piece.fault->raise(plan.ncols, line);
    if (piece.error) std::rethrow_exception(piece.error);
    line += piece.lines;
  }
  for (auto& piece : done) sinks.push_back(std::move(piece.sink));
  return line - first_line;
}

// One row through the stream, read again with more text when a quoted field runs past what is at
// hand. False at the end of the file.
bool read_one_row(RowStream& in, RowSink& sink, std::size_t ncols) {
  while (true) {
    if (!in.next_row()) return false;
    try {
      if (sink.read_row(in.tok())) return true;
    } catch (const RowFault& e) {
      e.raise(ncols, 1);  // the stream's tokenizer counts the file's lines
    }
    in.retry_cut_row();  // throws when the row can never be completed
  }
}

// Rows go into a list of sinks in file order: the first takes the rows read one by one, each piece
// read in parallel gets its own, and rows read one by one after pieces go into a fresh one.
void read_body(RowStream& in, std::vector<std::unique_ptr<RowSink>>& sinks, const ColumnPlan& plan,
               std::optional<std::size_t> max_rows) {
  const std::size_t limit = max_rows.value_or(std::numeric_limits<std::size_t>::max());
  const std::size_t threads = max_rows ? 1 : std::max(1u, std::thread::hardware_concurrency());
  std::size_t seen_generation = static_cast<std::size_t>(-1);
  bool quoted = true;
  bool last_is_piece = false;
  while (sinks.back()->rows() < limit) {
    if (threads > 1 && sinks.back()->time_layout_settled()) {
      const std::string_view ahead = in.ahead();
      if (in.generation() != seen_generation) {
        seen_generation = in.generation();
        quoted = std::memchr(ahead.data(), '"', ahead.size()) != nullptr;
      }
      if (!quoted && ahead.size() >= 2 * kMinPiece) {
        in.skip_ahead(read_pieces(ahead, in.tok().line(), in.sep(), plan, sinks, threads));
        last_is_piece = true;
        continue;
      }
    }
    if (last_is_piece) {
      sinks.push_back(std::make_unique<RowSink>(plan, sinks.back()->parser(), 1024));
      last_is_piece = false;
    }
    if (!read_one_row(in, *sinks.back(), plan.ncols)) break;
  }
}

}  // namespace

namespace {

Ohlcv read_ohlcv_in(const fs::path& path, std::optional<std::size_t> max_rows, std::size_t window_bytes) {
  // The file is opened once (a pipe can be read only once) and the separator taken from its first line.
  RowStream in(path, std::nullopt, /*skip_space=*/true, max_rows ? std::size_t{64} << 10 : window_bytes);
  const ColumnPlan plan = plan_columns(read_header(in));
  const std::size_t room =
      max_rows ? std::min<std::size_t>(*max_rows, 4096) : rows_room(in.ahead(), in.file_size() ? in.file_size() : in.ahead().size());
  std::vector<std::unique_ptr<RowSink>> sinks;
  sinks.push_back(std::make_unique<RowSink>(plan, DateTimeColumnParser{}, room));
  read_body(in, sinks, plan, max_rows);
  RowSink& first = *sinks.front();
  std::vector<std::unique_ptr<RowSink>> later(std::make_move_iterator(sinks.begin() + 1),
                                              std::make_move_iterator(sinks.end()));
  first.append(later);
  return first.finish();
}

}  // namespace

Ohlcv csv_detail::read_whole_ohlcv(const fs::path& path, std::size_t window_bytes) {
  return read_ohlcv_in(path, std::nullopt, window_bytes);
}

Ohlcv read_ohlcv(const fs::path& path, std::optional<std::size_t> max_rows) {
  return read_ohlcv_in(path, max_rows, csv_detail::kWindowBytes);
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

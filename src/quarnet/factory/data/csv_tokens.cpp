// The bar CSV reader's building blocks: the row stream over the file (its read-ahead and the
// UTF-8 check), the cells and the tokenizer, and the header: its names as read and their vocabulary.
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
  if (fd < 0)
    throw fs::filesystem_error("cannot open file", path, std::error_code(errno, std::system_category()));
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
  const std::size_t parts =
      std::min<std::size_t>(n / kPart, std::max(1u, std::thread::hardware_concurrency()));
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
  if (len_ >= 3 && static_cast<unsigned char>(buf_[0]) == 0xEF &&
      static_cast<unsigned char>(buf_[1]) == 0xBB && static_cast<unsigned char>(buf_[2]) == 0xBF)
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
    const ssize_t r =
        regular_ ? ::pread(fd_, into, n, static_cast<off_t>(next_offset_)) : ::read(fd_, into, n);
    if (r >= 0) {
      next_offset_ += static_cast<std::uint64_t>(r);
      return static_cast<std::size_t>(r);
    }
    if (errno != EINTR)
      throw fs::filesystem_error("cannot read file", std::error_code(errno, std::system_category()));
  }
}

// A large read of a regular file, split among threads (copying from the page cache is the slow
// part). Returns the bytes read from `next_offset_` on without a gap.
std::size_t RowStream::read_parallel(char* into, std::size_t n) {
  constexpr std::size_t kPart = std::size_t{4} << 20;
  const std::size_t parts =
      std::min<std::size_t>(n / kPart, std::max(1u, std::thread::hardware_concurrency()));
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
      const ssize_t r =
          ::pread(fd_, into + p.at + p.got, p.size - p.got, static_cast<off_t>(base + p.at + p.got));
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
    if (p.error)
      throw fs::filesystem_error("cannot read file", std::error_code(p.error, std::system_category()));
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
        std::snprintf(buf, sizeof buf,
                      "'utf-8' codec can't decode byte 0x%02x in position %zu: invalid start byte", c,
                      i + offset);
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
        std::snprintf(buf, sizeof buf,
                      "'utf-8' codec can't decode byte 0x%02x in position %zu: unexpected end of data", c,
                      i + offset);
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
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Plain decimal digits "[digits][.digits]" from q (up to e) added to the mantissa m: nd counts every
// digit, frac those after the point; q is left after the last one read.
[[gnu::always_inline]] inline void scan_decimal(const char*& q, const char* e, uint64_t& m, int& nd,
                                                int& frac) {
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
      if (static_cast<std::size_t>(rows.tok().position() - start) > kMaxLineBytes)
        raise_line_too_long(rows.row_line());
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

}  // namespace quarnet::factory::data

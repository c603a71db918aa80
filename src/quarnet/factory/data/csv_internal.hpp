#pragma once
// Building blocks of the bar CSV reader shared by the reading, analysis and date-range code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory.hpp"
#include "quarnet/factory/data/ohlcv.hpp"

namespace quarnet::factory::data::csv_detail {

// The longest header or row the reader accepts, line end and quoted line breaks included. Bar rows
// are a few dozen bytes; a longer "line" is a file that is not a bar file (or a quote that never
// closes), and reading it whole would take memory in proportion to the bytes scanned.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// ErroDeTela "erro.linha_longa" {linha, limite} for the 1-based line `line`.
[[noreturn]] void raise_line_too_long(std::size_t line);
// py::ValueError "Error tokenizing data. C error: EOF inside string starting at row <line - 1>".
[[noreturn]] void raise_eof_inside_string(std::size_t line);

// Throws py::ValueError with Python's decoding message at the first byte that is not UTF-8
// (`offset`: position of `data` in the file, for the message).
void check_utf8(const char* data, std::size_t n, std::size_t offset = 0);
// Position of the first byte that is not valid UTF-8, npos when all are.
std::size_t first_bad_utf8(const char* data, std::size_t n);

// The standard missing-value markers (empty, NA, N/A, NaN, null, #N/A ...).
bool is_na_marker(std::string_view f);
inline bool is_na_cell(std::string_view f) {
  if (f.empty()) return true;
  const char c = f[0];
  if (c >= '0' && c <= '9' && c != '1') return false;  // the common case: a number or a date
  return is_na_marker(f);
}

// The powers of ten a double holds exactly (10^0 .. 10^22): a decimal's digits taken as an integer
// are divided by the one its point stands for.
inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

enum class CellKind { Number, Missing, Text };
// A decimal number with optional sign and exponent, blanks after it allowed; `out` set for Number.
CellKind parse_number_cell(std::string_view f, double& out);

// Splits lines into fields: separator, double-quote quoting ("" inside quotes is one quote), line
// ends LF / CR LF / CR, optional skipping of spaces at the start of every field.
class Tokenizer {
 public:
  // `skip_bom`: a byte-order mark at `begin` is no text (the start of a file).
  Tokenizer(const char* begin, const char* end, char sep, bool skip_space, bool skip_bom = true);
  void set_sep(char sep);
  void set_line(std::size_t line) { line_ = line; }
  // Continues on another stretch of text (the next part of the same file).
  void reset(const char* begin, const char* end) {
    p_ = begin;
    end_ = end;
    cut_ = false;
  }
  // A quoted field ran into the end of the text before its closing quote.
  bool cut() const { return cut_; }

  void skip_blank_lines() {
    if (p_ < end_ && *p_ != '\n' && *p_ != '\r' && *p_ != ' ' && *p_ != '\t') return;
    skip_blank_lines_slow();
  }
  bool at_end() const { return p_ >= end_; }
  const char* position() const { return p_; }
  std::size_t line() const { return line_; }

  // Calls on_field(index, text) for each field of the next line; returns the field count. Texts stay
  // valid until the next call.
  template <class F>
  std::size_t next_row(F&& on_field) {
    std::size_t j = 0;
    while (true) {
      start_field();
      on_field(j, field(j));
      ++j;
      if (!next_field()) return j;
    }
  }

  // Field by field: start_field() skips the leading spaces (when asked to); then either
  // number_here() reads a plain decimal that fills the whole field, or field() takes the field's text;
  // next_field() steps over the separator (true) or the line end (false).
  void start_field() {
    if (skip_space_)
      while (p_ < end_ && *p_ == ' ') ++p_;
  }
  // A plain decimal filling the field, as mantissa (sign included) and power of ten: the value is
  // mant / 10^scale, correctly rounded when divided. The usual short numbers ("1.10345", "45") are
  // read here, eight bytes at a time; the rest by number_here_slow.
  bool number_here(double& mant, unsigned char& scale) {
    const char* q = p_;
    if (end_ - q >= 17) {
      const bool neg = *q == '-';
      q += (neg || *q == '+') ? 1 : 0;
      uint64_t w;
      std::memcpy(&w, q, 8);
      const int k1 = leading_digits(w);
      uint64_t m;
      int frac;
      const char* e;
      if (k1 < 7 && q[k1] == '.') {
        // Drop the point and convert the digits on both sides at once; a run reaching the byte
        // shifted in at the top is not trusted.
        const uint64_t low = (uint64_t{1} << (8 * k1)) - 1;
        const uint64_t joined = (w & low) | ((w >> 8) & ~low);
        const int kt = leading_digits(joined);
        if (kt == 0 || kt >= 7) return number_here_slow(mant, scale);
        m = digits_value(joined, kt);
        frac = kt - k1;
        e = q + kt + 1;
      } else if (k1 > 0 && k1 < 8 && q[k1] != '.') {
        m = digits_value(w, k1);
        frac = 0;
        e = q + k1;
      } else {
        return number_here_slow(mant, scale);
      }
      const char c = *e;
      if (c != sep_ && c != '\n' && c != '\r') return number_here_slow(mant, scale);
      const double v = static_cast<double>(m);
      mant = neg ? -v : v;
      scale = static_cast<unsigned char>(frac);
      p_ = e;
      return true;
    }
    return number_here_slow(mant, scale);
  }
  bool number_here_slow(double& mant, unsigned char& scale);

  // Number of leading ASCII digits among the 8 bytes of `w` (first byte lowest).
  static int leading_digits(uint64_t w) {
    const uint64_t bad = ((w & 0xF0F0F0F0F0F0F0F0ULL) ^ 0x3030303030303030ULL) |
                         (((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) ^ 0x3030303030303030ULL);
    return bad ? __builtin_ctzll(bad) >> 3 : 8;
  }
  // Value of the first k (1..8) digit bytes of `w`.
  static uint64_t digits_value(uint64_t w, int k) {
    uint64_t v = (w & 0x0F0F0F0F0F0F0F0FULL) << (8 * (8 - k));
    v = (v * 2561) >> 8;
    v = ((v & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
    return ((v & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
  }
  std::string_view field(std::size_t j) {
    if (p_ < end_ && *p_ == '"') return quoted_field(j);
    const char* q = p_;
    while (q < end_ && !special_[static_cast<unsigned char>(*q)]) ++q;
    std::string_view f(p_, static_cast<std::size_t>(q - p_));
    p_ = q;
    return f;
  }
  bool next_field() {
    if (p_ < end_ && *p_ == sep_) {
      ++p_;
      return true;
    }
    if (p_ < end_ && *p_ == '\n') {
      ++p_;
      ++line_;
      return false;
    }
    consume_line_end();
    return false;
  }

 private:
  std::string_view quoted_field(std::size_t j);
  void skip_blank_lines_slow();
  void consume_line_end();
  std::string& scratch(std::size_t j);

  const char* p_;
  const char* end_;
  char sep_;
  bool skip_space_;
  std::size_t line_ = 1;
  bool special_[256];
  bool cut_ = false;
  std::deque<std::string> scratch_;
};

// A file read once, front to back, through a buffer of bounded size (read(), not a memory map: a file
// that shrinks under the reader only ends early, and a pipe reads like a file). The tokenizer is
// handed whole lines; a row whose quoted field runs past them is read again with more of the file.
// Every byte is checked as UTF-8 before the tokenizer sees it. A line (or quoted row) longer than
// kMaxLineBytes is refused; so is a device (it may never end), and a folder.
class RowStream {
 public:
  // Without `sep`, the separator is detected from the first line as detect_sep does.
  RowStream(const std::filesystem::path& path, std::optional<char> sep, bool skip_space,
            std::size_t chunk = std::size_t{16} << 20);
  ~RowStream();
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;

  Tokenizer& tok() { return tok_; }
  char sep() const { return sep_; }
  std::uint64_t file_size() const { return file_size_; }
  // Counts the refills: ahead() shows new text after each.
  std::size_t generation() const { return generation_; }
  // Moves to the start of the next non-blank row; false at the end of the file.
  bool next_row();
  // The file line the current row starts on.
  std::size_t row_line() const { return row_line_; }
  // After a row: when its quoted field was cut by the end of the buffer and more of the file
  // remains, rewinds to the row's start with more text and returns true (read the row again). A
  // quote that never closes: "EOF inside string"; a row past kMaxLineBytes: "erro.linha_longa".
  bool retry_cut_row();
  // The text the tokenizer has now, from its position (whole lines).
  std::string_view ahead() const;
  // Skips what ahead() showed, which held `lines` line ends.
  void skip_ahead(std::size_t lines = 0);
  // Kept for callers that end early; every byte handed out is already checked.
  void finish() {}

 private:
  void refill(const char* keep_from, bool grow);
  [[noreturn]] void refuse_cut_row();
  std::size_t read_some(char* into, std::size_t n);
  std::size_t read_parallel(char* into, std::size_t n);
  int fd_ = -1;
  bool regular_ = false;
  std::uint64_t next_offset_ = 0;  // where the next read starts
  char sep_ = ',';
  std::size_t generation_ = 0;
  std::size_t row_line_ = 1;     // line of the row being read
  bool bad_utf8_ = false;        // the window stops before a line that is not UTF-8
  std::uint64_t file_size_ = 0;
  std::size_t chunk_;
  // The buffer: uninitialised storage (a vector would clear every byte first).
  struct Buffer {
    std::unique_ptr<char[]> p;
    std::size_t n = 0;
    char* data() const { return p.get(); }
    std::size_t size() const { return n; }
    char& operator[](std::size_t i) const { return p[i]; }
    void grow(std::size_t want, std::size_t keep) {
      std::unique_ptr<char[]> q(new char[want]);
      platform::advise_huge_pages(q.get(), want);
      if (keep) std::memcpy(q.get(), p.get(), keep);
      p = std::move(q);
      n = want;
    }
  };
  Buffer buf_;
  std::size_t len_ = 0;          // bytes in buf_
  std::size_t window_ = 0;       // bytes of whole lines handed to the tokenizer
  std::uint64_t buf_offset_ = 0;  // file offset of buf_[0]
  std::size_t checked_ = 0;      // bytes of buf_ already checked as UTF-8 (a prefix)
  bool eof_ = false;
  const char* row_start_ = nullptr;
  Tokenizer tok_;
};

// The most bytes read_ohlcv holds at once when it reads a whole file (64 MiB).
inline constexpr std::size_t kWindowBytes = std::size_t{64} << 20;
// read_ohlcv of a whole file holding at most `window_bytes` of it at once (tests cut a modest file
// into many stretches with a small one).
Ohlcv read_whole_ohlcv(const std::filesystem::path& path, std::size_t window_bytes);

// Header names as pandas names them: repeats get ".1", ".2" ...
std::vector<std::string> dedup_header(std::vector<std::string> names);
// The separator a first line implies: the most frequent of tab, comma, semicolon (that order on a
// tie), "," when none occurs.
char separator_of(std::string_view first_line);
// Reads the header line (the first non-blank one); empty fields become "Unnamed: <i>".
// py::ValueError "No columns to parse from file" when there is none.
std::vector<std::string> read_header(RowStream& rows);

}  // namespace quarnet::factory::data::csv_detail

#pragma once
// Building blocks of the bar CSV reader shared by the reading, analysis and date-range code.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet::factory::data::csv_detail {

// A read-only memory map of a whole file (empty files map nothing).
class MappedFile {
 public:
  // `whole`: the whole file will be read, map every page at once.
  explicit MappedFile(const std::filesystem::path& path, bool whole = false);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const char* data() const { return data_ ? data_ : ""; }
  std::size_t size() const { return size_; }

 private:
  int fd_ = -1;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Throws py::ValueError with Python's decoding message at the first byte that is not UTF-8.
void check_utf8(const char* data, std::size_t n);

// The standard missing-value markers (empty, NA, N/A, NaN, null, #N/A ...).
bool is_na_marker(std::string_view f);
inline bool is_na_cell(std::string_view f) {
  if (f.empty()) return true;
  const char c = f[0];
  if (c >= '0' && c <= '9' && c != '1') return false;  // the common case: a number or a date
  return is_na_marker(f);
}

enum class CellKind { Number, Missing, Text };
// A decimal number with optional sign and exponent, blanks after it allowed; `out` set for Number.
CellKind parse_number_cell(std::string_view f, double& out);

// Splits lines into fields: separator, double-quote quoting ("" inside quotes is one quote), line
// ends LF / CR LF / CR, optional skipping of spaces at the start of every field.
class Tokenizer {
 public:
  Tokenizer(const char* begin, const char* end, char sep, bool skip_space);

  void skip_blank_lines() {
    if (p_ < end_ && *p_ != '\n' && *p_ != '\r' && *p_ != ' ') return;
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
  // mant / 10^scale, correctly rounded when divided.
  bool number_here(double& mant, unsigned char& scale);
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
  std::deque<std::string> scratch_;
};

// Header names as pandas names them: repeats get ".1", ".2" ...
std::vector<std::string> dedup_header(std::vector<std::string> names);
// Reads the header line (the first non-blank one); empty fields become "Unnamed: <i>".
// py::ValueError "No columns to parse from file" when there is none.
std::vector<std::string> read_header(Tokenizer& tok);

}  // namespace quarnet::factory::data::csv_detail

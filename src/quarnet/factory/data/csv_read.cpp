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

using namespace csv_detail;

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

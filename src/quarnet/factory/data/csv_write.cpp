/*
 * Turns a bar series into comma-separated rows and gets them to disk through a new version of the
 * file that takes the old one's place only at commit. One path writes a whole file. The other puts
 * older bars in front of an existing file: it reads that file's header and first time, refuses
 * what does not fit, then writes header, new rows and the old rows. Both check the column lengths
 * first, share one row formatter and buffered writer, and must flush before committing. The
 * replacement is a rename that is retried while the target is busy.
 */
#include "quarnet/factory/data/csv_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_errors.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::data {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(const char* what, const fs::path& p, int e) {
  throw fs::filesystem_error(what, p, std::error_code(e, std::system_category()));
}

}  // namespace

// write_all hands back an error number, zero for success, so errno is not consulted here.
void write_fully(int fd, std::string_view bytes, const fs::path& p) {
  if (const int e = platform::write_all(fd, bytes)) throw_errno("cannot write file", p, e);
}

namespace {

// Buffered writes to a new version of a file.
class FileWriter {
 public:
  // The 256 bytes above kChunk leave room for the text that takes the buffer past the threshold,
  // so ordinary rows do not make it reallocate.
  explicit FileWriter(platform::AtomicFile& f) : f_(f) { buf_.reserve(kChunk + 256); }
  void put(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= kChunk) flush();
  }
  // Neither this overload nor text added through buffer() checks the size. The flush happens at
  // the next string put, at the latest the line end that put_rows writes after each bar.
  void put(char c) { buf_.push_back(c); }
  std::string& buffer() { return buf_; }
  void flush() {
    f_.append(buf_);
    buf_.clear();
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  platform::AtomicFile& f_;
  std::string buf_;
};

// Owns one descriptor and closes it on every way out, exceptions included. Copying is disabled
// because two owners would close the same number twice. A negative value from a failed open is
// held but not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A float cell: shortest round-trip text, empty for NaN.
void put_number(FileWriter& w, double x) {
  if (std::isnan(x)) return;
  py::append_repr(w.buffer(), x);
}

// Date and time cells of one bar ("2024.01.05", "13:45:00"); empty for NaT.
struct DateCache {
  // The smallest int64 matches no day that a time in nanoseconds can give, so the first bar always
  // formats its date. Later bars of the same day reuse the text.
  int64_t day = std::numeric_limits<int64_t>::min();
  char date[16] = {};
  void put(FileWriter& w, TimeNs t) {
    if (t == py::NaT) {
      w.put(',');
      return;
    }
    // Floor division keeps times before 1970 on the right day: one second before the epoch is day
    // -1 with 86399 seconds left, hence 23:59:59.
    int64_t d = py::floordiv(t, py::kNsPerDay);
    if (d != day) {
      auto c = py::civil_from_ns(t);
      std::snprintf(date, sizeof date, "%04d.%02d.%02d", c.year, c.month, c.day);
      day = d;
    }
    // Seconds since midnight, from 0 to 86399. For example 49500 gives h = 13, m = 825 % 60 = 45
    // and sec = 0, written as 13:45:00.
    const auto secs = static_cast<int>(py::floordiv(t - d * py::kNsPerDay, py::kNsPerSecond));
    const int h = secs / 3600, m = secs / 60 % 60, sec = secs % 60;
    const char tm[10] = {',', static_cast<char>('0' + h / 10), static_cast<char>('0' + h % 10), ':',
                         static_cast<char>('0' + m / 10), static_cast<char>('0' + m % 10), ':',
                         static_cast<char>('0' + sec / 10), static_cast<char>('0' + sec % 10), '\0'};
    w.put(date);
    w.put(std::string_view(tm, 9));
  }
};

// Rows of the series in the given column order ("Spread" written when asked for: NaN when the
// series has none).
void put_rows(FileWriter& w, const OhlcvView& s, bool with_spread, std::string_view eol) {
  DateCache dc;
  const auto& t = *s.time;
  for (std::size_t i = 0; i < s.size(); ++i) {
    dc.put(w, t[i]);
    w.put(',');
    put_number(w, s.open[i]);
    w.put(',');
    put_number(w, s.high[i]);
    w.put(',');
    put_number(w, s.low[i]);
    w.put(',');
    put_number(w, s.close[i]);
    w.put(',');
    put_number(w, s.volume[i]);
    if (with_spread) {
      w.put(',');
      // The comma before this is written even when the series has no spread, so the row keeps as
      // many cells as the header.
      if (s.spread) put_number(w, (*s.spread)[i]);
    }
    w.put(eol);
  }
}

// put_rows dereferences the time column and indexes the columns with one counter and no bounds
// check, so this must run before it.
void require_columns(const OhlcvView& s) {
  if (!s.time) throw py::KeyError("'time'");
  const std::size_t n = s.size();
  if (s.open.size() != n || s.high.size() != n || s.low.size() != n || s.volume.size() != n || s.time->size() != n ||
      (s.spread && s.spread->size() != n))
    throw py::ValueError("price series columns of different lengths");
}

}  // namespace

fs::path create_unique_file(const fs::path& dir, std::string_view prefix, int n_random, std::string_view alphabet,
                            std::string_view suffix, const char* what) {
  // One generator per thread needs no lock, and it is seeded once, at the thread's first call.
  static thread_local std::mt19937_64 rng{std::random_device{}() ^
                                          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int k = 0; k < n_random; ++k) name.push_back(alphabet[rng() % alphabet.size()]);
    name += suffix;
    fs::path p = dir / name;
    // O_EXCL makes the check and the creation one step, so two processes cannot get the same name.
    // The empty file stays on disk to hold the name for the caller.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return p;
    }
    if (errno != EEXIST) throw_errno(what, p, errno);
  }
  throw_errno(what, dir, EEXIST);
}

void trocar_arquivo(const fs::path& tmp, const fs::path& alvo, int tentativas, double espera_s) {
  for (int i = 0; i < tentativas; ++i) {
    if (::rename(tmp.c_str(), alvo.c_str()) == 0) return;
    int e = errno;
    // These errors can pass once another program lets go of the file, so they are waited out, and
    // the last attempt reports the file as in use. Other errors are thrown at once.
    if (e == EACCES || e == EPERM || e == EBUSY || e == ETXTBSY) {
      if (i == tentativas - 1)
        raise_screen_error("erro.arquivo_em_uso", py::Json{{"arquivo", alvo.filename().string()}}, 409);
      std::this_thread::sleep_for(std::chrono::duration<double>(espera_s));
      continue;
    }
    throw fs::filesystem_error("cannot replace file", tmp, alvo, std::error_code(e, std::system_category()));
  }
}

void write_ohlcv(const OhlcvView& s, const fs::path& path) {
  require_columns(s);
  platform::AtomicFile out(fs::absolute(path).string(), platform::AtomicFile::Options{.temp_prefix = ".m1-"});
  FileWriter w(out);
  std::string header;
  for (auto h : kCsvHeader) header += std::string(h) + ",";
  header.pop_back();
  if (s.spread) header += ",Spread";
  header += "\r\n";
  w.put(header);
  put_rows(w, s, s.spread.has_value(), "\r\n");
  // The last rows are still in the buffer at this point; committing without this would leave them
  // out.
  w.flush();
  out.commit([](const std::string& tmp, const std::string& target) { trocar_arquivo(tmp, target); });
}

namespace {

// The file's first line, its line end included, as raw bytes.
std::string header_line(const fs::path& path) {
  std::string cabeca;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw_errno("cannot open file", path, errno);
  char buf[4096];
  while (true) {
    ssize_t r = ::read(fd.get(), buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot read file", path, errno);
    }
    if (r == 0) return cabeca;
    for (ssize_t k = 0; k < r; ++k) {
      cabeca.push_back(buf[k]);
      // A first line without a line feed is returned whole at the end of the file, so the caller
      // has to check how it ends.
      if (buf[k] == '\n') return cabeca;
    }
  }
}

// Whether a header line names the Spread column: its stripped text split on "," must be exactly the
// writer's titles, with or without Spread; any other header is a file of another layout.
bool header_has_spread(const std::string& cabeca, const fs::path& path) {
  // Bytes that are not UTF-8 can never spell the titles.
  const std::string stripped = py::valid_utf8(cabeca) ? py::strip(cabeca) : std::string("\xef\xbf\xbd");
  const std::vector<std::string> names = py::split(stripped, ',');
  bool ok = names.size() == 7 || (names.size() == 8 && names[7] == "Spread");
  // Testing ok first keeps names[k] in range: with fewer than seven names the loop body never
  // runs.
  for (std::size_t k = 0; ok && k < 7; ++k) ok = names[k] == kCsvHeader[k];
  if (!ok) raise_screen_error("erro.m1_outro_formato", py::Json{{"arquivo", path.filename().string()}});
  return names.size() == 8;
}

// The file's rows after its first line, byte for byte.
void copy_rows(FileWriter& w, const fs::path& path) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw_errno("cannot open file", path, errno);
  std::vector<char> chunk(1 << 20);
  bool skipping = true;
  while (true) {
    ssize_t r = ::read(in.get(), chunk.data(), chunk.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot read file", path, errno);
    }
    if (r == 0) break;
    std::string_view piece(chunk.data(), static_cast<std::size_t>(r));
    // The header may span several chunks, so skipping lasts until the first line feed. A file with
    // a header and no line feed has no rows, and nothing is copied.
    if (skipping) {
      std::size_t nl = piece.find('\n');
      if (nl == std::string_view::npos) continue;
      piece.remove_prefix(nl + 1);
      skipping = false;
    }
    w.put(piece);
    w.flush();
  }
}

}  // namespace

std::size_t preceder_ohlcv(const OhlcvView& s, const fs::path& path) {
  if (s.empty()) return 0;
  require_columns(s);
  const auto& t = *s.time;
  for (std::size_t i = 1; i < t.size(); ++i)
    if (!(t[i] > t[i - 1])) throw py::ValueError("barras fora de ordem");

  std::string cabeca = header_line(path);
  // The file's header, not the series, decides the columns: a series spread is dropped if the file
  // has none, and its cells stay empty if only the file has one.
  const bool file_spread = header_has_spread(cabeca, path);
  Ohlcv first = read_ohlcv(path, 1);
  if (first.time && !first.time->empty() && (*first.time)[0] != py::NaT) {
    // The last new bar must be strictly earlier than the file's first, so the join neither repeats
    // a time nor goes back. A file without rows, or whose first time is NaT, skips this test.
    if (!(t.back() < (*first.time)[0])) throw py::ValueError("só barras anteriores à primeira do arquivo");
  }

  // New rows take the line ending of the header, so the file does not end up mixing two styles.
  const bool crlf = cabeca.size() >= 2 && cabeca[cabeca.size() - 2] == '\r' && cabeca.back() == '\n';
  const std::string_view fim = crlf ? "\r\n" : "\n";
  if (cabeca.empty() || cabeca.back() != '\n') cabeca += fim;

  platform::AtomicFile out(fs::absolute(path).string(), platform::AtomicFile::Options{.temp_prefix = ".m1-"});
  FileWriter w(out);
  w.put(cabeca);
  put_rows(w, s, file_spread, fim);
  w.flush();
  // The path still names the old file here, because the new version replaces it only at commit.
  copy_rows(w, path);
  w.flush();
  out.commit([](const std::string& tmp, const std::string& target) { trocar_arquivo(tmp, target); });
  return s.size();
}

}  // namespace quarnet::factory::data

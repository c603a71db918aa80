/*
 * Turns a CSV from an upload, a chunked stream or a local path into a price file of the data
 * folder. The three entry points differ in how they fill a uniquely named staging file; each then
 * hands it to import_staged, which checks the columns, reads the bars, resamples if asked, derives
 * the labels and writes the final file. Staging happens in the destination folder, because the
 * final path is built from the staged file's parent. Scope guards carry the duty to delete the
 * staging file from one step to the next.
 */
#include "quarnet/factory/data/import.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "platform/files.hpp"
#include "platform/logging.hpp"
#include "quarnet/factory/data/analysis.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_errors.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/data/resample.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::data {

namespace fs = std::filesystem;

// A size equal to the limit passes. The shift by 20 turns bytes into whole mebibytes for the
// message: 536870912 shows as 512.
void check_upload_size(std::uint64_t size, std::uint64_t max_bytes) {
  if (size > max_bytes)
    raise_screen_error("erro.upload_grande", py::Json{{"limite_mb", static_cast<int64_t>(max_bytes >> 20)}}, 413);
}

// The entry points call this before staging, so a bad timeframe costs no disk work; import_staged
// repeats it for direct callers.
void conferir_tf(std::string_view target_tf) {
  if (target_tf.empty()) return;
  if (!timeframe_seconds(target_tf))
    raise_screen_error("erro.reamostra_tf",
                       py::Json{{"tf", std::string(target_tf)}, {"suportados", supported_timeframes_text()}});
}

std::string nome_de_arquivo_seguro(std::string_view nome) {
  std::string out(nome);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 characters are 128 or more; unsigned, they are not mistaken for
    // control codes, so accented names survive.
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
        c == '|')
      c = '_';
  }
  return out;
}

namespace {

// Length of the UTF-8 sequence starting with byte c (1 for stray bytes).
std::size_t utf8_len(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string rotulo_seguro(std::string_view s) {
  const std::string t = py::strip(s);
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    // Steps by whole code points so that isalnum sees complete characters; the min keeps a
    // sequence cut off at the end inside the text. "EUR/USD" gives "EURUSD".
    const std::size_t n = std::min(utf8_len(static_cast<unsigned char>(t[i])), t.size() - i);
    const std::string_view cp(t.data() + i, n);
    if (py::isalnum(cp)) out.append(cp);
    i += n;
  }
  return out.empty() ? std::string("x") : out;
}

namespace {

// Works on the path's text: symbolic links are not resolved and the file need not exist yet, as is
// the case for a new final path.
fs::path normalised_absolute(const fs::path& p) {
  std::string text = p.string();
  std::replace(text.begin(), text.end(), '\\', '/');
  fs::path q = fs::absolute(fs::path(text)).lexically_normal();
  // A trailing slash leaves an empty last component. Without this step the parent of "/a/b/" would
  // be "/a/b" instead of "/a".
  if (q.filename().empty() && q != q.root_path()) q = q.parent_path();
  return q;
}

}  // namespace

bool arquivo_na_pasta(const fs::path& raiz, const fs::path& caminho) {
  try {
    // Direct children only: for the folder "/d", "/d/x.csv" passes, while "/d/s/x.csv" and
    // "/d/../x.csv" do not.
    return normalised_absolute(caminho).parent_path() == normalised_absolute(raiz);
  } catch (const fs::filesystem_error&) {
    return false;
  }
}

void apagar(const fs::path& caminho) {
  std::error_code ec;
  // fs::remove would also delete an empty folder, so folders are ruled out first.
  if (!fs::is_directory(caminho, ec)) fs::remove(caminho, ec);
}

bool tem_nome_de_dispositivo(std::string_view caminho) {
  static const std::array<std::string, 30> kDevices = [] {
    // Six fixed names, then nine digits and three superscripts for each of COM and LPT: 6 + 2 * 12
    // = 30, which fills the array exactly. One more name needs a larger array.
    std::array<std::string, 30> d{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    std::size_t k = 6;
    for (const char* base : {"COM", "LPT"}) {
      for (char c = '1'; c <= '9'; ++c) d[k++] = std::string(base) + c;
      for (const char* sup : {"\u00b9", "\u00b2", "\u00b3"}) d[k++] = std::string(base) + sup;
    }
    return d;
  }();
  std::string text(caminho);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::size_t a = 0;
  while (a <= text.size()) {
    std::size_t b = text.find('/', a);
    if (b == std::string::npos) b = text.size();
    std::string_view part(text.data() + a, b - a);
    // Cut at the first dot, since an extension does not stop Windows from seeing the device:
    // "logs/con.txt" matches as "CON", "console.txt" does not.
    const std::size_t dot = part.find('.');
    if (dot != std::string_view::npos) part = part.substr(0, dot);
    const std::string name = py::upper(py::strip(part));
    if (std::find(kDevices.begin(), kDevices.end(), name) != kDevices.end()) return true;
    a = b + 1;
  }
  return false;
}

std::pair<bool, std::string> validate_csv(const fs::path& path) {
  std::vector<std::string> missing;
  try {
    // An unreadable header becomes a failed answer like missing columns, so callers test one flag;
    // import_staged renders the frozen phrase when it throws.
    missing = missing_columns(path);
  } catch (const std::exception& e) {
    return {false, i18n::congelar_frase("erro.ler", py::Json{{"erro", std::string(e.what())}})};
  }
  if (!missing.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < missing.size(); ++i) joined += (i ? ", " : "") + missing[i];
    return {false, i18n::congelar_frase("erro.colunas_ohlc", py::Json{{"colunas", joined}})};
  }
  return {true, "ok"};
}

namespace {

// The last component of a client's file name, read as a Windows path (either slash, drive prefix).
// As Windows path rules read it, any first character followed by a colon is a drive ("C:", "1:").
std::string windows_basename(std::string_view name) {
  // The drive goes first because no slash need follow it: "C:a.csv" and "C:\d\a.csv" both end as
  // "a.csv".
  if (!name.empty()) {
    const std::size_t first = std::min(utf8_len(static_cast<unsigned char>(name[0])), name.size());
    if (name.size() > first && name[first] == ':') name.remove_prefix(first + 1);
  }
  const std::size_t cut = name.find_last_of("\\/");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  return std::string(name);
}

// Guesses the symbol from a file name: "EURUSD_H1.csv" gives "EURUSD". Without an underscore the
// whole name is returned, extension included, and auto_detect later cuts it at the dot.
std::string before_underscore(const std::string& s) {
  const std::size_t us = s.find('_');
  return us == std::string::npos ? s : s.substr(0, us);
}

// A new, empty, exclusively created staging file of its own in `folder` (hidden from the source
// list by its leading dot), so that concurrent imports never share one.
fs::path new_staged_file(const fs::path& folder) {
  return create_unique_file(folder, ".import-", 12, "abcdefghijklmnopqrstuvwxyz0123456789", ".csv", "cannot create file");
}

// The staging file opened for writing; closed when it goes out of scope. close() reports a late
// write error.
class StagedWriter {
 public:
  // There is no O_CREAT: the file must already exist, as new_staged_file leaves it, and a vanished
  // one is an error.
  explicit StagedWriter(const fs::path& p) : path_(p), fd_(::open(p.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)) {
    if (fd_ < 0) throw fs::filesystem_error("cannot open file", p, std::error_code(errno, std::system_category()));
  }
  ~StagedWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  StagedWriter(const StagedWriter&) = delete;
  StagedWriter& operator=(const StagedWriter&) = delete;
  void write(std::string_view bytes) { write_fully(fd_, bytes, path_); }
  void close() {
    const int fd = fd_;
    // Forgotten before the call, so that the destructor does not close the same number again if
    // this throws; by then it could belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) throw fs::filesystem_error("cannot write file", path_, std::error_code(errno, std::system_category()));
  }

 private:
  fs::path path_;
  int fd_;
};

// Removes the staging file unless the step that owns it finishes.
auto staged_cleanup(const fs::path& staged) {
  return platform::ScopeGuard([staged] { apagar(staged); });
}

// The price files of `folder` (its ".csv" files, not the staged ones).
std::size_t arquivos_de_precos(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  // An error while opening or advancing ends the walk, and the count so far is the answer: 0 for
  // an unreadable folder.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    n += !nome.starts_with(".") && py::lower(nome).ends_with(".csv");
  }
  return n;
}

}  // namespace

ImportResult import_staged(const fs::path& staged, std::string_view source_name, std::string_view symbol,
                           std::string_view target_tf) {
  // Takes over the staged file before the first check that can throw.
  auto cleanup = staged_cleanup(staged);
  conferir_tf(target_tf);
  auto [ok, msg] = validate_csv(staged);
  if (!ok) throw py::ValueError(i18n::frase_de_tela(msg));

  Ohlcv series = read_ohlcv(staged);
  const std::string src_tf = detect_tf(series);
  // An undetected source timeframe is empty and so differs from any target: the series is then
  // resampled too, provided it has times.
  if (!target_tf.empty() && target_tf != src_tf && series.time) series = resample_ohlcv(series, target_tf);

  std::string base(source_name);
  // Repeated because a removal can join its surroundings into a new match: "_ra_raw_w_" becomes
  // "_raw_", then nothing.
  for (std::size_t at; (at = base.find("_raw_")) != std::string::npos;) base.erase(at, 5);
  // The symbol arrives empty when the file name starts with an underscore: "_raw_EURUSD_H1.csv" is
  // "EURUSD_H1.csv" by now and still yields "EURUSD".
  const std::string sym_text = symbol.empty() ? before_underscore(base) : std::string(symbol);
  const std::string sym = rotulo_seguro(auto_detect(sym_text).symbol());
  // The first non-empty source wins: the requested timeframe, the one detected from the bars, the
  // one guessed from the name, then the literal "TF".
  std::string tf_text = std::string(target_tf);
  if (tf_text.empty()) tf_text = src_tf;
  if (tf_text.empty()) tf_text = guess_tf(base);
  if (tf_text.empty()) tf_text = "TF";
  const std::string tf = rotulo_seguro(tf_text);
  const std::string name = sym + "_" + tf;
  const fs::path folder = staged.parent_path();
  const fs::path final_path = folder / (name + ".csv");
  if (!arquivo_na_pasta(folder, final_path)) raise_screen_error("erro.nome_de_arquivo", py::Json{{"nome", name}});
  // A new file is one more every listing of the price files walks: bounded, in words.
  if (std::error_code ec; !fs::exists(final_path, ec) && arquivos_de_precos(folder) >= ARQUIVOS_DE_PRECOS_MAX)
    throw i18n::ErroDeTela("dados.limite.arquivos", py::Json{{"max", ARQUIVOS_DE_PRECOS_MAX}}, 422);

  write_ohlcv(series, final_path);
  // If both paths are equal, the staged file is now the result and must stay.
  if (final_path != staged && fs::exists(staged)) fs::remove(staged);

  ImportResult r;
  r.name = name;
  r.path = final_path.string();
  r.symbol = sym;
  r.timeframe = tf;
  try {
    // Read back from the written file, so the span and bar count describe the resampled bars, not
    // the source.
    DateRange dr = date_range(final_path);
    r.date_from = dr.date_from;
    r.date_to = dr.date_to;
    r.bars = dr.bars;
  } catch (const std::exception& e) {
    // The file is imported; only its span is left out of the answer.
    platform::log::get_logger("quarnet.data")
        .warning("imported price file %s: its dates could not be read: %s", {r.path, e.what()});
  }
  // Without this, a staged file that is also the final file would be deleted on return.
  cleanup.cancel();
  return r;
}

namespace {

std::string upload_name(std::string_view filename) {
  // The last component is taken before the replacement; the other way round "a/b.csv" would become
  // "a_b.csv" instead of "b.csv".
  std::string safe = nome_de_arquivo_seguro(windows_basename(filename));
  if (!py::lower(safe).ends_with(".csv")) safe += ".csv";
  return safe;
}

}  // namespace

ImportResult save_upload(std::string_view filename, std::string_view raw, const fs::path& root,
                         std::string_view target_tf, std::string_view symbol) {
  conferir_tf(target_tf);
  check_upload_size(raw.size());
  const fs::path folder = root.empty() ? data_dir() : root;
  const std::string safe = upload_name(filename);
  const fs::path staged = new_staged_file(folder);
  {
    // Declared before the writer, so on a failure the file is closed first and deleted second.
    auto cleanup = staged_cleanup(staged);
    StagedWriter out(staged);
    out.write(raw);
    out.close();
    cleanup.cancel();
  }
  return import_staged(staged, safe, symbol.empty() ? before_underscore(safe) : std::string(symbol), target_tf);
}

ImportResult save_upload_stream(std::string_view filename, const UploadChunks& next, const fs::path& root,
                                std::string_view target_tf, std::string_view symbol, std::uint64_t max_bytes) {
  conferir_tf(target_tf);
  const fs::path folder = root.empty() ? data_dir() : root;
  const std::string safe = upload_name(filename);
  const fs::path staged = new_staged_file(folder);
  {
    auto cleanup = staged_cleanup(staged);
    StagedWriter out(staged);
    std::uint64_t total = 0;
    std::string chunk;
    while (true) {
      chunk.clear();
      const bool more = next(chunk);
      total += chunk.size();
      // Checked before the write, so the staging file does not grow past max_bytes.
      check_upload_size(total, max_bytes);
      out.write(chunk);
      // Tested last because the final piece may arrive together with false and still has to be
      // counted and written.
      if (!more) break;
    }
    out.close();
    cleanup.cancel();
  }
  return import_staged(staged, safe, symbol.empty() ? before_underscore(safe) : std::string(symbol), target_tf);
}

ImportResult import_from_path(const fs::path& src_path, std::string_view target_tf, std::string_view symbol,
                              const fs::path& root) {
  conferir_tf(target_tf);
  const fs::path folder = root.empty() ? data_dir() : root;
  std::error_code ec;
  if (!fs::exists(src_path, ec)) raise_screen_error("erro.arquivo", py::Json{{"caminho", src_path.string()}});
  const std::string base = nome_de_arquivo_seguro(src_path.filename().string());
  const fs::path staged = new_staged_file(folder);
  {
    auto cleanup = staged_cleanup(staged);
    // new_staged_file has already created the empty target, so without overwrite_existing the copy
    // would fail.
    fs::copy_file(src_path, staged, fs::copy_options::overwrite_existing);
    // Keeps the source's permissions but adds owner read and write: a source with mode 0444 is
    // staged as 0644.
    fs::permissions(staged, fs::status(src_path).permissions() | fs::perms::owner_read | fs::perms::owner_write);
    cleanup.cancel();
  }
  return import_staged(staged, base, symbol.empty() ? before_underscore(base) : std::string(symbol), target_tf);
}

}  // namespace quarnet::factory::data

/*
 * Scans a folder tree for bar CSV files, reduces them to one base file per symbol, and answers a
 * symbol and timeframe with the path of a file to read. Control runs from csv_files through
 * list_sources and list_symbols to resolve_source, which hands the chosen base to
 * resolve_from_base. No listing is held between calls, so each one reads the disk again. Resampled
 * copies do persist in the cache folder, which the listing must skip or they would compete as
 * sources.
 */
#include "quarnet/factory/data/datafolder.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>

#include "platform/logging.hpp"
#include "platform/system.hpp"
#include "quarnet/factory/data/analysis.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_datetime.hpp"
#include "quarnet/factory/data/csv_errors.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/data/resample.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/hex.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::data {

namespace fs = std::filesystem;

// Compares resolved paths component by component, not as text: with a base of /a/data, /a/data/x
// passes while /a/data2 fails. A relative `dir` is taken from the working directory, and its last
// parts need not exist yet.
bool inside_data_folder(const fs::path& dir) {
  const auto base = fs::weakly_canonical(data_dir());
  const auto d = fs::weakly_canonical(fs::absolute(dir));
  auto b = base.begin();
  auto i = d.begin();
  for (; b != base.end(); ++b, ++i) {
    if (i == d.end() || *i != *b) return false;
  }
  return true;
}

void exigir_pasta_dos_dados(std::string_view pasta) {
  if (pasta.empty() || inside_data_folder(fs::path(std::string(pasta)))) return;
  throw i18n::ErroDeTela("erro.pasta_fora_dos_dados", py::Json{{"pasta", std::string(pasta)}});
}

fs::path data_dir() {
  fs::path dir;
  if (const char* env = std::getenv("QUARNET_DATA"))
    dir = env;
  else
    dir = platform::home_dir() / ".quarnet" / "data";
  // Reached when QUARNET_DATA is set but empty: that does not fall back to the home folder.
  if (dir.empty()) throw fs::filesystem_error("cannot create folder", dir, std::make_error_code(std::errc::no_such_file_or_directory));
  fs::create_directories(dir);
  return dir;
}

fs::path cache_dir() {
  fs::path dir = data_dir() / "_cache";
  fs::create_directories(dir);
  return dir;
}

// Table order decides, not position in the name: M15 must stand before M1 because "_M15" also
// begins with "_M1", and "A_M1_M30" gives M30. Without an underscore a timeframe counts at the
// very end, so "eurusdh4" gives H4.
std::string guess_tf(std::string_view name) {
  const std::string up = py::upper(name);
  static constexpr std::string_view kOrder[] = {"M30", "M15", "M5", "M1", "H4", "H1", "D1"};
  for (auto tf : kOrder) {
    for (std::size_t at = up.find('_'); at != std::string::npos; at = up.find('_', at + 1))
      if (std::string_view(up).substr(at + 1, tf.size()) == tf) return std::string(tf);
    if (up.size() >= tf.size() && up.compare(up.size() - tf.size(), tf.size(), tf) == 0) return std::string(tf);
  }
  return "";
}

py::Json to_json(const SourceFile& f) { return py::record_json(f); }

py::Json to_json(const SourceEntry& e) { return py::record_json(e); }

py::Json to_json(const SymbolRecord& r) { return py::record_json(r); }

namespace {

fs::path root_or_default(const fs::path& root) { return root.empty() ? data_dir() : root; }

bool ends_with_csv(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".csv";
}

// Every csv file below root, dot-names below the root skipped and not entered.
std::vector<std::string> csv_files(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  // A failed step ends the walk instead of throwing, and the files found so far are still
  // returned.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    // Has its own error code, so that an entry that cannot be examined is passed over without
    // ending the walk.
    std::error_code fec;
    if (it->is_regular_file(fec) && ends_with_csv(name)) out.push_back((root / it->path().lexically_relative(root)).string());
  }
  // Directory order is unspecified; sorting makes the listing repeatable and gives list_symbols
  // its tie rule.
  std::sort(out.begin(), out.end());
  return out;
}

// The trash marker may stand anywhere in the path, while _cache must be a whole folder name:
// x/_cache/a.csv is dropped, x/my_cache/a.csv and x/_cache.csv stay.
bool in_cache_or_trash(const std::string& path) {
  if (path.find(LIXEIRA) != std::string::npos) return true;
  fs::path p(path);
  for (const auto& part : p.parent_path())
    if (part == "_cache") return true;
  return false;
}

// Whole days from one "YYYY-MM-DD" to another; 0 when either is unreadable.
int64_t days_between(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return 0;
  const TimeNs a = parse_datetime_text(from), b = parse_datetime_text(to);
  if (a == py::NaT || b == py::NaT) return 0;
  return py::floordiv(b - a, py::kNsPerDay);
}

// An unknown timeframe counts as 1e9 seconds, far above a day's 86400, so it loses to the known
// ones in list_symbols.
int64_t tf_length(const std::string& tf) { return timeframe_seconds(tf).value_or(kUnknownTfSeconds); }

std::string sha256_hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  return py::hex(md, len);
}

}  // namespace

std::vector<SourceEntry> list_sources(const fs::path& root_in) {
  const fs::path root = root_or_default(root_in);
  std::vector<SourceEntry> out;
  for (const std::string& path : csv_files(root)) {
    if (in_cache_or_trash(path)) continue;
    SourceEntry e;
    const fs::path p(path);
    e.name = p.stem().string();
    e.path = path;
    // Caught per file, so one unreadable CSV does not cost the caller the whole listing.
    try {
      DateRange r = date_range(p);
      e.date_from = r.date_from;
      e.date_to = r.date_to;
      e.bars = r.bars;
    } catch (const std::exception& x) {
      // Listed without dates or bars, as a file the reader cannot take.
      platform::log::get_logger("quarnet.data").warning("price file %s unreadable: %s", {path, x.what()});
      e.date_from.clear();
      e.date_to.clear();
      e.bars = 0;
    }
    e.days = days_between(e.date_from, e.date_to);
    const std::size_t us = e.name.find('_');
    // Detection sees the text before the first underscore, "EURUSD" for "EURUSD_M15", or the full
    // name when there is none.
    e.symbol = auto_detect(us == std::string::npos ? std::string_view(e.name) : std::string_view(e.name).substr(0, us)).symbol();
    e.timeframe = guess_tf(e.name);
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    e.size_kb = ec ? 0 : py::round0(static_cast<double>(size) / 1024.0);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<SymbolRecord> list_symbols(const fs::path& root) {
  std::map<std::string, SourceEntry> base;  // ordered by symbol (byte order = code-point order)
  for (SourceEntry& e : list_sources(root)) {
    // Only a strictly shorter timeframe replaces the entry: M5 (300 s) gives way to M1 (60 s),
    // while an equal length leaves the earlier path in place.
    auto it = base.find(e.symbol);
    if (it == base.end())
      base.emplace(e.symbol, std::move(e));
    else if (tf_length(e.timeframe) < tf_length(it->second.timeframe))
      it->second = std::move(e);
  }
  std::vector<SymbolRecord> out;
  for (auto& [sym, e] : base) {
    SymbolRecord r;
    r.symbol = sym;
    r.base_tf = e.timeframe;
    r.base_path = e.path;
    r.bars = e.bars;
    r.date_from = e.date_from;
    r.date_to = e.date_to;
    const int64_t len = tf_length(e.timeframe);
    // An M15 base (900 s) offers M15 and the longer ones; an unknown base offers nothing, matching
    // what resolve_from_base refuses.
    for (const auto& tf : kTimeframes)
      if (tf.seconds >= len) r.timeframes.emplace_back(tf.name);
    out.push_back(std::move(r));
  }
  return out;
}

// The key is the absolute path with "." and ".." folded, so such spellings of one file share a
// copy. Links are not followed: a link and its target get separate copies.
fs::path cache_file_for(std::string_view symbol, std::string_view timeframe, const fs::path& base_path) {
  const std::string key = fs::absolute(base_path).lexically_normal().string();
  return cache_dir() / (std::string(symbol) + "_" + std::string(timeframe) + "-" + sha256_hex(key).substr(0, 16) + ".csv");
}

fs::path resolve_source(std::string_view symbol, std::string_view timeframe, const fs::path& root) {
  const std::vector<SymbolRecord> symbols = list_symbols(root);
  const auto it = std::find_if(symbols.begin(), symbols.end(), [&](const SymbolRecord& r) { return r.symbol == symbol; });
  if (it == symbols.end()) raise_screen_error("erro.ativo_sem_dados", py::Json{{"ativo", std::string(symbol)}});
  return resolve_from_base(symbol, timeframe, it->base_path, it->base_tf);
}

fs::path resolve_from_base(std::string_view symbol, std::string_view timeframe, const fs::path& base_path,
                           std::string_view base_tf) {
  const auto secs = timeframe_seconds(timeframe);
  if (!secs) raise_screen_error("erro.tf_invalido", py::Json{{"tf", std::string(timeframe)}});
  // Bars can be merged but not split: H1 (3600 s) from M15 (900 s) passes, M5 from M15 is refused.
  // With an empty base_tf, each valid timeframe is refused here.
  if (*secs < tf_length(std::string(base_tf)))
    raise_screen_error("erro.tf_mais_fino", py::Json{{"tf", std::string(timeframe)}, {"base", std::string(base_tf)}});
  if (timeframe == base_tf) return base_path;

  const fs::path cached = cache_file_for(symbol, timeframe, base_path);
  std::error_code ec;
  const auto cache_time = fs::last_write_time(cached, ec);
  // A missing copy sets ec and short-circuits, so the base file's time is read only when there is
  // a copy to compare. Equal times count as fresh.
  const bool fresh = !ec && cache_time >= fs::last_write_time(base_path);
  if (!fresh) {
    const Ohlcv series = read_ohlcv(base_path);
    // The finished file is swapped in whole, so a failed rebuild leaves the old copy, still older
    // than its base and due again on the next call.
    write_ohlcv(resample_ohlcv(series, timeframe), cached);
  }
  return cached;
}

}  // namespace quarnet::factory::data

/*
 * Keeps trading assets on disk, one folder per asset id holding a minute price file and a JSON
 * manifest, with other timeframes resampled into a shared cache folder. Writing runs through
 * install and append, which store the bars first and then build a fresh manifest from them.
 * Reading runs through resolve, which checks the manifest's base timeframe and picks the minute
 * file or a cached resample by modification time. CSV files lying loose in the data folder are
 * listed under the broker IMPORTADO until an installed asset takes that id. Removal renames things
 * to trash names in the same folder, and the listing functions pass over those names.
 */
#include "quarnet/factory/data/assets.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/files.hpp"
#include "platform/logging.hpp"
#include "quarnet/factory/data/analysis.hpp"
#include "quarnet/factory/data/asset_names.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/factory/data/import.hpp"
#include "quarnet/factory/data/resample.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::data {
namespace fs = std::filesystem;

// Advances one whole UTF-8 character at a time, so a multi-byte letter is kept or dropped as a
// unit. Different spellings can meet in one result: "EUR/USD" and "EURUSD" both give "EURUSD". The
// "x" for a text with no letters or digits keeps both parts of an asset id non-empty.
std::string slug(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    py::decode_utf8(s, i);
    const std::string_view cp = s.substr(start, i - start);
    if (py::isalnum(cp)) out.append(cp);
  }
  return out.empty() ? "x" : out;
}

// Upper-cases the symbol alone, so "eurusd" and "EURUSD" share an id while "Abc" and "ABC" as
// brokers do not.
std::string asset_id(std::string_view symbol, std::string_view broker) {
  return py::upper(slug(symbol)) + std::string(SEP) + slug(broker);
}

// Cuts at the first SEP. The parts are slugs, not the names as typed: a broker entered as "My
// Broker" comes back as "MyBroker". A text without SEP is taken whole as the symbol.
std::pair<std::string, std::string> split_id(std::string_view aid) {
  const auto p = aid.find(SEP);
  if (p == std::string_view::npos) return {std::string(aid), "?"};
  return {std::string(aid.substr(0, p)), std::string(aid.substr(p + SEP.size()))};
}

namespace {

fs::path root_or_default(const fs::path& root) { return root.empty() ? data_dir() : root; }

// Now on `relogio`, nanoseconds since the epoch (whole seconds kept exact).
py::TimeNs clock_ns(const platform::Clock& relogio) {
  // Present-day times in nanoseconds are near 1.7e18, where neighbouring doubles lie 256 apart, so
  // the whole seconds are multiplied as integers and the fraction is scaled alone. For
  // 1700000000.25 that is 1700000000 * 10^9 plus 250000000.
  const double t = relogio.now();
  const double s = std::floor(t);
  return static_cast<py::TimeNs>(s) * py::kNsPerSecond +
         std::llround((t - s) * static_cast<double>(py::kNsPerSecond));
}

// The loose price files directly in the data folder: regular files named "*.csv" in any letter
// case, not beginning with a dot, not in the trash, in code-point order of their paths. Nothing is
// taken when the data folder itself lies inside a cache folder.
std::vector<fs::path> loose_price_files(const fs::path& raiz) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, and an error on the way ends the walk with
  // what was found so far; neither throws.
  for (fs::directory_iterator it(raiz, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    // The length test has to come before the substr: for a name under four bytes, size() - 4 would
    // wrap around and substr would throw.
    if (nome.starts_with(".") || nome.size() < 4 || py::lower(nome.substr(nome.size() - 4)) != ".csv") continue;
    std::error_code e2;
    if (nome.find(LIXEIRA) != std::string::npos || !fs::is_regular_file(it->path(), e2)) continue;
    if (it->path().string().find("/_cache/") != std::string::npos) continue;
    out.push_back(it->path());
  }
  // Directory order is unspecified, and list_assets and resolve_listed both take the first file of
  // a symbol, so the sort is what makes them agree on the same one.
  std::sort(out.begin(), out.end(), [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
  return out;
}

}  // namespace

// An id without SEP is returned as it is, trimmed. Otherwise the manifest's "mt5_symbol" wins when
// it holds more than blanks, and the symbol part of the id stands in when the manifest or that
// member is missing.
std::string nome_no_terminal(std::string_view aid, const fs::path& root) {
  const std::string id = py::strip(aid);
  if (id.find(SEP) == std::string::npos) return id;
  const auto [simbolo, corretora] = split_id(id);
  const py::Json man = read_manifest(asset_dir(simbolo, corretora, root));
  const py::Json& m = py::member(man, "mt5_symbol");
  if (py::truthy(m)) {
    const std::string nome = py::strip(py::str_of_value(m));
    if (!nome.empty()) return nome;
  }
  return simbolo;
}

fs::path asset_dir(std::string_view symbol, std::string_view broker, const fs::path& root) {
  return root_or_default(root) / asset_id(symbol, broker);
}

// Works on the text of the path without resolving symbolic links. When no absolute path can be
// formed, the path given is normalised as it stands.
fs::path caminho_normal(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) a = p;
  a = a.lexically_normal();
  // A trailing separator leaves an empty file name, and parent_path drops it: "/data/x/../y/"
  // becomes "/data/y/" and then "/data/y". The root itself is left alone.
  if (!a.has_filename() && a.has_parent_path() && a != a.root_path()) a = a.parent_path();
  return a;
}

// Goes by the folder's name and does not look for a manifest, so a folder that list_assets skips
// for want of one still counts towards ATIVOS_MAX in install.
std::vector<fs::path> pastas_de_ativo(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(root_or_default(root), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    if (nome.starts_with(".") || nome.find(SEP) == std::string::npos || nome.find(LIXEIRA) != std::string::npos) continue;
    std::error_code e2;
    if (fs::is_directory(it->path(), e2)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
  return out;
}

fs::path manifest_path(const fs::path& d) { return d / "manifest.json"; }
fs::path m1_path(const fs::path& d) { return d / "M1.csv"; }

// Null stands alike for a missing file, one that cannot be opened, broken JSON and JSON that is
// not an object, so a caller cannot tell these apart and no parse error reaches it.
py::Json read_manifest(const fs::path& d) {
  const fs::path p = manifest_path(d);
  std::error_code ec;
  if (!fs::exists(p, ec)) return nullptr;
  try {
    std::ifstream in(p, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream ss;
    ss << in.rdbuf();
    py::Json man = py::loads(ss.str());
    if (!man.is_object()) return nullptr;
    return man;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Goes through AtomicFile and its commit step, with the temporary name and the target handed to
// trocar_arquivo, rather than writing the manifest in place.
void write_manifest(const fs::path& d, const py::Json& data, const platform::WriteFn& write) {
  platform::AtomicFile out(manifest_path(d).string(),
                           platform::AtomicFile::Options{.temp_prefix = ".manifest-", .write = write});
  out.append(py::dumps(data, py::DumpOptions{.ensure_ascii = false, .indent = 2}));
  out.commit([](const std::string& tmp, const std::string& target) { trocar_arquivo(tmp, target); });
}

// Recursive so that a thread already holding it can still call install, which takes it again;
// append reaches install too when the asset has no minute file yet.
std::recursive_mutex& manifest_lock() {
  static std::recursive_mutex m;
  return m;
}

std::optional<py::Json> installed_spec_fields(std::string_view symbol, std::string_view broker, const fs::path& root) {
  return installed_spec_fields_of(read_manifest(asset_dir(symbol, broker, root)), symbol);
}

// Yields fields only for a spec marked "mt5" that has a tick_size; a spec marked "catalog" gives
// nullopt. Other missing members get the defaults below, but a member that is present is passed on
// unchecked, whatever its type.
std::optional<py::Json> installed_spec_fields_of(const py::Json& man, std::string_view symbol) {
  if (!man.is_object() || man.empty()) return std::nullopt;
  const auto sp = man.find("spec");
  if (sp == man.end() || !sp->is_object() || sp->empty()) return std::nullopt;
  const py::Json& spec = *sp;
  const auto src = spec.find("spec_source");
  if (src == spec.end() || !src->is_string() || src->get_ref<const std::string&>() != "mt5") return std::nullopt;
  if (!spec.contains("tick_size")) return std::nullopt;
  auto get = [&](const char* k, const py::Json& dflt) -> py::Json {
    const auto it = spec.find(k);
    return it == spec.end() ? dflt : *it;
  };
  py::Json f = py::Json::object();
  const auto ms = man.find("symbol");
  // The symbol comes from the top level of the manifest, not from its "spec"; the argument is used
  // when the manifest has none.
  f["symbol"] = ms == man.end() ? py::Json(std::string(symbol)) : *ms;
  f["name"] = get("name", std::string(symbol));
  f["category"] = get("category", "forex");
  f["digits"] = get("digits", 5);
  f["tick_size"] = spec["tick_size"];
  f["point_value"] = get("point_value", 1.0);
  f["typical_spread_pts"] = get("typical_spread_pts", 0.0);
  f["min_lot"] = get("min_lot", 0.01);
  // Two fallbacks in a row: a spec with min_lot 0.1 and no lot_step gets a step of 0.1, and one
  // with neither gets 0.01.
  f["lot_step"] = get("lot_step", get("min_lot", 0.01));
  f["min_stop_pts"] = get("min_stop_pts", 0.0);
  f["swap_long"] = get("swap_long", 0.0);
  f["swap_short"] = get("swap_short", 0.0);
  f["swap_mode"] = get("swap_mode", "pontos");
  f["swap_3x_day"] = get("swap_3x_day", 3);
  return f;
}

// Two kinds of failure: nullopt when there is no usable "mt5" spec, and a ValueError naming the
// field when a stored number cannot be converted. A bad value does not fall back to the default.
std::optional<InstrumentSpec> installed_spec(std::string_view symbol, std::string_view broker, const fs::path& root) {
  const auto f = installed_spec_fields(symbol, broker, root);
  if (!f) return std::nullopt;
  auto num = [&](const char* k) {
    const auto v = py::float_of_value((*f)[k]);
    if (!v) throw py::ValueError(std::string("could not convert ") + k + " to float: " + py::repr_of_value((*f)[k]));
    return *v;
  };
  auto whole = [&](const char* k) {
    const auto v = py::int_of_value((*f)[k]);
    if (!v) throw py::ValueError(std::string("could not convert ") + k + " to int: " + py::repr_of_value((*f)[k]));
    return static_cast<int>(*v);
  };
  InstrumentFields x;
  x.symbol = py::str_of_value((*f)["symbol"]);
  x.name = py::str_of_value((*f)["name"]);
  x.category = py::str_of_value((*f)["category"]);
  x.digits = whole("digits");
  x.tick_size = num("tick_size");
  x.point_value = num("point_value");
  x.typical_spread_pts = num("typical_spread_pts");
  x.min_lot = num("min_lot");
  x.lot_step = num("lot_step");
  x.min_stop_pts = num("min_stop_pts");
  x.swap_long = num("swap_long");
  x.swap_short = num("swap_short");
  x.swap_mode = py::str_of_value((*f)["swap_mode"]);
  x.swap_3x_day = whole("swap_3x_day");
  return InstrumentSpec(std::move(x));
}

// Login 123 with a truthy "demo" gives "Demo 123", and without it "123". A missing or zero login
// leaves the number empty, so the strip turns "Demo " into "Demo", and with no demo flag the label
// becomes "MT5". A login that is set but is no integer throws.
std::string rotulo_da_conta(const py::Json& conta) {
  const py::Json& login = py::member(conta, "login");
  std::string numero;
  if (py::truthy(login)) {
    const auto n = py::int_of_value(login);
    if (!n) throw py::ValueError("invalid literal for int() with base 10: " + py::repr_of_value(login));
    numero = std::to_string(*n);
  }
  const std::string rotulo = py::strip(py::truthy(py::member(conta, "demo")) ? "Demo " + numero : numero);
  return rotulo.empty() ? "MT5" : rotulo;
}

// Creates the folder on demand and throws if that fails. The root is used as given, with no
// default for an empty one, so callers resolve it first.
fs::path asset_cache_dir(const fs::path& root) {
  const fs::path c = root / "_cache";
  fs::create_directories(c);
  return c;
}

// Returns a path whose file exists. M1 is the stored file itself, so a caller must not write to
// the result; any other timeframe is a cache file made here when absent or out of date.
fs::path resolve(std::string_view symbol, std::string_view broker, std::string_view timeframe, const fs::path& root) {
  const fs::path r = root_or_default(root);
  // Checked before anything else because the name becomes part of a file name and because
  // timeframe_seconds(timeframe) is dereferenced further down without a test.
  bool known = false;
  for (auto tf : kTfNames) known = known || tf == timeframe;
  if (!known) throw i18n::ErroDeTela("erro.tf_invalido", py::Json{{"tf", std::string(timeframe)}});
  const fs::path m1 = asset_dir(symbol, broker, r) / "M1.csv";
  std::error_code ec;
  if (!fs::exists(m1, ec)) throw i18n::ErroDeTela("erro.ativo_sem_dados", py::Json{{"ativo", asset_id(symbol, broker)}});
  // An imported file's bars keep their own timeframe: a shorter one cannot be made from them.
  const py::Json man = read_manifest(m1.parent_path());
  const py::Json& base = py::member(man, "base_tf");
  if (base.is_string()) {
    // With a base_tf of "M30" (1800 seconds) a request for "M5" (300) is refused, and so is "M1",
    // while "M30" itself passes since the comparison is strict. A base_tf with an unknown name
    // sets no limit.
    const auto base_s = timeframe_seconds(base.get<std::string>());
    if (base_s && *base_s > *timeframe_seconds(timeframe))
      throw i18n::ErroDeTela("erro.tf_mais_fino", py::Json{{"tf", std::string(timeframe)}, {"base", base.get<std::string>()}});
  }
  if (timeframe == "M1") return m1;
  const fs::path cache = asset_cache_dir(r) / (asset_id(symbol, broker) + "_" + std::string(timeframe) + ".csv");
  // A cache file at least as new as the minute file is reused. This is how append invalidates the
  // cache without touching it: rewriting M1.csv makes the older resamples stale, and the next
  // request rebuilds them.
  if (fs::exists(cache, ec) && fs::last_write_time(cache) >= fs::last_write_time(m1)) return cache;
  const Ohlcv minutes = read_ohlcv(m1);
  write_ohlcv(resample_ohlcv(minutes, timeframe), cache);
  return cache;
}

// Takes an asset id as prefix and deletes its resamples. The underscore added to it keeps an id
// ending in "Abc" from matching the files of one ending in "Abcd". A file that cannot be deleted
// is skipped silently.
void clear_cache(std::string_view prefix, const fs::path& root) {
  const fs::path c = root / "_cache";
  std::error_code ec;
  if (!fs::is_directory(c, ec)) return;
  const std::string head = std::string(prefix) + "_";
  for (fs::directory_iterator it(c, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= head.size() + 4 && name.compare(0, head.size(), head) == 0 &&
        name.compare(name.size() - 4, 4, ".csv") == 0) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

// Builds the manifest's "spec" member, with the keys that installed_spec_fields_of reads back.
// `stats` may be null, as it is for loose files. The commission is written as 0.0 whatever the
// instrument.
py::Json spec_dict(const InstrumentSpec& spec, const py::Json& stats, std::string_view source,
                   std::string_view confidence) {
  py::Json d = py::Json::object();
  d["digits"] = spec.digits();
  d["tick_size"] = spec.tick_size();
  d["point_value"] = spec.point_value();
  d["min_lot"] = spec.min_lot();
  d["lot_step"] = spec.lot_step();
  d["typical_spread_pts"] = spec.typical_spread_pts();
  d["spread_suggestion_pts"] = spread_suggestion_of_stats(stats, spec.typical_spread_pts());
  d["min_stop_pts"] = py::round(spec.min_stop_pts(), 2);
  d["commission_per_lot"] = 0.0;
  d["swap_long"] = py::round(spec.swap_long(), 2);
  d["swap_short"] = py::round(spec.swap_short(), 2);
  d["swap_mode"] = spec.swap_mode();
  d["swap_3x_day"] = spec.swap_3x_day();
  d["spec_source"] = source;
  d["confidence"] = confidence;
  d["name"] = spec.name();
  d["category"] = spec.category();
  return d;
}

namespace {

// The instrument a loose file's name stands for: the part before its first underscore.
InstrumentSpec instrumento_do_arquivo(const fs::path& arquivo) {
  // "EURUSD_M30.csv" is looked up as "EURUSD". Without an underscore find returns npos, and the
  // substr then takes the whole stem.
  const std::string base = arquivo.stem().string();
  return auto_detect(base.substr(0, base.find('_')));
}

}  // namespace

// Resolves what list_assets shows, loose files included. Those are tried only for the broker
// IMPORTADO and only when its asset folder has no usable manifest, matching the listing, where an
// installed asset hides the loose file. With no matching file it falls through to resolve, which
// raises its usual errors.
fs::path resolve_listed(std::string_view symbol, std::string_view broker, std::string_view timeframe,
                        const fs::path& root) {
  const fs::path raiz = root_or_default(root);
  if (broker == IMPORTADO) {
    const py::Json man = read_manifest(asset_dir(symbol, broker, raiz));
    if (!man.is_object() || man.empty()) {
      // The listing shows the first loose file by path for each symbol; the same file mines.
      for (const auto& arquivo : loose_price_files(raiz))
        if (instrumento_do_arquivo(arquivo).symbol() == symbol)
          return resolve_from_base(symbol, timeframe, arquivo, guess_tf(arquivo.stem().string()));
    }
  }
  return resolve(symbol, broker, timeframe, root);
}

py::Json list_assets(const fs::path& root) {
  const fs::path raiz = root_or_default(root);
  std::vector<py::Json> out;
  for (const auto& pasta : pastas_de_ativo(raiz)) {
    py::Json man = read_manifest(pasta);
    // A folder without a readable manifest is left out of the list.
    if (!man.is_object() || man.empty()) continue;
    // The display name in the language in force; only the copy in memory changes.
    if (auto it = man.find("spec"); it != man.end() && it->is_object()) {
      auto nome = it->find("name");
      if (nome != it->end() && nome->is_string() && !nome->get<std::string>().empty())
        *nome = nome_no_idioma(nome->get<std::string>());
    }
    out.push_back(std::move(man));
  }
  // Loose price files directly in the folder, one entry per detected symbol (the first file by
  // path), unless an installed asset of the broker "importado" already stands for it.
  std::set<std::string> vistos;
  // Seeds the set with the installed ids, so the loop over loose files below skips their symbols
  // with the same test that skips repeats.
  for (const auto& m : out) {
    const py::Json& id = py::member(m, "asset_id");
    vistos.insert(id.is_string() ? id.get<std::string>() : std::string());
  }
  for (const auto& arquivo : loose_price_files(raiz)) {
    const InstrumentSpec spec = instrumento_do_arquivo(arquivo);
    const std::string aid = asset_id(spec.symbol(), IMPORTADO);
    // The insert both tests and records the id. With EURUSD_M1.csv and EURUSD_M30.csv present, the
    // first by path makes the entry and the second is dropped here, before its dates are read.
    if (!vistos.insert(aid).second) continue;
    // A loose file that cannot be read is listed without dates rather than ending the listing.
    DateRange dr;
    try {
      dr = date_range(arquivo);
    } catch (const std::exception& e) {
      dr = DateRange{};
      platform::log::get_logger("quarnet.data").warning("loose price file %s unreadable: %s", {arquivo.string(), e.what()});
    }
    py::Json e = py::Json::object();
    e["asset_id"] = aid;
    e["symbol"] = spec.symbol();
    e["broker"] = IMPORTADO;
    e["bars"] = dr.bars;
    e["date_from"] = dr.date_from;
    e["date_to"] = dr.date_to;
    e["has_spread"] = false;
    e["source"] = "legacy";
    e["legacy_path"] = arquivo.string();
    e["keep_updated"] = false;
    e["spec"] = spec_dict(spec, nullptr, "catalog", "catalog");
    out.push_back(std::move(e));
  }
  // A member that is missing or not a string sorts as an empty text, ahead of the named ones; the
  // stable sort keeps equal pairs in their earlier order.
  const auto texto = [](const py::Json& m, const char* k) {
    const py::Json& v = py::member(m, k);
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  // UTF-8 byte order is code-point order.
  std::stable_sort(out.begin(), out.end(), [&](const py::Json& x, const py::Json& y) {
    return std::pair(texto(x, "symbol"), texto(x, "broker")) < std::pair(texto(y, "symbol"), texto(y, "broker"));
  });
  py::Json lista = py::Json::array();
  for (auto& m : out) lista.push_back(std::move(m));
  return lista;
}

namespace {

// `alvo` + LIXEIRA + stamp, with "-2", "-3"... until nothing of that name exists.
fs::path nome_na_lixeira(const fs::path& alvo, const std::string& carimbo) {
  // The trash name is the full path with a suffix, so the entry stays in the same directory and
  // the move is a plain rename. A second removal within the same second gets "-2".
  const std::string base = alvo.string() + std::string(LIXEIRA) + carimbo;
  fs::path p = base;
  for (int n = 2;; ++n) {
    std::error_code ec;
    // symlink_status looks at the name itself, so a link with a missing target still counts as
    // taken. A status that cannot be read also reads as not existing, hence the look at `ec`: only
    // "no such file" means the name is free.
    if (!fs::exists(fs::symlink_status(p, ec))) {
      if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("cannot name trash entry", p, ec);
      return p;
    }
    p = base + "-" + std::to_string(n);
  }
}

}  // namespace

// Moves the asset's folder to the trash or, only when there is no such folder, the loose files of
// that symbol, without comparing the broker. Failures to rename are reported as "removed" false,
// not thrown.
py::Json remove(std::string_view symbol, std::string_view broker, const platform::Clock& relogio,
                const fs::path& root) {
  const fs::path raiz = root_or_default(root);
  const fs::path d = asset_dir(symbol, broker, raiz);
  const py::TimeNs agora = clock_ns(relogio);
  const std::string carimbo = py::strftime(agora, "%Y%m%d-%H%M%S", py::local_utc_offset_s(agora));
  std::error_code ec;
  if (fs::is_directory(d, ec)) {
    fs::path destino;
    try {
      destino = nome_na_lixeira(d, carimbo);
      fs::rename(d, destino);
    } catch (const fs::filesystem_error&) {
      return py::Json{{"removed", false}, {"lixeira", nullptr}};
    }
    // Done after the rename has worked, so a removal that fails keeps its cache. The resamples are
    // deleted rather than trashed, since they can be made again from the minute file.
    clear_cache(asset_id(symbol, broker), raiz);
    return py::Json{{"removed", true}, {"lixeira", destino.string()}};
  }
  py::Json out = {{"removed", false}, {"lixeira", nullptr}};
  // Takes all loose files of the symbol, though the listing shows one: with a single file moved,
  // the next by path would appear in its place.
  for (const fs::path& f : loose_price_files(raiz)) {
    const std::string nome = f.stem().string();
    if (auto_detect(nome.substr(0, nome.find('_'))).symbol() != symbol) continue;
    try {
      const fs::path destino = nome_na_lixeira(f, carimbo);
      fs::rename(f, destino);
      out["removed"] = true;
      // Several files may have moved, so this is the folder that holds the entries, whereas
      // removing an asset folder reports the entry itself.
      out["lixeira"] = destino.parent_path().string();
    } catch (const fs::filesystem_error&) {
      // This file stays; the others are still moved.
    }
  }
  return out;
}

// Adds up the size of what lies in the trash. "pastas" counts loose files that were removed as
// well as folders. Whatever cannot be read adds no bytes, so the total may fall short but the call
// still answers.
py::Json peso_da_lixeira(const fs::path& root) {
  int64_t bytes = 0, pastas = 0;
  std::error_code ec;
  const fs::path raiz = root.empty() ? data_dir() : root;
  fs::directory_iterator it(raiz, ec);
  if (ec) return py::Json{{"bytes", 0}, {"pastas", 0}};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entrada = it->path();
    if (entrada.filename().string().find(LIXEIRA) == std::string::npos) continue;
    ++pastas;
    std::error_code e2;
    if (fs::is_regular_file(entrada, e2)) {  // a link is followed to its target
      const auto n = fs::file_size(entrada, e2);
      if (!e2) bytes += static_cast<int64_t>(n);
      continue;
    }
    // A trash entry that is itself a link to a folder has been counted above but adds no bytes.
    if (!fs::is_directory(entrada, e2) || fs::is_symlink(entrada, e2)) continue;
    fs::recursive_directory_iterator r(entrada, fs::directory_options::skip_permission_denied, e2);
    for (; !e2 && r != fs::recursive_directory_iterator(); r.increment(e2)) {
      std::error_code e3;
      if (r->is_symlink(e3)) {
        if (!r->is_regular_file(e3)) r.disable_recursion_pending();  // a link to a folder is not followed
        else if (const auto n = fs::file_size(r->path(), e3); !e3) bytes += static_cast<int64_t>(n);
        continue;
      }
      if (r->is_regular_file(e3)) {
        const auto n = r->file_size(e3);
        if (!e3) bytes += static_cast<int64_t>(n);
      }
    }
  }
  return py::Json{{"bytes", bytes}, {"pastas", pastas}};
}

// ---- Manifest rebuild, install and append -------------------------------------------------------

namespace {

[[noreturn]] void sem_timestamps() { throw i18n::ErroDeTela("erro.sem_timestamps"); }

// Appends the chosen new values to a full copy of the stored ones: [1, 2] with new [2, 3, 4] and
// indices {1, 2} gives [1, 2, 3, 4]. Using one index list for all the columns is what keeps the
// rows of the merged series aligned.
template <class T>
void juntar(std::vector<T>& out, std::span<const T> cur, std::span<const T> novos, const std::vector<std::size_t>& idx) {
  out.reserve(cur.size() + idx.size());
  out.assign(cur.begin(), cur.end());
  for (const std::size_t i : idx) out.push_back(novos[i]);
}

}  // namespace

// Cuts the time down to a whole second before formatting. No offset is passed, unlike for the
// trash stamp in remove, which is in local time.
std::string now(const platform::Clock& relogio) {
  const py::TimeNs t = clock_ns(relogio);
  return py::strftime(py::floordiv(t, py::kNsPerSecond) * py::kNsPerSecond, "%Y-%m-%dT%H:%M:%S+00:00");
}

// Searches backwards past NaN, infinite, zero and negative closes: [1.1, 1.2, NaN, 0] gives 1.2.
// The test `i-- > 0` lets the unsigned index reach 0 without wrapping inside the loop.
std::optional<double> ultimo_preco(const OhlcvView& ohlcv) {
  for (std::size_t i = ohlcv.close.size(); i-- > 0;) {
    const double c = ohlcv.close[i];
    if (std::isfinite(c) && c > 0) return c;
  }
  return std::nullopt;
}

// Builds the manifest from nothing, so a stored member survives only if it comes in through
// `keep_spec` or `extra`. The spec is chosen in that order: `keep_spec`, then `spec`, then
// detection from the symbol and the last good price.
py::Json refresh_manifest(const fs::path& d, std::string_view symbol, std::string_view broker,
                          const OhlcvView& ohlcv, std::string_view source,
                          const std::optional<InstrumentSpec>& spec, const platform::Clock& relogio,
                          const py::Json& keep_spec, const py::Json& extra) {
  const std::size_t n = ohlcv.size();
  const bool com_tempo = ohlcv.time.has_value() && n != 0 && !ohlcv.time->empty();
  // The span of the history, never backwards: a row or two out of place does not move its ends.
  const auto span = com_tempo ? time_span(*ohlcv.time) : std::pair<TimeNs, TimeNs>{};
  const std::string date_from = com_tempo ? py::format_iso_date(span.first) : std::string();
  const std::string date_to = com_tempo ? py::format_iso_date(span.second) : std::string();
  const py::Json stats = ohlcv.spread ? spread_stats(ohlcv.spread) : py::Json(nullptr);

  py::Json spec_obj;
  if (!keep_spec.is_null()) {
    spec_obj = keep_spec;
    // A kept spec has just its spread suggestion recalculated, and only when there are spreads to
    // measure. A typical spread that is no number counts as 0.0.
    if (!stats.is_null()) {
      const auto typical = spec_obj.is_object() ? py::float_of_value(py::member(spec_obj, "typical_spread_pts"))
                                                : std::nullopt;
      spec_obj["spread_suggestion_pts"] = spread_suggestion_of_stats(stats, typical.value_or(0.0));
    }
  } else {
    const InstrumentSpec s = spec ? *spec : auto_detect(symbol, ultimo_preco(ohlcv));
    const bool mt5 = source == "mt5";
    // The "mt5" mark is what later lets installed_spec_fields_of hand this spec out; one marked
    // "catalog" is held back there.
    spec_obj = spec_dict(s, stats, mt5 ? "mt5" : "catalog", mt5 ? "high" : "catalog");
  }

  py::Json man = py::Json::object();
  man["asset_id"] = asset_id(symbol, broker);
  man["symbol"] = auto_detect(symbol).symbol();
  man["broker"] = broker;
  man["bars"] = static_cast<int64_t>(n);
  man["date_from"] = date_from;
  man["date_to"] = date_to;
  man["last_update"] = now(relogio);
  man["has_spread"] = !stats.is_null();
  man["spread_stats_pts"] = stats;
  man["source"] = source;
  man["keep_updated"] = true;
  man["spec"] = std::move(spec_obj);
  if (com_tempo) man["fuso"] = deduzir_esquema(*ohlcv.time);
  man["mt5_path"] = "";
  // Applied last, so these members override the ones computed above, such as the empty "mt5_path".
  if (extra.is_object())
    for (const auto& [k, v] : extra.items()) man[k] = v;
  write_manifest(d, man);
  return man;
}

// Writes a whole asset, replacing the bars and manifest of one with the same id. The checks that
// need no disk come first, so a refused call leaves nothing changed.
py::Json install(std::string_view symbol, std::string_view broker, const OhlcvView& ohlcv,
                 const platform::Clock& relogio, std::string_view source,
                 const std::optional<InstrumentSpec>& spec, const fs::path& root, const py::Json& extra) {
  // The minute file cannot be written without times: refused before the folder is created.
  if (!ohlcv.has_time()) sem_timestamps();
  require_asset_id_fits(symbol, broker);
  // Held from the count of folders to the end of the writing, so two installs at once cannot both
  // take the last place under ATIVOS_MAX.
  std::lock_guard lock(manifest_lock());
  const fs::path d = asset_dir(symbol, broker, root);
  // A new asset is one more folder every listing of the data screen walks: bounded, in words.
  std::error_code ec;
  const bool havia = fs::exists(d, ec);
  // Both tests matter: when the check for existence itself fails, the folder may hold an older
  // asset, and the guard below must not delete it.
  const bool nova = !havia && !ec;
  if (!havia && pastas_de_ativo(root).size() >= ATIVOS_MAX)
    throw i18n::ErroDeTela("dados.limite.ativos", py::Json{{"max", ATIVOS_MAX}}, 422);
  // A new asset whose files could not be written (a full disk, the file-size limit) leaves no folder
  // behind: half an asset would be listed, counted and read as one.
  platform::ScopeGuard desfazer([&] {
    if (!nova) return;
    std::error_code e;
    fs::remove_all(d, e);
  });
  fs::create_directories(d);
  write_ohlcv(ohlcv, m1_path(d));
  py::Json man = refresh_manifest(d, symbol, broker, ohlcv, source, spec, relogio, nullptr, extra);
  // Reached only once both files are written; any exception before this point lets the guard
  // remove a new folder. For an asset that was already there the guard does nothing.
  desfazer.cancel();
  return man;
}

// Adds the bars that come after the stored history and builds the manifest again, keeping its
// source, its spec and the members in EXTRAS_DO_MANIFESTO. An asset without a minute file is
// installed from the new bars instead.
py::Json append(std::string_view symbol, std::string_view broker, const OhlcvView& new_ohlcv,
                const platform::Clock& relogio, const fs::path& root) {
  const fs::path d = asset_dir(symbol, broker, root);
  const fs::path m1 = m1_path(d);
  std::error_code ec;
  if (!fs::exists(m1, ec))
    return install(symbol, broker, new_ohlcv, relogio, "mt5", std::nullopt, root, nullptr);
  // Bars without times cannot be placed after the stored ones; they never replace the history.
  if (!new_ohlcv.has_time()) sem_timestamps();
  const Ohlcv cur = read_ohlcv(m1);

  Ohlcv merged;
  if (cur.has_time()) {
    // NaT compares false both ways, as in pandas: a stored history ending on an unreadable time takes
    // nothing, and a new bar without a time is never added. A file with a header and no bars has
    // no last time: every new bar with a time is added.
    const std::span<const py::TimeNs> novos = *new_ohlcv.time;
    const bool vazio = cur.time->empty();
    const py::TimeNs last = vazio ? py::NaT : cur.time->back();
    // Positions of the new bars strictly later than the last stored row. With a history ending at
    // 10:02, new bars at 10:01, 10:02 and 10:03 leave just the last, so a stored bar is not
    // overwritten by a newer reading of the same minute.
    std::vector<std::size_t> idx;
    for (std::size_t i = 0; i < novos.size(); ++i)
      if (novos[i] != py::NaT && (vazio || (last != py::NaT && novos[i] > last))) idx.push_back(i);
    // With nothing to add neither file is written, so "last_update" and the age of the cache stay
    // as they were.
    if (idx.empty()) {
      py::Json man = read_manifest(d);
      return man.is_object() ? man : py::Json::object();
    }
    const OhlcvView c = cur.view();
    juntar(merged.open, c.open, new_ohlcv.open, idx);
    juntar(merged.high, c.high, new_ohlcv.high, idx);
    juntar(merged.low, c.low, new_ohlcv.low, idx);
    juntar(merged.close, c.close, new_ohlcv.close, idx);
    juntar(merged.volume, c.volume, new_ohlcv.volume, idx);
    merged.time.emplace();
    juntar(*merged.time, *c.time, novos, idx);
    if (c.spread || new_ohlcv.spread) {
      // The side without spreads gets NaN spreads, so stored spreads are never dropped.
      constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
      // Each filler is empty when its side has spreads of its own. `nan_new` needs the full length
      // of the new series, not that of `idx`, because juntar looks values up by their position in
      // that series.
      const std::vector<double> nan_cur(c.spread ? 0 : c.size(), kNan);
      const std::vector<double> nan_new(new_ohlcv.spread ? 0 : new_ohlcv.size(), kNan);
      merged.spread.emplace();
      juntar(*merged.spread, c.spread ? *c.spread : std::span<const double>(nan_cur),
             new_ohlcv.spread ? *new_ohlcv.spread : std::span<const double>(nan_new), idx);
    }
  } else {
    // A stored history without readable times: the new series replaces it.
    merged = new_ohlcv.to_owned();
  }
  write_ohlcv(merged, m1);

  const py::Json stored = read_manifest(d);
  const py::Json man = stored.is_object() ? stored : py::Json::object();
  // Gathers the members that refresh_manifest would otherwise lose or reset, and passes them back
  // through `extra`.
  py::Json extra = py::Json::object();
  for (const std::string_view k : EXTRAS_DO_MANIFESTO)
    if (const auto it = man.find(std::string(k)); it != man.end()) extra[std::string(k)] = *it;
  const py::Json& src = py::member(man, "source");
  const std::string source = src.is_string() ? src.get<std::string>() : std::string("mt5");
  // A stored spec that is not an object counts as absent: a fresh one comes from the catalogue.
  const py::Json& sp = py::member(man, "spec");
  return refresh_manifest(d, symbol, broker, merged, source, std::nullopt, relogio,
                          sp.is_object() ? sp : py::Json(nullptr), extra);
}

// ---- Import staging -----------------------------------------------------------------------------

fs::path entrada_dir(const fs::path& root) {
  const fs::path e = root_or_default(root) / ENTRADA;
  fs::create_directories(e);
  return e;
}

// Reduces a name to a plain file name directly inside the staging folder, so directories in it
// have no effect: "C:\data\EURUSD (1)" becomes "EURUSD (1)", then "EURUSD 1", and finally "EURUSD
// 1.csv". The file itself is not created, only the folder.
fs::path caminho_de_entrada(std::string_view nome, const fs::path& root) {
  std::string texto(nome.empty() ? std::string_view("dados.csv") : nome);
  std::replace(texto.begin(), texto.end(), '\\', '/');
  if (const auto barra = texto.rfind('/'); barra != std::string::npos) texto.erase(0, barra + 1);
  std::string limpo;
  for (std::size_t i = 0; i < texto.size();) {
    const std::size_t start = i;
    py::decode_utf8(texto, i);
    const std::string_view cp = std::string_view(texto).substr(start, i - start);
    if (py::isalnum(cp) || cp == "." || cp == "_" || cp == "-" || cp == " ") limpo.append(cp);
  }
  // Trimming dots and spaces at both ends turns ".." into nothing, which then takes the default
  // name, and ".csv" into "csv", which ends up as "csv.csv".
  const auto a = limpo.find_first_not_of(" .");
  limpo = a == std::string::npos ? std::string() : limpo.substr(a, limpo.find_last_not_of(" .") - a + 1);
  if (limpo.empty()) limpo = "dados.csv";
  const std::string baixo = py::lower(limpo);
  if (!baixo.ends_with(".csv") && !baixo.ends_with(".txt")) limpo += ".csv";
  if (limpo.size() > MAX_NOME_NA_ENTRADA) {
    // Cut before its ending, on a whole character, so that it and its writing's temporary name fit.
    std::string stem = limpo.substr(0, limpo.size() - 4), ending = limpo.substr(limpo.size() - 4);
    // Follows the last character boundary that still leaves room for the four-byte ending. If the
    // limit were 10 bytes, "abcdefgh.csv" would become "abcdef.csv".
    std::size_t fim = 0;
    for (std::size_t i = 0; i < stem.size();) {
      py::decode_utf8(stem, i);
      if (i + ending.size() > MAX_NOME_NA_ENTRADA) break;
      fim = i;
    }
    stem.resize(fim);
    // The cut can leave a space or a dot at the end of the stem, so it is trimmed once more.
    const auto z = stem.find_last_not_of(" .");
    limpo = (z == std::string::npos ? std::string("dados") : stem.substr(0, z + 1)) + ending;
  }
  // Tested on the finished name, since the steps above may have changed it.
  if (tem_nome_de_dispositivo(limpo)) throw i18n::ErroDeTela("erro.nome_de_arquivo", py::Json{{"nome", limpo}});
  return entrada_dir(root) / limpo;
}

// Deletes staged files last written more than `dias` days ago and returns how many went. Names
// beginning with a dot, folders and files whose time cannot be read are left.
int64_t limpar_entrada(const platform::Clock& relogio, double dias, const fs::path& root) {
  const fs::path e = entrada_dir(root);
  const double corte = static_cast<double>(clock_ns(relogio)) / 1e9 - dias * 86400.0;
  // The names are collected before any deletion, so the folder does not change under the iterator.
  std::vector<fs::path> nomes;
  std::error_code ec;
  for (fs::directory_iterator it(e, ec), end; !ec && it != end; it.increment(ec))
    if (!it->path().filename().string().starts_with(".")) nomes.push_back(it->path());
  std::sort(nomes.begin(), nomes.end());
  int64_t removidos = 0;
  for (const fs::path& f : nomes) {
    std::error_code fe;
    if (!fs::is_regular_file(f, fe)) continue;
    const auto quando = fs::last_write_time(f, fe);
    if (fe) continue;
    // The epoch of the file clock depends on the implementation, so the time is converted to the
    // system clock before it is compared with `corte`, in seconds since 1970.
    const auto sys = std::chrono::file_clock::to_sys(quando);
    const double mtime = std::chrono::duration<double>(sys.time_since_epoch()).count();
    if (mtime < corte && fs::remove(f, fe) && !fe) ++removidos;
  }
  return removidos;
}

// Deletes a file only if it lies directly in the staging folder. Both paths are resolved first, so
// "..", a link leading elsewhere or a file in a subfolder gives a different parent and is refused.
// An empty path or any error returns false.
bool descartar_entrada(std::string_view caminho, const fs::path& root) {
  try {
    if (caminho.empty()) return false;
    const fs::path d = fs::weakly_canonical(entrada_dir(root));
    const fs::path f = fs::weakly_canonical(fs::path(std::string(caminho)));
    std::error_code ec;
    if (f.parent_path() != d || !fs::is_regular_file(f, ec)) return false;
    return fs::remove(f, ec) && !ec;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quarnet::factory::data

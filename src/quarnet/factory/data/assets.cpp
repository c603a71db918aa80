#include "quarnet/factory/data/assets.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/files.hpp"
#include "quarnet/factory/data/analysis.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/resample.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::data {
namespace fs = std::filesystem;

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

std::string asset_id(std::string_view symbol, std::string_view broker) {
  return py::upper(slug(symbol)) + std::string(SEP) + slug(broker);
}

std::pair<std::string, std::string> split_id(std::string_view aid) {
  const auto p = aid.find(SEP);
  if (p == std::string_view::npos) return {std::string(aid), "?"};
  return {std::string(aid.substr(0, p)), std::string(aid.substr(p + SEP.size()))};
}

namespace {
fs::path root_or_default(const fs::path& root) { return root.empty() ? data_dir() : root; }
}  // namespace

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

fs::path caminho_normal(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) a = p;
  a = a.lexically_normal();
  if (!a.has_filename() && a.has_parent_path() && a != a.root_path()) a = a.parent_path();
  return a;
}

py::Json read_manifest(const fs::path& d) {
  const fs::path p = d / "manifest.json";
  std::error_code ec;
  if (!fs::exists(p, ec)) return nullptr;
  try {
    std::ifstream in(p, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream ss;
    ss << in.rdbuf();
    return py::loads(ss.str());
  } catch (const std::exception&) {
    return nullptr;
  }
}

void write_manifest(const fs::path& d, const py::Json& data) {
  platform::AtomicFile out((d / "manifest.json").string(), platform::AtomicFile::Options{.temp_prefix = ".manifest-"});
  out.append(py::dumps(data, py::DumpOptions{.ensure_ascii = false, .indent = 2}));
  out.commit([](const std::string& tmp, const std::string& target) { trocar_arquivo(tmp, target); });
}

std::recursive_mutex& manifest_lock() {
  static std::recursive_mutex m;
  return m;
}

std::optional<py::Json> installed_spec_fields(std::string_view symbol, std::string_view broker, const fs::path& root) {
  return installed_spec_fields_of(read_manifest(asset_dir(symbol, broker, root)), symbol);
}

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
  f["symbol"] = ms == man.end() ? py::Json(std::string(symbol)) : *ms;
  f["name"] = get("name", std::string(symbol));
  f["category"] = get("category", "forex");
  f["digits"] = get("digits", 5);
  f["tick_size"] = spec["tick_size"];
  f["point_value"] = get("point_value", 1.0);
  f["typical_spread_pts"] = get("typical_spread_pts", 0.0);
  f["min_lot"] = get("min_lot", 0.01);
  f["lot_step"] = get("lot_step", get("min_lot", 0.01));
  f["min_stop_pts"] = get("min_stop_pts", 0.0);
  f["swap_long"] = get("swap_long", 0.0);
  f["swap_short"] = get("swap_short", 0.0);
  f["swap_mode"] = get("swap_mode", "pontos");
  f["swap_3x_day"] = get("swap_3x_day", 3);
  return f;
}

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

fs::path asset_cache_dir(const fs::path& root) {
  const fs::path c = root / "_cache";
  fs::create_directories(c);
  return c;
}

fs::path resolve(std::string_view symbol, std::string_view broker, std::string_view timeframe, const fs::path& root) {
  const fs::path r = root_or_default(root);
  bool known = false;
  for (auto tf : kTfNames) known = known || tf == timeframe;
  if (!known) throw i18n::ErroDeTela("erro.tf_invalido", py::Json{{"tf", std::string(timeframe)}});
  const fs::path m1 = asset_dir(symbol, broker, r) / "M1.csv";
  std::error_code ec;
  if (!fs::exists(m1, ec)) throw i18n::ErroDeTela("erro.ativo_sem_dados", py::Json{{"ativo", asset_id(symbol, broker)}});
  if (timeframe == "M1") return m1;
  const fs::path cache = asset_cache_dir(r) / (asset_id(symbol, broker) + "_" + std::string(timeframe) + ".csv");
  if (fs::exists(cache, ec) && fs::last_write_time(cache) >= fs::last_write_time(m1)) return cache;
  const Ohlcv minutes = read_ohlcv(m1);
  write_ohlcv(resample_ohlcv(minutes, timeframe), cache);
  return cache;
}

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

// The loose "*.csv" files directly in the data folder (no dot names, no trash), in path order.
std::vector<fs::path> arquivos_soltos(const fs::path& raiz) {
  std::vector<fs::path> soltos;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(raiz, ec)) {
    const std::string nome = e.path().filename().string();
    if (nome.starts_with(".") || nome.size() < 4 || py::lower(nome.substr(nome.size() - 4)) != ".csv") continue;
    if (nome.find(LIXEIRA) != std::string::npos || !fs::is_regular_file(e.path(), ec)) continue;
    if (e.path().string().find("/_cache/") != std::string::npos) continue;  // a data folder inside a cache
    soltos.push_back(e.path());
  }
  std::sort(soltos.begin(), soltos.end(), [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
  return soltos;
}

// The instrument a loose file's name stands for: the part before its first underscore.
InstrumentSpec instrumento_do_arquivo(const fs::path& arquivo) {
  const std::string base = arquivo.stem().string();
  return auto_detect(base.substr(0, base.find('_')));
}

}  // namespace

fs::path resolve_listed(std::string_view symbol, std::string_view broker, std::string_view timeframe,
                        const fs::path& root) {
  const fs::path raiz = root.empty() ? data_dir() : root;
  if (broker == IMPORTADO) {
    const py::Json man = read_manifest(asset_dir(symbol, broker, raiz));
    if (!man.is_object() || man.empty()) {
      // The listing shows the first loose file by path for each symbol; the same file mines.
      for (const auto& arquivo : arquivos_soltos(raiz))
        if (instrumento_do_arquivo(arquivo).symbol() == symbol)
          return resolve_from_base(symbol, timeframe, arquivo, guess_tf(arquivo.stem().string()));
    }
  }
  return resolve(symbol, broker, timeframe, root);
}

py::Json list_assets(const fs::path& root) {
  const fs::path raiz = root.empty() ? data_dir() : root;
  std::vector<fs::path> pastas;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(raiz, ec)) {
    const std::string nome = e.path().filename().string();
    if (nome.starts_with(".") || nome.find(SEP) == std::string::npos) continue;
    if (nome.find(LIXEIRA) != std::string::npos || !fs::is_directory(e.path(), ec)) continue;
    pastas.push_back(e.path());
  }
  std::sort(pastas.begin(), pastas.end(), [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
  std::vector<py::Json> out;
  for (const auto& pasta : pastas) {
    py::Json man = read_manifest(pasta);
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
  for (const auto& m : out) {
    const py::Json& id = py::member(m, "asset_id");
    vistos.insert(id.is_string() ? id.get<std::string>() : std::string());
  }
  for (const auto& arquivo : arquivos_soltos(raiz)) {
    const InstrumentSpec spec = instrumento_do_arquivo(arquivo);
    const std::string aid = asset_id(spec.symbol(), IMPORTADO);
    if (!vistos.insert(aid).second) continue;
    const DateRange dr = date_range(arquivo);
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

}  // namespace quarnet::factory::data

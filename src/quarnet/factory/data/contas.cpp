/*
 * Derives account keys and mining costs from a manifest, and loads and saves the two JSON
 * registries of the data folder. Costs go from a linked account's entry through the ratio of tick
 * sizes to a record in reference points. Reads of both registries share one cache, keyed by path
 * and guarded by a mutex. A save holds its registry's lock while it reads, merges and replaces the
 * whole file, then clears that cache so the next read goes to disk.
 */
#include "quarnet/factory/data/contas.hpp"

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "platform/files.hpp"
#include "platform/logging.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/ntpath.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::factory::data {
namespace fs = std::filesystem;
using py::Json;

namespace {

const Json& empty_object() {
  // Static, so that callers can hold a reference to it after the call returns.
  static const Json empty = Json::object();
  return empty;
}

// The member of an object, or null when `o` is not an object or lacks it.
double need_float(const Json& v) {
  if (const auto f = py::float_of_value(v)) return *f;
  throw py::ValueError("could not convert to float: " + py::repr_of_value(v));
}

// float(v or default): the default for a missing or falsy value.
double float_or(const Json& v, double dflt) { return py::truthy(v) ? need_float(v) : dflt; }

}  // namespace

// Server " Srv-A " with login "123" gives "Srv-A#123"; without a login it gives "Srv-A#0".
std::string chave(const Json& conta) {
  const Json& srv = py::member(conta, "servidor");
  const std::string servidor = py::strip(py::truthy(srv) ? py::str_of_value(srv) : std::string());
  if (servidor.empty()) return "";
  const Json& lg = py::member(conta, "login");
  int64_t login = 0;
  if (py::truthy(lg)) {
    const auto v = py::int_of_value(lg);
    // A login that is present but not whole throws, so it cannot end up under the same key as a
    // missing one.
    if (!v) throw py::ValueError("invalid literal for int() with base 10: " + py::repr_of_value(lg));
    login = *v;
  }
  return servidor + "#" + std::to_string(login);
}

// The result refers into `man`, so it must not outlive the manifest.
const Json& do_manifesto(const Json& man) {
  const Json& c = py::member(man, "contas");
  return c.is_object() ? c : empty_object();
}

std::string referencia(const Json& man) {
  const Json& r = py::member(man, "conta_ref");
  return py::truthy(r) ? py::str_of_value(r) : std::string();
}

double fator_de_pontos(const Json& spec_conta, const Json& tick_ref) {
  const double tick = float_or(py::member(spec_conta, "tick_size"), 0.0);
  // With an account tick of 0.1 and a reference tick of 0.01 the factor is 10, so 5 account points
  // are 50 reference points.
  if (tick > 0 && py::truthy(tick_ref)) {
    const double ref = need_float(tick_ref);
    if (ref > 0) return tick / ref;
  }
  return 1.0;
}

Json spec_nos_pontos_da_referencia(const Json& spec_conta, const Json& tick_ref) {
  Json out = spec_conta.is_object() ? spec_conta : Json::object();
  // The factor must be taken before the erase below, because it reads tick_size from this same
  // copy.
  const double f = fator_de_pontos(out, tick_ref);
  out.erase("tick_size");
  out.erase("digits");
  auto scale = [&](std::string_view k) {
    // Missing and null members stay as they are; any other value must convert to a number or the
    // call throws.
    const auto it = out.find(k);
    if (it != out.end() && !it->is_null()) *it = py::round(need_float(*it) * f, 6);
  };
  scale("min_stop_pts");
  const Json& modo = py::member(out, "swap_mode");
  const std::string label = py::truthy(modo) ? py::str_of_value(modo) : std::string("pontos");
  // Only swaps quoted in points depend on the tick size; under any other mode their values pass
  // through unscaled.
  if (label == "pontos") {
    scale("swap_long");
    scale("swap_short");
  }
  return out;
}

Json custos_para_minerar(const Json& man, std::string_view chave_conta) {
  const std::string k(chave_conta);
  // Null tells the caller that no other account's costs apply. The test comes before the lookup,
  // so the reference key need not be among the linked accounts.
  if (k.empty() || k == referencia(man)) return nullptr;
  const Json& contas = do_manifesto(man);
  const auto it = contas.find(k);
  if (it == contas.end()) throw py::KeyError(k);
  const Json& e = it->is_object() ? *it : empty_object();
  const Json& tick = py::member(py::member(man, "spec"), "tick_size");
  // A missing tick becomes 0.0, which makes the point factor 1.0.
  const Json tick_ref = py::truthy(tick) ? Json(need_float(tick)) : Json(0.0);
  Json r = Json::object();
  r["chave"] = k;
  r["spec"] = spec_nos_pontos_da_referencia(py::member(e, "spec"), tick_ref);
  r["commission_per_lot"] = float_or(py::member(e, "comissao_por_lote"), 0.0);
  r["spread_delta_points"] = float_or(py::member(e, "delta_spread_pts"), 0.0);
  const Json& piso = py::member(e, "spread_min_pts");
  // Null, which an entry holds when no spread was measured, means a floor of 0. The spread figures
  // are passed on as stored; only the spec is rescaled here.
  r["spread_floor_points"] = piso.is_null() ? 0.0 : need_float(piso);
  // The const operator[] of the JSON library requires the key to exist, hence the contains test
  // before each access.
  r["simbolo"] = e.contains("simbolo") ? e["simbolo"] : Json("");
  r["servidor"] = e.contains("servidor") ? e["servidor"] : Json("");
  r["demo"] = e.contains("demo") ? e["demo"] : Json(nullptr);
  return r;
}

// ---- Files ------------------------------------------------------------------------------------

namespace {
// The first three members identify the file state that `valor` was parsed from. A null `valor`
// records that this state could not be read or parsed.
struct Lembrado {
  ino_t ino;
  off_t size;
  struct timespec mtime;
  std::shared_ptr<const Json> valor;
};
// Guards `lembrados` only. It is not held during file reading or parsing, so two threads may parse
// the same file and the later one's result stays.
std::mutex m;
std::unordered_map<std::string, Lembrado> lembrados;
}  // namespace

void esquecer_lembrados() {
  std::lock_guard lock(m);
  lembrados.clear();
}

std::shared_ptr<const Json> ler_json_lembrado(const fs::path& p) {
  struct stat st {};
  const std::string key = p.string();
  // The stamp is taken before the read. If the file changes in between, newer content is stored
  // under the older stamp, so the next call sees a mismatch and reads again.
  if (::stat(key.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::lock_guard lock(m);
    lembrados.erase(key);
    return nullptr;
  }
  {
    std::lock_guard lock(m);
    const auto it = lembrados.find(key);
    if (it != lembrados.end() && it->second.ino == st.st_ino && it->second.size == st.st_size &&
        it->second.mtime.tv_sec == st.st_mtim.tv_sec && it->second.mtime.tv_nsec == st.st_mtim.tv_nsec)
      return it->second.valor;
  }
  std::shared_ptr<const Json> valor;
  try {
    std::ifstream in(p, std::ios::binary);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      const std::string text = ss.str();
      if (py::valid_utf8(text)) valor = std::make_shared<const Json>(py::loads(text));
    }
  } catch (const std::exception&) {
    valor = nullptr;
  }
  std::lock_guard lock(m);
  // Bounds the cache by dropping everything at once. Values already handed out survive through
  // their shared pointers.
  if (lembrados.size() > 4096) lembrados.clear();
  // Failures are stored too, so a broken file is not parsed again until its stamp changes.
  lembrados[key] = Lembrado{st.st_ino, st.st_size, st.st_mtim, valor};
  return valor;
}

fs::path arquivo_de_fusos(const fs::path& root) { return (root.empty() ? data_dir() : root) / ARQUIVO_DE_FUSOS; }

Json fusos_conhecidos(const fs::path& root) {
  fs::path p;
  try {
    p = arquivo_de_fusos(root);
  } catch (const std::exception&) {
    return Json::object();
  }
  const auto v = ler_json_lembrado(p);
  // Returns a copy, so a caller can edit the registry without touching the shared cached value.
  return v && v->is_object() ? *v : Json::object();
}

fs::path arquivo_de_contas() { return data_dir() / ARQUIVO_DE_CONTAS; }

Json contas_conhecidas() {
  const auto v = ler_json_lembrado(arquivo_de_contas());
  return v && v->is_object() ? *v : Json::object();
}


// ---- Writers ------------------------------------------------------------------------------------

namespace {

// One lock per file: each save reads, changes and replaces the whole file.
std::mutex& trava_das_contas() {
  // Savers take this lock first and the cache mutex inside it. Nothing takes them in the opposite
  // order, which rules out a deadlock between the two.
  static std::mutex m;
  return m;
}
std::mutex& trava_dos_fusos() {
  static std::mutex m;
  return m;
}

std::string json_do_arquivo(const Json& v) {
  return py::dumps(v, py::DumpOptions{.ensure_ascii = false, .indent = 2});
}

// Equal as JSON values: key order not considered, numbers by value.
bool mesmo_valor(const Json& a, const Json& b) {
  // Parsing into nlohmann::json, whose objects sort their keys, is what removes the order:
  // {"a":1,"b":2} equals {"b":2,"a":1}.
  return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

}  // namespace

std::string chave_do_terminal(std::optional<std::string_view> caminho) {
  if (!caminho || caminho->empty()) return "";
  // "C:/MT5/x/../Terminal.exe" and "c:\mt5\terminal.exe" give the same key.
  return py::lower(py::ntpath_normpath(*caminho));
}

Json conta_do_terminal(std::optional<std::string_view> caminho) {
  const std::string k = chave_do_terminal(caminho);
  if (k.empty()) return nullptr;
  const Json todas = contas_conhecidas();
  const auto it = todas.find(k);
  return it != todas.end() && it->is_object() ? *it : Json(nullptr);
}

void guardar_conta_do_terminal(std::optional<std::string_view> caminho, const Json& conta) {
  const std::string k = chave_do_terminal(caminho);
  if (k.empty()) return;
  // Held from the read to the write, so two saves cannot each start from the same content and lose
  // one entry.
  std::lock_guard lock(trava_das_contas());
  const fs::path alvo = arquivo_de_contas();
  const auto lido = ler_json_lembrado(alvo);
  Json todas = lido && lido->is_object() ? *lido : Json::object();
  // An unchanged account ends here, without touching the file.
  if (const auto it = todas.find(k); it != todas.end() && mesmo_valor(*it, conta)) return;
  std::error_code ec;
  if (fs::exists(alvo, ec) && !(lido && lido->is_object())) {
    // A file that does not read as an object is kept before it is replaced.
    const std::string copia = settings::guardar_copia(alvo.string());
    platform::log::get_logger("quarnet.contas")
        .error("%s ilegível; cópia guardada em %s antes de gravar", {alvo.string(), copia});
  }
  todas[k] = conta;
  fs::create_directories(alvo.parent_path());
  platform::write_file_atomically(alvo.string(), json_do_arquivo(todas),
                                  platform::AtomicFile::Options{.temp_prefix = ".contas-"});
  esquecer_lembrados();
}

Json fuso_salvo_do_servidor(std::string_view servidor, const fs::path& root) {
  const std::string k = normal(servidor);
  const Json todos = fusos_conhecidos(root);
  const auto it = todos.find(k);
  if (it == todos.end() || !it->is_object()) return nullptr;
  const auto f = it->find("fuso_s");
  // A record without a measured offset counts as no record.
  return f != it->end() && !f->is_null() ? *it : Json(nullptr);
}

void guardar_fuso_do_servidor(const Json& conta, const Json& fuso_s, const Json& quando, const fs::path& root) {
  // Checked outside the try block so that this error reaches the caller. Falsy values such as null
  // or "" pass, give an empty server name and end in the early return.
  if (!conta.is_null() && !conta.is_object() && py::truthy(conta))
    throw py::TypeError("account record is not an object: " + py::repr_of_value(conta));
  const auto texto = [&](const char* nome) {
    const Json& v = py::member(conta, nome);
    return py::strip(py::truthy(v) ? py::str_of_value(v) : std::string());
  };
  const std::string servidor = texto("servidor");
  const std::string k = normal(servidor);
  if (k.empty() || fuso_s.is_null()) return;
  try {
    const auto offset = py::int_of_value(fuso_s);
    if (!offset) return;
    std::lock_guard lock(trava_dos_fusos());
    const fs::path alvo = arquivo_de_fusos(root);
    Json todos = fusos_conhecidos(root);
    // Starting from the stored record keeps the other season's offset. A winter measurement of
    // 7200 sets fuso_s and fuso_inverno_s and leaves a stored fuso_verao_s of 10800 alone.
    Json e = Json::object();
    if (const auto it = todos.find(k); it != todos.end()) {
      if (it->is_object()) {
        e = *it;
      } else if (py::truthy(*it)) {
        platform::log::get_logger("quarnet.contas")
            .error("%s: registro de %s não é um objeto; substituído", {alvo.string(), k});
      }
    }
    e["servidor"] = servidor;
    e["fuso_s"] = *offset;
    e["medido_em"] = py::str_of_value(quando);
    if (const std::string empresa = texto("empresa"); !empresa.empty()) e["empresa"] = empresa;
    // A `quando` that is not a date-time leaves both season members untouched.
    if (const auto dt = py::fromisoformat(py::str_of_value(quando)))
      e[ny_em_verao(py::timestamp_s(*dt)) ? "fuso_verao_s" : "fuso_inverno_s"] = *offset;
    todos[k] = e;
    fs::create_directories(alvo.parent_path());
    platform::write_file_atomically(alvo.string(), json_do_arquivo(todos),
                                    platform::AtomicFile::Options{.temp_prefix = ".fusos-"});
    esquecer_lembrados();
  } catch (const std::exception&) {
    // A save is best-effort: the file keeps its previous content.
  }
}

Json& manter_fuso(Json& novo, const Json& antigo) {
  if (!antigo.is_object() || !novo.is_object()) return novo;
  for (const auto campo : CAMPOS_DO_FUSO) {
    const std::string c(campo);
    // A member already in `novo` wins, even when its value is null.
    if (antigo.contains(c) && !novo.contains(c)) novo[c] = antigo[c];
  }
  return novo;
}

}  // namespace quarnet::factory::data

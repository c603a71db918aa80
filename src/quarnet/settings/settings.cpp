#include "quarnet/settings/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include "platform/files.hpp"
#include "platform/logging.hpp"
#include "platform/system.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/ntpath.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/url.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/settings/bounds.hpp"
#include "quarnet/settings/valores.hpp"

namespace quarnet::settings {

namespace fs = std::filesystem;
using valores::como_texto;
using valores::host_entre_colchetes_valido;
using valores::inteiro;
using valores::limitar_inteiro;
using valores::limitar_real;
using valores::real;
using valores::tam_cp;
using valores::tem_espaco;
using py::Json;

const Json& defaults() {
  static const Json d = [] {
    Json m = Json::object();
    Json mining = Json::object();
    mining["population"] = 200;
    mining["workers"] = 0;
    mining["batch_delay_s"] = 0.0;
    mining["memo_compartilhada_mb"] = 0;  // 0: the automatic budget
    m["mining"] = mining;
    Json memory = Json::object();
    memory["cache_entries"] = 400;
    m["memory"] = memory;
    Json appearance = Json::object();
    appearance["theme"] = "vorlith";
    appearance["reduzir_animacoes"] = false;
    m["appearance"] = appearance;
    m["language"] = "";
    m["number_format"] = "auto";
    m["mt5_terminal_path"] = "";
    m["mt5_apelidos"] = Json::object();
    m["asset_colors"] = Json::object();
    m["analytics_url"] = "https://analytics.vorlith.com/";
    // The release service and the keys its announcements are signed with (id -> Ed25519 public key
    // in hexadecimal); the private key stays with the releases' signer.
    m["versao_servico"] = "https://releases.vorlith.com/";
    m["versao_chaves"] = Json{{"2026-1", "85c771f6617079c2cdc5609f75fdb89c71ea757c6fa6187c86f66e0a2744ef55"}};
    m["guia_visto"] = false;
    Json grade = Json::object();
    grade["ativo"] = "vorlith";
    grade["estilos"] = Json::object();
    m["grade_colunas"] = grade;
    return m;
  }();
  return d;
}

std::mutex& lock() {
  static std::mutex m;
  return m;
}

namespace {

bool em(std::string_view v, const auto& lista) {
  for (auto x : lista)
    if (x == v) return true;
  return false;
}

bool idioma_ok(const Json& v) { return v.is_string() && em(v.get_ref<const std::string&>(), IDIOMAS); }

// os.path.dirname
std::string dirname(const std::string& p) {
  const auto i = p.rfind('/');
  if (i == std::string::npos) return "";
  std::string head = p.substr(0, i + 1);
  if (head.find_first_not_of('/') != std::string::npos)
    while (!head.empty() && head.back() == '/') head.pop_back();
  return head;
}

void criar_pasta(const std::string& pasta) {
  if (pasta.empty()) return;
  fs::create_directories(pasta);  // throws on failure; an existing folder is fine
}

// Room a section cut keeps below its bound for the members a save adds to it.
constexpr std::size_t kFolgaDaSecao = 1024;

// Defined below, with the save they belong to.
Json limpar(const Json& gravado, const Json& patch);
std::string texto_do_arquivo(const Json& cfg);

// The stored settings, cut to the bounds a save checks; `ilegivel` tells whether a file exists that
// could not be used, `cortes` what the cut dropped or why the file is to be written again (empty
// for a file within the bounds whose text is what was read). Called with lock() held.
Json ler_gravado(const std::string& caminho, bool* ilegivel, std::vector<std::string>* cortes) {
  *ilegivel = false;
  cortes->clear();
  std::ifstream in(caminho, std::ios::binary);
  if (!in) {
    // Missing is no fault; a file that exists but cannot be opened must not be replaced unseen.
    std::error_code ec;
    *ilegivel = fs::exists(caminho, ec) || ec;
    return Json::object();
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string bruto = ss.str();
  try {
    if (in.bad() || !py::valid_utf8(bruto) || bruto.rfind("\xEF\xBB\xBF", 0) == 0)
      throw py::ValueError("unreadable");
    Json v = py::loads(bruto);
    if (!v.is_object()) throw py::ValueError("not an object");
    for (auto& c : cut_to_bounds(v)) cortes->push_back(std::move(c));
    // A file that held what a save would refuse (a section that the members a save adds push past
    // its bound, a key beyond the whole file's bound) is cut further, a key at a time, until what
    // the next save writes from it passes that save's check.
    bool com_folga = false;
    for (std::size_t i = 0, n = v.size() + 2; i < n; ++i) {
      Json cfg;
      try {
        cfg = limpar(_merge(defaults(), v), Json::object());
      } catch (const std::exception&) {
        break;  // a value no save can clean: the save says which
      }
      try {
        check_bounds(cfg);
        const std::string texto = texto_do_arquivo(cfg);
        check_written_size(cfg, texto.size());
        // A text much longer than what it reads as (keys repeated, the last one counting) is
        // written again as it reads.
        if (cortes->empty() && bruto.size() > texto.size() + texto.size() / 2 + 4096)
          cortes->push_back("texto de " + std::to_string(bruto.size()) + " bytes lido como " +
                            std::to_string(texto.size()) + " (chaves repetidas)");
        break;
      } catch (const i18n::ErroDeTela& e) {
        const std::string chave = e.valores().value("chave", std::string());
        const auto ponto = chave.find('.');
        const std::string topo = chave.substr(0, ponto);
        if (!v.contains(topo)) {
          v = Json::object();  // nothing left to name: the defaults
          cortes->push_back("tudo retirado (" + e.texto() + ")");
          break;
        }
        if (!com_folga && v[topo].is_object()) {
          // Sections cut with room for what the save adds to them.
          com_folga = true;
          for (auto& c : cut_to_bounds(v, kFolgaDaSecao)) cortes->push_back(std::move(c));
        } else if (ponto != std::string::npos && v[topo].is_object() &&
                   v[topo].contains(chave.substr(ponto + 1))) {
          v[topo].erase(chave.substr(ponto + 1));
          cortes->push_back(chave + ": retirado (" + e.texto() + ")");
        } else {
          v.erase(topo);
          cortes->push_back(chave + ": retirado (" + e.texto() + ")");
        }
      }
    }
    return v;
  } catch (const std::exception&) {
    *ilegivel = true;
    return Json::object();
  }
}

std::string carimbo() {
  const py::TimeNs now = py::now();
  return py::strftime(now, "%Y%m%d-%H%M%S", py::local_utc_offset_s(now));
}

}  // namespace

std::string guardar_copia(const std::string& caminho) {
  std::string destino = caminho + std::string(SUFIXO_ILEGIVEL) + carimbo();
  for (int i = 2; fs::exists(destino); ++i)
    destino = caminho + std::string(SUFIXO_ILEGIVEL) + carimbo() + "-" + std::to_string(i);
  fs::copy_file(caminho, destino);
  return destino;
}

namespace {

void gravar_atomico(const std::string& caminho, const std::string& texto) {
  // The new file keeps the access of the one it replaces.
  platform::write_file_atomically(caminho, texto, platform::AtomicFile::Options{.keep_mode = true});
}

bool eh_exe_do_mt5(std::string_view caminho) { return em(py::lower(_basename_nt(caminho)), EXES_DO_MT5); }

}  // namespace

std::string _path() {
  const char* env = std::getenv("QUARNET_SETTINGS");
  if (env != nullptr && *env != '\0') {
    const std::string p(env);
    criar_pasta(dirname(p));
    return p;
  }
  const fs::path pasta_ = platform::home_dir() / ".quarnet";
  fs::create_directories(pasta_);
  return (pasta_ / "settings.json").string();
}

std::string pasta() { return dirname(_path()); }

Json _merge(const Json& base, const Json& over) {
  Json out = base.is_object() ? base : Json::object();
  if (!over.is_object() || over.empty()) return out;
  auto& membros = out.get_ref<Json::object_t&>();
  // An object keeps its members in a list: past a few of them the keys go through an index, so
  // that laying a large map over another costs time in proportion to their sizes.
  constexpr std::size_t kIndexFrom = 16;
  std::unordered_map<std::string_view, std::size_t> index;
  const bool indexado = membros.size() + over.size() > kIndexFrom;
  auto membro = [&membros](std::size_t k) -> auto& { return *(membros.begin() + static_cast<std::ptrdiff_t>(k)); };
  if (indexado) {
    membros.reserve(membros.size() + over.size());
    for (std::size_t k = 0; k < membros.size(); ++k) index.emplace(membro(k).first, k);
  }
  for (auto it = over.begin(); it != over.end(); ++it) {
    Json* cur = nullptr;
    if (indexado) {
      if (auto i = index.find(it.key()); i != index.end()) cur = &membro(i->second).second;
    } else if (auto i = out.find(it.key()); i != out.end()) {
      cur = &*i;
    }
    if (cur == nullptr) {
      membros.emplace_back(it.key(), *it);
      if (indexado) index.emplace(membros.back().first, membros.size() - 1);
    } else if (it->is_object() && cur->is_object()) {
      *cur = _merge(*cur, *it);
    } else {
      *cur = *it;
    }
  }
  return out;
}

namespace {

std::string texto_do_arquivo(const Json& cfg) { return py::dumps(cfg, py::DumpOptions{.ensure_ascii = false, .indent = 2}); }

// The state of the file whose cut was last logged: a file that cannot be written back is cut
// again at every read, and logged only once. Guarded by lock().
std::string& corte_anotado() {
  static std::string s;
  return s;
}

// The file as the system tells it (which file, its size and its times): a change by a save, by hand
// or by another program gives another state. "" when there is no file.
std::string estado_do_arquivo(const std::string& caminho) {
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0) return "";
  return caminho + "|" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "|" +
         std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + "|" + std::to_string(st.st_ctim.tv_sec) + "." +
         std::to_string(st.st_ctim.tv_nsec);
}

// The stored settings laid over the defaults, as last read, and the bytes of the file they were
// read from: every reader shares them until the file holds other bytes (reading and comparing
// them costs little beside parsing them). Guarded by lock().
struct Lido {
  std::optional<std::string> bruto;  // none: no file, or none read yet
  std::shared_ptr<const Json> gravado;
};
std::optional<std::string> bytes_do_arquivo(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}
Lido& lido() {
  static Lido l;
  return l;
}
std::uint64_t leituras = 0;  // files read and parsed, guarded by lock()

void anotar_corte(const std::vector<std::string>& cortes, const std::string& onde) {
  std::string lista;
  for (const auto& c : cortes) lista += (lista.empty() ? "" : "; ") + c;
  platform::log::get_logger("quarnet.settings")
      .error("settings.json além dos limites, cortado ao ser lido (%s): %s", {onde, lista});
}

}  // namespace

namespace {

std::shared_ptr<const Json> gravado_pronto() {
  std::vector<std::string> cortes;
  std::string onde;
  std::shared_ptr<const Json> pronto;
  {
    std::lock_guard g(lock());
    Json stored = Json::object();
    std::optional<std::string> bruto;
    try {
      bool ilegivel = false;
      const std::string caminho = _path();
      bruto = bytes_do_arquivo(caminho);
      if (bruto && lido().bruto == bruto) return lido().gravado;
      ++leituras;
      stored = ler_gravado(caminho, &ilegivel, &cortes);
      if (!cortes.empty()) {
        // Written back cut, so that the next readers pay for the bounded file only.
        const std::string antes = estado_do_arquivo(caminho);
        try {
          std::string texto = texto_do_arquivo(stored);
          gravar_atomico(caminho, texto);
          bruto = std::move(texto);
          onde = "arquivo regravado";
        } catch (const std::exception& e) {
          onde = std::string("arquivo não regravado: ") + e.what();
        }
        if (antes == corte_anotado()) cortes.clear();
        else corte_anotado() = antes;
      }
    } catch (const std::exception&) {
      stored = Json::object();
      bruto.reset();
    }
    pronto = std::make_shared<const Json>(_merge(defaults(), stored));
    lido() = Lido{std::move(bruto), pronto};
  }
  if (!cortes.empty()) anotar_corte(cortes, onde);
  return pronto;
}

}  // namespace

Json _gravado() { return *gravado_pronto(); }

std::shared_ptr<const Json> load_pronto() {
  std::shared_ptr<const Json> g = gravado_pronto();
  if (py::member(*g, "language").is_string() && idioma_ok((*g)["language"])) return g;
  // The language follows the system: settled anew for each system language, once per file.
  struct Assentado {
    std::shared_ptr<const Json> de;
    std::string idioma;
    std::shared_ptr<const Json> doc;
  };
  static std::mutex mu;
  static Assentado a;
  const std::string sistema = idioma_do_sistema();
  std::lock_guard lk(mu);
  if (a.de != g || a.idioma != sistema) {
    Json out = *g;
    out["language"] = escolher_idioma(out.contains("language") ? out["language"] : Json(), sistema);
    a = Assentado{g, sistema, std::make_shared<const Json>(std::move(out))};
  }
  return a.doc;
}

Json load() { return *load_pronto(); }

std::uint64_t test_leituras() {
  std::lock_guard g(lock());
  return leituras;
}

Json _com_idioma(const Json& cfg) {
  if (cfg.is_object() && cfg.contains("language") && idioma_ok(cfg["language"])) return cfg;
  Json out = cfg.is_object() ? cfg : Json::object();
  out["language"] = escolher_idioma(out.contains("language") ? out["language"] : Json(), idioma_do_sistema());
  return out;
}

std::string escolher_idioma(const Json& salvo, const Json& sistema) {
  if (idioma_ok(salvo)) return salvo.get<std::string>();
  if (idioma_ok(sistema)) return sistema.get<std::string>();
  return "en";
}

std::string idioma_do_langid(const Json& langid) {
  std::int64_t id = 0;
  try {
    id = inteiro(langid);
  } catch (const std::exception&) {
    return "en";
  }
  return (id & 0x3FF) == PORTUGUES ? "pt" : "en";
}

std::optional<std::string> idioma_do_locale(const std::optional<std::string>& nome) {
  const std::string s = py::lower(py::strip(nome.value_or("")));
  if (s.empty() || s == "c" || s == "posix" || s.rfind("c.", 0) == 0 || s.rfind("posix.", 0) == 0)
    return std::nullopt;
  if (s.rfind("pt", 0) == 0 || s.rfind("portuguese", 0) == 0) return "pt";
  return "en";
}

std::string idioma_do_sistema() {
  if (auto id = platform::ui_language_id()) return idioma_do_langid(*id);
  std::vector<std::optional<std::string>> candidatos;
  if (auto loc = platform::process_locale_language()) candidatos.emplace_back(*loc);
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    candidatos.emplace_back(v != nullptr ? std::string(v) : std::string());
  }
  for (const auto& c : candidatos)
    if (auto r = idioma_do_locale(c)) return *r;
  return "en";
}

std::string _basename_nt(std::string_view caminho) {
  const std::string resto = py::ntpath_splitdrive(caminho).second;
  const auto i = resto.find_last_of("/\\");
  return i == std::string::npos ? resto : resto.substr(i + 1);
}

std::string _normpath_nt(std::string_view caminho) { return py::ntpath_normpath(caminho); }

std::string chave_do_terminal(std::string_view caminho) {
  const std::string s = py::strip(caminho);
  if (s.empty()) return "";
  return py::lower(_normpath_nt(s));
}

std::string apelido_do_terminal(std::string_view caminho) {
  const Json cfg = load();
  const Json apelidos =
      cfg.contains("mt5_apelidos") && py::truthy(cfg["mt5_apelidos"]) ? cfg["mt5_apelidos"] : Json::object();
  if (!apelidos.is_object()) return "";
  auto it = apelidos.find(chave_do_terminal(caminho));
  if (it == apelidos.end() || !py::truthy(*it)) return "";
  return como_texto(*it);
}

std::optional<std::string> _apelido_limpo(const Json& nome) {
  if (nome.is_null()) return std::string();
  if (!nome.is_string()) return std::nullopt;
  const std::string& s = nome.get_ref<const std::string&>();
  std::string limpo;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t k = std::min(tam_cp(static_cast<unsigned char>(s[i])), s.size() - i);
    const std::string_view cp(s.data() + i, k);
    if (cp == " " || cp == "\t" || py::isprintable(cp)) limpo.append(cp);
    i += k;
  }
  std::string junto;
  std::size_t i = 0;
  while (i < limpo.size()) {
    while (i < limpo.size() && (limpo[i] == ' ' || limpo[i] == '\t')) ++i;
    if (i >= limpo.size()) break;
    std::size_t j = i;
    while (j < limpo.size() && limpo[j] != ' ' && limpo[j] != '\t') ++j;
    if (!junto.empty()) junto += ' ';
    junto.append(limpo, i, j - i);
    i = j;
  }
  std::string cortado = py::slice(junto, 0, APELIDO_MAX);
  while (!cortado.empty() && cortado.back() == ' ') cortado.pop_back();
  return cortado;
}

Json _apelidos(const Json& atual, const Json& patch) {
  Json out = Json::object();
  if (atual.is_object()) {
    for (auto it = atual.begin(); it != atual.end(); ++it) {
      const std::string chave = chave_do_terminal(it.key());
      const auto apelido = _apelido_limpo(*it);
      if (!chave.empty() && apelido && !apelido->empty() && eh_exe_do_mt5(chave)) out[chave] = *apelido;
    }
  }
  if (patch.is_object()) {
    for (auto it = patch.begin(); it != patch.end(); ++it) {
      const std::string chave = chave_do_terminal(it.key());
      const auto apelido = _apelido_limpo(*it);
      if (chave.empty() || !apelido || !eh_exe_do_mt5(chave)) continue;
      if (!apelido->empty()) {
        out[chave] = *apelido;
      } else if (out.contains(chave)) {
        out.erase(chave);
      }
    }
  }
  if (out.size() <= static_cast<std::size_t>(APELIDOS_MAX)) return out;
  Json cortado = Json::object();
  for (auto it = out.begin(); it != out.end() && cortado.size() < static_cast<std::size_t>(APELIDOS_MAX);
       ++it)
    cortado[it.key()] = *it;
  return cortado;
}

Json _colunas(const Json& gc) {
  Json estilos_limpos = Json::object();
  const Json estilos = gc.is_object() && gc.contains("estilos") ? gc["estilos"] : Json();
  if (py::truthy(estilos)) {
    if (!estilos.is_object()) throw py::TypeError("'estilos' of 'grade_colunas' is not an object");
    for (auto it = estilos.begin(); it != estilos.end(); ++it) {
      const std::string nome = py::slice(py::strip(it.key()), 0, 40);
      if (nome.empty() || nome == "vorlith" || !it->is_array()) continue;
      Json cols = Json::array();
      std::size_t lidos = 0;
      for (const Json& c : *it) {
        if (lidos++ >= 120) break;
        if (!c.is_object() || !c.contains("id") || !c["id"].is_string()) continue;
        Json w;
        const Json wv = c.contains("w") ? c["w"] : Json();
        if (py::truthy(wv)) {
          try {
            std::int64_t x = inteiro(wv);
            x = std::min<std::int64_t>(900, x);
            x = std::max<std::int64_t>(48, x);
            w = x;
          } catch (const std::exception&) {
            w = nullptr;
          }
        }
        Json col = Json::object();
        col["id"] = py::slice(c["id"].get_ref<const std::string&>(), 0, 80);
        col["w"] = w;
        cols.push_back(col);
      }
      estilos_limpos[nome] = cols;
    }
  }
  const Json ativo_v = gc.is_object() && gc.contains("ativo") ? gc["ativo"] : Json();
  std::string ativo = py::truthy(ativo_v) ? como_texto(ativo_v) : "vorlith";
  if (!estilos_limpos.contains(ativo)) ativo = "vorlith";
  Json out = Json::object();
  out["ativo"] = ativo;
  out["estilos"] = estilos_limpos;
  return out;
}

std::string _endereco_web(const Json& valor) {
  const std::string addr = valor.is_string() ? py::strip(valor.get_ref<const std::string&>()) : std::string();
  auto recusar = [] { return i18n::ErroDeTela("ajustes.vivo.endereco_invalido"); };
  if (addr.empty() || tem_espaco(addr)) throw recusar();
  // Generic URL syntax: scheme ":" ["//" netloc] path ["?" query] ["#" fragment].
  std::string url = addr;
  std::string scheme;
  const auto colon = url.find(':');
  if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0])) &&
      static_cast<unsigned char>(url[0]) < 0x80) {
    bool ok = true;
    for (std::size_t i = 0; i < colon; ++i) {
      const unsigned char c = static_cast<unsigned char>(url[i]);
      if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.') || c >= 0x80) ok = false;
    }
    if (ok) {
      scheme = py::lower(url.substr(0, colon));
      url = url.substr(colon + 1);
    }
  }
  std::string netloc;
  if (url.rfind("//", 0) == 0) {
    auto fim = url.find_first_of("/?#", 2);
    netloc = url.substr(2, fim == std::string::npos ? std::string::npos : fim - 2);
    const bool abre = netloc.find('[') != std::string::npos;
    const bool fecha = netloc.find(']') != std::string::npos;
    if (abre != fecha) throw recusar();
    if (abre) {
      const auto a = netloc.find('[');
      const auto b = netloc.find(']', a);
      const std::string dentro =
          b == std::string::npos ? netloc.substr(a + 1) : netloc.substr(a + 1, b - a - 1);
      if (!host_entre_colchetes_valido(dentro)) throw recusar();
    }
  }
  if (scheme != "http" && scheme != "https") throw recusar();
  if (py::hostname(netloc).empty()) throw recusar();
  return addr;
}

std::string _servico_de_versao(const Json& v) {
  const std::string s = v.is_string() ? py::strip(v.get_ref<const std::string&>()) : std::string();
  return s.empty() ? defaults()["versao_servico"].get<std::string>() : s;
}

Json _chaves_de_versao(const Json& v) {
  if (!v.is_object()) return defaults()["versao_chaves"];
  Json out = Json::object();
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key().empty() || !it->is_string()) continue;
    const std::string hex = py::lower(py::strip(it->get_ref<const std::string&>()));
    if (hex.size() == 64 && hex.find_first_not_of("0123456789abcdef") == std::string::npos) out[it.key()] = hex;
  }
  return out;
}

std::int64_t memo_compartilhada_mb(const Json& v) {
  const auto recusar = [&v] {
    return py::ValueError("memo_compartilhada_mb: " + py::repr_of_value(v) + " is not a whole number of MB from 0 (automatic) to " +
                          std::to_string(MEMO_COMPARTILHADA_MAX_MB));
  };
  if (v.is_null()) return 0;
  std::int64_t mb = 0;
  if (v.is_number_integer() || v.is_number_unsigned()) {
    mb = inteiro(v);
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) throw recusar();
    mb = inteiro(v);
  } else if (v.is_string()) {
    try {
      mb = py::int_of(v.get_ref<const std::string&>());
    } catch (const std::exception&) {
      throw recusar();
    }
  } else {
    throw recusar();
  }
  if (mb < 0 || mb > MEMO_COMPARTILHADA_MAX_MB) throw recusar();
  return mb;
}

std::optional<std::size_t> memo_compartilhada_bytes(const Json& mining) {
  const Json v = mining.is_object() && mining.contains("memo_compartilhada_mb") ? mining["memo_compartilhada_mb"] : Json();
  const std::int64_t mb = memo_compartilhada_mb(v);
  if (mb == 0) return std::nullopt;
  return static_cast<std::size_t>(mb) << 20;
}

namespace {

// The groups of settings (and the maps of named values) that a save takes only as objects: a
// patch that sends anything else in their place would store what no reader can use.
bool so_objeto(const std::string& chave) {
  return chave == "mining" || chave == "memory" || chave == "appearance" || chave == "grade_colunas" ||
         chave == "asset_colors";
}

// The cleaning of a save: `patch` laid over the stored settings `gravado` (already laid over the
// defaults) and every value it knows brought within its range. Throws py::ValueError or
// py::TypeError for a value that cannot be cleaned.
Json limpar(const Json& gravado, const Json& patch) {
  Json cfg = _merge(gravado, patch);

  if (patch.contains("grade_colunas") && patch["grade_colunas"].is_object())
    cfg["grade_colunas"] = _colunas(patch["grade_colunas"]);

  // A group stored as something else (by an older build or by hand; a patch cannot send one) gives
  // way to its defaults, so that a later save still succeeds.
  Json& mining = cfg["mining"];
  if (!mining.is_object()) mining = defaults()["mining"];
  mining["population"] =
      limitar_inteiro(mining.contains("population") ? mining["population"] : Json(), 200, 10, 5000);
  mining["workers"] = limitar_inteiro(mining.contains("workers") ? mining["workers"] : Json(), 0, 0, 64);
  mining["batch_delay_s"] =
      limitar_real(mining.contains("batch_delay_s") ? mining["batch_delay_s"] : Json(), 0.0, 0.0, 10.0);
  mining["memo_compartilhada_mb"] =
      memo_compartilhada_mb(mining.contains("memo_compartilhada_mb") ? mining["memo_compartilhada_mb"] : Json());

  if (cfg.contains("appearance") && cfg["appearance"].is_object()) {
    Json& ap = cfg["appearance"];
    ap["reduzir_animacoes"] = ap.contains("reduzir_animacoes") && py::truthy(ap["reduzir_animacoes"]);
  }

  Json& memory = cfg["memory"];
  if (!memory.is_object()) memory = defaults()["memory"];
  memory["cache_entries"] =
      limitar_inteiro(memory.contains("cache_entries") ? memory["cache_entries"] : Json(), 400, 50, 5000);

  if (!cfg["number_format"].is_string() || !i18n::formato_valido(cfg["number_format"].get_ref<const std::string&>()))
    cfg["number_format"] = "auto";

  if (!idioma_ok(cfg["language"])) {
    const Json salvo = gravado.contains("language") ? gravado["language"] : Json();
    cfg["language"] = idioma_ok(salvo) ? salvo.get<std::string>() : std::string();
  }

  {
    const Json v = cfg["mt5_terminal_path"];
    const std::string p = py::truthy(v) ? py::strip(como_texto(v)) : std::string();
    cfg["mt5_terminal_path"] = eh_exe_do_mt5(p) ? p : std::string();
  }

  cfg["versao_servico"] = _servico_de_versao(cfg["versao_servico"]);
  cfg["versao_chaves"] = _chaves_de_versao(cfg["versao_chaves"]);

  cfg["mt5_apelidos"] = _apelidos(gravado.contains("mt5_apelidos") ? gravado["mt5_apelidos"] : Json(),
                                  patch.contains("mt5_apelidos") ? patch["mt5_apelidos"] : Json());
  return cfg;
}

}  // namespace

Json save(const Json& patch_in) {
  // The patch is judged before anything is copied or merged: its size is the sender's choice.
  check_bounds(patch_in);
  Json patch = patch_in.is_object() ? patch_in : Json::object();
  // A group of settings is refused in words where nothing could be laid over it.
  for (auto it = patch.begin(); it != patch.end(); ++it)
    if (so_objeto(it.key()) && !it->is_object())
      throw i18n::ErroDeTela("ajustes.secao_invalida", Json{{"chave", it.key()}}, 422);
  if (patch.contains("analytics_url")) patch["analytics_url"] = _endereco_web(patch["analytics_url"]);

  std::string copia;  // where an unreadable file was kept aside
  std::vector<std::string> cortes;
  Json cfg;
  {
    std::lock_guard g(lock());
    const std::string caminho = _path();
    bool ilegivel = false;
    const Json gravado = _merge(defaults(), ler_gravado(caminho, &ilegivel, &cortes));
    cfg = limpar(gravado, patch);

    // What the file will hold, the stored part and the patch together, stays within the bounds.
    check_bounds(cfg);
    const std::string texto = texto_do_arquivo(cfg);
    check_written_size(cfg, texto.size());
    if (ilegivel) copia = guardar_copia(caminho);
    gravar_atomico(caminho, texto);
  }
  if (!cortes.empty()) anotar_corte(cortes, "gravado pelo ajuste seguinte");
  if (!copia.empty())
    platform::log::get_logger("quarnet.settings")
        .error("settings.json ilegível; cópia guardada em %s antes de gravar", {copia});
  return _com_idioma(cfg);
}

}  // namespace quarnet::settings

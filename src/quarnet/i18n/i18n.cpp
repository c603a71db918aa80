/*
 * Turns keys into the words shown to the user: a lookup takes the thread's catalogues from
 * em_uso(), loads a language through _carrega(), falls back to the default language and fills in
 * the placeholders. Catalogos keeps parsed files behind a mutex and hands them out as shared
 * pointers to const, so a reader keeps its catalogue while another thread reloads. The language is
 * one atomic for the process, while the catalogues in use and the Fixado snapshot belong to each
 * thread. Failures to read a file pass through t() as exceptions; t_or_key() turns them into the
 * key.
 */
#include "quarnet/i18n/i18n.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "platform/logging.hpp"
#include "platform/system.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::i18n {

namespace {

platform::log::Logger& log_i18n() {
  static platform::log::Logger& l = platform::log::get_logger("quarnet.i18n");
  return l;
}

using Selo = std::optional<std::pair<long long, long long>>;  // (mtime ns, size)

struct Entrada {
  std::shared_ptr<const py::Json> cat;
  Selo selo;
};

// 0: none set, 1 + index into LANGS otherwise.
std::atomic<int> g_atual{0};

// Gives -1 for a code outside LANGS; lang_valido() and definir_idioma() rely on that sign.
int indice(std::string_view lang) {
  for (std::size_t i = 0; i < LANGS.size(); ++i)
    if (LANGS[i] == lang) return static_cast<int>(i);
  return -1;
}

// Time and size together tell whether a file changed; 5 s and 20 ns become 5000000020. Empty when
// stat fails, which carrega() reads as "no news of the file", not as a change.
Selo selo_de(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  const long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return std::make_pair(ns, static_cast<long long>(st.st_size));
}

std::string ler_arquivo(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in)
    throw std::filesystem::filesystem_error("cannot open catalogue", p,
                                            std::make_error_code(std::errc::no_such_file_or_directory));
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file does not set badbit on the input, so it comes back as an empty string and is
  // left to the JSON parser.
  if (in.bad())
    throw std::filesystem::filesystem_error("cannot read catalogue", p,
                                            std::make_error_code(std::errc::io_error));
  return ss.str();
}

// The text stored under a key, or absent when missing or null.
std::optional<std::string> procura(const py::Json& cat, std::string_view chave) {
  // A catalogue whose root is not an object behaves as one without keys, so t() goes on to its
  // fallbacks.
  if (!cat.is_object()) return std::nullopt;
  auto it = cat.find(std::string(chave));
  if (it == cat.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return texto_do_valor(*it);
}

// For "erro.sem_rede" the part after the last dot is "sem_rede", which becomes "sem rede" before
// py::capitalize. A key without a dot is used whole.
std::string legivel(std::string_view chave) {
  auto p = chave.rfind('.');
  std::string s(p == std::string_view::npos ? chave : chave.substr(p + 1));
  std::replace(s.begin(), s.end(), '_', ' ');
  return py::capitalize(s);
}

bool tem_valores(const Valores& v) { return v.is_object() && !v.empty(); }

// Logs a catalogue of the catalogues in use that could not be read, once per file for the life of
// those catalogues (the program's: of the process): every error shown while it stays unreadable
// meets the same failure.
void logged_once(const std::string& arquivo, const std::string& motivo) {
  if (!em_uso().primeira_falha(arquivo)) return;
  log_i18n().error("i18n: catalogue %s cannot be read, keys shown instead: %s", {arquivo, motivo});
}

}  // namespace

bool lang_valido(std::string_view lang) { return indice(lang) >= 0; }

// The transparent comparator lets the cache be searched by string_view without building a string.
// The set of reported files is separate from the cache, so emptying the cache does not make a
// failure new again.
struct Catalogos::Estado {
  std::mutex mu;  // guards the maps; never held while a file is read
  std::map<std::string, Entrada, std::less<>> cache;
  std::set<std::string> falhas_ditas;
};

namespace {
std::atomic<std::uint64_t> g_series{0};
}  // namespace

Catalogos::Catalogos(std::filesystem::path pasta)
    : pasta_(std::move(pasta)), serie_(++g_series), estado_(std::make_unique<Estado>()) {}

Catalogos::~Catalogos() = default;

std::shared_ptr<const py::Json> Catalogos::carrega(std::string_view lang) {
  const auto caminho = pasta_ / (std::string(lang) + ".json");
  // The stamp is taken before the file is read. If the file changes in between, newer content sits
  // under an older stamp and the next call reads again; the other order could keep old content
  // under a new stamp.
  const Selo novo = selo_de(caminho);
  Estado& e = *estado_;
  {
    std::lock_guard g(e.mu);
    auto it = e.cache.find(lang);
    // A file that can no longer be examined keeps its last loaded catalogue in service. An entry
    // stored without a stamp is read again as soon as stat succeeds.
    if (it != e.cache.end() && (!novo || (it->second.selo && *it->second.selo == *novo)))
      return it->second.cat;
  }
  // Read and parsed outside the lock, so two threads may load the same file at once and the later
  // store stays. A throw from here on leaves the cache as it was, and the next call tries again.
  const std::string bruto = ler_arquivo(caminho);
  if (!py::valid_utf8(bruto))
    throw py::ValueError("'utf-8' codec can't decode catalogue " + caminho.string());
  // The mark is itself valid UTF-8, so the check above lets it through and it needs its own test.
  if (bruto.rfind("\xEF\xBB\xBF", 0) == 0)
    throw py::JSONDecodeError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
  auto cat = std::make_shared<const py::Json>(py::loads(bruto));
  std::lock_guard g(e.mu);
  e.cache[std::string(lang)] = Entrada{cat, novo};
  return cat;
}

// Catalogues already handed out live on through their shared pointers, and so do the copies in a
// thread's snapshot.
void Catalogos::esquecer() {
  std::lock_guard g(estado_->mu);
  estado_->cache.clear();
}

bool Catalogos::primeira_falha(const std::string& arquivo) {
  std::lock_guard g(estado_->mu);
  return estado_->falhas_ditas.insert(arquivo).second;
}

Catalogos& do_programa() {
  // Never destroyed: texts may still be made while the process exits.
  static Catalogos* c = [] {
    std::error_code ec;
    auto d = platform::executable_dir() / "data" / "i18n";
    auto canonica = std::filesystem::weakly_canonical(d, ec);
    // If the path cannot be resolved, the plain one is used, so building the catalogues does not
    // fail on that account.
    return new Catalogos(ec ? d : canonica);
  }();
  return *c;
}

namespace {
thread_local Catalogos* tl_em_uso = nullptr;

struct Instantaneo {
  std::uint64_t serie;
  std::string lang;
  std::shared_ptr<const py::Json> cat;
};
thread_local int fixados = 0;
// A handful of entries (a language or two of one or two catalogues): a scan beats a map.
thread_local std::vector<Instantaneo> instantaneo;
}  // namespace

Usando::Usando(Catalogos& c) : Usando(&c) {}
// The previous pointer is saved even for null, so the destructor can restore it unconditionally.
// Instances on one thread must therefore end in the reverse order of their creation.
Usando::Usando(Catalogos* c) : antes_(tl_em_uso) {
  if (c != nullptr) tl_em_uso = c;
}
Usando::~Usando() { tl_em_uso = antes_; }

Catalogos& em_uso() { return tl_em_uso != nullptr ? *tl_em_uso : do_programa(); }

std::filesystem::path pasta_do_catalogo() { return em_uso().pasta(); }

Fixado::Fixado() { ++fixados; }
Fixado::~Fixado() {
  if (--fixados == 0) instantaneo.clear();
}

// The series is part of the match, so a Usando opened under a Fixado does not get another folder's
// texts. A load that throws is not added to the snapshot and is tried again at the next call.
std::shared_ptr<const py::Json> _carrega(std::string_view lang) {
  Catalogos& c = em_uso();
  if (fixados > 0) {
    for (const Instantaneo& i : instantaneo)
      if (i.serie == c.serie() && i.lang == lang) return i.cat;
    auto cat = c.carrega(lang);
    instantaneo.push_back(Instantaneo{c.serie(), std::string(lang), cat});
    return cat;
  }
  return c.carrega(lang);
}

// The overlay works on whole top-level entries. A null in the language's own file replaces the
// default's value here, whereas t() treats null as missing.
py::Json catalogo(std::string_view lang) {
  py::Json out = *_carrega(PADRAO);
  if (lang_valido(lang) && lang != PADRAO) {
    auto proprio = _carrega(lang);
    if (proprio->is_object() && out.is_object())
      for (auto it = proprio->begin(); it != proprio->end(); ++it) out[it.key()] = it.value();
  }
  return out;
}

std::string idioma_atual() {
  const int i = g_atual.load(std::memory_order_acquire);
  return std::string(i == 0 ? PADRAO : LANGS[static_cast<std::size_t>(i - 1)]);
}

// The index is stored plus one because 0 means none set: "en" has index 1 and is stored as 2,
// which idioma_atual() turns back into LANGS[1].
std::string definir_idioma(std::string_view lang) {
  int i = indice(lang);
  if (i < 0) i = indice(PADRAO);
  g_atual.store(i + 1, std::memory_order_release);
  return std::string(LANGS[static_cast<std::size_t>(i)]);
}

std::string texto_do_valor(const py::Json& v) {
  switch (v.type()) {
    case py::Json::value_t::string:
      return v.get<std::string>();
    case py::Json::value_t::boolean:
      return py::str(v.get<bool>());
    case py::Json::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case py::Json::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case py::Json::value_t::number_float:
      return py::repr(v.get<double>());
    case py::Json::value_t::null:
      return "None";
    default:
      return py::dumps(v, py::DumpOptions{.ensure_ascii = false});
  }
}

std::string t(std::string_view chave, const Valores& valores, std::string_view lang) {
  // Settled once, so the lookup and the warning name the same language even if another thread
  // changes it meanwhile.
  const std::string escolhido = lang_valido(lang) ? std::string(lang) : idioma_atual();
  std::optional<std::string> texto = procura(*_carrega(escolhido), chave);
  if (!texto) {
    texto = procura(*_carrega(PADRAO), chave);
    if (texto) {
      log_i18n().warning("i18n: chave '%s' sem tradução em '%s'", {std::string(chave), escolhido});
    } else {
      log_i18n().error("i18n: chave inexistente: %s", {std::string(chave)});
      return legivel(chave);
    }
  }
  // Without values the text goes out as stored, braces included, and no missing value is logged.
  if (!tem_valores(valores)) return *texto;

  // Placeholders: "{" + [a-z_]+ + "}", scanned left to right without overlap.
  const std::string& s = *texto;
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '{') {
      std::size_t j = i + 1;
      while (j < s.size() && ((s[j] >= 'a' && s[j] <= 'z') || s[j] == '_')) ++j;
      // Needs at least one letter or underscore and a closing brace; "{}" or "{N}" is copied as
      // ordinary characters. In "{n} itens" i is 0 and j is 2, so the name is "n" and the scan
      // resumes at 3. Inserted values are not scanned again.
      if (j > i + 1 && j < s.size() && s[j] == '}') {
        const std::string nome = s.substr(i + 1, j - i - 1);
        const py::Json* val = nullptr;
        if (valores.is_object()) {
          auto it = valores.find(nome);
          if (it != valores.end() && !it->is_null()) val = &*it;
        }
        if (val == nullptr) {
          log_i18n().warning("i18n: valor ausente para {%s} em '%s'", {nome, std::string(chave)});
          out.append(s, i, j - i + 1);
        } else {
          out += texto_do_valor(*val);
        }
        i = j + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::string t_or_key(std::string_view chave, const Valores& valores, std::string_view lang) {
  try {
    return t(chave, valores, lang);
  } catch (const std::filesystem::filesystem_error& e) {
    // This exception carries the path of the file, while the ValueError below does not and has its
    // file name put together from the language. JSONDecodeError derives from ValueError, so bad
    // JSON lands there too.
    logged_once(e.path1().string(), e.what());
  } catch (const py::ValueError& e) {
    const std::string escolhido = lang_valido(lang) ? std::string(lang) : idioma_atual();
    logged_once((em_uso().pasta() / (escolhido + ".json")).string(), e.what());
  }
  std::string out(chave);
  if (tem_valores(valores)) out += " " + py::dumps(valores, py::DumpOptions{.ensure_ascii = false});
  return out;
}

// 1 and -1 give "um"; 0, 1.5 and anything _numero() yields no number for give "varios".
std::string sufixo_plural(const py::Json& quantos) {
  const std::optional<double> x = _numero(quantos);
  if (!x) return "varios";
  return (*x == 1.0 || *x == -1.0) ? "um" : "varios";
}

std::string tn(std::string_view chave, const py::Json& quantos, const Valores& valores,
               std::string_view lang) {
  const std::string contagem = n(quantos, 0, {}, lang);
  Valores v = valores.is_object() ? valores : Valores::object();
  // A caller's own "n" wins over the formatted count, but the suffix still follows quantos.
  if (!v.contains("n")) v["n"] = contagem;
  const std::string k = std::string(chave) + "." + sufixo_plural(quantos);
  return t(k, v, lang);
}

std::vector<std::pair<std::string, std::vector<std::string>>> chaves_faltando() {
  std::vector<std::shared_ptr<const py::Json>> cats;
  std::set<std::string> todas;  // std::string compares bytes: UTF-8 byte order is code-point order
  for (auto lang : LANGS) {
    // The pointers are kept so that the second pass compares the same catalogues the keys came
    // from, even if a file is reloaded in between. A key holding null counts as present.
    cats.push_back(_carrega(lang));
    if (cats.back()->is_object())
      for (auto it = cats.back()->begin(); it != cats.back()->end(); ++it) todas.insert(it.key());
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (std::size_t i = 0; i < LANGS.size(); ++i) {
    std::vector<std::string> faltam;
    for (const auto& k : todas)
      if (!cats[i]->is_object() || !cats[i]->contains(k)) faltam.push_back(k);
    out.emplace_back(std::string(LANGS[i]), std::move(faltam));
  }
  return out;
}

// Acts on the program's catalogues even when the thread is using others through Usando.
void _esquecer() {
  do_programa().esquecer();
  g_atual.store(0, std::memory_order_release);
}

}  // namespace quarnet::i18n

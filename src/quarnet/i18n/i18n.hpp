#pragma once
// Translation catalogues and lookup. Every text shown to the user is addressed by a dotted key and
// turned into words only when it is shown, in Portuguese (the default) or English. The words live in
// one catalogue file per language ("pt.json", "en.json") beside the program.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::i18n {

// Named values that fill the {name} placeholders of a text: a JSON object (text, integer, real,
// truth value, null, array or object per name). An empty object or null means no values at all.
using Valores = py::Json;

inline constexpr std::array<std::string_view, 2> LANGS{"pt", "en"};
inline constexpr std::string_view PADRAO = "pt";
// Pattern of a placeholder: braces around one or more of a-z and the underscore.
inline constexpr std::string_view PLACEHOLDER = R"(\{([a-z_]+)\})";

bool lang_valido(std::string_view lang);

// The catalogue files of one folder: each language's catalogue is read at first use and read again
// when the file's time or size changes; a file that cannot be read is logged once. The program's
// are "data/i18n" beside the executable (`do_programa`); a test or tool makes its own and puts it in
// use with `Usando`. Safe to share between threads.
class Catalogos {
 public:
  explicit Catalogos(std::filesystem::path pasta);
  ~Catalogos();
  Catalogos(const Catalogos&) = delete;
  Catalogos& operator=(const Catalogos&) = delete;

  const std::filesystem::path& pasta() const { return pasta_; }
  // The loaded catalogue of one language (shared). Throws when the file is missing at first use
  // (std::filesystem::filesystem_error), holds invalid UTF-8 (py::ValueError) or invalid JSON
  // (py::JSONDecodeError, a byte-order mark included).
  std::shared_ptr<const py::Json> carrega(std::string_view lang);
  // Forgets every loaded catalogue: the next use reads the files again.
  void esquecer();
  // True the first time a file of this folder is reported unreadable (the caller logs it then).
  bool primeira_falha(const std::string& arquivo);
  // Tells catalogues apart in a thread's snapshot (`Fixado`), even once an address is reused.
  std::uint64_t serie() const { return serie_; }

 private:
  struct Estado;
  const std::filesystem::path pasta_;
  const std::uint64_t serie_;
  const std::unique_ptr<Estado> estado_;
};

// The program's catalogues: "data/i18n" beside the executable, links resolved, made at first use.
Catalogos& do_programa();

// While an instance lives, this thread's texts come from `c` (instances nest; the innermost one
// holds). Other threads keep theirs: a thread that serves someone else's texts (a server's request
// threads) makes its own instance. `c` must outlive the instance.
class Usando {
 public:
  explicit Usando(Catalogos& c);
  // Null: this thread's catalogues stay as they are.
  explicit Usando(Catalogos* c);
  ~Usando();
  Usando(const Usando&) = delete;
  Usando& operator=(const Usando&) = delete;

 private:
  Catalogos* antes_;
};

// The catalogues this thread's texts come from: the innermost `Usando`'s, else the program's.
Catalogos& em_uso();

// Folder of the catalogue files this thread's texts come from (see `em_uso`).
std::filesystem::path pasta_do_catalogo();

// The loaded catalogue of one language of `em_uso()` (see `Catalogos::carrega`); under a `Fixado`,
// the thread's snapshot.
std::shared_ptr<const py::Json> _carrega(std::string_view lang);

// While an instance lives, this thread reads each catalogue it has already loaded from memory,
// without asking the file system whether it changed: a long run of texts (one exported file)
// comes from one snapshot of the catalogues. Instances nest; the outermost one ends the snapshot.
class Fixado {
 public:
  Fixado();
  ~Fixado();
  Fixado(const Fixado&) = delete;
  Fixado& operator=(const Fixado&) = delete;
};

// A fresh copy of the default catalogue overlaid by the language's own.
py::Json catalogo(std::string_view lang);
inline py::Json catalog(std::string_view lang) { return catalogo(lang); }

std::string idioma_atual();
// Sets the process-wide language ("pt" for any code outside LANGS); returns the code now in force.
std::string definir_idioma(std::string_view lang);

// The text of a key in `lang` (or the current language when `lang` is not a known code), falling
// back to Portuguese and then to the key's last segment made readable; placeholders filled from
// `valores`. Missing texts and values are logged on "quarnet.i18n", never thrown.
std::string t(std::string_view chave, const Valores& valores = Valores::object(), std::string_view lang = {});
// The text of something that went wrong, for the user: as t(), but when a catalogue cannot be read
// (missing, unreadable, not valid JSON) the key itself comes back, followed by its values as JSON
// when there are any. The failure is logged once per catalogue, so an error on its way to the user
// is never replaced by the catalogue's.
std::string t_or_key(std::string_view chave, const Valores& valores = Valores::object(), std::string_view lang = {});
// Count-dependent text: key + ".um" for a count of one, + ".varios" otherwise; {n} holds the count.
std::string tn(std::string_view chave, const py::Json& quantos, const Valores& valores = Valores::object(),
               std::string_view lang = {});
std::string sufixo_plural(const py::Json& quantos);

// Per language (in the order of LANGS), the sorted keys that other catalogues hold and it lacks.
std::vector<std::pair<std::string, std::vector<std::string>>> chaves_faltando();
inline auto missing_keys() { return chaves_faltando(); }

// Text of a named value: text unchanged, integers in decimal, reals in their shortest form ("2.0",
// "1e-05"), truth values "True"/"False", arrays and objects as JSON.
std::string texto_do_valor(const py::Json& v);

// Back to the state at start: no current language, nothing of the program's catalogues loaded.
void _esquecer();

}  // namespace quarnet::i18n

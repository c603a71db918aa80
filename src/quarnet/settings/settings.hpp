#pragma once
// The user's preferences in "settings.json", whose folder is the program's per-user data folder.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quarnet/py/json.hpp"

namespace quarnet::settings {

inline constexpr std::array<std::string_view, 2> IDIOMAS{"pt", "en"};
inline constexpr int PORTUGUES = 22;  // primary language id of Portuguese (0x16)
inline constexpr int APELIDO_MAX = 40;
inline constexpr int APELIDOS_MAX = 64;
inline constexpr std::array<std::string_view, 2> EXES_DO_MT5{"terminal64.exe", "terminal.exe"};
// Name under which a settings file that could not be read is kept before a save replaces it:
// "settings.json" + this + time stamp.
inline constexpr std::string_view SUFIXO_ILEGIVEL = ".ilegivel-";
// Keeps an unreadable file aside before it is replaced: a copy named the file + SUFIXO_ILEGIVEL +
// time stamp (+ "-n" when taken); returns the copy's path. Errors of the copy reach the caller.
std::string guardar_copia(const std::string& caminho);

// The default settings document (fixed for the life of the process).
const py::Json& defaults();
// The process-wide lock held while settings.json is read or written.
std::mutex& lock();

// Path of the settings file: $QUARNET_SETTINGS when set and not empty (its folder is created; the
// value is returned as written), else ~/.quarnet/settings.json (the folder is created).
std::string _path();
// The data folder: the folder part of _path() (created when missing); may be "" for a bare name.
std::string pasta();

// `over` laid over `base`: objects merged key by key (base order first, then new keys), anything
// else replaced whole.
py::Json _merge(const py::Json& base, const py::Json& over);
// The stored settings laid over defaults(); any failure to read gives the defaults. Language not settled.
py::Json _gravado();
// _gravado() with `language` settled to "pt" or "en". Never fails.
py::Json load();
// What load() gives, kept ready: the file is read, cut and laid over the defaults once per change
// of it (another file, size or time), and every reader shares the result until it changes.
std::shared_ptr<const py::Json> load_pronto();
// How many times this process has read and parsed the settings file.
std::uint64_t test_leituras();
py::Json _com_idioma(const py::Json& cfg);
std::string escolher_idioma(const py::Json& salvo, const py::Json& sistema);
std::string idioma_do_sistema();
std::string idioma_do_langid(const py::Json& langid);
std::optional<std::string> idioma_do_locale(const std::optional<std::string>& nome);

// Validates the patch, merges it over the stored settings, cleans every known value, writes the
// file (one lock from reading to writing; temporary file, then rename) and returns the settings as
// load() would. Throws i18n::ErroDeTela for a refused analytics address; py::ValueError or
// py::TypeError for values that cannot be cleaned (nothing is written then).
py::Json save(const py::Json& patch);

std::string chave_do_terminal(std::string_view caminho);
std::string apelido_do_terminal(std::string_view caminho);

py::Json _colunas(const py::Json& gc);
// Cleaned alias; "" for null (removes the alias); absent for a value that is not text.
std::optional<std::string> _apelido_limpo(const py::Json& nome);
py::Json _apelidos(const py::Json& atual, const py::Json& patch);
std::string _endereco_web(const py::Json& valor);
// The release service's address: a text, trimmed; anything else (or "") gives the default. The
// address policy is applied where the service is asked.
std::string _servico_de_versao(const py::Json& v);
// The trusted release keys: entries of a non-empty id and 64 hexadecimal digits (kept in lower
// case); a value that is not an object gives the default table.
py::Json _chaves_de_versao(const py::Json& v);

// The byte budget of a mining call's indicator memos together (the one its workers share and each
// worker's own): "memo_compartilhada_mb" of the "mining" section, in MiB. 0 (the default) or absent
// lets mining size it from the memory (a quarter of it).
inline constexpr std::int64_t MEMO_COMPARTILHADA_MAX_MB = 1 << 20;  // 1 TiB
// The value checked: a whole number (JSON number or text) from 0 to MEMO_COMPARTILHADA_MAX_MB;
// null gives 0. Anything else throws py::ValueError naming the key and the range.
std::int64_t memo_compartilhada_mb(const py::Json& v);
// The budget in bytes read from the "mining" section; nullopt for the automatic budget. Throws as
// memo_compartilhada_mb does.
std::optional<std::size_t> memo_compartilhada_bytes(const py::Json& mining);

// Windows path helpers on text (terminal paths are Windows paths wherever the program runs).
std::string _normpath_nt(std::string_view caminho);
std::string _basename_nt(std::string_view caminho);

}  // namespace quarnet::settings

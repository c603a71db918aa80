#pragma once
// The release announcement: a signed envelope read into a VersaoNova, and the store that keeps the
// last verified one with the time of the last answer in "update.json" in the data folder. The file
// is never trusted: every read verifies the stored envelope again.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "quarnet/anuncio/envelope.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::anuncio {

inline constexpr std::string_view TIPO = "versao";
inline constexpr std::string_view PRODUTO = "factory";
inline constexpr int64_t TAMANHO_MIN = 1048576;
inline constexpr int64_t TAMANHO_MAX = 1073741824;
inline constexpr std::size_t NOTAS_MAX = 2000;
inline constexpr std::string_view IDIOMAS[] = {"pt", "en"};
inline constexpr std::string_view ARQUIVO = "update.json";
inline constexpr int TENTATIVAS = 5;
inline constexpr double ESPERA_S = 0.05;

struct Data {
  int ano = 1, mes = 1, dia = 1;
  std::string iso() const;  // "2024-05-01"
  bool operator==(const Data&) const = default;
};

// A verified announcement (made only by ler).
struct VersaoNova {
  std::string versao;  // as announced (leading zeros stay)
  Data data;
  std::string url;
  std::string sha256;  // 64 lower-case hexadecimal digits
  int64_t tamanho = 0;
  std::vector<std::pair<std::string, std::string>> notas;  // "pt" then "en", each non-empty

  // The notes in `lang`, else in pt, else in en, else "".
  std::string notas_em(std::string_view lang) const;
  bool operator==(const VersaoNova&) const = default;
};

// An envelope or payload refused; what() is the reason code.
struct VersaoInvalida : py::ValueError {
  using py::ValueError::ValueError;
};

// Whether a value is an address the program may download from: a text without white space or
// control characters that url_permitida accepts.
bool url_valida(const py::Json& url);
// The envelope (never its payload) checked with `chaves` and read. Throws VersaoInvalida.
VersaoNova ler(const py::Json& bruto, const Chaves& chaves);

// The store.
struct Guardado {
  std::optional<VersaoNova> versao;
  std::optional<py::IsoDateTime> conferido_em;  // with its offset as written
};

// A JSON state file: the object stored in `p` (UTF-8, a byte-order mark skipped), {} for anything
// else (missing, unreadable, not UTF-8, not JSON, not an object). A read refused for access is
// tried `tentativas` times in all, ESPERA_S apart. Never throws.
py::Json ler_json(const std::string& p, int tentativas = 1);
// Replaces `p` whole by `d` as indented, ASCII-only JSON (folder created; temporary file, fsync,
// rename), its bytes through `escrita` (empty: the system's write(2)). A write refused for access is
// tried TENTATIVAS times, ESPERA_S apart. Throws std::system_error; `p` then stays as it was.
void gravar_json(const std::string& p, const py::Json& d, const platform::WriteFn& escrita = {});

// Path of update.json in the data folder, computed anew on every call.
std::string caminho();
// The stored object; {} for a missing, unreadable or damaged file. Never throws.
py::Json ler_arquivo();
// Replaces update.json whole (indented JSON, ASCII only). Throws std::system_error; the old file
// then stays as it was.
void gravar_arquivo(const py::Json& d, const platform::WriteFn& escrita = {});
// The time a stored value gives (without offset: UTC); nullopt for an empty or unreadable value.
std::optional<py::IsoDateTime> quando(const py::Json& v);
// "2024-05-01T10:00:00.250000+00:00" (microseconds left out when zero) of a UTC time.
std::string isoformat_utc(py::TimeNs agora);
// Held from the read to the write of one recording.
std::mutex& trava();
// Records one answer: the announcement (with the envelope it came from) when given, and the time.
// The recordings write update.json through `escrita`, as gravar_json.
void guardar(const std::optional<VersaoNova>& v, const py::Json& bruto, py::TimeNs agora,
             const platform::WriteFn& escrita = {});
// The tolerant recording: true when a valid announcement was stored. Throws std::system_error.
bool anotar(const py::Json& resposta, const Chaves& chaves, py::TimeNs agora,
            const platform::WriteFn& escrita = {});
// The strict recording: true when an announcement was stored, false when the answer had none.
// Throws VersaoInvalida (nothing written) and std::system_error.
bool anotar_checagem(const py::Json& resposta, const Chaves& chaves, py::TimeNs agora,
                     const platform::WriteFn& escrita = {});
// What the store holds, verified now.
Guardado guardado(const Chaves& chaves);

}  // namespace quarnet::anuncio

#pragma once
// The remote-access store: its constants, the process-wide in-memory state behind one re-entrant
// lock, the two files of the folder "remoto" of the data folder (remoto.json, sessoes.json), the
// clocks and the readers of hand-editable values; and the operations built on them: the switch and
// the password, and the pairing codes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::remoto::cofre {

inline constexpr int SESSAO_DIAS = 30;
inline constexpr int MAX_SESSOES = 200;
inline constexpr double CODIGO_S = 300;
inline constexpr int ERROS_POR_APARELHO = 5;
inline constexpr double JANELA_ERROS_S = 900;
inline constexpr int ERROS_TOTAL = 20;
inline constexpr double EM_CURSO_S = 30;
inline constexpr std::string_view TIPOS_DE_CODIGO[] = {"qr", "6"};
inline constexpr std::string_view RECUSA_SEGURADO = "segurado";
inline constexpr std::string_view RECUSA_EM_CURSO = "em_curso";
inline constexpr std::string_view RECUSA_LOTADO = "lotado";
inline constexpr std::string_view COOKIE = "qn_sessao";
inline constexpr int TENTATIVAS_LER = 3;
inline constexpr double ESPERA_LER_S = 0.02;
inline constexpr int TENTATIVAS_GRAVAR = 5;
inline constexpr double ESPERA_GRAVAR_S = 0.05;
inline constexpr std::string_view REMOTO_JSON = "remoto.json";
inline constexpr std::string_view SESSOES_JSON = "sessoes.json";
// Logger of the file problems that an operation does not pass on (the kind only, never a path).
inline constexpr std::string_view LOGGER = "quarnet.remoto.cofre";

// A wall-clock instant: microseconds since 1970-01-01 UTC, with the UTC offset its text gave.
struct Quando {
  std::int64_t us = 0;
  int deslocamento_s = 0;
  friend bool operator==(const Quando& a, const Quando& b) { return a.us == b.us; }
};

// Every operation that reads the time or pauses takes the clock it reads (the caller's: the server's
// clock, or a test's): the wall clock dates sessions and notices, the monotonic clock times codes and login
// holds, and the pauses between retries sleep on it. Every operation that writes a file takes, last, the
// write(2) its files go through: the system's when none is given, a disk that fills or refuses when a
// test hands one in.
using platform::Clock;
// UTC now on `relogio`, to the microsecond.
Quando agora(const Clock& relogio);
// "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00" of a UTC instant (the fraction left out when zero).
std::string texto_de(const Quando& q);

// The one re-entrant lock of remote access.
std::recursive_mutex& _trava();

// The folder "remoto" of the data folder (asked anew at every call).
std::string _pasta();
// The JSON object of the file `nome`, or an empty map when there is nothing usable. Lenient: never
// fails on a file problem. Strict: throws std::system_error when the file exists but cannot be read.
// `ilegivel` (when given) gets the kind of problem when the file was read but holds no JSON object
// ("JSONDecodeError", "UnicodeDecodeError", "RecursionError", or the type found: "list"...).
py::Json _ler(std::string_view nome, bool estrito, std::string* ilegivel, const Clock& relogio);
// A file read once is not read again while its device, inode, size, modification and change
// times stay as they were; that holds only for a version whose two times were this many
// nanoseconds old when it was read (a write within the same clock tick keeps them).
inline constexpr std::int64_t FIRME_NS = 2'000'000'000;  // beyond the coarsest timestamps of local file systems
// A clock under which the readings of the store trust a version of a file once its times are
// firme_ns() old, in place of FIRME_NS (below zero: every reading is kept). Under any other clock
// the readings use FIRME_NS.
class RelogioDasLeituras : public Clock {
 public:
  virtual std::int64_t firme_ns() const = 0;
};
// Replaces the file `nome` atomically by `d` on one line; retries while the system denies the write.
void _gravar(std::string_view nome, const py::Json& d, const Clock& relogio,
             const platform::WriteFn& escrita = {});

std::int64_t _int(const py::Json& v);
int _porta(const py::Json& v);
std::optional<Quando> _quando(const py::Json& v);
// Microseconds since then (negative: ahead).
std::optional<std::int64_t> _idade(const py::Json& v, const Clock& relogio);
std::string _canonico(std::string_view ip);
// Returns the in-memory state to its start values; the files stay.
void _esquecer();

// The settings view: exactly ligado, porta, senha (record or null), erros_total, desligado_por_erros.
py::Json config(const Clock& relogio);
// config()["ligado"], without building the view or taking the lock: what the gate asks of every
// request.
bool ligado(const Clock& relogio);
// Switches on at `porta`; returns the password when this call made the first one. Throws
// std::invalid_argument("invalid port").
std::optional<std::string> ligar(const py::Json& porta, const Clock& relogio,
                                 const platform::WriteFn& escrita = {});
void desligar(bool por_erros, const Clock& relogio, const platform::WriteFn& escrita = {});
bool desligado_so_na_memoria(const Clock& relogio);
std::string nova_senha(const Clock& relogio, const platform::WriteFn& escrita = {});
void apagar_senha(const Clock& relogio, const platform::WriteFn& escrita = {});
bool confere_senha(const py::Json& senha, const Clock& relogio);

// Pairing codes, kept only in memory under their digest. Throws std::invalid_argument("unknown code
// type").
std::string criar_codigo(const py::Json& tipo, const Clock& relogio);
bool gastar_codigo(const py::Json& cod, const py::Json& tipo,
                   const Clock& relogio);

// Device sessions in sessoes.json, kept under the digest of their token.
std::string criar_sessao(const py::Json& aparelho, const py::Json& ip, const Clock& relogio,
                         const platform::WriteFn& escrita = {});
// The session view (the stored record with `vista` as this call left it, plus `id`), or nothing.
std::optional<py::Json> sessao(const py::Json& token, const Clock& relogio,
                               const platform::WriteFn& escrita = {});
// {id, aparelho, vista, criada} of every live session, newest `vista` first.
py::Json aparelhos(const Clock& relogio, const platform::WriteFn& escrita = {});
bool desconectar(const py::Json& id_, const Clock& relogio, const platform::WriteFn& escrita = {});
void desconectar_token(const py::Json& token, const Clock& relogio, const platform::WriteFn& escrita = {});
void desconectar_todos(const Clock& relogio, const platform::WriteFn& escrita = {});
bool _idade_serve(std::int64_t idade_us);
bool _viva(const py::Json& criada, const Clock& relogio);

// Login throttling: "" admits the attempt, else RECUSA_SEGURADO, RECUSA_EM_CURSO or RECUSA_LOTADO.
std::string pedir_vez(std::string_view ip, const Clock& relogio);
void liberar(std::string_view ip);
// Counts a failed login; true when it switched remote access off.
bool registrar_erro(std::string_view ip, const Clock& relogio, const platform::WriteFn& escrita = {});
// Notices for the desktop: {id, tipo, aparelho, quando}; the 50 newest are kept.
void avisar(std::string_view tipo, std::string_view aparelho, const Clock& relogio);
// {avisos: the notices after `id_`, ultimo: the newest id}.
py::Json avisos_desde(const py::Json& id_);

// In-memory state, for the other operations of this package and for tests. Changed only with
// _trava() held, and read with it held but by ligado().
struct Estado {
  std::map<std::string, std::pair<std::string, double>> codigos;
  std::map<std::string, std::vector<double>> erros_ip;
  std::map<std::string, double> ate_ip;
  std::map<std::string, double> em_curso;
  py::Json avisos = py::Json::array();
  std::int64_t ultimo_aviso = 0;
  // Read without the lock by ligado(); set under it like the rest.
  struct Bandeira {
    std::atomic<bool> valor{false};
    Bandeira(bool v = false) : valor(v) {}  // NOLINT: set as a bool
    Bandeira(const Bandeira& o) : valor(o.valor.load()) {}
    Bandeira& operator=(const Bandeira& o) {
      valor = o.valor.load();
      return *this;
    }
    operator bool() const { return valor.load(); }  // NOLINT: read as a bool
  };
  Bandeira off_forcado = false;
  bool off_por_erros = false;
  std::int64_t erros_total_mem = 0;
};
Estado& _estado();

}  // namespace quarnet::remoto::cofre

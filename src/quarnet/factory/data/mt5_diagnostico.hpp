#pragma once
// Diagnosis of the trading-terminal link: the running terminals and their builds, whether a
// terminal or this program runs elevated, and the failure record that every failed terminal step
// leaves (kept in memory, logged once per repeat window, turned into a screen error).
//
// Lock order: the terminal session's lock (mt5::trava()) first, then this module's trava(), which
// guards only a few map operations and is never held across a library call, a probe or the log.
#include <array>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/terminal/terminal.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::data::mt5_diagnostico {

using Biblioteca = platform::terminal::Biblioteca;

inline constexpr int64_t RES_S_OK = 1;
inline constexpr int64_t RES_E_NOT_FOUND = -4;
inline constexpr int64_t RES_E_INVALID_VERSION = -5;
inline constexpr int64_t RES_E_AUTH_FAILED = -6;
inline constexpr int64_t RES_E_INTERNAL_FAIL_INIT = -10003;
inline constexpr std::array<int64_t, 5> CODIGOS_IPC{-10000, -10001, -10002, -10004, -10005};
inline constexpr std::array<std::string_view, 8> MOTIVOS_COM_FRASE{
    "admin_mt5", "admin_mt5_provavel", "admin_factory", "ipc", "ipc_init", "nao_achado", "autorizacao", "versao"};
inline constexpr std::array<std::string_view, 2> EXES{"terminal64.exe", "terminal.exe"};
inline constexpr uint32_t PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr uint32_t TOKEN_QUERY = 8;
inline constexpr int TOKEN_ELEVATION = 20;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;

// The module's one plain lock: guards the build cache and the failure stores.
std::mutex& trava();

// ---- Processes and builds -----------------------------------------------------------------------

// The path key: the path normalised as a Windows path (py::ntpath_normpath), then lower-cased;
// surrounding blanks are kept. "" for no path.
std::string chave(std::optional<std::string_view> caminho);
// Running terminals: [{"pid", "caminho"}...] in snapshot order; empty on any failure.
py::Json processos_dos_terminais();
// The build in an executable's version resource; nullopt for none, "", a folder, a missing file.
std::optional<int64_t> build_do_arquivo(std::optional<std::string_view> caminho);
// The build a successful connection reported for that terminal, else the file's (for a path) or
// the first running terminal's that gives one (for the automatic terminal).
std::optional<int64_t> build_do_terminal(std::optional<std::string_view> caminho);
// The library's version text; "" without a handle, a version or on any failure.
std::string versao_do_pacote(Biblioteca* mt5);
// The last dot-separated piece of a version text as a number; nullopt for 0 or text that is not one.
std::optional<int64_t> build_do_pacote(std::optional<std::string_view> versao);

// ---- Elevation ------------------------------------------------------------------------------------

// (elevated or unknown, inferred from a refused token).
using Elevacao = std::pair<std::optional<bool>, bool>;
std::optional<bool> factory_elevada();
// A process's token: (elevated or unknown, refused for lack of rights); nullopt when the process
// cannot be opened.
std::optional<Elevacao> token_elevado(int64_t pid);
Elevacao elevacao_do_processo(int64_t pid);
std::optional<uint32_t> sessao_do(int64_t pid);
// {"mt5_admin", "mt5_admin_provavel", "factory_admin", "abertos"} for the running terminals whose
// path key is that of `caminho` (all of them without a path).
py::Json elevacao(std::optional<std::string_view> caminho = std::nullopt);

// ---- Failure record -------------------------------------------------------------------------------

// The library's last result as (code, trimmed message), for any shape it answers in.
std::pair<std::optional<int64_t>, std::string> ultimo_erro(Biblioteca& mt5);
std::string motivo_de(std::string_view etapa, std::optional<int64_t> codigo, std::string_view mensagem,
                      const py::Json& elev = py::Json::object());
// Records a failed step (13 keys), stores it as the newest of its terminal and of all, logs it
// unless silenced on this thread, and returns it. Never throws for an ordinary error.
py::Json registrar(std::string_view etapa, Biblioteca* mt5 = nullptr,
                   std::optional<std::string_view> caminho = std::nullopt, const std::exception* excecao = nullptr,
                   std::optional<int64_t> build = std::nullopt);
// Called after every successful initialize: caches the terminal's build, clears its failure.
std::optional<int64_t> conectou(Biblioteca& mt5, std::optional<std::string_view> caminho,
                                std::optional<std::string_view> caminho_aberto = std::nullopt);
// The screen error of a record ("erro.mt5_falha.<motivo>" or "erro.mt5_conexao"), the record attached.
i18n::ErroDeTela erro_de_tela(const py::Json& falha);
std::string linha_do_registro(const py::Json& falha);
// The newest record of a terminal, or of any terminal without a path; null when none.
py::Json ultima(std::optional<std::string_view> caminho = std::nullopt);
// Back to the starting state (tests).
void esquecer();
// Writes a record's line to the error log, once per repeat window.
void anotar(const py::Json& falha);
// "?" for unknown, "sim" for true, "nao" for false.
std::string sim_nao(std::optional<bool> v);
// The kind of an error as the log names it ("RuntimeError", "ValueError"...).
std::string nome_da_excecao(const std::exception& e);

// While it lives, registrar() on this thread stores and returns records without logging them.
class SemAnotar {
 public:
  SemAnotar();
  ~SemAnotar();
  SemAnotar(const SemAnotar&) = delete;
  SemAnotar& operator=(const SemAnotar&) = delete;

 private:
  bool antes_;
};

}  // namespace quarnet::factory::data::mt5_diagnostico

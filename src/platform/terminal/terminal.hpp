#pragma once
// The trading terminal's integration library, as this program needs it: load it, connect to one
// terminal, read its account, symbols and bars, disconnect. The vendor's library exists only on
// Windows; here the only implementation is the simulated terminal, a folder named by the
// environment variable QUARNET_MT5_SIMULADO (see simulador.hpp). Without it loading fails naming
// the library itself ("MetaTrader5"), which callers take as "not installed".
//
// Records (terminal, account, symbol, tick) are JSON objects whose members may be missing: callers
// read every member with a default. No operation here places, changes or closes an order.
//
// The Windows probes that sit beside the library (running terminal processes, the build of an
// executable, whether a process runs elevated, the folders a terminal installs into) answer from
// the simulated terminal when one is configured, else "nothing": no process, no build, elevation
// unknown, no folder.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarnet::platform::terminal {

using Json = nlohmann::ordered_json;

inline constexpr const char* VARIAVEL_DO_SIMULADOR = "QUARNET_MT5_SIMULADO";
inline constexpr const char* NOME_DA_BIBLIOTECA = "MetaTrader5";

// Timeframe codes of the library.
inline constexpr int TIMEFRAME_M1 = 1;
inline constexpr int TIMEFRAME_M5 = 5;
inline constexpr int TIMEFRAME_M15 = 15;
inline constexpr int TIMEFRAME_M30 = 30;
inline constexpr int TIMEFRAME_H1 = 16385;
inline constexpr int TIMEFRAME_H4 = 16388;
inline constexpr int TIMEFRAME_D1 = 16408;
// Seconds of one bar of a timeframe code; 0 for a code the library does not know.
int64_t segundos_do_timeframe(int codigo);

// The library could not be loaded. componente() names what is missing: the library itself
// ("MetaTrader5") or something it needs; possibly empty when the failure names nothing.
class ErroDeCarga : public std::runtime_error {
 public:
  ErroDeCarga(std::string componente, const std::string& mensagem)
      : std::runtime_error(mensagem), componente_(std::move(componente)) {}
  const std::string& componente() const { return componente_; }

 private:
  std::string componente_;
};

// An error raised by a library call. tipo() is the kind the library reports ("RuntimeError"...).
class ErroDoTerminal : public std::runtime_error {
 public:
  explicit ErroDoTerminal(const std::string& mensagem, std::string tipo = "RuntimeError")
      : std::runtime_error(mensagem), tipo_(std::move(tipo)) {}
  const std::string& tipo() const { return tipo_; }

 private:
  std::string tipo_;
};

// A table of bars, column by column, in the order the terminal gives them. `time` is whole seconds
// since 1970-01-01 on the server's clock. Optional columns are absent when the terminal omits them.
struct Taxas {
  std::vector<int64_t> time;
  std::vector<double> open, high, low, close;
  std::optional<std::vector<int64_t>> tick_volume;
  std::optional<std::vector<int32_t>> spread;
  std::optional<std::vector<int64_t>> real_volume;
  std::size_t size() const { return time.size(); }
  bool empty() const { return time.empty(); }
};

// The library handle: valid between a successful initialize() and its shutdown(). Any call may
// throw ErroDoTerminal.
class Biblioteca {
 public:
  virtual ~Biblioteca() = default;
  // Connects to the terminal at `path` (an executable), or to the library's own choice.
  virtual bool initialize(const std::optional<std::string>& path) = 0;
  virtual void shutdown() = 0;
  // The last result: usually [code, message] (1 is success), but callers accept any shape.
  virtual Json last_error() = 0;
  // null, or {path (installation folder), name, build, ...}.
  virtual Json terminal_info() = 0;
  // null without a logged-in account, or {company, server, trade_mode, login, currency, ...}.
  virtual Json account_info() = 0;
  // null, or every symbol: [{name, visible, description, path}, ...] in the terminal's order.
  virtual Json symbols_get() = 0;
  virtual bool symbol_select(const std::string& symbol, bool mostrar) = 0;
  // null for a symbol the terminal does not offer, else the contract record.
  virtual Json symbol_info(const std::string& symbol) = 0;
  // null, or the newest tick {time (s), time_msc (ms), bid, ask} on the server's clock.
  virtual Json symbol_info_tick(const std::string& symbol) = 0;
  // Bars with from_s <= time <= to_s (seconds compared with bar times as they stand); nullopt
  // when the terminal answers nothing.
  virtual std::optional<Taxas> copy_rates_range(const std::string& symbol, int timeframe, int64_t from_s,
                                                int64_t to_s) = 0;
  // The newest `count` bars from position `start` (0 = newest), oldest first.
  virtual std::optional<Taxas> copy_rates_from_pos(const std::string& symbol, int timeframe, int64_t start,
                                                   int64_t count) = 0;
  // The library's version text ("5.0.4424"), nullopt when it has none.
  virtual std::optional<std::string> versao() = 0;
};

// Loads the library: a new handle, or ErroDeCarga naming what is missing.
std::shared_ptr<Biblioteca> carregar();

// ---- Windows probes -----------------------------------------------------------------------------

struct Processo {
  uint32_t pid = 0;
  std::string caminho;  // the executable's full path; empty when it cannot be read
};
// Running terminal processes ("terminal64.exe" / "terminal.exe"), in snapshot order.
std::vector<Processo> processos_dos_terminais();
// The build (1..65535) in an executable's version resource; nullopt when there is none.
std::optional<int> build_do_arquivo(const std::string& caminho);
// Whether this program's process runs elevated; nullopt when it cannot be told.
std::optional<bool> processo_proprio_elevado();
// A process token: whether it is elevated (nullopt when unknown) and whether reading it was refused
// for lack of rights.
struct Token {
  std::optional<bool> elevado;
  bool recusado = false;
};
// The token of a running process; nullopt when the process cannot be opened.
std::optional<Token> token_do_processo(uint32_t pid);
// The Windows session of a process; nullopt when unknown.
std::optional<uint32_t> sessao_do_processo(uint32_t pid);
uint32_t pid_proprio();
// A folder variable of the Windows environment ("APPDATA", "ProgramFiles", "ProgramFiles(x86)"):
// the environment's own value when set, else the simulated terminal's folder, else "".
std::string pasta_do_sistema(const std::string& variavel);

// ---- Call log of the simulated terminal ---------------------------------------------------------

// Every call made on a simulated handle, as "name(args)" lines, oldest first.
std::vector<std::string> chamadas();
void esquecer_chamadas();
// Forgets the simulator's in-process state (terminal states, history read): the next load reads
// the folder again.
void esquecer_simulador();

}  // namespace quarnet::platform::terminal

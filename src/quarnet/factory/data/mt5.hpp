#pragma once
// The link with the trading terminals: one terminal session at a time in the process, the
// installed and running terminals, accounts and terminal status, symbols, M1 history in windows,
// bar export to CSV, broker names and the server clock measured in passing. Everything goes through
// the terminal layer (platform/terminal); failures are recorded by mt5_diagnostico.
//
// Instants are whole seconds since 1970-01-01 UTC; bar times are seconds on the server's clock.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.hpp"
#include "platform/terminal/terminal.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::data::mt5 {

using Biblioteca = platform::terminal::Biblioteca;
using Caminho = std::optional<std::string_view>;

inline constexpr std::array<std::string_view, 2> EXES{"terminal64.exe", "terminal.exe"};
inline constexpr int64_t REAL = 2;  // trade mode of a real account
inline constexpr std::array<std::string_view, 14> SUFFIXES{" ltd.", " ltd", " llc", " inc.", " inc",
                                                           " limited", " ltda", " s.a.", " sa", " group",
                                                           " gmbh", " corp.", " corp", " (pty)"};
inline constexpr std::array<std::pair<std::string_view, int>, 7> TF_MAP{{{"M1", 1},
                                                                          {"M5", 5},
                                                                          {"M15", 15},
                                                                          {"M30", 30},
                                                                          {"H1", 16385},
                                                                          {"H4", 16388},
                                                                          {"D1", 16408}}};
inline constexpr double ESPERA_DO_TICK = 3.0;
inline constexpr int SIMBOLOS_OLHADOS = 40;
inline constexpr int FUSO_VALE_HORAS = 6;
inline constexpr int TENTAR_DE_NOVO_S = 900;

// The process-wide session lock. Re-entrant, so that work inside a session may call one of the
// functions below that open their own (symbol_info, ler_conta, fetch_m1...): a nested session on the
// same thread opens at once rather than waiting on itself.
std::recursive_mutex& trava();

// Server key -> start of its last attempt at measuring the server clock that has not succeeded: a
// server is not tried again within TENTAR_DE_NOVO_S of it. The owner keeps one for as long as it
// serves (the application keeps one); measurements run inside a session, under trava(), so it needs
// no lock of its own.
using Tentativas = std::map<std::string, double>;

// ---- Session -----------------------------------------------------------------------------------

// Whether the library loads (not cached). Its own absence answers false unrecorded; any other load
// failure is recorded at stage "importar".
bool available();
// Loads the library and connects it; a failed initialize is recorded and raised as a screen error.
std::shared_ptr<Biblioteca> connect(Caminho path = std::nullopt);

// One terminal session: takes trava() and connects on construction, shuts down (recording a failed
// shutdown) and releases the lock on destruction, however the caller's work ended.
class Sessao {
 public:
  explicit Sessao(Caminho path = std::nullopt);
  ~Sessao();
  Sessao(const Sessao&) = delete;
  Sessao& operator=(const Sessao&) = delete;
  Biblioteca& mt5() { return *mt5_; }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  std::optional<std::string> path_;
  std::shared_ptr<Biblioteca> mt5_;
};

// The logged-in account {corretora, empresa, servidor, login, demo, moeda}, or null.
py::Json conta_aberta(Biblioteca& mt5);
// The executable of the connected terminal: `path` when given, else found in terminal_info's
// folder; "" when unknown.
std::string caminho_aberto(Biblioteca& mt5, Caminho path);
// Stores the logged-in account as the terminal's last one; never fails.
void lembrar_conta(Biblioteca& mt5, Caminho path);

// ---- Broker names ------------------------------------------------------------------------------

std::string short_broker(std::string_view company);
std::string chave_da_corretora(std::string_view nome);

// ---- Discovery ---------------------------------------------------------------------------------

// Installed terminals [{path, nome}] sorted by nome in lower case.
py::Json terminais();
// Executables of the running terminals, once each, sorted without regard to case.
std::vector<std::string> terminais_abertos();
// A UTF-16 text (BOM honoured, little-endian without one) as UTF-8; nullopt when it does not decode.
std::optional<std::string> texto_utf16(std::string_view bytes);

// ---- Accounts and status -----------------------------------------------------------------------

// Each session also measures the server clock in passing (medir_fuso_de_passagem) on `relogio`,
// with the attempts kept in `tentativas`.
py::Json ler_conta(Caminho path, const platform::Clock& relogio, Tentativas& tentativas);
py::Json ler_contas(const py::Json& lista, const platform::Clock& relogio, Tentativas& tentativas);
py::Json status(const platform::Clock& relogio, Tentativas& tentativas, Caminho path = std::nullopt);
std::string broker_name(Caminho path = std::nullopt);

// ---- Symbols -----------------------------------------------------------------------------------

struct Simbolos {
  py::Json linhas = py::Json::array();
  py::Json conta;  // null when none
};
py::Json info_do_simbolo(Biblioteca& mt5, std::string_view symbol);
// The symbol contract as the instrument layer reads it (from_mt5).
Mt5SymbolInfo como_mt5_symbol_info(const py::Json& spec);
py::Json symbol_info(std::string_view symbol, Caminho path = std::nullopt);
bool tem_simbolo(Biblioteca& mt5, std::string_view symbol);
bool selecionar(Biblioteca& mt5, std::string_view symbol);
void esconder(Biblioteca& mt5, std::string_view symbol);
std::vector<std::string> nomes_dos_simbolos(Biblioteca& mt5);
Simbolos list_symbols(bool market_watch_only = true, int64_t limit = 600, Caminho path = std::nullopt);

// ---- Minute history ----------------------------------------------------------------------------

// The timeframe code of a label ("M1"...), exact match; nullopt for any other text.
std::optional<int> codigo_do_tf(std::string_view tf);
// M1 bars in windows of `window_days` from `since` (default: now + 1 day - 365 * max_years days) to
// `until` (default: now + 1 day), joined, duplicates dropped, sorted. nullopt when no window gave a
// bar. py::ValueError for window_days <= 0.
std::optional<Ohlcv> barras_m1(Biblioteca& mt5, std::string_view symbol, std::optional<int64_t> since = std::nullopt,
                               std::optional<int64_t> until = std::nullopt, int64_t max_years = 12,
                               int64_t window_days = 30);
Ohlcv fetch_m1(std::string_view symbol, std::optional<int64_t> since = std::nullopt, Caminho path = std::nullopt,
               int64_t max_years = 12, int64_t window_days = 30,
               std::optional<std::string_view> broker_esperado = std::nullopt);
void conferir_corretora(Biblioteca& mt5, std::optional<std::string_view> esperada);

// ---- Bar export --------------------------------------------------------------------------------

py::Json import_symbol(std::string_view symbol, std::string_view timeframe, int64_t bars,
                       const std::filesystem::path& dest_dir);

// ---- Server clock measured in passing ----------------------------------------------------------

// The server's offset from UTC read from `simbolo`'s ticks against the wall time of `relogio`,
// waiting up to `espera` seconds (ESPERA_DO_TICK by default) in pauses of 0.2 s for a newer tick.
std::optional<int64_t> fuso_do_servidor(Biblioteca& mt5, std::string_view simbolo,
                                        const platform::Clock& relogio,
                                        std::optional<double> espera = std::nullopt);
std::string simbolo_mais_vivo(Biblioteca& mt5);
// Ages of the stored measurement and of the last failed attempt (in `tentativas`) are read on
// `relogio`.
std::optional<int64_t> medir_fuso_de_passagem(Biblioteca& mt5, const py::Json& conta,
                                              const platform::Clock& relogio, Tentativas& tentativas,
                                              const std::filesystem::path& root = {});

}  // namespace quarnet::factory::data::mt5

#pragma once
// Assets fed from a trading terminal: where a terminal symbol goes (the asset index and the
// activation destinations), activation into a new or an existing asset, the account session that
// measures, links and fetches new bars inside one terminal session, the plan it hands to the plan
// writer, linking and updating, the manifest edits (commission, user-given time zone, stored
// terminal path) and the history backfill with its manifest and cache refresh.
//
// Locks: terminal work happens inside one mt5::Sessao (the terminal link's re-entrant lock); asset
// files are written afterwards under manifest_lock(). Only the backfill holds both, and it always
// takes manifest_lock() first.
//
// Time: the `relogio` an operation takes stamps what it writes and is the clock the server's
// offset is measured on inside its terminal session.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "quarnet/factory/data/mt5.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

// ---- Activation destinations ----------------------------------------------------------------------

// The installed assets of one broker, as activation looks them up. Entries are listing entries
// (manifests as stored) other than loose price files, in listing order.
struct IndiceDosAtivos {
  std::string corretora;
  std::vector<py::Json> ativos;
  std::vector<std::size_t> da_corretora;  // terminal-fed folders of this broker (slug, any case)
  std::unordered_map<std::string, std::vector<std::size_t>> por_mercado;  // market root -> folders
  std::unordered_map<std::string, std::size_t> por_pasta;                 // asset id -> entry
};
IndiceDosAtivos indice_dos_ativos(std::string_view corretora, const std::filesystem::path& root = {});

struct Destino {
  std::string simbolo;
  std::string broker;
  py::Json man;  // the chosen existing folder's listing entry, or null for a new folder
  bool mesmo_mercado = false;
};
// The folder a terminal symbol goes into: the folder this account already feeds with it, the
// folder of its clean name, a folder of the same market (one the account is linked to first), else
// a new folder. `indice` is reused when it was built for the same broker.
Destino destino_da_ativacao(std::string_view simbolo, std::string_view corretora, std::string_view k,
                            const std::filesystem::path& root = {}, const IndiceDosAtivos* indice = nullptr);
// For each symbol (as text): {tipo: novo|substitui|outro_contrato|instalado|sem_login|completa,
// ativo, [simbolo_da_conta], [mesmo_mercado]}; one index for the whole list.
py::Json destinos_de_ativacao(const py::Json& simbolos, const py::Json& conta, const std::filesystem::path& root = {});

// ---- Activation ---------------------------------------------------------------------------------

// Whether a folder's manifest is a terminal asset of another terminal symbol.
bool outro_contrato(const py::Json& man, std::string_view mt5_symbol);
// Activates a symbol of the terminal's logged-in account: a new asset (its history, the account as
// reference) or, when the destination is already a terminal asset, the account session into it
// (the written manifest with "ligada").
py::Json activate_mt5(std::string_view mt5_symbol, const platform::Clock& relogio,
                      mt5::Caminho terminal_path = std::nullopt, const std::filesystem::path& root = {},
                      bool separado = false);

// ---- The plan and the account session -------------------------------------------------------------

struct Plano {
  py::Json contas = py::Json::object();  // every account entry, with this session's changes
  std::string conta_ref;
  std::optional<Ohlcv> novos;  // bars to append (none when only linking)
  std::string conta;           // the open account's key, "" without login
  bool ligou = false;
  py::Json fuso;  // {conta, fuso_s, quando} or null
  std::string mt5_path;
};

// Inside an open terminal session: broker check, the open account measured and linked (or made the
// first reference), new bars fetched, converted and checked when `anexar`, the server clock noted.
// Writes nothing.
Plano conta_na_sessao(mt5::Biblioteca& m, const py::Json& man, std::string_view symbol,
                      std::string_view broker, const std::filesystem::path& root, mt5::Caminho tpath,
                      const platform::Clock& relogio, std::optional<std::string_view> simbolo = std::nullopt,
                      bool anexar = true);

// Applies a plan to the asset under manifest_lock() and returns the manifest as written.
py::Json gravar_plano(std::string_view symbol, std::string_view broker, const std::filesystem::path& root,
                      const Plano& plano, const platform::Clock& relogio);
// The same for a caller that already holds manifest_lock().
py::Json gravar_plano_ja_na_vez(std::string_view symbol, std::string_view broker,
                                const std::filesystem::path& root, const Plano& plano,
                                const platform::Clock& relogio);

// ---- Measuring and linking ------------------------------------------------------------------------

// Finds the account's symbol among the candidates, measures its last month against the stored
// series and returns (entry, measurement) for the first match. With `sem_dias_ok` a lack of common
// bars comes back as (null, measurement) instead of erro.conta_sem_dias.
std::pair<py::Json, py::Json> medir_e_ligar(mt5::Biblioteca& m, const py::Json& man, const Ohlcv* cur,
                                            const py::Json& conta, mt5::Caminho tpath,
                                            std::optional<std::string_view> simbolo, bool sem_dias_ok = false);
// A number for messages: whole values as integers, else rounded to one decimal.
py::Json inteiro(double x);
// The bar times of the last `dias` days, at minute resolution.
std::vector<TimeNs> ultimas_semanas(const Ohlcv* cur, int64_t dias = 21);
// The bar times strictly after `since`.
std::vector<TimeNs> depois_de(const OhlcvView& ohlcv, TimeNs since);
// The smallest finite spread (not below 0), 0.0 without one.
double menor_spread(const Ohlcv* cur);
double menor_spread(const OhlcvView& cur);

// ---- Linking and updating -------------------------------------------------------------------------

py::Json ligar_conta_mt5(std::string_view symbol, std::string_view broker, const platform::Clock& relogio,
                         const std::filesystem::path& root = {}, mt5::Caminho terminal_path = std::nullopt);
py::Json update_mt5(std::string_view symbol, std::string_view broker, const platform::Clock& relogio,
                    const std::filesystem::path& root = {}, mt5::Caminho terminal_path = std::nullopt);

// ---- Manifest edits -------------------------------------------------------------------------------

// Stores a linked account's commission per lot (2 decimals, ties to even); for the reference
// account also the contract's commission_per_lot.
py::Json definir_comissao(std::string_view symbol, std::string_view broker, std::string_view chave_conta,
                          const py::Json& valor, const std::filesystem::path& root = {});
// Stores (or, for a text that states no zone, removes) the user-given time zone of an asset that
// did not come from a terminal.
py::Json definir_fuso_informado(std::string_view symbol, std::string_view broker, const py::Json& texto,
                                const platform::Clock& relogio, std::string_view origem = "dados",
                                const std::filesystem::path& root = {});
// The terminal path stored in a terminal asset's manifest; "" otherwise.
std::string terminal_do_manifesto(std::string_view symbol, std::string_view broker,
                                  const std::filesystem::path& root = {});

// ---- History backfill -----------------------------------------------------------------------------

// Rewrites the manifest's history statistics from the whole new series (other members kept).
py::Json manifesto_do_comeco_novo(const std::filesystem::path& d, const OhlcvView& ohlcv,
                                  const platform::Clock& relogio);
// Rebuilds the timeframe caches the asset already had; their names, sorted.
std::vector<std::string> refazer_caches(std::string_view prefixo, const std::filesystem::path& raiz,
                                        const OhlcvView& ohlcv);
// Older bars from the terminal (in reference prices), checked at the seam; none when it has none.
std::optional<Ohlcv> historico_na_sessao(mt5::Biblioteca& m, const py::Json& man, const OhlcvView& cur);
// Up to twelve years of older history put in front of the stored series; the written manifest with
// "novas" and "caches", or the manifest with "novas" 0 and the notice "aviso".
py::Json backfill_mt5(std::string_view symbol, std::string_view broker, const platform::Clock& relogio,
                      const std::filesystem::path& root = {}, mt5::Caminho terminal_path = std::nullopt);

}  // namespace quarnet::factory::data

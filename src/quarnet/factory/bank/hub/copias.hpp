#pragma once
// The Central's own factory row and inbox, the copies of factory strategies and portfolios it
// holds, pasting into banks, and the removals that leave copies without a use (orphans), which the
// inbox collects. Every operation works on the bank's one connection; only colar_no_banco,
// recolher_orfas and tirar_do_portfolio open a transaction (joining one the caller has open).
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "quarnet/factory/bank/hub/central.hpp"

namespace quarnet::factory::bank::hub {

// The Central's row (the lowest id among the Central rows). With `criar`, made when missing
// together with its session; i18n::ErroDeTela 409 "erro.central_espera_backup" while the file
// lacks the Central's columns (without `criar`: nullopt). Never commits.
std::optional<int64_t> hub_run_id(Databank& b, bool criar = true);
// Whether bank `cid` belongs to the Central (run_id null); false for a missing bank.
bool colecao_do_hub(Databank& b, int64_t cid);
// The inbox's id, made when missing; never commits.
int64_t caixa(Databank& b);

// A factory row's configuration: an empty object when missing or unreadable.
Json cfg(const Json& run);
// The context a copy of strategy `s` (of factory `run`) carries, and its context_presumido.
std::pair<Json, int> contexto_materializado(const Json& s, const Json& run);
// The Central strategy standing for `sid`: itself, its existing copy, or a new copy under `hub`.
// ErroDeTela "erro.estrategia_id" {id} for a missing strategy. Never commits. `sessao`: the
// Central's session when the caller already took it (sessao_da_central), for a run of copies.
int64_t copiar_ea(Databank& b, int64_t sid, int64_t hub, std::optional<int64_t> sessao = std::nullopt);
// The same for a portfolio (a new copy brings copies of its members); "erro.portfolio_id" {id}.
int64_t copiar_portfolio(Databank& b, int64_t pid, int64_t hub, std::optional<int64_t> sessao = std::nullopt);

// Targets of a paste: strategy and portfolio ids, and the refused items ({tipo, id, motivo}).
struct Alvos {
  std::vector<int64_t> sids;
  std::vector<int64_t> pids;
  Json recusadas = Json::array();
};
Alvos pro_hub(Databank& b, const std::vector<int64_t>& sids, const std::vector<int64_t>& pids);
Alvos pra_fabrica(Databank& b, const std::vector<int64_t>& sids, const std::vector<int64_t>& pids);
// References made anew in bank `cid` (each distinct id once, INSERT OR IGNORE). Never commits.
int64_t referenciar(Databank& b, int64_t cid, const std::vector<int64_t>& sids, const std::vector<int64_t>& pids);
// Pastes into bank `cid` in one write transaction: {added, sumidas, recusadas, strategy_ids,
// portfolio_ids}. ErroDeTela "erro.banco_id" {id} before anything is written.
Json colar_no_banco(Databank& b, int64_t cid, const Json& sids, const Json& pids = nullptr);

// References every Central copy without a use from the inbox; the number referenced.
int64_t recolher_orfas(Databank& b);
// The ids (distinct, in order) of Central strategies among `sids`.
std::vector<int64_t> copias_da_central(Databank& b, const Json& sids);
// Deletes the Central strategies among `sids`, each in its own commit; the ids deleted and the
// portfolios they were members of.
std::pair<std::vector<int64_t>, std::set<int64_t>> apagar_do_hub(Databank& b, const Json& sids);
// The portfolio row; ErroDeTela "erro.portfolio_id" {id} or "erro.so_portfolio_da_central".
Json portfolio_da_central(Databank& b, int64_t pid);
// Removes members of a Central portfolio and collects the orphans, in one transaction; the number
// of member rows removed.
int64_t tirar_do_portfolio(Databank& b, int64_t pid, const Json& sids);

}  // namespace quarnet::factory::bank::hub

namespace quarnet::factory::bank::hub {

// ---- The one-time conversion of the Central's banks into copies ----

// Whether the conversion is recorded (esquema "hub_copias" >= VERSAO_CONVERSAO); false for a file
// without the Central's column, the table or a readable value.
bool ja_convertido(Databank& b);
// The (bank, item) pairs of Central banks that reference factory strategies, then portfolios.
std::pair<std::vector<std::pair<int64_t, int64_t>>, std::vector<std::pair<int64_t, int64_t>>> o_que_converter(Databank& b);
// The Central's strategies and portfolios.
std::pair<int64_t, int64_t> contar_copias(Databank& b);
// A backup taken before the conversion: {ok, erro}.
using BackupDeEsquema = std::function<Json()>;
// Converts once per file, under the write lock: {ja: true}, {erro: text} when the backup failed,
// or {ja: false, eas, portfolios} (the copies made). Needs a connection without an open
// transaction.
Json converter(Databank& b, const BackupDeEsquema& backup = nullptr);

}  // namespace quarnet::factory::bank::hub

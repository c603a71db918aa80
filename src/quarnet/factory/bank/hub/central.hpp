#pragma once
// The Central: a hidden factory row (runs.hub = 1) holding copies of strategies and portfolios
// taken from factories. Its transaction scope, its single mining session, the merge of several
// Central rows into one, and the schema backups its upgrade needs.
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quarnet/factory/bank/store.hpp"
#include "quarnet/sqlite/transaction.hpp"

namespace quarnet::factory::bank::hub {

inline constexpr std::string_view NOME_DA_FABRICA = "__hub__";
inline constexpr std::string_view CHAVE_CONVERSAO = "hub_copias";
inline constexpr int VERSAO_CONVERSAO = 1;
// The ids of every Central row, for "run_id IN (...)" conditions.
inline constexpr std::string_view SO_DA_CENTRAL = "SELECT id FROM runs WHERE COALESCE(hub, 0) = 1";

// Runs f inside the Central's transaction: "BEGIN IMMEDIATE" and commit (rollback on failure) when
// no transaction is open on the bank's connection; otherwise joins the open one and leaves it to
// its owner. Failures pass on unchanged.
template <class F>
auto transacao(Databank& b, F&& f) -> decltype(f()) {
  sqlite::Transaction escopo(b.con(), sqlite::Transaction::Begin::Immediate);
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    escopo.commit();
  } else {
    auto r = f();
    escopo.commit();
    return r;
  }
}

bool tem_coluna(Databank& b, std::string_view tabela, std::string_view coluna);

// The Central row h's single session (its lowest id, created with an empty context when missing);
// every strategy of h is moved into it. Never commits.
int64_t sessao_da_central(Databank& b, int64_t h);

// Moves the collection items (and, for strategies, the portfolio memberships) of `de` to `para`,
// keeping what `para` already has. Never commits.
void repontar(Databank& b, std::string_view kind, int64_t de, int64_t para);

// Whether the factory id `run_id` (an integer, or null) is a Central row. False for null, for an id
// without a row and for a bank without the mark column (or still locked after the busy timeout).
bool eh_hub(Databank& b, const Json& run_id);

// For a Central copy: the name of the factory it came from and whether that factory is gone (its
// row deleted, or the origin itself a Central row); a gone factory's name is the one frozen in the
// copy's context under "origem_fabrica".
std::pair<std::string, bool> fabrica_de_origem(Databank& b, const Json& s);
// The same, with the factory rows read through `run_de` (an empty object when none): a caller
// listing many copies reads each factory once.
std::pair<std::string, bool> fabrica_de_origem(const Json& s, const std::function<const Json&(int64_t)>& run_de);
// The same for a typed row.
std::pair<std::string, bool> fabrica_de_origem(Databank& b, const StrategyRow& s);
// The same from the row's "origem_run" and "context_json" as stored.
std::pair<std::string, bool> fabrica_de_origem(const Json& origem_run, const Json& context_json,
                                               const std::function<const Json&(int64_t)>& run_de);

// Merges every Central row into the one with the lowest id; the number of rows merged away.
int64_t unificar_centrais(Databank& b);

// The schema backups an upgrade of the bank file `db` needs ("antes-hub-unico",
// "antes-hub-copias"), worked out on a read-only connection without changing the file.
std::vector<std::string> backups_da_subida(const std::string& db);

}  // namespace quarnet::factory::bank::hub

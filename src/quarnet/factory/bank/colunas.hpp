#pragma once
// The columns of the strategies table, listed once. The new file's table, the upgrade steps of
// older files, the insert of a mined strategy, the Central's copy and the typed row are all read
// from this list (not part of the bank's interface).
//
// The order is the order of a new file's table. An older file gains its later columns at the end,
// in the order of the upgrade steps (see Databank::subir), each step adding the columns of its
// layout in this order: a column added to a layout that exists already would change the files it
// makes, so a new column gets a new layout and its step.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarnet/factory/bank/store.hpp"

namespace quarnet::factory::bank::colunas {

// The layout that brought a column in: the first table, then the upgrade step that adds it.
enum class Camada : uint8_t { Inicial, Contexto, Sessoes, Arquivo, Central };

// What the Central's copy of a strategy writes in a column: nothing (the column's default), the
// source row's value, or a value of the copy's own (its factory, hash, context, origin...).
enum class NaCopia : uint8_t { Nada, DaOrigem, Propria };

// The typed row's field a column fills, when it fills one. A `Json` field keeps the value as stored
// (whatever SQLite gave, unchecked), for the readers that take a damaged value their own way.
using Campo = std::variant<std::monostate, int64_t StrategyRow::*, std::string StrategyRow::*,
                           std::optional<int64_t> StrategyRow::*, StrategyStatus StrategyRow::*,
                           Json StrategyRow::*>;

struct Coluna {
  std::string_view nome;
  std::string_view definicao;       // its type and constraints in the new file's table
  std::string_view ao_acrescentar;  // ... in the upgrade's ALTER TABLE, when they differ there
  Camada camada;
  bool na_insercao;  // written by add_strategy
  NaCopia na_copia;
  Campo campo;
  // The field that also keeps the column's value as stored, for a typed field that reads less than
  // the column holds (a status the program does not know keeps its text there).
  Json StrategyRow::* guardada = nullptr;

  std::string_view definicao_ao_acrescentar() const {
    return ao_acrescentar.empty() ? definicao : ao_acrescentar;
  }
};

// clang-format off
inline constexpr std::array<Coluna, 26> ESTRATEGIAS{{
    {"id", "INTEGER PRIMARY KEY", "", Camada::Inicial, false, NaCopia::Nada, &StrategyRow::id},
    {"run_id", "INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE", "", Camada::Inicial, true, NaCopia::Propria, &StrategyRow::run_id},
    {"hash", "TEXT NOT NULL", "", Camada::Inicial, true, NaCopia::Propria, &StrategyRow::hash},
    {"genome_json", "TEXT NOT NULL", "", Camada::Inicial, true, NaCopia::DaOrigem, &StrategyRow::genome_json},
    {"status", "TEXT NOT NULL", "", Camada::Inicial, true, NaCopia::DaOrigem, &StrategyRow::status, &StrategyRow::status_guardado},
    {"skipped", "TEXT DEFAULT ''", "", Camada::Inicial, true, NaCopia::DaOrigem, {}},
    {"rule", "TEXT DEFAULT ''", "", Camada::Inicial, true, NaCopia::DaOrigem, &StrategyRow::rule},
    {"direction", "TEXT", "", Camada::Inicial, true, NaCopia::DaOrigem, &StrategyRow::direction},
    {"n_trades", "INTEGER", "", Camada::Inicial, true, NaCopia::DaOrigem, &StrategyRow::n_trades},
    {"pf", "REAL", "", Camada::Inicial, true, NaCopia::DaOrigem, {}},
    {"net", "REAL", "", Camada::Inicial, true, NaCopia::DaOrigem, {}},
    {"dd", "REAL", "", Camada::Inicial, true, NaCopia::DaOrigem, {}},
    {"retdd", "REAL", "", Camada::Inicial, true, NaCopia::DaOrigem, {}},
    {"win", "REAL", "", Camada::Inicial, true, NaCopia::DaOrigem, {}},
    {"metrics_json", "TEXT", "", Camada::Inicial, true, NaCopia::DaOrigem, &StrategyRow::metrics_json},
    {"daily_pnl", "TEXT", "", Camada::Inicial, true, NaCopia::DaOrigem, {}},
    {"context_json", "TEXT", "", Camada::Contexto, true, NaCopia::Propria, &StrategyRow::context_json},
    {"context_presumido", "INTEGER DEFAULT 0", "", Camada::Contexto, true, NaCopia::Propria, &StrategyRow::context_presumido},
    // The upgrade adds the session without its reference (an added column may not carry one).
    {"session_id", "INTEGER REFERENCES run_sessions(id)", "INTEGER", Camada::Sessoes, true, NaCopia::Propria, {}},
    {"dados_sig", "TEXT", "", Camada::Sessoes, true, NaCopia::DaOrigem, {}},
    {"dados_at", "TEXT", "", Camada::Sessoes, true, NaCopia::DaOrigem, {}},
    {"arquivada", "INTEGER DEFAULT 0", "", Camada::Arquivo, false, NaCopia::Nada, {}},
    {"arquivada_em", "TEXT", "", Camada::Arquivo, false, NaCopia::Nada, {}},
    {"created_at", "TEXT NOT NULL", "", Camada::Inicial, true, NaCopia::Propria, &StrategyRow::created_at},
    {"origem_sid", "INTEGER", "", Camada::Central, false, NaCopia::Propria, &StrategyRow::origem_sid},
    {"origem_run", "INTEGER", "", Camada::Central, false, NaCopia::Propria, &StrategyRow::origem_run},
}};
// clang-format on

// The new file's table: the columns in order, then the one strategy per factory and hash.
std::string tabela_nova();

// The statement that adds column `c` to an older file's table.
std::string acrescentar(const Coluna& c);

// Calls fn(coluna) for each column of `camada`, in order.
template <class F>
void da_camada(Camada camada, F&& fn) {
  for (const Coluna& c : ESTRATEGIAS)
    if (c.camada == camada) fn(c);
}

// The columns that fill the typed row, in the order of its fields (the order its reader checks them).
const std::vector<const Coluna*>& da_linha();

// The same columns joined by ", " for a SELECT (a column of a later layout that `tem` says the file
// lacks is read as NULL).
template <class Tem>
std::string selecao_da_linha(Tem&& tem) {
  std::string out;
  for (const Coluna* p : da_linha()) {
    const Coluna& c = *p;
    if (!out.empty()) out += ", ";
    if (c.camada != Camada::Inicial && !tem(c.nome))
      out += "NULL AS " + std::string(c.nome);
    else
      out += c.nome;
  }
  return out;
}

}  // namespace quarnet::factory::bank::colunas

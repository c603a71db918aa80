// Archive flags of strategies and factories: hidden from the grids, kept in the bank.
#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "quarnet/factory/bank/colunas.hpp"
#include "quarnet/factory/bank/store_internal.hpp"

namespace quarnet::factory::bank {

namespace {


// Anything but an array yields no ids, which the callers treat as nothing to do. The whole list is
// converted before a write begins.
std::vector<int64_t> ids_de(const Json& sids) {
  std::vector<int64_t> out;
  if (sids.is_array())
    for (const Json& v : sids) out.push_back(as_int(v));
  return out;
}

}  // namespace

// Adds only the archive columns the table still lacks, so calling it again on a migrated table
// writes nothing.
void Databank::migrar_arquivo_de(std::string_view tabela) {
  const std::vector<std::string> cols = sqlite::table_columns(*con_, tabela);
  // A SQLite table has at least one column, so an empty list means the table does not exist and
  // ALTER TABLE would fail.
  if (cols.empty()) return;
  // A factory's flag is spelt as a strategy's.
  std::vector<std::pair<std::string_view, std::string_view>> faltam;
  colunas::da_camada(colunas::Camada::Arquivo, [&](const colunas::Coluna& c) {
    if (std::find(cols.begin(), cols.end(), c.nome) == cols.end())
      faltam.emplace_back(c.nome, c.definicao_ao_acrescentar());
  });
  if (faltam.empty()) return;
  // SQLite cannot bind table or column names as parameters, so they are joined into the text;
  // tabela must be a fixed table name. One commit covers all the added columns.
  guardado([&] {
    for (auto [nome, tipo] : faltam)
      con_->execute("ALTER TABLE " + std::string(tabela) + " ADD COLUMN " + std::string(nome) + " " + std::string(tipo));
    con_->commit();
  });
}

void Databank::migrar_arquivo() {
  // The columns come first because the index cannot be built before arquivada exists. If there is
  // no strategies table, the column test below ends the method.
  migrar_arquivo_de("strategies");
  // The grids, counts and not-in-use lists filter on the archive flag: without this index each of
  // them reads every row of the table, metrics and contexts included.
  if (!sqlite::has_column(*con_, "strategies", "arquivada") ||
      con_->has_row("SELECT 1 FROM sqlite_master WHERE type='index' AND name='ix_strategies_arquivo'"))
    return;
  guardado([&] {
    con_->execute(std::string(INDICE_DO_ARQUIVO));
    con_->commit();
  });
}
void Databank::migrar_arquivo_runs() { migrar_arquivo_de("runs"); }

bool Databank::runs_tem_arquivo() { return sqlite::has_column(*con_, "runs", "arquivada"); }

void Databank::set_run_arquivada(int64_t run_id, bool arquivada) {
  // The column is added on first use. The second test is needed because the migration returns
  // quietly when the table is absent.
  if (!runs_tem_arquivo()) migrar_arquivo_runs();
  if (!runs_tem_arquivo()) throw std::runtime_error("runs table has no archive column");
  // Archiving a run that is already archived renews its time, unlike arquivar, and unarchiving
  // clears it. An unknown run_id changes no row and raises nothing.
  escrita([&] {
    if (arquivada)
      con_->execute("UPDATE runs SET arquivada = ?, arquivada_em = ? WHERE id = ?", {1, now(), run_id});
    else
      con_->execute("UPDATE runs SET arquivada = ?, arquivada_em = ? WHERE id = ?", {0, nullptr, run_id});
    con_->commit();
  });
}

// Returns how many strategies changed state, not how many ids came in. The WHERE clause reads a
// NULL flag as not archived and skips rows already archived, which keep their first time. With ids
// 4, 4, 9 and 9 already archived, the first 4 counts and the result is 1.
int64_t Databank::arquivar(const Json& sids) {
  const std::vector<int64_t> ids = ids_de(sids);
  if (ids.empty() || !tem_coluna_arquivo()) return 0;
  return escrita([&] {
    int64_t n = 0;
    for (int64_t id : ids)
      n += con_
               ->execute("UPDATE strategies SET arquivada = 1, arquivada_em = ? WHERE id = ? AND COALESCE(arquivada, 0) = 0",
                         {now(), id})
               .rowcount;
    con_->commit();
    return n;
  });
}

// Mirror of arquivar: only rows now archived are changed and counted, and their archive time is
// cleared.
int64_t Databank::desarquivar(const Json& sids) {
  const std::vector<int64_t> ids = ids_de(sids);
  if (ids.empty() || !tem_coluna_arquivo()) return 0;
  return escrita([&] {
    int64_t n = 0;
    for (int64_t id : ids)
      n += con_
               ->execute("UPDATE strategies SET arquivada = 0, arquivada_em = NULL WHERE id = ? AND COALESCE(arquivada, 0) = 1",
                         {id})
               .rowcount;
    con_->commit();
    return n;
  });
}

// Being in the inbox counts as use too, since no collection is left out. The set's ascending order
// is what arquivaveis relies on.
std::set<int64_t> Databank::estrategias_em_uso() {
  std::set<int64_t> out;
  for (const Json& r : con_->execute("SELECT DISTINCT item_id FROM collection_items WHERE kind = ?", {KIND_STRATEGY}).rows)
    out.insert(as_int(r["item_id"]));
  for (const Json& r : con_->execute("SELECT DISTINCT strategy_id FROM portfolio_members").rows)
    out.insert(as_int(r["strategy_id"]));
  return out;
}

std::vector<int64_t> Databank::arquivaveis(const Json& run_id) {
  if (!tem_coluna_arquivo()) return {};
  // Ids straight from the archive index, sorted here: no row of the table is read.
  std::string sql = "SELECT id FROM strategies WHERE COALESCE(arquivada, 0) = 0";
  sqlite::Params p;
  // A null run_id takes in the strategies of every run.
  if (!run_id.is_null()) {
    sql += " AND run_id = ?";
    p.emplace_back(as_int(run_id));
  }
  const std::set<int64_t> em_uso = estrategias_em_uso();
  std::vector<int64_t> ids = con_->column_integers(sql, 0, p);
  // set_difference needs both inputs in ascending order: the ids get it here, em_uso has it as a
  // std::set. With ids 1, 3, 5, 8 and 3, 8, 9 in use, 1 and 5 remain.
  std::sort(ids.begin(), ids.end());
  std::vector<int64_t> out;
  out.reserve(ids.size());
  std::set_difference(ids.begin(), ids.end(), em_uso.begin(), em_uso.end(), std::back_inserter(out));
  return out;
}

std::vector<Json> Databank::list_arquivadas(const Json& run_id, const std::string& order_by) {
  if (!tem_coluna_arquivo()) return {};
  std::string sql = "SELECT * FROM strategies WHERE COALESCE(arquivada, 0) = 1";
  sqlite::Params p;
  if (!run_id.is_null()) {
    sql += " AND run_id = ?";
    p.emplace_back(as_int(run_id));
  }
  // A column name cannot be bound like run_id, so order_by passes through coluna_de_ordem before
  // it can reach the query.
  return linhas_em_ordem(sql, p, detail::coluna_de_ordem(order_by));
}

StrategyListRows Databank::arquivada_list_rows(const Json& run_id, const std::string& order_by) {
  return StrategyListRows(list_arquivadas(run_id, order_by));
}

int64_t Databank::count_arquivadas(const Json& run_id) {
  if (!tem_coluna_arquivo()) return 0;
  std::string sql = "SELECT COUNT(*) FROM strategies WHERE COALESCE(arquivada, 0) = 1";
  sqlite::Params p;
  if (!run_id.is_null()) {
    sql += " AND run_id = ?";
    p.emplace_back(as_int(run_id));
  }
  return as_int(con_->execute(sql, p).scalar());
}

// A run with nothing archived has no entry in the map, so readers must take a missing key as zero.
std::map<int64_t, int64_t> Databank::arquivadas_counts() {
  std::map<int64_t, int64_t> out;
  if (!tem_coluna_arquivo()) return out;
  for (const Json& r :
       con_->execute("SELECT run_id, COUNT(*) AS n FROM strategies WHERE COALESCE(arquivada, 0) = 1 GROUP BY run_id").rows)
    out[as_int(r["run_id"])] = as_int(r["n"]);
  return out;
}

}  // namespace quarnet::factory::bank

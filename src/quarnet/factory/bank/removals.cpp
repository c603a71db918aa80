// Ids given once, and the record of why strategies left the bank (removal.hpp).
#include <algorithm>
#include <span>
#include <stdexcept>

#include "quarnet/factory/bank/removal.hpp"
#include "quarnet/factory/bank/store_internal.hpp"

namespace quarnet::factory::bank {

using detail::texto_ou_vazio;

const char* const REMOVAL_TABLES = R"SQL(
CREATE TABLE IF NOT EXISTS given_ids (
    name TEXT PRIMARY KEY,
    highest INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS strategy_removals (
    n INTEGER PRIMARY KEY,
    strategy_id INTEGER NOT NULL UNIQUE,
    run_id INTEGER,
    cause TEXT NOT NULL,
    stage TEXT,
    daughter INTEGER,
    removed_at TEXT NOT NULL
);
)SQL";

namespace {

// The two tables whose ids leave the bank's hands (only these names enter a statement).
std::string_view tabela(std::string_view table) {
  if (table != "runs" && table != "strategies")
    throw std::logic_error("no given ids kept for " + std::string(table));
  return table;
}

}  // namespace

void keep_highest_id(sqlite::Connection& con, std::string_view table) {
  const std::string t(tabela(table));
  con.execute("INSERT INTO given_ids(name, highest) SELECT ?, COALESCE(MAX(id), 0) FROM " + t +
                  " WHERE true ON CONFLICT(name) DO UPDATE SET highest = MAX(highest, excluded.highest)",
              {t});
}

std::string next_id(std::string_view table) {
  const std::string t(tabela(table));
  return "(SELECT MAX(COALESCE((SELECT MAX(id) FROM " + t +
         "), 0), COALESCE((SELECT highest FROM given_ids WHERE name = '" + t + "'), 0)) + 1)";
}

void Databank::migrar_removidas() {
  guardado([&] {
    if (con_->has_row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'strategy_removals'") &&
        con_->has_row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'given_ids'"))
      return;
    con_->executescript(REMOVAL_TABLES);
    con_->commit();
  });
}

void Databank::anotar_remocao(std::span<const int64_t> ids, const Removal& why) {
  keep_highest_id(*con_, "strategies");
  if (ids.empty()) return;
  const std::string causa(py::enum_text(REMOVAL_CAUSE_TEXTS, why.cause));
  const Json etapa = why.stage.empty() ? Json(nullptr) : Json(why.stage);
  const Json filha = why.daughter ? Json(why.daughter) : Json(nullptr);
  const std::string quando = now();
  constexpr std::size_t kPorComando = 500;
  for (std::size_t from = 0; from < ids.size(); from += kPorComando) {
    const std::size_t k = std::min(kPorComando, ids.size() - from);
    std::string marcas;
    sqlite::Params p{causa, etapa, filha, quando};
    for (std::size_t i = 0; i < k; ++i) {
      marcas += i ? ",?" : "?";
      p.emplace_back(ids[from + i]);
    }
    con_->execute(
        "INSERT OR REPLACE INTO strategy_removals(strategy_id, run_id, cause, stage, daughter, removed_at) "
        "SELECT id, run_id, ?, ?, ?, ? FROM strategies WHERE id IN (" + marcas + ")",
        p);
  }
  // Only the newest are kept: the order of removal is the record's own key.
  con_->execute("DELETE FROM strategy_removals WHERE n <= (SELECT MAX(n) FROM strategy_removals) - ?",
                {REMOVALS_KEPT});
}

std::optional<StrategyRemoval> Databank::removal_of(int64_t sid) {
  if (!con_->has_row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'strategy_removals'"))
    return std::nullopt;
  const Json r = con_->execute("SELECT * FROM strategy_removals WHERE strategy_id = ?", {sid}).first();
  if (r.is_null()) return std::nullopt;
  StrategyRemoval out;
  out.strategy_id = sid;
  out.run_id = r["run_id"].is_null() ? 0 : as_int(r["run_id"]);
  out.why.cause = py::parse_enum(REMOVAL_CAUSE_TEXTS, texto_ou_vazio(r["cause"]), RemovalCause::Other);
  out.why.stage = texto_ou_vazio(r["stage"]);
  out.why.daughter = r["daughter"].is_null() ? 0 : as_int(r["daughter"]);
  out.removed_at = texto_ou_vazio(r["removed_at"]);
  return out;
}

}  // namespace quarnet::factory::bank

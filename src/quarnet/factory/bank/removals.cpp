// Ids given once, and the record of why strategies left the bank (removal.hpp).
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <span>
#include <stdexcept>

#include "quarnet/factory/bank/removal.hpp"
#include "quarnet/factory/bank/store_internal.hpp"
#include "quarnet/i18n/frases.hpp"

namespace quarnet::factory::bank {

using detail::texto_ou_vazio;

namespace {

// The two tables, each its own statement: made inside a caller's transaction they go with it.
constexpr std::string_view kTabelas[] = {
    R"SQL(CREATE TABLE IF NOT EXISTS given_ids (
    name TEXT PRIMARY KEY,
    highest INTEGER NOT NULL
))SQL",
    R"SQL(CREATE TABLE IF NOT EXISTS strategy_removals (
    n INTEGER PRIMARY KEY,
    strategy_id INTEGER NOT NULL UNIQUE,
    run_id INTEGER,
    cause TEXT NOT NULL,
    stage TEXT,
    daughter INTEGER,
    removed_at TEXT NOT NULL
))SQL",
};

// The two tables whose ids leave the bank's hands (only these names enter a statement).
std::string_view tabela(std::string_view table) {
  if (table != "runs" && table != "strategies")
    throw std::logic_error("no given ids kept for " + std::string(table));
  return table;
}

bool tem_os_registros(sqlite::Connection& con) {
  return as_int(con.execute("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                            "('given_ids', 'strategy_removals')")
                    .scalar()) == 2;
}

// The records, made where the opening's upgrade could not make them (another program held the
// bank's write lock, the disk was full): the write that needs them makes them first, waiting for
// the lock as any write does, and fails as any write does, in words (busy, full).
void exigir_os_registros(sqlite::Connection& con) {
  if (tem_os_registros(con)) return;
  for (std::string_view t : kTabelas) con.execute(t);
}

// No wait for a lock held elsewhere while it lives; the connection's own wait after.
class SemEspera {
 public:
  explicit SemEspera(sqlite::Connection& con)
      : con_(con), ms_(as_int(con.execute("PRAGMA busy_timeout").scalar())) {
    sqlite3_busy_timeout(con_.handle(), 0);
  }
  ~SemEspera() { sqlite3_busy_timeout(con_.handle(), static_cast<int>(ms_)); }
  SemEspera(const SemEspera&) = delete;
  SemEspera& operator=(const SemEspera&) = delete;

 private:
  sqlite::Connection& con_;
  int64_t ms_;
};

}  // namespace

const std::string REMOVAL_TABLES = std::string(kTabelas[0]) + ";\n" + std::string(kTabelas[1]) + ";\n";

bool ids_esgotados(const std::exception& e) {
  const auto* t = dynamic_cast<const i18n::ErroDeTela*>(&e);
  return t && t->chave() == "erro.ids_esgotados";
}

void keep_highest_id(sqlite::Connection& con, std::string_view table) {
  const std::string t(tabela(table));
  exigir_os_registros(con);
  con.execute("INSERT INTO given_ids(name, highest) SELECT ?, COALESCE(MAX(id), 0) FROM " + t +
                  " WHERE true ON CONFLICT(name) DO UPDATE SET highest = MAX(highest, excluded.highest)",
              {t});
}

std::string next_id(sqlite::Connection& con, std::string_view table) {
  const std::string t(tabela(table));
  exigir_os_registros(con);
  const std::string maior = "MAX(COALESCE((SELECT MAX(id) FROM " + t +
                            "), 0), COALESCE((SELECT highest FROM given_ids WHERE name = '" + t + "'), 0))";
  // Past the largest id SQLite holds there is no id left that was never given.
  const Json dado = con.execute("SELECT " + maior).scalar();
  const bool esgotado = dado.is_number_integer() ? dado.get<int64_t>() == std::numeric_limits<int64_t>::max()
                                                 : dado.is_number() && dado.get<double>() >= 9.2e18;
  if (esgotado)
    throw i18n::ErroDeTela("erro.ids_esgotados", Json{{"arquivo", con.path()}}, 507);
  return "(SELECT " + maior + " + 1)";
}

void Databank::migrar_removidas() {
  if (tem_os_registros(*con_)) return;
  // Tried without waiting for a lock held elsewhere: the writes that need the tables make them
  // themselves (exigir_os_registros), so a request under another program's lock waits for it once,
  // at its write, and not once more here (nor a read at all).
  const SemEspera sem_espera(*con_);
  guardado([&] {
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
  // A record left for an id a live row holds (an older build, which keeps no record of the ids it
  // gave, gave it again) tells nothing of that row.
  const Json r = con_->execute("SELECT * FROM strategy_removals WHERE strategy_id = ? AND NOT EXISTS "
                               "(SELECT 1 FROM strategies WHERE id = ?)",
                               {sid, sid})
                     .first();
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

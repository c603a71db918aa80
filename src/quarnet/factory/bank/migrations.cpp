// Upgrades of older bank files, run at every opening of an existing file. Each step tests first and
// changes nothing on a current file; an operational error inside a step rolls back and postpones the
// step to the next opening.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "platform/logging.hpp"
#include "quarnet/backup/backup.hpp"
#include "quarnet/factory/bank/colunas.hpp"
#include "quarnet/factory/bank/hub/central.hpp"
#include "quarnet/factory/bank/store_internal.hpp"
#include "quarnet/i18n/i18n.hpp"

namespace quarnet::factory::bank {

using detail::member;

namespace {

bool contem(const std::vector<std::string>& v, std::string_view x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Asks the schema catalog for type 'table', so an index or a view of the same name does not count
// as the table being there.
bool tabela_existe(sqlite::Connection& con, std::string_view nome) {
  return con.has_row("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {nome});
}

// Steady-clock seconds.
double monotonico() {
  // The steady clock never jumps when the system time is changed, so a deadline built from it
  // stays right. Its values mean something within one run of the system and must not be stored in
  // the file.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Files whose Central upgrade waits after a failed schema backup: absolute path -> deadline.
std::mutex g_sem_backup_mu;
// Lives in process memory and is read and written under g_sem_backup_mu. A restart forgets the
// waits, and the first opening after it tries the backup again.
std::map<std::string, double> g_sem_backup_ate;

// Returns 0.0 for a file with no recorded failure. The caller tests "now < deadline", so zero
// means there is nothing to wait for.
double prazo_sem_backup(const std::string& chave) {
  std::lock_guard lock(g_sem_backup_mu);
  auto it = g_sem_backup_ate.find(chave);
  return it == g_sem_backup_ate.end() ? 0.0 : it->second;
}

}  // namespace

// ---- Plain columns and tables -----------------------------------------------------------------------

void Databank::migrar_contexto() {
  const std::vector<std::string> cols = sqlite::table_columns(*con_, "strategies");
  // An empty column list means the table does not exist, so there is nothing to upgrade. The other
  // steps below use the same test.
  if (cols.empty()) return;
  guardado([&] {
    colunas::da_camada(colunas::Camada::Contexto, [&](const colunas::Coluna& c) {
      // cols was read before the transaction and is not refreshed; each layer column is compared
      // with that list and added when absent.
      if (!contem(cols, c.nome)) con_->execute(colunas::acrescentar(c));
    });
    // With no blank context left, the method stops here, but the commit must still run because the
    // loop above may have added columns.
    if (!con_->has_row("SELECT 1 FROM strategies WHERE context_json IS NULL OR context_json = '' LIMIT 1")) {
      con_->commit();
      return;
    }
    std::map<int64_t, Json> runs;
    // Loads the runs once into a map by id, so filling many strategies costs one lookup each
    // rather than one query each.
    for (Json& r : con_->execute("SELECT * FROM runs").rows) {
      const int64_t id = as_int(r["id"]);
      runs[id] = std::move(r);
    }
    const auto pend = con_->execute("SELECT id, run_id FROM strategies WHERE context_json IS NULL OR context_json = ''").rows;
    for (const Json& s : pend) {
      // Stays null when the strategy has no run_id or its run no longer exists. The row is filled
      // all the same, from contexto_do_run of a null run, so it does not come back as pending at
      // each opening.
      Json run;
      if (!s["run_id"].is_null()) {
        auto it = runs.find(as_int(s["run_id"]));
        if (it != runs.end()) run = it->second;
      }
      // context_presumido = 1 marks a context derived afterwards from the run, as opposed to one
      // stored with the strategy itself.
      con_->execute("UPDATE strategies SET context_json = ?, context_presumido = 1 WHERE id = ?",
                    {json_text(contexto_do_run(run)), as_int(s["id"])});
    }
    con_->commit();
  });
}

void Databank::migrar_portfolio() {
  // Existing rows take the defaults given here and NULL elsewhere. A NULL metrics_json makes
  // marcar_estado report the metrics as out of date, so upgraded portfolios with members show as
  // pending until they are calculated.
  static constexpr std::pair<std::string_view, std::string_view> kColunas[] = {
      {"status", "TEXT DEFAULT 'APROVADO'"}, {"direction", "TEXT DEFAULT 'portfolio'"},
      {"n_trades", "INTEGER"},               {"pf", "REAL"},
      {"net", "REAL"},                       {"dd", "REAL"},
      {"retdd", "REAL"},                     {"win", "REAL"},
      {"metrics_json", "TEXT"},              {"context_json", "TEXT"},
      {"membros_sig", "TEXT"},               {"metrics_at", "TEXT"},
      {"dados_sig", "TEXT"},                 {"dados_at", "TEXT"},
      {"metrics_erro", "TEXT"},              {"erro_sig", "TEXT"},
  };
  const std::vector<std::string> cols = sqlite::table_columns(*con_, "portfolios");
  if (cols.empty()) return;
  std::vector<std::pair<std::string_view, std::string_view>> faltam;
  for (const auto& c : kColunas)
    if (!contem(cols, c.first)) faltam.push_back(c);
  if (faltam.empty()) return;
  guardado([&] {
    // Column names and types cannot be bound as SQL parameters, so they are joined into the text.
    // They come from the constant table above, never from data.
    for (auto [nome, def] : faltam)
      con_->execute("ALTER TABLE portfolios ADD COLUMN " + std::string(nome) + " " + std::string(def));
    con_->commit();
  });
}

void Databank::migrar_relatorio_portfolio() {
  // The new table starts empty, which get_portfolio_report reads as a miss. The primary key on
  // portfolio_id allows one report per portfolio, and set_portfolio_report_zlib relies on it to
  // replace the old one.
  if (tabela_existe(*con_, "portfolio_reports")) return;
  guardado([&] {
    con_->executescript(R"SQL(
CREATE TABLE IF NOT EXISTS portfolio_reports (
    portfolio_id INTEGER PRIMARY KEY REFERENCES portfolios(id) ON DELETE CASCADE,
    membros_sig TEXT NOT NULL,
    dados_sig TEXT NOT NULL,
    report_zlib BLOB NOT NULL,
    created_at TEXT NOT NULL);
)SQL");
    con_->commit();
  });
}

void Databank::migrar_colecao() {
  if (tabela_existe(*con_, "collection_items")) return;
  guardado([&] {
    // A collections table that already exists is left as it is, even without run_id;
    // migrar_colecao_dono adds that column. The primary key admits an item once per collection,
    // and the index serves the opposite search, from an item to its collections, which a key
    // starting with collection_id cannot help.
    con_->executescript(R"SQL(
CREATE TABLE IF NOT EXISTS collections (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    run_id INTEGER,
    created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS collection_items (
    collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    item_id INTEGER NOT NULL,
    added_at TEXT NOT NULL,
    PRIMARY KEY (collection_id, kind, item_id));
CREATE INDEX IF NOT EXISTS ix_collection_items_alvo ON collection_items(kind, item_id);
)SQL");
    con_->commit();
  });
}

void Databank::migrar_colecao_dono() {
  const std::vector<std::string> cols = sqlite::table_columns(*con_, "collections");
  if (cols.empty() || contem(cols, "run_id")) return;
  guardado([&] {
    // Collections that already exist get NULL here, so they belong to no run.
    con_->execute("ALTER TABLE collections ADD COLUMN run_id INTEGER");
    con_->commit();
  });
}

void Databank::migrar_runs() {
  const std::vector<std::string> cols = sqlite::table_columns(*con_, "runs");
  if (cols.empty() || contem(cols, "n_mined_total")) return;
  guardado([&] {
    // Old rows read 0 after this, which migrar_sessoes takes as "no total known" and replaces with
    // n_mined.
    con_->execute("ALTER TABLE runs ADD COLUMN n_mined_total INTEGER DEFAULT 0");
    con_->commit();
  });
}

// ---- Sessions ------------------------------------------------------------------------------------------

bool Databank::contexto_unico(int64_t run_id) {
  // Two strategies share a context when all six of these fields agree. A run with strategies on H1
  // and on M15 of the same symbol yields two different keys, so one session could not describe it
  // and the answer is false.
  static constexpr std::string_view kChaves[] = {"symbol", "broker", "timeframe", "csv_path", "date_from", "date_to"};
  std::set<std::vector<std::string>> vistos;
  for (const Json& r : con_->execute("SELECT context_json FROM strategies WHERE run_id = ?", {run_id}).rows) {
    Json ctx = Json::object();
    const Json& stored = member(r, "context_json");
    if (py::truthy(stored)) {
      // An absent, unreadable or empty context is compared as an empty object. It is not skipped:
      // next to a strategy with a filled context it counts as a second one.
      std::optional<Json> p = read_json(stored);
      if (p && py::truthy(*p)) ctx = std::move(*p);
    }
    std::vector<std::string> chave;
    for (std::string_view k : kChaves) {
      const Json& v = member(ctx, k);
      chave.push_back(detail::texto_ou_vazio(v));
    }
    vistos.insert(std::move(chave));
    // Two distinct keys settle the answer, so the remaining rows need no parsing. A run without
    // strategies never gets here and returns true.
    if (vistos.size() > 1) return false;
  }
  return true;
}

void Databank::migrar_sessoes() {
  const std::vector<std::string> cols = sqlite::table_columns(*con_, "strategies");
  if (cols.empty()) return;
  const bool tem_tabela = tabela_existe(*con_, "run_sessions");
  // Keeps pointers to the column descriptions beyond the callback, so da_camada must pass
  // references to entries that outlive it, not to temporaries.
  std::vector<const colunas::Coluna*> falta;
  colunas::da_camada(colunas::Camada::Sessoes, [&](const colunas::Coluna& c) {
    if (!contem(cols, c.nome)) falta.push_back(&c);
  });
  // The Central is left out because migrar_hub_sessao handles its session. The hub column is
  // tested first, since a file that has not been through migrar_hub lacks it and the query would
  // fail.
  const std::string filtro = sqlite::has_column(*con_, "runs", "hub")
                                 ? " AND run_id NOT IN (SELECT id FROM runs WHERE COALESCE(hub, 0) = 1)"
                                 : "";
  if (tem_tabela && falta.empty() &&
      !con_->has_row("SELECT 1 FROM strategies WHERE session_id IS NULL" + filtro + " LIMIT 1"))
    return;
  // A run qualifies when it has no session, is not the Central and holds a single context. The
  // context test comes last because it reads and parses the run's strategies.
  auto a_preencher = [&](const Json& row, const std::set<int64_t>& ja_tem) {
    const int64_t rid = as_int(row["id"]);
    if (ja_tem.count(rid)) return false;
    const Json& hub = member(row, "hub");
    if ((py::truthy(hub) ? as_int(hub) : 0) == 1) return false;
    return contexto_unico(rid);
  };
  auto com_sessao = [&] {
    std::set<int64_t> s;
    for (const Json& r : con_->execute("SELECT DISTINCT run_id FROM run_sessions").rows) s.insert(as_int(r["run_id"]));
    return s;
  };
  guardado([&] {
    // The gate also opens for strategies that no back-fill can place (a factory of several
    // contexts, or one that already has a session): then, with the layout complete and no factory
    // to back-fill, this step would change nothing, and it takes no backup either.
    if (tem_tabela && falta.empty()) {
      // com_sessao can be called here because the table is known to exist; on a file without
      // run_sessions its query would raise.
      const std::set<int64_t> ja_tem = com_sessao();
      bool algum = false;
      for (const Json& row : con_->execute("SELECT * FROM runs").rows)
        if (a_preencher(row, ja_tem)) {
          algum = true;
          break;
        }
      // Leaves the guarded block, with nothing to commit since it has only read so far.
      if (!algum) return;
    }
    // Must come before the first change below, so that the copy holds the file in its old layout.
    backup_antes_de_migrar("antes-migrar-sessoes");
    if (!tem_tabela)
      con_->executescript(std::string(RUN_SESSIONS_TABLE) +
                          "CREATE INDEX IF NOT EXISTS ix_run_sessions_run ON run_sessions(run_id);");
    for (const colunas::Coluna* c : falta) con_->execute(colunas::acrescentar(*c));
    // Has to follow the column loop: session_id may have been added just now, and an index on a
    // missing column is an error.
    con_->execute("CREATE INDEX IF NOT EXISTS ix_strategies_sessao ON strategies(session_id)");
    // Read again because the table may have been created a moment ago. In that case the set is
    // empty and no run is excluded on this ground.
    const std::set<int64_t> ja_tem = com_sessao();
    for (const Json& row : con_->execute("SELECT * FROM runs").rows) {
      if (!a_preencher(row, ja_tem)) continue;
      const int64_t rid = as_int(row["id"]);
      auto contagem = [&](std::string_view k) {
        const Json& v = member(row, k);
        return py::truthy(v) ? as_int(v) : int64_t{0};
      };
      // A total of 0 counts as unknown: with n_mined_total 0 and n_mined 1200 the session gets
      // 1200, while with a total of 5000 it gets 5000.
      const int64_t n_mined = contagem("n_mined_total") != 0 ? contagem("n_mined_total") : contagem("n_mined");
      const int64_t sid =
          inserir_sessao(rid, contexto_do_run(row), n_mined, contagem("n_tier1"), contagem("n_funnelled"));
      // Links the strategies that have no session yet. The session row and these links must be
      // stored together: a run with a session but unlinked strategies would be passed over at the
      // next opening, because a_preencher rejects runs that have one.
      con_->execute("UPDATE strategies SET session_id = ? WHERE run_id = ? AND session_id IS NULL", {sid, rid});
    }
    con_->commit();
  });
}

// ---- The Central -----------------------------------------------------------------------------------------

void Databank::backup_antes_de_migrar(const std::string& motivo) {
  try {
    // A failed copy is logged and swallowed, so the caller always continues. migrar_hub and
    // migrar_hub_unico do not use this method, because they postpone their work when the copy
    // fails.
    backup::pre_destrutivo(path_, motivo);
  } catch (const std::exception& e) {
    // The upgrade goes on without its copy; the log says which copy is missing and why.
    platform::log::get_logger("quarnet.bank")
        .warning("no backup of %s before the upgrade %s: %s", {path_, motivo, e.what()});
  }
}

void Databank::migrar_hub() {
  bool sem_coluna = false;
  try {
    sem_coluna = !sqlite::has_column(*con_, "runs", "hub");
  } catch (const sqlite::DatabaseError&) {
    sem_coluna = false;
  }
  if (sem_coluna) {
    // The copy is demanded just when the list of reasons for this file includes antes-hub-copias;
    // otherwise the columns are added straight away.
    const std::vector<std::string> motivos = hub::backups_da_subida(path_);
    if (std::find(motivos.begin(), motivos.end(), "antes-hub-copias") != motivos.end()) {
      // Absolute and normalized, so "bank/../bank/a.db" and "bank/a.db" share one deadline when
      // opened from the same directory. The normalization works on the text and does not resolve
      // symbolic links.
      const std::string chave = std::filesystem::absolute(path_).lexically_normal().string();
      // While the wait lasts, an opening skips the whole Central upgrade without trying another
      // backup. The file stays usable in its old layout, marked as pending.
      if (monotonico() < prazo_sem_backup(chave)) {
        subida_pendente_ = true;
        return;
      }
      const Json r = backup::backup_de_esquema(path_, "antes-hub-copias");
      // Success is strictly a boolean true under "ok". A missing key, a null or a number 1 counts
      // as failure.
      const bool ok = r.is_object() && r.contains("ok") && r["ok"].is_boolean() && r["ok"].get<bool>();
      std::lock_guard lock(g_sem_backup_mu);
      if (!ok) {
        // The wait is in seconds and starts after the attempt, so the time a slow backup took does
        // not shorten it.
        g_sem_backup_ate[chave] = monotonico() + ESPERA_SEM_BACKUP;
        subida_pendente_ = true;
        return;
      }
      g_sem_backup_ate.erase(chave);
    }
  }
  // The Central's columns of the other tables, around the strategies' own.
  static constexpr std::pair<std::string_view, std::string_view> kColunas[] = {
      {"runs", "hub INTEGER DEFAULT 0"},
      {"portfolios", "origem_pid INTEGER"},
  };
  // The result tells whether the block went through. The two steps at the end query runs.hub, so
  // they must not run after a failure here.
  const bool completo = guardado([&] {
    bool mexeu = false;
    for (std::string_view tabela : {"runs", "strategies", "portfolios"}) {
      const std::vector<std::string> cols = sqlite::table_columns(*con_, tabela);
      if (cols.empty()) continue;
      // The strategies' columns come from the shared column list; those of the other two tables
      // come from kColunas.
      if (tabela == "strategies") {
        colunas::da_camada(colunas::Camada::Central, [&](const colunas::Coluna& c) {
          if (contem(cols, c.nome)) return;
          con_->execute(colunas::acrescentar(c));
          mexeu = true;
        });
        continue;
      }
      for (auto [t, def] : kColunas) {
        if (t != tabela) continue;
        // The name is the definition up to its first space: "hub INTEGER DEFAULT 0" gives "hub".
        const std::string_view nome = def.substr(0, def.find(' '));
        if (contem(cols, nome)) continue;
        con_->execute("ALTER TABLE " + std::string(tabela) + " ADD COLUMN " + std::string(def));
        mexeu = true;
      }
    }
    const auto achados = con_->execute(
        "SELECT name FROM sqlite_master WHERE type IN ('index','table') AND name IN "
        "('ux_copia_por_origem','ux_copia_port_por_origem','esquema')");
    // Fewer than three of the names found means at least one is missing. The script then runs
    // whole, and IF NOT EXISTS passes over those already there.
    if (achados.rows.size() < 3) {
      // Runs after the column loop because the second index uses origem_pid, which may be new.
      // Both indexes allow one copy of an origin per run; rows with a NULL origin are outside
      // them, so ordinary strategies and portfolios are not restricted.
      con_->executescript(
          "CREATE UNIQUE INDEX IF NOT EXISTS ux_copia_por_origem ON strategies(run_id, origem_sid) WHERE origem_sid IS "
          "NOT NULL;\n"
          "CREATE UNIQUE INDEX IF NOT EXISTS ux_copia_port_por_origem ON portfolios(run_id, origem_pid) WHERE "
          "origem_pid IS NOT NULL;\n"
          "CREATE TABLE IF NOT EXISTS esquema (chave TEXT PRIMARY KEY, valor TEXT NOT NULL);\n");
      mexeu = true;
    }
    // On a file that is already current nothing was touched, and no commit is issued.
    if (mexeu) con_->commit();
  });
  if (!completo) return;
  // The order matters: several Centrals are first merged into one, then that one gets its session.
  migrar_hub_unico();
  migrar_hub_sessao();
}

void Databank::migrar_hub_unico() {
  try {
    // The index doubles as the mark that this step is done; it is created last, so an interrupted
    // step is tried again.
    if (con_->has_row("SELECT 1 FROM sqlite_master WHERE type='index' AND name='ux_hub_unico'")) return;
    const int64_t n = as_int(con_->execute("SELECT COUNT(*) FROM runs WHERE COALESCE(hub,0)=1").scalar());
    // More than one Central would make the unique index fail, so they are merged first. Merging
    // rewrites user data and is not started without a successful copy. With none or one, no copy
    // is needed.
    if (n > 1) {
      const Json r = backup::backup_de_esquema(path_, "antes-hub-unico");
      if (!(r.is_object() && r.contains("ok") && r["ok"].is_boolean() && r["ok"].get<bool>())) {
        subida_pendente_ = true;
        return;
      }
      hub::unificar_centrais(*this);
    }
    // The index covers just the rows with hub = 1, so it limits the Centrals to one and leaves the
    // many ordinary runs with 0 alone.
    con_->execute("CREATE UNIQUE INDEX IF NOT EXISTS ux_hub_unico ON runs(hub) WHERE hub = 1");
    con_->commit();
  } catch (const sqlite::DatabaseError&) {
    rollback_quietly();
    subida_pendente_ = true;
  }
}

void Databank::migrar_hub_sessao() {
  try {
    const Json row = con_->execute("SELECT id FROM runs WHERE COALESCE(hub,0)=1 ORDER BY id LIMIT 1").first();
    if (row.is_null()) return;
    const int64_t h = as_int(row["id"]);
    const bool pend = con_->has_row("SELECT 1 FROM strategies WHERE run_id = ? AND session_id IS NULL LIMIT 1", {h});
    const bool tem = con_->has_row("SELECT 1 FROM run_sessions WHERE run_id = ? LIMIT 1", {h});
    // Complete means both: the Central has a session and none of its strategies lacks one. Either
    // gap calls sessao_da_central.
    if (tem && !pend) return;
    hub::sessao_da_central(*this, h);
    con_->commit();
  } catch (const sqlite::DatabaseError&) {
    rollback_quietly();
    subida_pendente_ = true;
  }
}

}  // namespace quarnet::factory::bank

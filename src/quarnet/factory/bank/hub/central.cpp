/*
 * Works on the Central, the run marked with hub = 1 that holds copies of strategies and portfolios
 * from other runs. It finds the factory a copy came from, first through the source run and then
 * through the name kept in the copy's context. When a bank has several Centrals, it merges them
 * into the one with the lowest id inside one transaction, moving the rows without a twin and
 * pointing collections and portfolios at the twin of the others. Apart from that, it inspects a
 * database file without an open Databank and names the backups its upgrade calls for.
 */
#include "quarnet/factory/bank/hub/central.hpp"

#include <filesystem>
#include <set>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::bank::hub {

bool tem_coluna(Databank& b, std::string_view tabela, std::string_view coluna) {
  return sqlite::has_column(b.con(), tabela, coluna);
}

// A null id, an unknown run and a null mark all answer false. So does a file whose runs table has
// no `hub` column, where the query itself fails.
bool eh_hub(Databank& b, const Json& run_id) {
  if (run_id.is_null()) return false;
  Json row;
  try {
    row = b.con().execute("SELECT COALESCE(hub, 0) AS h FROM runs WHERE id = ?", {as_int(run_id)}).first();
  } catch (const sqlite::OperationalError&) {
    return false;
  }
  return !row.is_null() && as_int(row["h"]) == 1;
}

std::pair<std::string, bool> fabrica_de_origem(Databank& b, const Json& s) {
  // Declared outside the lambda because the lambda returns a reference to it, which must stay
  // valid while the shared overload reads the run.
  Json lida;
  return fabrica_de_origem(s, [&](int64_t id) -> const Json& {
    lida = b.get_run(id);
    return lida;
  });
}

std::pair<std::string, bool> fabrica_de_origem(Databank& b, const StrategyRow& s) {
  Json lida;
  // A null context column reads as "", which reads as an empty context too.
  return fabrica_de_origem(s.origem_run, Json(s.context_json), [&](int64_t id) -> const Json& {
    lida = b.get_run(id);
    return lida;
  });
}

std::pair<std::string, bool> fabrica_de_origem(const Json& s, const std::function<const Json&(int64_t)>& run_de) {
  return s.is_object() ? fabrica_de_origem(s.value("origem_run", Json()), s.value("context_json", Json()), run_de)
                       : fabrica_de_origem(Json(), Json(), run_de);
}

// The flag in the result is false when the source run still exists and true when it does not, in
// which case the name comes from the context and may be "".
std::pair<std::string, bool> fabrica_de_origem(const Json& origem, const Json& texto,
                                               const std::function<const Json&(int64_t)>& run_de) {
  if (!origem.is_null() && as_int(origem) != 0) {
    const Json& run = run_de(as_int(origem));
    if (run.is_object() && !run.empty()) {
      const Json hub = run.value("hub", Json());
      // A run that is itself a Central is not accepted as a factory, so the search goes on to the
      // context.
      if (hub.is_null() || as_int(hub) == 0) {
        const Json nome = run.value("name", Json());
        return {nome.is_string() ? nome.get<std::string>() : "", false};
      }
    }
  }
  // A gone factory: the name the copy kept in its context.
  Json info = Json::object();
  // A value that is neither text nor null is not read at all; `info` stays empty and the result is
  // {"", true}.
  if (texto.is_string() || texto.is_null()) {
    try {
      const std::string t = texto.is_string() ? texto.get<std::string>() : "";
      Json ctx = py::loads(t.empty() ? "{}" : t);
      if (ctx.is_object()) {
        Json o = ctx.value("origem_fabrica", Json());
        if (o.is_object()) info = std::move(o);
      }
    } catch (const py::ValueError&) {
      // A context that does not parse counts as an empty one.
    }
  }
  const Json nome = info.value("nome", Json());
  return {nome.is_string() ? nome.get<std::string>() : "", true};
}

// The Central keeps its strategies in one session: its oldest, or a new one with an empty
// configuration when it has none.
int64_t sessao_da_central(Databank& b, int64_t h) {
  sqlite::Connection& con = b.con();
  const Json row = con.execute("SELECT id FROM run_sessions WHERE run_id = ? ORDER BY id LIMIT 1", {h}).first();
  const int64_t sessao = row.is_null() ? b.inserir_sessao(h, Json::object()) : as_int(row["id"]);
  // The test for NULL is needed because NULL <> ? is not true in SQL, and strategies without a
  // session would be left out. Rows already in the session are not written again.
  con.execute("UPDATE strategies SET session_id = ? WHERE run_id = ? AND (session_id IS NULL OR session_id <> ?)",
              {sessao, h, sessao});
  return sessao;
}

// Moves the references from item `de` to item `para`, keeping the date each was added. Where
// `para` is already in the collection, the insert is ignored and its own row stays, so deleting
// the rows of `de` afterwards leaves no duplicate.
void repontar(Databank& b, std::string_view kind, int64_t de, int64_t para) {
  sqlite::Connection& con = b.con();
  const auto itens =
      con.execute("SELECT collection_id, added_at FROM collection_items WHERE kind = ? AND item_id = ?", {kind, de}).rows;
  for (const Json& i : itens)
    con.execute("INSERT OR IGNORE INTO collection_items(collection_id, kind, item_id, added_at) VALUES(?,?,?,?)",
                {i["collection_id"], kind, para, i["added_at"]});
  con.execute("DELETE FROM collection_items WHERE kind = ? AND item_id = ?", {kind, de});
  // Portfolios have strategies as members, so for another kind the collections are all there is to
  // move.
  if (kind != KIND_STRATEGY) return;
  const auto membros =
      con.execute("SELECT portfolio_id, magic FROM portfolio_members WHERE strategy_id = ?", {de}).rows;
  // A portfolio that already has `para` keeps the magic stored for it; otherwise the magic of `de`
  // goes along.
  for (const Json& m : membros)
    con.execute("INSERT OR IGNORE INTO portfolio_members(portfolio_id, strategy_id, magic) VALUES(?,?,?)",
                {m["portfolio_id"], para, m["magic"]});
  con.execute("DELETE FROM portfolio_members WHERE strategy_id = ?", {de});
}

// Returns how many Centrals were removed: with ids 3, 8 and 12, run 3 stays and the result is 2.
// With fewer than two nothing is changed.
int64_t unificar_centrais(Databank& b) {
  return transacao(b, [&]() -> int64_t {
    sqlite::Connection& con = b.con();
    std::vector<int64_t> ids;
    for (const Json& r : con.execute(std::string(SO_DA_CENTRAL) + " ORDER BY id").rows) ids.push_back(as_int(r["id"]));
    if (ids.size() < 2) return 0;
    const int64_t fica = ids.front();
    keep_highest_id(con, "runs");
    keep_highest_id(con, "strategies");
    // Taken before the loop because the moved strategies need a session of the remaining run;
    // those of the leaving runs are deleted at the end.
    const int64_t sessao = sessao_da_central(b, fica);
    for (std::size_t k = 1; k < ids.size(); ++k) {
      const int64_t sai = ids[k];
      for (const Json& s : con.execute("SELECT id, hash, origem_sid FROM strategies WHERE run_id = ? ORDER BY id", {sai}).rows) {
        const int64_t sid = as_int(s["id"]);
        Json alvo;
        // The same source strategy in both Centrals is the first sign of a twin. A copy without a
        // recorded source can only be matched by hash, further down.
        if (!s["origem_sid"].is_null())
          alvo = con.execute("SELECT id FROM strategies WHERE run_id = ? AND origem_sid = ? LIMIT 1", {fica, s["origem_sid"]})
                     .scalar();
        if (alvo.is_null()) {
          const auto c =
              con.execute("UPDATE OR IGNORE strategies SET run_id = ?, session_id = ? WHERE id = ?", {fica, sessao, sid});
          // No row changed means that a constraint refused the move. A run holds one strategy per
          // hash, so the twin is then looked up by hash.
          if (c.rowcount > 0) continue;
          alvo = con.execute("SELECT id FROM strategies WHERE run_id = ? AND hash = ? LIMIT 1", {fica, s["hash"]}).scalar();
          if (alvo.is_null()) continue;  // refused by a rule other than the hash: leave it where it is
        }
        // The references move before the row is deleted, so the user's collections and portfolios
        // go on to hold the twin.
        repontar(b, KIND_STRATEGY, sid, as_int(alvo));
        con.execute("DELETE FROM strategies WHERE id = ?", {sid});
      }
      for (const Json& p : con.execute("SELECT id, origem_pid FROM portfolios WHERE run_id = ? ORDER BY id", {sai}).rows) {
        const int64_t pid = as_int(p["id"]);
        Json alvo;
        if (!p["origem_pid"].is_null())
          alvo = con.execute("SELECT id FROM portfolios WHERE run_id = ? AND origem_pid = ? LIMIT 1", {fica, p["origem_pid"]})
                     .scalar();
        // Portfolios are matched by their source alone; one without a twin changes run and keeps
        // its id, members and reports.
        if (alvo.is_null()) {
          con.execute("UPDATE portfolios SET run_id = ? WHERE id = ?", {fica, pid});
          continue;
        }
        repontar(b, KIND_PORTFOLIO, pid, as_int(alvo));
        // The twin keeps its own reports and members, so those of the leaving portfolio are
        // deleted with it, dependent rows first.
        con.execute("DELETE FROM portfolio_reports WHERE portfolio_id = ?", {pid});
        con.execute("DELETE FROM portfolio_members WHERE portfolio_id = ?", {pid});
        con.execute("DELETE FROM portfolios WHERE id = ?", {pid});
      }
      con.execute("DELETE FROM run_sessions WHERE run_id = ?", {sai});
      con.execute("DELETE FROM runs WHERE id = ?", {sai});
    }
    return static_cast<int64_t>(ids.size()) - 1;
  });
}

// Returns the names of the backups, empty when none is called for. A missing or zero-length file
// has nothing to keep.
std::vector<std::string> backups_da_subida(const std::string& db) {
  namespace fs = std::filesystem;
  if (!fs::exists(db) || fs::file_size(db) == 0) return {};
  try {
    // In a folder that takes no log, SQLite reads the file alone or nothing.
    const bool sozinho = lido_do_arquivo_sozinho(db);
    // Opened read-only through a URI, so that looking at the file does not change it. A file read
    // alone is given by its plain path, with the URI turned off.
    sqlite::Connection con(sozinho ? db : sqlite::file_uri(fs::absolute(db).string()) + "?mode=ro",
                           sqlite::OpenOptions{.timeout_s = 30.0, .uri = !sozinho, .file_alone = sozinho});
    std::set<std::string> nomes;
    for (const Json& r : con.execute("SELECT name FROM sqlite_master").rows)
      if (r["name"].is_string()) nomes.insert(r["name"].get<std::string>());
    // A file lacking one of these tables holds no copies to convert, so it asks for no backup.
    for (const char* t : {"runs", "strategies", "collections", "collection_items"})
      if (!nomes.count(t)) return {};
    const bool tem_hub = sqlite::has_column(con, "runs", "hub");
    std::vector<std::string> motivos;
    // Without the unique index there may be several Centrals, and two or more call for this
    // backup; a single one does not.
    if (tem_hub && !nomes.count("ux_hub_unico") &&
        as_int(con.execute("SELECT COUNT(*) FROM runs WHERE COALESCE(hub,0)=1").scalar()) > 1)
      motivos.emplace_back("antes-hub-unico");
    if (nomes.count("esquema")) {
      const Json v = con.execute("SELECT valor FROM esquema WHERE chave = ?", {CHAVE_CONVERSAO}).scalar();
      if (!v.is_null()) {
        try {
          // The version may be stored as text, so " 2 " reads as 2. One at or above
          // VERSAO_CONVERSAO ends the check with the reasons found so far.
          const int64_t versao = v.is_string() ? py::int_of(py::strip(v.get<std::string>())) : as_int(v);
          if (versao >= VERSAO_CONVERSAO) return motivos;
        } catch (const py::ValueError&) {
          // not a whole number: as if the conversion were not recorded
        } catch (const py::TypeError&) {
        }
      }
    }
    // Only collections that belong to no run count. Where the column does not exist, every
    // collection does.
    const std::string banco = sqlite::has_column(con, "collections", "run_id") ? " AND c.run_id IS NULL" : "";
    // A file without the `hub` column has no Central. This query yields no rows, and NOT IN over
    // an empty set is true, so every item counts.
    const std::string central = tem_hub ? std::string(SO_DA_CENTRAL) : "SELECT -1 WHERE 0";
    auto contar = [&](std::string_view kind, std::string_view tabela) {
      return as_int(con.execute("SELECT COUNT(*) FROM collection_items i JOIN collections c ON c.id = i.collection_id "
                                "JOIN " +
                                    std::string(tabela) + " x ON x.id = i.item_id WHERE i.kind = ?" + banco +
                                    " AND x.run_id NOT IN (" + central + ")",
                                {kind})
                        .scalar());
    };
    int64_t n = contar(KIND_STRATEGY, "strategies");
    // One item outside the Central is enough, so portfolios are counted only when no strategy was
    // found, and only if their table exists.
    if (n == 0 && nomes.count("portfolios")) n = contar(KIND_PORTFOLIO, "portfolios");
    if (n != 0) motivos.emplace_back("antes-hub-copias");
    return motivos;
  } catch (const sqlite::DatabaseError&) {
    // A file that cannot be read still gets a backup, and this single reason replaces those
    // gathered before the failure.
    return {"antes-hub-copias"};
  }
}

}  // namespace quarnet::factory::bank::hub

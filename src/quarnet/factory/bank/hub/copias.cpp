/*
 * Turns factory strategies and portfolios into Central copies, finds the way back from copy to
 * origin, and keeps the banks' references to them. A paste enters through colar_no_banco, which
 * sets missing ids aside and then goes by the bank's run_id: pro_hub makes or reuses copies for a
 * Central bank, pra_fabrica swaps copies for their origins in a factory bank, and referenciar
 * writes the result. Copies are found again through origem_sid and origem_pid, so copying the same
 * origin twice gives the same row. The copying functions leave the commit to their caller and
 * belong inside a transaction. Removing portfolio members ends in recolher_orfas, which puts
 * unused copies in the inbox.
 */
#include "quarnet/factory/bank/hub/copias.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

#include "quarnet/factory/bank/colunas.hpp"
#include "quarnet/factory/bank/store_internal.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::bank::hub {

namespace {

// Columns a portfolio copy takes over when the source's metrics are current. The names go straight
// into the UPDATE; "name" is skipped there because the INSERT has already set it.
constexpr std::array<std::string_view, 14> COLUNAS_DO_PORT{"name",  "status",       "direction",    "n_trades", "pf",
                                                           "net",   "dd",           "retdd",        "win",      "metrics_json",
                                                           "context_json", "metrics_at", "dados_sig", "dados_at"};

// `antes` must end in an open parenthesis, as in "run_id IN (", which this closes after the
// subquery.
std::string sql_central(std::string_view antes) { return std::string(antes) + std::string(SO_DA_CENTRAL) + ")"; }

// Distinct integers of a list, in order of first appearance (null or empty: none).
std::vector<int64_t> distintos(const Json& ids) {
  std::vector<int64_t> out;
  if (!py::truthy(ids)) return out;
  for (const Json& v : ids) {
    const int64_t id = as_int(v);
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

std::vector<int64_t> distintos(const std::vector<int64_t>& ids) {
  std::vector<int64_t> out;
  for (const int64_t id : ids)
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  return out;
}

// An origin id of 0 counts as no origin, just like null.
bool definido(const Json& v) { return !v.is_null() && as_int(v) != 0; }

// The Central's existing copy of an origin (the lowest id under any Central row), or null.
Json copia_existente(Databank& b, std::string_view tabela, std::string_view coluna, int64_t origem) {
  return b.con()
      .execute(sql_central("SELECT id FROM " + std::string(tabela) + " WHERE " + std::string(coluna) +
                           " = ? AND run_id IN (") +
                   " ORDER BY id LIMIT 1",
               {origem})
      .scalar();
}

}  // namespace

std::optional<int64_t> hub_run_id(Databank& b, bool criar) {
  if (!tem_coluna(b, "runs", "hub")) {
    if (criar) throw i18n::ErroDeTela("erro.central_espera_backup", Json::object(), 409);
    return std::nullopt;
  }
  const std::string busca = std::string(SO_DA_CENTRAL) + " ORDER BY id LIMIT 1";
  const Json id = b.con().execute(busca).scalar();
  if (!id.is_null()) return as_int(id);
  if (!criar) return std::nullopt;
  // The row is searched for again instead of using lastrowid, because an ignored insert leaves no
  // new id to return.
  b.con().execute("INSERT OR IGNORE INTO runs(id, name, symbol, timeframe, config_json, created_at, hub) "
                  "VALUES(" + next_id(b.con(), "runs") + ",?,?,?,?,?,1)",
                  {NOME_DA_FABRICA, "", "", "{}", now()});
  const int64_t h = as_int(b.con().execute(busca).scalar());
  sessao_da_central(b, h);
  return h;
}

// The row itself is tested first, so that a missing bank does not pass for one with a null run_id.
bool colecao_do_hub(Databank& b, int64_t cid) {
  const Json row = b.con().execute("SELECT run_id FROM collections WHERE id = ?", {cid}).first();
  return !row.is_null() && row["run_id"].is_null();
}

// The inbox is recognised by its name alone. It is created with a null run_id, which makes it a
// Central bank.
int64_t caixa(Databank& b) {
  const Json id = b.con().execute("SELECT id FROM collections WHERE name = ?", {Databank::MASTER}).scalar();
  if (!id.is_null()) return as_int(id);
  return b.con()
      .execute("INSERT INTO collections(name, run_id, created_at) VALUES(?,?,?)", {Databank::MASTER, nullptr, now()})
      .lastrowid;
}

Json cfg(const Json& run) {
  const Json& texto = py::member(run, "config_json");
  if (!py::truthy(texto)) return Json::object();
  const std::optional<Json> c = read_json(texto);
  return c && c->is_object() ? *c : Json::object();
}

// Settles in the copy's own context what would otherwise have to be looked up in the factory row,
// so the copy keeps it after the factory is gone.
std::pair<Json, int> contexto_materializado(const Json& s, const Json& run) {
  Json ctx = contexto_da_estrategia(s, run);
  int presumido = 0;
  // The flag leaves the JSON here because the copy stores it in its own column, context_presumido.
  if (ctx.contains("presumido")) {
    presumido = py::truthy(ctx["presumido"]) ? 1 : 0;
    ctx.erase("presumido");
  }
  if (!py::truthy(py::member(ctx, "csv_path")))
    ctx["csv_path"] = py::str_or_empty(py::member(contexto_do_run(run), "csv_path"));
  // The factory's idea is only a fallback: it is added when the strategy's context yields none,
  // and the other keys under "saved" are kept.
  const std::string ib = ideia_do_config(cfg(run));
  if (!ib.empty() && ideia_do_config(ctx).empty()) {
    Json saved = py::member(ctx, "saved").is_object() ? ctx["saved"] : Json::object();
    saved["ideia_base"] = ib;
    ctx["saved"] = std::move(saved);
  }
  // This frozen name is what fabrica_de_origem falls back on once the factory row is gone. A
  // strategy without a factory gets no such entry.
  if (run.is_object() && !run.empty()) {
    ctx["origem_fabrica"] = Json{{"nome", py::str_or_empty(py::member(run, "name"))},
                                 {"criada_em", py::str_or_empty(py::member(run, "created_at"))}};
  }
  return {std::move(ctx), presumido};
}

int64_t copiar_ea(Databank& b, int64_t sid, int64_t hub, std::optional<int64_t> sessao_dada) {
  const Json s = b.get_strategy(sid);
  if (s.is_null()) throw i18n::ErroDeTela("erro.estrategia_id", {{"id", std::to_string(sid)}});
  // A Central strategy stands for itself, which prevents copies of copies. An existing copy is
  // likewise returned whichever Central row it is under, so `hub` matters only for a new one.
  if (eh_hub(b, s["run_id"])) return as_int(s["id"]);
  const Json existente = copia_existente(b, "strategies", "origem_sid", sid);
  if (!existente.is_null()) return as_int(existente);
  const Json& origem_run = s["run_id"];
  const Json run = origem_run.is_null() ? Json(nullptr) : b.get_run(as_int(origem_run));
  const auto [ctx, presumido] = contexto_materializado(s, run);
  const int64_t sessao = sessao_dada ? *sessao_dada : sessao_da_central(b, hub);
  // The copy's own values; every other column it writes comes from the source row as it stands.
  const auto propria = [&](std::string_view c) -> Json {
    if (c == "run_id") return hub;
    // The origin's id keeps the hashes of copies apart when two origins share one: "abc" from
    // strategy 12 becomes "abc@12", from strategy 15 "abc@15".
    if (c == "hash") return detail::texto_ou_vazio(s["hash"]) + "@" + std::to_string(sid);
    if (c == "context_json") return json_text(ctx);
    if (c == "context_presumido") return presumido;
    if (c == "created_at") return now();
    if (c == "origem_sid") return sid;
    if (c == "origem_run") return origem_run;
    if (c == "session_id") return sessao;
    // A column that the table marks as neither Nada nor DaOrigem needs a branch above; without
    // one, making a new copy stops here.
    throw std::logic_error("the Central's copy has no value of its own for column " + std::string(c));
  };
  std::string nomes, marcas;
  sqlite::Params valores;
  // Names, placeholders and values grow together, one of each per column, so they stay aligned
  // whatever the table holds. Columns marked Nada are left out of the INSERT and get the
  // database's default.
  for (const colunas::Coluna& c : colunas::ESTRATEGIAS) {
    if (c.na_copia == colunas::NaCopia::Nada) continue;
    nomes += (nomes.empty() ? "" : ", ") + std::string(c.nome);
    marcas += marcas.empty() ? "?" : ", ?";
    valores.push_back(c.na_copia == colunas::NaCopia::DaOrigem ? py::member(s, c.nome) : propria(c.nome));
  }
  const std::string insere =
      "INSERT INTO strategies(id, " + nomes + ") VALUES(" + next_id(b.con(), "strategies") + ", " + marcas +
      ")";
  return b.con().execute(insere, valores).lastrowid;
}

int64_t copiar_portfolio(Databank& b, int64_t pid, int64_t hub, std::optional<int64_t> sessao) {
  const Json p = b.con().execute("SELECT * FROM portfolios WHERE id = ?", {pid}).first();
  if (p.is_null()) throw i18n::ErroDeTela("erro.portfolio_id", {{"id", std::to_string(pid)}});
  if (eh_hub(b, p["run_id"])) return as_int(p["id"]);
  const Json existente = copia_existente(b, "portfolios", "origem_pid", pid);
  if (!existente.is_null()) return as_int(existente);
  std::optional<Json> metrics;
  if (py::truthy(py::member(p, "metrics_json"))) metrics = read_json(p["metrics_json"]);
  // Metrics are carried over only if they are a non-empty object and the stored member signature
  // still equals the one computed now. Otherwise the copy would show results of a different set of
  // members.
  const bool em_dia = metrics && metrics->is_object() && !metrics->empty() &&
                      detail::texto_ou_vazio(p["membros_sig"]) == b.portfolio_sig(pid);
  // The portfolio row is inserted before its members because they need its id.
  const int64_t novo =
      b.con().execute("INSERT INTO portfolios(run_id, created_at, origem_pid, name) VALUES(?,?,?,?)", {hub, now(), pid, p["name"]})
          .lastrowid;
  b.conferir_portfolios_da_fabrica(hub, 0);  // the Central's copies count as its own portfolios
  std::map<int64_t, int64_t> copias;
  for (const Json& m :
       b.con().execute("SELECT strategy_id, magic FROM portfolio_members WHERE portfolio_id = ? ORDER BY magic", {pid}).rows) {
    const int64_t origem = as_int(m["strategy_id"]);
    const int64_t c = copiar_ea(b, origem, hub, sessao);
    // Remembers which copy stands for each member, for rewriting the ids inside the metrics below.
    // A member that is already a Central strategy maps to itself.
    copias[origem] = c;
    // On a conflict the row inserted first stays, and the ORDER BY makes that the one with the
    // lowest magic.
    b.con().execute("INSERT OR IGNORE INTO portfolio_members(portfolio_id, strategy_id, magic) VALUES(?,?,?)",
                    {novo, c, m["magic"]});
  }
  if (em_dia) {
    const auto membros = metrics->find("membros");
    if (membros != metrics->end() && membros->is_array()) {
      // The metrics name members by id, so origins are replaced by copies: with 7 copied to 31 and
      // 9 to 32, [7, 9] becomes [31, 32]. Entries that are not integers, or not among the members,
      // stay as they are.
      for (Json& v : *membros) {
        if (!v.is_number_integer()) continue;
        const auto it = copias.find(v.get<int64_t>());
        if (it != copias.end()) v = it->second;
      }
    }
    std::string sets;
    sqlite::Params valores;
    for (const std::string_view c : COLUNAS_DO_PORT) {
      if (c == "name") continue;
      sets += (sets.empty() ? "" : ", ") + std::string(c) + " = ?";
      valores.push_back(c == "metrics_json" ? Json(json_text(*metrics)) : py::member(p, c));
    }
    // Computed for the new portfolio after its members are in place, so the copy's metrics pass
    // the same signature test as the source's did.
    valores.emplace_back(b.portfolio_sig(novo));
    valores.emplace_back(novo);
    b.con().execute("UPDATE portfolios SET " + sets + ", membros_sig = ? WHERE id = ?", valores);
  } else if (py::truthy(py::member(p, "metrics_erro")) && py::truthy(py::member(p, "erro_sig"))) {
    // The error signature has a member part and a data part around the first "@". Only the data
    // part is kept: "m1@d5" gives "d5", which is joined to the new portfolio's own signature,
    // since its member ids differ. Without an "@" the whole text is taken as the data part.
    const std::string antigo = detail::texto_ou_vazio(p["erro_sig"]);
    const auto arroba = antigo.find('@');
    const std::string dados = arroba == std::string::npos ? antigo : antigo.substr(arroba + 1);
    b.con().execute("UPDATE portfolios SET metrics_erro = ?, erro_sig = ? WHERE id = ?",
                    {p["metrics_erro"], erro_sig(b.portfolio_sig(novo), dados), novo});
  }
  return novo;
}

Alvos pro_hub(Databank& b, const std::vector<int64_t>& sids, const std::vector<int64_t>& pids) {
  // With `criar` true the call either returns an id or throws, so the optional is never empty
  // here.
  const int64_t h = *hub_run_id(b, true);
  // The session is taken (and stray Central strategies re-pointed) once for the whole paste.
  const int64_t sessao = sessao_da_central(b, h);
  Alvos a;
  for (const int64_t sid : sids) a.sids.push_back(copiar_ea(b, sid, h, sessao));
  for (const int64_t pid : pids) a.pids.push_back(copiar_portfolio(b, pid, h, sessao));
  return a;
}

// A factory row passes through unchanged, while a Central copy is replaced by its origin: copy 31
// with origem_sid 7 gives 7 as long as strategy 7 exists. If the origin is unset or gone, the item
// is refused with "so_na_central". Ids without a row are skipped silently, as colar_no_banco has
// already reported them.
Alvos pra_fabrica(Databank& b, const std::vector<int64_t>& sids, const std::vector<int64_t>& pids) {
  Alvos a;
  const auto resolver = [&](const std::vector<int64_t>& ids, const char* tipo, const char* coluna, auto ler,
                            std::vector<int64_t>& destino) {
    for (const int64_t id : ids) {
      Json row = ler(id);
      if (row.is_null()) continue;
      if (eh_hub(b, row["run_id"])) {
        const Json& origem = py::member(row, coluna);
        Json de_origem = definido(origem) ? ler(as_int(origem)) : Json(nullptr);
        if (de_origem.is_null()) {
          a.recusadas.push_back(Json{{"tipo", tipo}, {"id", id}, {"motivo", "so_na_central"}});
          continue;
        }
        row = std::move(de_origem);
      }
      destino.push_back(as_int(row["id"]));
    }
  };
  resolver(sids, "s", "origem_sid", [&](int64_t id) { return b.get_strategy(id); }, a.sids);
  // Reads just the three columns the resolver uses, not the whole portfolio.
  resolver(pids, "p", "origem_pid", [&](int64_t id) { return b.con().execute("SELECT id, run_id, origem_pid FROM portfolios WHERE id = ?", {id}).first(); }, a.pids);
  return a;
}

int64_t referenciar(Databank& b, int64_t cid, const std::vector<int64_t>& sids, const std::vector<int64_t>& pids) {
  int64_t n = 0;
  for (const auto& [kind, ids] : {std::pair{KIND_STRATEGY, &sids}, std::pair{KIND_PORTFOLIO, &pids}}) {
    for (const int64_t id : distintos(*ids)) {
      const auto c = b.con().execute(
          "INSERT OR IGNORE INTO collection_items(collection_id, kind, item_id, added_at) VALUES(?,?,?,?)",
          {cid, kind, id, now()});
      // An ignored insert adds nothing and a negative row count is taken as 0, so the sum counts
      // new references only: pasting 5, 5 and 8 into a bank that already has 5 gives 1.
      n += std::max<int64_t>(c.rowcount, 0);
    }
  }
  return n;
}

Json colar_no_banco(Databank& b, int64_t cid, const Json& sids, const Json& pids) {
  const Json banco = b.get_collection(cid);
  if (banco.is_null()) throw i18n::ErroDeTela("erro.banco_id", {{"id", std::to_string(cid)}});
  const std::vector<int64_t> pedidas_s = distintos(sids), pedidas_p = distintos(pids);
  // Existence is checked inside the transaction, so another connection cannot delete a row between
  // the check and the writing of its reference.
  return transacao(b, [&] {
    std::vector<int64_t> vivas_s, vivas_p;
    Json sumidas = Json::array();
    for (const int64_t id : pedidas_s) {
      if (!b.tem_estrategia(id)) {
        sumidas.push_back(Json{{"tipo", "s"}, {"id", id}});
      } else {
        vivas_s.push_back(id);
      }
    }
    for (const int64_t id : pedidas_p) {
      if (!b.con().has_row("SELECT 1 FROM portfolios WHERE id = ?", {id})) {
        sumidas.push_back(Json{{"tipo", "p"}, {"id", id}});
      } else {
        vivas_p.push_back(id);
      }
    }
    const Alvos alvos = banco["run_id"].is_null() ? pro_hub(b, vivas_s, vivas_p) : pra_fabrica(b, vivas_s, vivas_p);
    const int64_t added = referenciar(b, cid, alvos.sids, alvos.pids);
    Json out = Json::object();
    out["added"] = added;
    out["sumidas"] = std::move(sumidas);
    out["recusadas"] = alvos.recusadas;
    // These are the ids referenced in the bank, not the ones asked for: pasting strategy 7 into a
    // Central bank can return its copy, 31.
    out["strategy_ids"] = alvos.sids;
    out["portfolio_ids"] = alvos.pids;
    return out;
  });
}

int64_t recolher_orfas(Databank& b) {
  if (!tem_coluna(b, "runs", "hub")) return 0;
  return transacao(b, [&]() -> int64_t {
    // Looks for the Central without creating it; with no Central row there can be no orphans.
    if (!hub_run_id(b, false)) return 0;
    // A strategy is unused when no bank of any kind references it and no Central portfolio has it
    // as a member. Membership in a factory portfolio does not count as a use.
    const std::vector<int64_t> estrategias = b.con().column_integers(
        sql_central("SELECT s.id FROM strategies s WHERE s.run_id IN (") +
            " AND NOT EXISTS (SELECT 1 FROM collection_items ci WHERE ci.kind = ? AND ci.item_id = s.id)"
            " AND NOT EXISTS (SELECT 1 FROM portfolio_members m JOIN portfolios p ON p.id = m.portfolio_id"
            " WHERE m.strategy_id = s.id AND p.run_id IN (" + std::string(SO_DA_CENTRAL) + "))",
        0, {KIND_STRATEGY});
    // For a portfolio a bank reference is the only use that counts.
    const std::vector<int64_t> portfolios = b.con().column_integers(
        sql_central("SELECT p.id FROM portfolios p WHERE p.run_id IN (") +
            " AND NOT EXISTS (SELECT 1 FROM collection_items ci WHERE ci.kind = ? AND ci.item_id = p.id)",
        0, {KIND_PORTFOLIO});
    // Returning before caixa is called avoids creating an inbox with nothing to put in it.
    if (estrategias.empty() && portfolios.empty()) return 0;
    return referenciar(b, caixa(b), estrategias, portfolios);
  });
}

std::vector<int64_t> copias_da_central(Databank& b, const Json& sids) {
  std::vector<int64_t> out;
  for (const int64_t id : distintos(sids)) {
    const Json s = b.get_strategy(id);
    if (!s.is_null() && eh_hub(b, s["run_id"])) out.push_back(id);
  }
  return out;
}

std::pair<std::vector<int64_t>, std::set<int64_t>> apagar_do_hub(Databank& b, const Json& sids) {
  std::pair<std::vector<int64_t>, std::set<int64_t>> out;
  for (const int64_t id : copias_da_central(b, sids)) {
    // Memberships are read while the strategy still exists. The set names a portfolio once even if
    // several deleted strategies belonged to it.
    for (const int64_t pid : b.portfolios_com_estrategia(id)) out.second.insert(pid);
    // The deletions do not form one unit: a failure partway leaves the earlier strategies deleted.
    b.delete_strategy(id);
    out.first.push_back(id);
  }
  return out;
}

Json portfolio_da_central(Databank& b, int64_t pid) {
  Json p = b.get_portfolio(pid);
  if (p.is_null()) throw i18n::ErroDeTela("erro.portfolio_id", {{"id", std::to_string(pid)}});
  if (!eh_hub(b, p["run_id"])) throw i18n::ErroDeTela("erro.so_portfolio_da_central");
  return p;
}

int64_t tirar_do_portfolio(Databank& b, int64_t pid, const Json& sids) {
  // Called only for its errors: a missing or factory portfolio is refused before any member is
  // removed.
  portfolio_da_central(b, pid);
  return transacao(b, [&] {
    int64_t n = 0;
    for (const int64_t id : distintos(sids)) {
      n += std::max<int64_t>(
          b.con().execute("DELETE FROM portfolio_members WHERE portfolio_id = ? AND strategy_id = ?", {pid, id}).rowcount, 0);
    }
    // Joins the transaction opened above and must follow the deletes, since only then do the
    // removed members show up as unused. Removal and collection are committed together; the result
    // counts the removed member rows, not the orphans.
    recolher_orfas(b);
    return n;
  });
}

}  // namespace quarnet::factory::bank::hub

// Banks (collections): named sets of references to strategies and portfolios, the inbox among them.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "quarnet/factory/bank/store_internal.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::bank {

namespace {

// The stored name: stripped text, the current language's "banco.sem_nome" when empty.
std::string nome_de_banco(const Json& name) {
  // Null, an empty string and other falsy values end up like a blank name: " Ouro " is stored as
  // "Ouro", while "   " takes the placeholder.
  const std::string s = py::strip(py::truthy(name) ? i18n::texto_do_valor(name) : std::string());
  return s.empty() ? i18n::t("banco.sem_nome") : s;
}

// The ids of a list converted by int() before anything is written.
std::vector<int64_t> ids_de(const Json& ids) {
  std::vector<int64_t> out;
  if (ids.is_array())
    for (const Json& v : ids) out.push_back(as_int(v));
  return out;
}

// The id as the user gave it, for a message.
std::string id_em_texto(const Json& v) { return py::str_of_value(v); }

}  // namespace

// Finds the inbox by its name and creates it when absent, so the first call may write. Should
// several rows carry the name, the lowest id wins and the answer stays the same from call to call.
int64_t Databank::master_collection_id() {
  // One immediate transaction, so that two connections never both create the inbox.
  sqlite::Transaction escopo(*con_, sqlite::Transaction::Begin::Immediate);
  const Json id = con_->execute("SELECT id FROM collections WHERE name = ? ORDER BY id LIMIT 1", {MASTER}).scalar();
  if (!id.is_null()) {
    // Nothing was written, but the immediate transaction holds the write lock until it is ended.
    escopo.commit();
    return as_int(id);
  }
  const int64_t novo = con_->execute("INSERT INTO collections(name, run_id, created_at) VALUES(?, NULL, ?)",
                                     {MASTER, now()})
                           .lastrowid;
  escopo.commit();
  return novo;
}

bool Databank::is_master_collection(int64_t cid) {
  return con_->has_row("SELECT 1 FROM collections WHERE id = ? AND name = ?", {cid, MASTER});
}

int64_t Databank::create_collection(const Json& name, std::optional<int64_t> run_id) {
  const std::string nome = nome_de_banco(name);
  return escrita([&] {
    const int64_t id = con_->execute("INSERT INTO collections(name, run_id, created_at) VALUES(?,?,?)",
                                     {nome, py::json_or_null(run_id), now()})
                           .lastrowid;
    // Counted once the row is in, under the write lock the insert took (the Master's own apart).
    const Json n = con_->execute("SELECT COUNT(*) FROM collections WHERE name IS NOT ?", {MASTER}).scalar();
    // The new row is part of the count, so exactly BANCOS_MAX banks may exist beside the inbox;
    // one more throws before the commit is reached.
    if (as_int(n) > BANCOS_MAX) throw i18n::ErroDeTela("bancos.limite.quantos", {{"max", BANCOS_MAX}}, 422);
    con_->commit();
    return id;
  });
}

void Databank::rename_collection(int64_t cid, const Json& name) {
  const std::string nome = nome_de_banco(name);
  escrita([&] {
    con_->execute("UPDATE collections SET name = ? WHERE id = ?", {nome, cid});
    con_->commit();
  });
}

// Only the references and the bank itself go; the strategies and portfolios it listed stay. Both
// deletes share one commit, so no items are left pointing at a bank that is gone.
void Databank::delete_collection(int64_t cid) {
  escrita([&] {
    con_->execute("DELETE FROM collection_items WHERE collection_id = ?", {cid});
    con_->execute("DELETE FROM collections WHERE id = ?", {cid});
    con_->commit();
  });
}

Json Databank::contagem_colecao(int64_t cid) {
  // GROUP BY gives no row for a kind the bank does not hold, so both counts must start at zero.
  int64_t ns = 0, np = 0;
  for (const Json& r :
       con_->execute("SELECT kind, COUNT(*) AS n FROM collection_items WHERE collection_id = ? GROUP BY kind", {cid}).rows) {
    if (r["kind"] == KIND_STRATEGY) ns = as_int(r["n"]);
    if (r["kind"] == KIND_PORTFOLIO) np = as_int(r["n"]);
  }
  return Json{{"n_strategies", ns}, {"n_portfolios", np}, {"n_items", ns + np}};
}

// The inbox is left out of every listing. A given run_id takes precedence over master; without it,
// master keeps only banks tied to no run, and with neither all the others are listed.
std::vector<Json> Databank::list_collections(std::optional<int64_t> run_id, bool master) {
  std::string sql = "SELECT * FROM collections WHERE name != ?";
  sqlite::Params params{MASTER};
  if (run_id) {
    sql += " AND run_id = ?";
    params.emplace_back(*run_id);
  } else if (master) {
    sql += " AND run_id IS NULL";
  }
  std::vector<Json> rows = con_->execute(sql + " ORDER BY id", params).rows;
  // Each row gets its counts from a query of its own, so the cost grows with the number of banks.
  for (Json& r : rows) r.update(contagem_colecao(as_int(r["id"])));
  return rows;
}

// Only names of banks without a run are compared, by exact text. With "Ouro" and "Ouro (2)" taken,
// base "Ouro" gives "Ouro (3)". The name is not reserved: it is free only until someone else
// stores it.
std::string Databank::free_central_name(const std::string& base) {
  std::set<std::string> taken;
  for (const Json& r : con_->execute("SELECT name FROM collections WHERE run_id IS NULL").rows)
    if (r["name"].is_string()) taken.insert(r["name"].get<std::string>());
  std::string name = base;
  for (int k = 2; taken.count(name); ++k) name = base + " (" + std::to_string(k) + ")";
  return name;
}

// An unknown id gives null without counts, which add_to_collection uses as its existence test.
Json Databank::get_collection(int64_t cid) {
  Json r = con_->execute("SELECT * FROM collections WHERE id = ?", {cid}).first();
  if (!r.is_null()) r.update(contagem_colecao(cid));
  return r;
}

int64_t Databank::add_to_collection(int64_t cid, const Json& strategy_ids, const Json& portfolio_ids) {
  if (get_collection(cid).is_null()) throw i18n::ErroDeTela("erro.banco_id", {{"id", std::to_string(cid)}});
  // Every id of both lists is checked before the first insert, so one unknown id rejects the whole
  // request and leaves the bank as it was.
  std::vector<std::pair<std::string_view, int64_t>> alvos;
  if (strategy_ids.is_array()) {
    for (const Json& v : strategy_ids) {
      const int64_t id = as_int(v);
      if (!tem_estrategia(id)) throw i18n::ErroDeTela("erro.estrategia_id", {{"id", id_em_texto(v)}});
      alvos.emplace_back(KIND_STRATEGY, id);
    }
  }
  if (portfolio_ids.is_array()) {
    for (const Json& v : portfolio_ids) {
      const int64_t id = as_int(v);
      if (!con_->has_row("SELECT 1 FROM portfolios WHERE id = ?", {id}))
        throw i18n::ErroDeTela("erro.portfolio_id", {{"id", id_em_texto(v)}});
      alvos.emplace_back(KIND_PORTFOLIO, id);
    }
  }
  // Joins a transaction the caller holds (a portfolio filed with its place in the bank).
  sqlite::Transaction escopo(*con_);
  int64_t feitos = 0;
  // The whole batch shares one time, so items added together later sort by id.
  const std::string agora = now();
  for (const auto& [kind, id] : alvos) {
    // An insert that is ignored adds 0 to the sum, so the result counts new references rather than
    // ids received.
    feitos += con_->execute(
                      "INSERT OR IGNORE INTO collection_items(collection_id, kind, item_id, added_at) VALUES(?,?,?,?)",
                      {cid, kind, id, agora})
                  .rowcount;
  }
  escopo.commit();
  return feitos;
}

int64_t Databank::remove_from_collection(int64_t cid, const Json& strategy_ids, const Json& portfolio_ids) {
  return escrita([&] {
    int64_t removidos = 0;
    // The lists are paired by address, so no JSON is copied. Unlike adding, removal does not ask
    // whether the strategy or portfolio still exists, so a leftover reference can be removed; an
    // id not in the bank counts 0.
    for (const auto& [kind, ids] : {std::pair{KIND_STRATEGY, &strategy_ids}, std::pair{KIND_PORTFOLIO, &portfolio_ids}}) {
      if (!ids->is_array()) continue;
      for (const Json& v : *ids) {
        removidos += con_->execute("DELETE FROM collection_items WHERE collection_id = ? AND kind = ? AND item_id = ?",
                                   {cid, kind, as_int(v)})
                         .rowcount;
      }
    }
    con_->commit();
    return removidos;
  });
}

// The inner join drops references whose strategy no longer exists, so this list can be shorter
// than the n_strategies count.
std::vector<Json> Databank::linhas_dos_itens(int64_t cid) {
  // Sorting thousands of wide rows makes SQLite spill them to a temporary file: they are read as
  // they come and put in order here, by the text of added_at (byte order, as SQLite compares it)
  // and then by id. A key of another type (never written by this program) leaves the order to SQLite.
  constexpr std::string_view kItens =
      "SELECT s.*, ci.added_at AS colecao_em FROM collection_items ci JOIN strategies s ON s.id = ci.item_id "
      "WHERE ci.collection_id = ? AND ci.kind = ?";
  std::vector<Json> out = con_->execute(kItens, {cid, KIND_STRATEGY}).rows;
  // The keys are views into the strings held by the rows of out, so those rows must not be changed
  // or moved until the sort is done.
  std::vector<std::pair<std::string_view, int64_t>> chaves;
  chaves.reserve(out.size());
  for (const Json& r : out) {
    const Json& em = r["colecao_em"];
    const Json& id = r["id"];
    // Stopping early leaves fewer keys than rows, and that difference is what sends the code to
    // the SQL ordering below.
    if (!em.is_string() || !id.is_number_integer()) break;
    chaves.emplace_back(em.get_ref<const std::string&>(), id.get<int64_t>());
  }
  if (chaves.size() == out.size()) {
    // Positions are sorted instead of the wide rows. Keys (b, 7), (a, 9), (a, 3) at positions 0,
    // 1, 2 give the order 2, 1, 0.
    std::vector<std::size_t> ordem(out.size());
    for (std::size_t i = 0; i < ordem.size(); ++i) ordem[i] = i;
    std::sort(ordem.begin(), ordem.end(), [&](std::size_t a, std::size_t b) { return chaves[a] < chaves[b]; });
    std::vector<Json> em_ordem;
    em_ordem.reserve(out.size());
    // Each position occurs once in ordem, so no row is read again after being moved from.
    for (std::size_t i : ordem) em_ordem.push_back(std::move(out[i]));
    out = std::move(em_ordem);
  } else {
    // The rows already read are thrown away and fetched again, this time in SQLite's order.
    out = con_->execute(std::string(kItens) + " ORDER BY ci.added_at, s.id", {cid, KIND_STRATEGY}).rows;
  }
  return out;
}

std::vector<StrategyItem> Databank::strategy_items(int64_t cid) {
  std::vector<StrategyItem> out;
  for (Json& r : linhas_dos_itens(cid)) {
    // The row object is built while r is still whole; the three large fields are moved out of r
    // only afterwards, which saves copying them.
    StrategyItem it{StrategyRow::como_guardada(r)};
    it.genome_json = std::move(r["genome_json"]);
    it.metrics_json = std::move(r["metrics_json"]);
    it.daily_pnl = std::move(r["daily_pnl"]);
    out.push_back(std::move(it));
  }
  return out;
}

// Strategies come first and portfolios after them, each group in order of added_at and then id;
// the two are not merged by time. The kind field tells readers which sort of row they hold.
std::vector<Json> Databank::collection_items(int64_t cid) {
  std::vector<Json> out = linhas_dos_itens(cid);
  for (Json& r : out) r["kind"] = KIND_STRATEGY;
  // The left join keeps portfolios without members, and COUNT over the member column skips its
  // NULL, so they show n_members 0 rather than 1.
  std::vector<Json> ports =
      con_->execute(
              "SELECT p.*, COUNT(m.strategy_id) AS n_members, ci.added_at AS colecao_em FROM collection_items ci "
              "JOIN portfolios p ON p.id = ci.item_id LEFT JOIN portfolio_members m ON m.portfolio_id = p.id "
              "WHERE ci.collection_id = ? AND ci.kind = ? GROUP BY p.id ORDER BY ci.added_at, p.id",
              {cid, KIND_PORTFOLIO})
          .rows;
  // This has to run before the loop below, which moves the rows out of ports.
  estados_metricas(ports);
  for (Json& r : ports) {
    r["kind"] = KIND_PORTFOLIO;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace quarnet::factory::bank

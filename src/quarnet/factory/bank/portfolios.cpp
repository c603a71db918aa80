// Portfolios in the bank: creation with their members' magic numbers, members, listings, split,
// rename and delete.
#include <fmt/format.h>

#include <set>

#include "quarnet/factory/bank/hub/central.hpp"
#include "quarnet/factory/bank/store_internal.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::bank {

namespace {

// COUNT over the joined column skips NULL, so a portfolio without members is kept and shows
// n_members 0. Each user must add GROUP BY p.id, or the rows would collapse into one.
constexpr std::string_view LINHA_DO_PORTFOLIO =
    "SELECT p.*, COUNT(m.strategy_id) AS n_members FROM portfolios p "
    "LEFT JOIN portfolio_members m ON m.portfolio_id = p.id ";

}  // namespace

int64_t Databank::create_portfolio(std::optional<int64_t> run_id, const std::string& name,
                                   const std::vector<int64_t>& strategy_ids) {
  // The public way in always checks the limit. split_portfolio calls criar_portfolio directly with
  // false, having checked the whole batch beforehand.
  return criar_portfolio(run_id, name, strategy_ids, true);
}

int64_t Databank::criar_portfolio(std::optional<int64_t> run_id, const std::string& name,
                                  const std::vector<int64_t>& strategy_ids, bool conferir_teto) {
  if (strategy_ids.empty()) throw i18n::ErroDeTela("erro.portfolio_sem_ea");
  // Past 100 members the magic numbers would run into the next portfolio's block.
  if (std::set<int64_t>(strategy_ids.begin(), strategy_ids.end()).size() > static_cast<std::size_t>(MAX_MEMBROS))
    throw i18n::ErroDeTela("erro.portfolio_grande", {{"maximo", MAX_MEMBROS}});
  // The owner is the given run or, without one, the run of the first strategy. In that second case
  // an unknown first id is refused, as there would be no owner to record.
  int64_t dono = 0;
  if (run_id) {
    dono = *run_id;
  } else {
    const Json s = get_strategy(strategy_ids.front());
    if (s.is_null()) throw i18n::ErroDeTela("erro.estrategia_id", {{"id", std::to_string(strategy_ids.front())}});
    dono = as_int(s["run_id"]);
  }
  // Covers the portfolio row, its name and its members. A throw before the commit, such as the
  // limit being exceeded, leaves none of them behind.
  sqlite::Transaction escopo(*con_);
  const int64_t pid =
      con_->execute("INSERT INTO portfolios(run_id, name, created_at) VALUES(?,?,?)", {dono, name, now()}).lastrowid;
  // Counted once the row is in, under the write lock the insert took: two at once never both pass.
  if (conferir_teto) conferir_portfolios_da_fabrica(dono, 0);
  // The default name contains the id, which exists only after the insert, so a name that is empty
  // or all spaces is replaced in a second statement.
  if (py::strip(name).empty())
    con_->execute("UPDATE portfolios SET name = ? WHERE id = ?", {i18n::t("port.nome_padrao", {{"id", pid}}), pid});
  // Each member gets MAGIC_BASE + pid * 100 + its position: the third member of portfolio 7 gets
  // MAGIC_BASE + 702, and portfolio 8 starts at MAGIC_BASE + 800. Listings order by magic, so they
  // return the members in the order given here.
  for (std::size_t i = 0; i < strategy_ids.size(); ++i) {
    con_->execute("INSERT OR REPLACE INTO portfolio_members(portfolio_id, strategy_id, magic) VALUES(?,?,?)",
                  {pid, strategy_ids[i], MAGIC_BASE + pid * 100 + static_cast<int64_t>(i)});
  }
  escopo.commit();
  return pid;
}

std::vector<Json> Databank::portfolio_members(int64_t pid) {
  // The inner join leaves out members whose strategy is gone, so this list can be shorter than the
  // id list in portfolio_sig.
  return con_
      ->execute(
          "SELECT s.*, m.magic FROM portfolio_members m JOIN strategies s ON s.id = m.strategy_id "
          "WHERE m.portfolio_id = ? ORDER BY m.magic",
          {pid})
      .rows;
}

// Same members and order as portfolio_members, but fetches the ids alone instead of whole strategy
// rows.
std::vector<int64_t> Databank::portfolio_member_ids(int64_t pid) {
  std::vector<int64_t> out;
  for (const Json& r : con_->execute("SELECT s.id FROM portfolio_members m JOIN strategies s ON s.id = m.strategy_id "
                                     "WHERE m.portfolio_id = ? ORDER BY m.magic",
                                     {pid})
                           .rows)
    out.push_back(as_int(r["id"]));
  return out;
}

std::vector<StrategyRow> Databank::portfolio_member_rows(int64_t pid) {
  std::vector<StrategyRow> out;
  for (const Json& r : portfolio_members(pid)) out.push_back(StrategyRow::como_guardada(r));
  return out;
}

std::vector<Json> Databank::list_portfolios(std::optional<int64_t> run_id) {
  std::vector<Json> rows;
  // A portfolio with members from runs 4 and 9 is listed under neither, only in the full list. The
  // query compares with IS NOT rather than <>, so a member whose run_id is NULL also counts as
  // coming from elsewhere.
  if (!run_id) {
    rows = con_->execute(std::string(LINHA_DO_PORTFOLIO) + "GROUP BY p.id ORDER BY p.id DESC").rows;
  } else {
    // Listed under a factory: members from it and from no other; without members, owned by it.
    rows = con_
               ->execute(std::string(LINHA_DO_PORTFOLIO) +
                             "WHERE (EXISTS (SELECT 1 FROM portfolio_members a JOIN strategies s ON s.id = a.strategy_id "
                             "WHERE a.portfolio_id = p.id AND s.run_id = ?) "
                             "AND NOT EXISTS (SELECT 1 FROM portfolio_members b JOIN strategies t ON t.id = b.strategy_id "
                             "WHERE b.portfolio_id = p.id AND t.run_id IS NOT ?)) "
                             "OR (p.run_id = ? AND NOT EXISTS (SELECT 1 FROM portfolio_members c WHERE c.portfolio_id = p.id)) "
                             "GROUP BY p.id ORDER BY p.id DESC",
                         {*run_id, *run_id, *run_id})
               .rows;
  }
  // Adds the metric state to the whole list with one read of the members, instead of one read per
  // portfolio.
  estados_metricas(rows);
  return rows;
}

Json Databank::get_portfolio(int64_t pid) {
  // GROUP BY also matters for an unknown id: without it the COUNT would return a row of NULLs, and
  // the null test below would not catch it.
  Json row = con_->execute(std::string(LINHA_DO_PORTFOLIO) + "WHERE p.id = ? GROUP BY p.id", {pid}).first();
  if (!row.is_null()) estado_metricas(row);
  return row;
}

void Databank::conferir_portfolios_da_fabrica(int64_t dono, int64_t mais) {
  // mais is the number of portfolios still to be added to those already counted. criar_portfolio
  // passes 0 because its row is already in; splitting five members and deleting the original
  // passes 4. Reaching the limit exactly is allowed.
  const int64_t n =
      as_int(con_->execute("SELECT COUNT(*) FROM portfolios WHERE run_id = ?", {dono}).scalar());
  // Most calls end here; whether the owner is the Central is looked up only past the ordinary
  // limit.
  if (n + mais <= PORTFOLIOS_POR_FABRICA) return;
  // The Central holds what every creator run, Master save and paste keeps, across its banks.
  if (!hub::eh_hub(*this, dono))
    throw i18n::ErroDeTela("port.limite.quantos", {{"max", PORTFOLIOS_POR_FABRICA}}, 422);
  if (n + mais > PORTFOLIOS_DA_CENTRAL)
    throw i18n::ErroDeTela("port.limite.central", {{"max", PORTFOLIOS_DA_CENTRAL}}, 422);
}

std::vector<int64_t> Databank::split_portfolio(int64_t pid, bool delete_original) {
  const std::vector<Json> membros = portfolio_members(pid);
  // An unknown portfolio has no members either, so it is refused here too.
  if (membros.empty()) throw py::ValueError("portfolio vazio");
  const Json p = con_->execute("SELECT run_id, name FROM portfolios WHERE id = ?", {pid}).first();
  const int64_t dono = as_int(p["run_id"]);
  // Refused whole rather than split halfway; the original, when it goes, makes room for one.
  conferir_portfolios_da_fabrica(dono, static_cast<int64_t>(membros.size()) - (delete_original ? 1 : 0));
  const std::string nome = detail::texto_ou_vazio(p["name"]);
  std::vector<int64_t> novos;
  // Members come ordered by magic, so "#1" is the original's first. Each one receives a new magic
  // number from its new portfolio's block.
  for (std::size_t n = 0; n < membros.size(); ++n)
    novos.push_back(
        criar_portfolio(dono, fmt::format("{} #{}", nome, n + 1), {as_int(membros[n]["id"])}, false));
  // Comes last, so a failure while creating the new portfolios leaves the original in place.
  if (delete_original) delete_portfolio(pid);
  return novos;
}

void Databank::rename_portfolio(int64_t pid, const std::string& name) {
  escrita([&] {
    con_->execute("UPDATE portfolios SET name = ? WHERE id = ?", {name, pid});
    con_->commit();
  });
}

void Databank::delete_portfolio(int64_t pid) {
  // Joins a transaction the caller holds (a portfolio displaced by a better one).
  sqlite::Transaction escopo(*con_);
  // Collection items point to a portfolio by kind and id without a foreign key, so no cascade
  // would remove them; they have to be cleared here.
  esquecer_itens(KIND_PORTFOLIO, Json::array({pid}));
  // Dependent rows go before the portfolio itself. Deleting them explicitly works whether or not
  // SQLite enforces foreign keys on this connection, which is a per-connection setting. The member
  // strategies stay in the bank.
  con_->execute("DELETE FROM portfolio_reports WHERE portfolio_id = ?", {pid});
  con_->execute("DELETE FROM portfolio_members WHERE portfolio_id = ?", {pid});
  con_->execute("DELETE FROM portfolios WHERE id = ?", {pid});
  escopo.commit();
}

}  // namespace quarnet::factory::bank

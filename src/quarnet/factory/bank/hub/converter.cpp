// The one-time conversion of the Central's banks: items that reference factory strategies and
// portfolios are pointed at their Central copies, and the conversion is recorded.
#include "quarnet/factory/bank/hub/copias.hpp"
#include "quarnet/factory/bank/store_internal.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::bank::hub {

namespace {

// Lists the items of Central banks (run_id null) whose row in `tabela` is not under a Central row.
// The inner join on `tabela` leaves out references to rows that no longer exist, so the conversion
// does not touch them. Sorting by added_at within a bank makes the copies come into being in the
// order the items were added. `tabela` goes into the SQL as text, so it must be a fixed table
// name.
std::vector<std::pair<int64_t, int64_t>> itens_a_converter(Databank& b, std::string_view kind, std::string_view tabela) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const Json& r :
       b.con()
           .execute("SELECT i.collection_id, i.item_id FROM collection_items i JOIN collections c ON c.id = i.collection_id "
                    "JOIN " + std::string(tabela) + " x ON x.id = i.item_id WHERE i.kind = ? AND c.run_id IS NULL "
                    "AND x.run_id NOT IN (" + std::string(SO_DA_CENTRAL) + ") ORDER BY i.collection_id, i.added_at, i.item_id",
                    {kind})
           .rows)
    out.emplace_back(as_int(r["collection_id"]), as_int(r["item_id"]));
  return out;
}

}  // namespace

bool ja_convertido(Databank& b) {
  if (!tem_coluna(b, "runs", "hub")) return false;
  try {
    const Json v = b.con().execute("SELECT valor FROM esquema WHERE chave = ?", {CHAVE_CONVERSAO}).first();
    if (v.is_null()) return false;
    const Json& valor = v["valor"];
    // The conversion writes its version as text, but a stored integer is read too: "1" and 1 both
    // give 1, which meets VERSAO_CONVERSAO.
    const int64_t versao = valor.is_string() ? py::int_of(py::strip(valor.get<std::string>())) : as_int(valor);
    return versao >= VERSAO_CONVERSAO;
  } catch (const sqlite::DatabaseError&) {
    return false;
  } catch (const py::ValueError&) {
    return false;
  } catch (const py::TypeError&) {
    return false;
  }
}

std::pair<std::vector<std::pair<int64_t, int64_t>>, std::vector<std::pair<int64_t, int64_t>>> o_que_converter(Databank& b) {
  return {itens_a_converter(b, KIND_STRATEGY, "strategies"), itens_a_converter(b, KIND_PORTFOLIO, "portfolios")};
}

std::pair<int64_t, int64_t> contar_copias(Databank& b) {
  const auto contar = [&](const char* tabela) {
    return as_int(
        b.con().execute("SELECT COUNT(*) FROM " + std::string(tabela) + " WHERE run_id IN (" + std::string(SO_DA_CENTRAL) + ")")
            .scalar());
  };
  return {contar("strategies"), contar("portfolios")};
}

Json converter(Databank& b, const BackupDeEsquema& backup) {
  if (ja_convertido(b)) return Json{{"ja", true}};
  // With a transaction already open, the rollbacks below would throw away the caller's own pending
  // writes.
  if (b.con().in_transaction())
    throw sqlite::ProgrammingError("the conversion needs a connection without an open transaction", b.path());
  sqlite::Transaction escopo(b.con(), sqlite::Transaction::Begin::Immediate);
  // Another connection may have converted the file between the first check and the moment this one
  // got the write lock, so the record is read again under the lock.
  if (ja_convertido(b)) {
    b.con().rollback();
    return Json{{"ja", true}};
  }
  const auto [eas, ports] = o_que_converter(b);
  const bool ha_trabalho = !eas.empty() || !ports.empty();
  // The backup is called before the first write and with the write lock held, so no other
  // connection can change the file between the listing above and the copying below.
  if (ha_trabalho && backup) {
    const Json r = backup();
    // Anything but an object whose "ok" is true counts as a failed backup, and nothing is
    // converted or recorded.
    if (!(r.is_object() && r.value("ok", Json(false)) == true)) {
      const Json& erro = py::member(r, "erro");
      b.con().rollback();
      return Json{{"erro", py::truthy(erro) ? py::str_of_value(erro) : std::string("backup")}};
    }
  }
  // The result is the difference between two counts, not the number of items. A strategy
  // referenced by two banks adds 1 to eas, while a portfolio with three members not yet copied
  // adds 1 to portfolios and 3 to eas.
  const auto [s0, p0] = contar_copias(b);
  // Without work no Central row is made and `h` may be empty; the loops that dereference it then
  // have nothing to run over.
  const std::optional<int64_t> h = hub_run_id(b, ha_trabalho);
  const auto trocar = [&](std::string_view kind, int64_t cid, int64_t de, int64_t para) {
    // If the bank already references the copy, the update is ignored and the delete removes the
    // old item; otherwise the update moves it, keeping its added_at, and the delete finds nothing.
    // `de` and `para` must differ, or the delete would drop the item itself; the listing ensures
    // this by leaving out Central rows.
    b.con().execute("UPDATE OR IGNORE collection_items SET item_id = ? WHERE collection_id = ? AND kind = ? AND item_id = ?",
                    {para, cid, kind, de});
    b.con().execute("DELETE FROM collection_items WHERE collection_id = ? AND kind = ? AND item_id = ?", {cid, kind, de});
  };
  for (const auto& [cid, sid] : eas) trocar(KIND_STRATEGY, cid, sid, copiar_ea(b, sid, *h));
  for (const auto& [cid, pid] : ports) trocar(KIND_PORTFOLIO, cid, pid, copiar_portfolio(b, pid, *h));
  const auto [s1, p1] = contar_copias(b);
  // Recorded even when there was nothing to convert, and in the same transaction as the copies, so
  // a failure undoes both and the next call starts over.
  b.con().execute("INSERT OR REPLACE INTO esquema(chave, valor) VALUES(?, ?)",
                  {CHAVE_CONVERSAO, std::to_string(VERSAO_CONVERSAO)});
  escopo.commit();
  return Json{{"ja", false}, {"eas", s1 - s0}, {"portfolios", p1 - p0}};
}

}  // namespace quarnet::factory::bank::hub

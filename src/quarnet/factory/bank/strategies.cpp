// Strategies, their statuses and the funnel's death counts.
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "platform/logging.hpp"
#include "quarnet/factory/bank/colunas.hpp"
#include "quarnet/factory/bank/store_internal.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/json_pick.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::bank {

using detail::member;
using detail::texto_ou_vazio;

namespace {

// The order matters: promote_strategy and remedir_strategy bind these values one after another to
// "n_trades=?, pf=?, net=?, dd=?, retdd=?, win=?" in their SQL text. A name added or moved here
// must be added or moved in both statements. add_strategy only looks names up in it.
constexpr std::array<std::string_view, 6> kHeadline{"n_trades", "pf", "net", "dd", "retdd", "win"};


// A text shorter than the prefix gives false, since substr stops at its end, and an empty prefix
// matches every text.
bool comeca_com(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// SQLite's order of stored values: NULL, then numbers (integers and reals compared by value), then
// text (byte order), then blobs.
int classe(const Json& v) {
  // The numbers returned are ranks, so compara_valores can order values of different kinds by
  // comparing them directly.
  if (v.is_null()) return 0;
  if (v.is_number()) return 1;
  if (v.is_string()) return 2;
  return 3;
}

// Returns -1, 0 or 1. Values of different classes are settled by rank alone, so any number comes
// before any text: 9 sorts before "1".
int compara_valores(const Json& a, const Json& b) {
  const int ca = classe(a), cb = classe(b);
  if (ca != cb) return ca < cb ? -1 : 1;
  switch (ca) {
    case 1: {
      // With a real on either side both go to long double, so 2 and 2.5 compare by value instead
      // of the real being cut to an integer. Two integers skip this and compare as int64_t, which
      // keeps every digit of large values.
      if (a.is_number_float() || b.is_number_float()) {
        const long double x = a.is_number_float() ? a.get<double>() : static_cast<long double>(a.get<int64_t>());
        const long double y = b.is_number_float() ? b.get<double>() : static_cast<long double>(b.get<int64_t>());
        return x < y ? -1 : (y < x ? 1 : 0);
      }
      const int64_t x = a.get<int64_t>(), y = b.get<int64_t>();
      return x < y ? -1 : (y < x ? 1 : 0);
    }
    case 2: {
      const int c = a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 3: {
      const auto& x = a.get_binary();
      const auto& y = b.get_binary();
      return x < y ? -1 : (y < x ? 1 : 0);
    }
    default:
      // Only class 0 reaches this: two nulls are equal, which lets a stable sort leave them in the
      // order they were read.
      return 0;
  }
}

// Ids bound per statement when many are moved at once: below SQLite's limit of bound values.
constexpr std::size_t kIdsPorComando = 30000;

// Whether the JSON held in a column as text reads, without building its value: whether the value
// is an object (true for a null or empty column that may be one, read as an empty object). Throws
// py::ValueError naming the column otherwise.
bool coluna_legivel(const Json& row, const char* coluna, bool pode_ser_nula) {
  const Json& v = member(row, coluna);
  const auto falha = [&](const std::string& porque) { return py::ValueError(std::string(coluna) + " " + porque); };
  // Null and empty text count as the same missing value; the caller's flag decides whether that is
  // allowed.
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) {
    if (!pode_ser_nula) throw falha("is empty");
    return true;
  }
  if (!v.is_string()) throw falha("is not text");
  const std::string& texto = v.get_ref<const std::string&>();
  // Checked before parsing, so that bad bytes are reported as such and not as a JSON syntax error.
  if (!py::valid_utf8(texto)) throw falha("is not UTF-8 text");
  try {
    return py::loads_is_object(texto);
  } catch (const py::ValueError& e) {
    // The parser's message is wrapped so that the reason which ends up in the log begins with the
    // column's name.
    throw falha(std::string("is not JSON: ") + e.what());
  }
}

// Reads column `c` of a stored row into its field of `r` (nullptr: only checks it); py::TypeError
// when it holds another type: the id an integer, the other numbers an integer or null, texts text
// or null ("" for null; a status the program does not know reads as Other). A field kept as stored
// takes the value as it is (unless `com_guardadas` is false: those fields are left alone).
void ler_coluna(const colunas::Coluna& c, const Json& row, StrategyRow* r, bool com_guardadas = true) {
  const Json& v = member(row, c.nome);
  // The stored copy is taken before the type check below, so a column that then throws still
  // leaves its raw value in the row for whoever catches the error.
  if (r && c.guardada && com_guardadas) r->*c.guardada = v;
  const auto falha = [&](const char* porque) { return py::TypeError(std::string(c.nome) + porque); };
  // The variant holds a pointer to the member the column fills, and the type of that pointer
  // chooses the check. A column holding monostate has no typed field and passes unchecked.
  std::visit(
      [&](auto campo) {
        using T = decltype(campo);
        if constexpr (std::is_same_v<T, Json StrategyRow::*>) {
          if (r && com_guardadas) r->*campo = v;
        } else if constexpr (std::is_same_v<T, int64_t StrategyRow::*>) {
          if (!v.is_number_integer()) throw falha(" is not an integer");
          if (r) r->*campo = v.get<int64_t>();
        } else if constexpr (std::is_same_v<T, std::optional<int64_t> StrategyRow::*>) {
          // Null is accepted and leaves the field as the row was constructed, here an empty
          // optional. The text branch below treats null the same way.
          if (v.is_null()) return;
          if (!v.is_number_integer()) throw falha(" is not an integer");
          if (r) r->*campo = v.get<int64_t>();
        } else if constexpr (!std::is_same_v<T, std::monostate>) {
          if (v.is_null()) return;
          if (!v.is_string()) throw falha(" is not text");
          // The type has already been checked at this point, so a call that only checks ends here
          // without copying the text.
          if (!r) return;
          if constexpr (std::is_same_v<T, StrategyStatus StrategyRow::*>)
            r->*campo = parse_strategy_status(v.get_ref<const std::string&>());
          else
            r->*campo = v.get<std::string>();
        }
      },
      c.campo);
}

// The typed row's columns for a SELECT on this file: a bank whose context upgrade is still pending
// has no context column, and its rows have none.
std::string selecao_tipada(sqlite::Connection& con) {
  const std::vector<std::string> tem = sqlite::table_columns(con, "strategies");
  // The list of columns is read from the file on each call, so a column added by an upgrade is
  // picked up by the next SELECT.
  return colunas::selecao_da_linha(
      [&](std::string_view c) { return std::find(tem.begin(), tem.end(), c) != tem.end(); });
}

// The typed columns' checks of StrategyRow::from, without copying the texts.
void colunas_tipadas(const Json& row) {
  // Passing no row makes ler_coluna check only. The first column of a wrong type throws, so the
  // order of da_linha decides which one is reported.
  for (const colunas::Coluna* c : colunas::da_linha()) ler_coluna(*c, row, nullptr);
}

// The part of registro_ilegivel that reads the JSON texts, once the typed columns read.
std::optional<std::string> textos_ilegiveis(const Json& row) {
  try {
    // The results for metrics and context are not used: those two only have to parse, while the
    // genome must also be present and be an object. The first failure is the one reported.
    coluna_legivel(row, "metrics_json", true);
    coluna_legivel(row, "context_json", true);
    if (!coluna_legivel(row, "genome_json", false)) throw py::ValueError("genome_json is not an object");
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// The field of a list's row that views column `c`'s text instead of copying it, if any.
std::string_view* vista_da_lista(const colunas::Coluna& c, StrategyListRow& s) {
  // Only columns whose field is a std::string can be viewed. Comparing member pointers picks out
  // the three JSON texts; other columns give nullptr and are copied as usual.
  const auto* campo = std::get_if<std::string StrategyRow::*>(&c.campo);
  if (!campo) return nullptr;
  if (*campo == &StrategyRow::genome_json) return &s.genome_json;
  if (*campo == &StrategyRow::metrics_json) return &s.metrics_json;
  if (*campo == &StrategyRow::context_json) return &s.context_json;
  return nullptr;
}

// The id of a stored row as a warning names it.
std::string id_do_aviso(const Json& row) {
  const Json& id = member(row, "id");
  // An id of another type is itself one of the reasons a record is left out, so it is written as
  // JSON to let the warning still name it.
  return id.is_number_integer() ? std::to_string(id.get<int64_t>()) : py::dumps(id);
}

}  // namespace

// Returns the reason a row cannot be used, or nullopt when it can. Types are checked first, and
// the JSON texts are parsed only if those pass, so a row with several problems reports just the
// first.
std::optional<std::string> registro_ilegivel(const Json& row) {
  try {
    colunas_tipadas(row);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return textos_ilegiveis(row);
}

// Logs each pair of bank and id once for the life of the process, because lists are read again and
// again. A second call for the same pair stays silent even if the reason has changed.
void avisar_ilegivel(const std::string& id, const std::string& motivo, const std::string& banco) {
  static std::mutex trava;
  static std::set<std::pair<std::string, std::string>> avisadas;
  {
    std::lock_guard lock(trava);
    // emplace tells whether the pair is new, so test and insertion are one step under the lock.
    // The lock is released before the logger is called.
    if (!avisadas.emplace(banco, id).second) return;
  }
  platform::log::get_logger("quarnet.bank")
      .warning("strategy %s of %s left out: its stored record cannot be read (%s)", {id, banco, motivo});
}

// Returns the reason whether or not the warning was logged this time, so callers can use the
// result to skip the row.
std::optional<std::string> avisar_se_ilegivel(const Json& row, const std::string& banco) {
  auto motivo = registro_ilegivel(row);
  if (motivo) avisar_ilegivel(id_do_aviso(row), *motivo, banco);
  return motivo;
}

std::optional<std::string> avisar_se_ilegivel(const StrategyListRow& s, const std::string& banco) {
  // The constructor of StrategyListRow has already judged the row; its stored verdict is used
  // here, which avoids parsing the JSON texts a second time.
  if (s.campos.ilegivel) avisar_ilegivel(id_do_aviso(s.columns), *s.campos.ilegivel, banco);
  return s.campos.ilegivel;
}

bool Databank::tem_coluna_arquivo() { return sqlite::has_column(*con_, "strategies", "arquivada"); }

// The text begins with " AND", so it must follow an existing WHERE condition. With alias "s" it
// gives " AND COALESCE(s.arquivada, 0) = 0"; a null mark counts as not archived. A file without
// the column gets an empty text and so no filter.
std::string Databank::so_ativas(std::string_view alias) {
  if (!tem_coluna_arquivo()) return "";
  return " AND COALESCE(" + (alias.empty() ? std::string() : std::string(alias) + ".") + "arquivada, 0) = 0";
}

// Throws py::TypeError at the first column of a wrong type and does not look inside the JSON
// texts. Callers that must survive a bad record test it with avisar_se_ilegivel first or use
// como_guardada.
StrategyRow StrategyRow::from(const Json& row) {
  StrategyRow r;
  for (const colunas::Coluna* c : colunas::da_linha()) ler_coluna(*c, row, &r);
  return r;
}

// Reads as much as it can: a column that fails keeps its default field while the others are still
// filled. Callers must look at ilegivel before relying on the typed fields.
StrategyRow StrategyRow::como_guardada(const Json& row) {
  StrategyRow r;
  for (const colunas::Coluna* c : colunas::da_linha()) {
    try {
      ler_coluna(*c, row, &r);
    } catch (const py::TypeError&) {
      // registro_ilegivel below names it
    }
  }
  r.ilegivel = registro_ilegivel(row);
  return r;
}

// Every column's fields kept as stored (its Json field, its stored copy) fit a list's row.
static_assert([] {
  std::size_t n = 0;
  // A column can need two places, one for a Json field and one for a stored copy. The constructor
  // below fills guardados_ without checking a bound, so this count makes the build fail when a new
  // column would overrun it.
  for (const colunas::Coluna& c : colunas::ESTRATEGIAS)
    n += (std::holds_alternative<Json StrategyRow::*>(c.campo) ? 1 : 0) + (c.guardada != nullptr ? 1 : 0);
  return n;
}() <= StrategyListRow::kGuardados);

// The row is moved into columns before anything is read, because the text views and the pointers
// in guardados_ refer to values inside it. They hold only as long as columns is neither changed
// nor replaced.
StrategyListRow::StrategyListRow(Json row) : columns(std::move(row)) {
  // como_guardada's reading, the first column that does not read giving the reason as
  // registro_ilegivel gives it.
  std::optional<std::string> motivo;
  for (const colunas::Coluna* c : colunas::da_linha()) {
    std::string_view* vista = vista_da_lista(*c, *this);
    try {
      // For a viewed column the row argument is null, so its type is still checked but its text is
      // not copied. The last argument leaves the Json fields unfilled, as they are reached through
      // guardado instead.
      ler_coluna(*c, columns, vista ? nullptr : &campos, false);
    } catch (const py::TypeError& e) {
      if (!motivo) motivo = e.what();
    }
    const Json& v = member(columns, c->nome);
    const auto guardar = [&](Json StrategyRow::* campo) { guardados_[n_guardados_++] = {campo, &v}; };
    if (const auto* campo = std::get_if<Json StrategyRow::*>(&c->campo)) guardar(*campo);
    if (c->guardada) guardar(c->guardada);
    // A null or wrongly typed value leaves the view empty.
    if (vista && v.is_string()) *vista = v.get_ref<const std::string&>();
  }
  // The JSON texts are parsed only when every typed column read, the same order of checks as in
  // registro_ilegivel.
  campos.ilegivel = motivo ? std::move(motivo) : textos_ilegiveis(columns);
}

// Finds the stored value by comparing member pointers over a handful of entries. A field that was
// not recorded gives a shared null, so the reference can be used without a test; any other
// reference points into this row and must not outlive it.
const Json& StrategyListRow::guardado(Json StrategyRow::* campo) const {
  for (std::size_t i = 0; i < n_guardados_; ++i)
    if (guardados_[i].first == campo) return *guardados_[i].second;
  static const Json kNulo;
  return kNulo;
}

// Returns the new id, or 0 when the insert was ignored. The status is checked and the metrics are
// prepared before the write begins, so a refused status touches nothing in the bank.
int64_t Databank::add_strategy(int64_t run_id, const std::string& hash, const Json& genome, const std::string& status,
                               const Json& metrics, const AddStrategyOptions& opt) {
  if (const auto st = parse_strategy_status(status); st == StrategyStatus::Robustez || st == StrategyStatus::Other)
    throw py::ValueError("o databank so guarda RESULTADO/APROVADO/PULADO/REPROVADO, recebeu '" + status + "'.");
  const Json m = com_versao_do_motor(metrics);
  return escrita([&] {
    // A session id of 0 counts as none given, and the run's current session is used instead.
    const bool com_sessao = opt.session_id && *opt.session_id != 0;
    Json ses = com_sessao ? get_sessao(*opt.session_id) : sessao_corrente(run_id);
    // An empty object stands in for a session that was not found, so the session columns below can
    // be looked up in the same way with or without one.
    if (ses.is_null()) ses = Json::object();
    Json ctx;
    // The caller's context wins, even an empty one. Otherwise the context of the session that was
    // asked for is used, and if that is null or empty, the run's. A session found through
    // sessao_corrente gives its id to the row but not its context.
    if (!opt.context.is_null()) {
      ctx = opt.context;
    } else {
      if (com_sessao) ctx = contexto_da_sessao(ses);
      if (ctx.is_null() || ctx.empty()) ctx = contexto_do_run(get_run(run_id));
    }
    // The value of each column the insert writes, by name.
    const auto valor = [&](std::string_view k) -> Json {
      if (k == "run_id") return run_id;
      if (k == "hash") return hash;
      if (k == "genome_json") return json_text(genome);
      if (k == "status") return status;
      if (k == "skipped") return opt.skipped;
      if (k == "rule") return opt.rule;
      if (k == "direction") return opt.direction;
      // The headline columns repeat values that are also inside metrics_json. Both come from the
      // same m, so they agree in a new row.
      if (std::find(kHeadline.begin(), kHeadline.end(), k) != kHeadline.end()) return member(m, k);
      if (k == "metrics_json") return json_text(m);
      if (k == "daily_pnl") return py::truthy(opt.daily) ? json_text(opt.daily) : std::string("{}");
      if (k == "context_json") return json_text(ctx);
      if (k == "context_presumido") return 0;
      if (k == "session_id") return member(ses, "id");
      if (k == "dados_sig" || k == "dados_at") return texto_ou_vazio(member(ses, k));
      if (k == "created_at") return now();
      // Reached when a column is marked for insertion in ESTRATEGIAS but has no branch above. It
      // throws while the values are being gathered, before the INSERT runs.
      throw std::logic_error("add_strategy writes no value for column " + std::string(k));
    };
    std::string nomes, marcas;
    sqlite::Params p;
    // Names, marks and values grow in the same pass, which keeps each value under its own column.
    // After run_id and hash, for instance, the texts would be "run_id, hash" and "?,?" with two
    // values bound.
    for (const colunas::Coluna& col : colunas::ESTRATEGIAS) {
      if (!col.na_insercao) continue;
      nomes += (nomes.empty() ? "" : ", ") + std::string(col.nome);
      marcas += marcas.empty() ? "?" : ",?";
      p.push_back(valor(col.nome));
    }
    // next_id contributes SQL text for the id, so it is not among the bound values. OR IGNORE
    // turns a clash with a unique key into an insert of no rows instead of an error.
    const auto c = con_->execute("INSERT OR IGNORE INTO strategies(id, " + nomes + ") VALUES(" +
                                     next_id(*con_, "strategies") + ", " + marcas + ")",
                                 p);
    con_->commit();
    // rowcount must be tested first: after an ignored insert SQLite's last row id still belongs to
    // an earlier insert.
    return c.rowcount > 0 ? c.lastrowid : int64_t{0};
  });
}

// Builds the FROM and WHERE shared by the lists and the count, and appends the bound values to p
// in the order of their marks. The caller puts its SELECT in front and must bind nothing after the
// marks it adds itself. An empty status means the same as none.
std::string Databank::da_fabrica(int64_t run_id, const std::optional<std::string>& status, bool incluir_arquivadas,
                                 sqlite::Params& p) {
  std::string where = " FROM strategies WHERE run_id = ?";
  p.emplace_back(run_id);
  if (status && !status->empty()) {
    where += " AND status = ?";
    p.emplace_back(*status);
  }
  if (!incluir_arquivadas) where += so_ativas();
  return where;
}

std::vector<Json> Databank::list_strategies(int64_t run_id, const std::optional<std::string>& status,
                                            const std::string& order_by, bool incluir_arquivadas) {
  sqlite::Params p;
  const std::string where = da_fabrica(run_id, status, incluir_arquivadas, p);
  return linhas_em_ordem("SELECT *" + where, p, detail::coluna_de_ordem(order_by));
}

std::vector<StrategyRow> Databank::strategy_rows(int64_t run_id, const std::optional<std::string>& status,
                                                 const std::string& order_by, bool incluir_arquivadas) {
  // The typed columns and the order column only: the same order without the other columns.
  const std::string_view coluna = detail::coluna_de_ordem(order_by);
  const std::string lidas = selecao_tipada(*con_);
  sqlite::Params p;
  const std::string where = da_fabrica(run_id, status, incluir_arquivadas, p);
  std::vector<StrategyRow> out;
  for (const Json& r : linhas_em_ordem("SELECT " + lidas + ", " + std::string(coluna) + where, p, coluna)) {
    // Unreadable records are left out, so this list can be shorter than count_strategies says for
    // the same filter.
    if (avisar_se_ilegivel(r, path_)) continue;
    out.push_back(StrategyRow::from(r));
  }
  return out;
}

// Returns nullopt when the id is absent, but throws py::TypeError when the row exists with a
// column of a wrong type. The JSON texts are not checked here.
std::optional<StrategyRow> Databank::strategy_row(int64_t sid) {
  const std::string lidas = selecao_tipada(*con_);
  const Json r = con_->execute("SELECT " + lidas + " FROM strategies WHERE id = ?", {sid}).first();
  if (r.is_null()) return std::nullopt;
  return StrategyRow::from(r);
}

std::optional<StrategyRow> Databank::strategy_row_como_guardada(int64_t sid) {
  // A column the file lacks reads as null, as selecao_tipada's NULL does.
  Json r = get_strategy(sid);
  if (r.is_null()) return std::nullopt;
  StrategyRow s = StrategyRow::como_guardada(r);
  // Moved only after the typed fields have been read from it, since the move empties r.
  s.columns = std::move(r);
  return s;
}

std::vector<int64_t> Databank::list_strategy_ids(int64_t run_id, const std::optional<std::string>& status,
                                                 const std::string& order_by, bool incluir_arquivadas) {
  // The id and the order column only: the same order without reading metrics and contexts.
  const std::string_view coluna = detail::coluna_de_ordem(order_by);
  sqlite::Params p;
  const std::string where = da_fabrica(run_id, status, incluir_arquivadas, p);
  std::vector<int64_t> out;
  for (const Json& r : linhas_em_ordem("SELECT id, " + std::string(coluna) + where, p, coluna))
    out.push_back(as_int(r["id"]));
  return out;
}

// Returns the rows in the order of the ids asked for, although SQLite may return them in another.
// Ids not in the bank are skipped, so the result can be shorter than the request and must not be
// matched to it by position.
std::vector<Json> Databank::strategies_by_ids(std::span<const int64_t> ids) {
  std::vector<Json> out;
  out.reserve(ids.size());
  for (std::size_t from = 0; from < ids.size(); from += kIdsPorComando) {
    const std::size_t k = std::min(kIdsPorComando, ids.size() - from);
    std::string marks;
    marks.reserve(2 * k);
    sqlite::Params p;
    std::map<int64_t, std::size_t> onde;  // id -> its place in this slice
    for (std::size_t i = 0; i < k; ++i) {
      marks += i ? ",?" : "?";
      p.emplace_back(ids[from + i]);
      // emplace keeps the first place of a repeated id: within one slice 7, 3, 7 gives the rows of
      // 7 and 3, once each.
      onde.emplace(ids[from + i], i);
    }
    std::vector<Json> lidas = con_->execute("SELECT * FROM strategies WHERE id IN (" + marks + ")", p).rows;
    // Pointers into lidas, one for each id of the slice; a place left null is an id without a row.
    // The rows are moved out only after all of them have been placed.
    std::vector<Json*> em_ordem(k, nullptr);
    for (Json& r : lidas) {
      const auto it = onde.find(as_int(r["id"]));
      if (it != onde.end()) em_ordem[it->second] = &r;
    }
    for (Json* r : em_ordem)
      if (r) out.push_back(std::move(*r));
  }
  return out;
}

StrategyListRows Databank::strategy_list_rows(int64_t run_id, const std::optional<std::string>& status,
                                             const std::string& order_by) {
  return StrategyListRows(list_strategies(run_id, status, order_by));
}

StrategyListRows Databank::strategy_list_rows_by_ids(std::span<const int64_t> ids) {
  return StrategyListRows(strategies_by_ids(ids));
}

// Sorts from highest to lowest. Keys 2, null, 5, 2 come out as 5, then the two 2s in the order
// they were read, then null. The column must be in the SELECT, because a row without it is sorted
// as null.
std::vector<Json> Databank::linhas_em_ordem(const std::string& select_where, const sqlite::Params& params,
                                            std::string_view coluna) {
  // "ORDER BY col DESC" would make SQLite sort whole rows (metrics and contexts of several KB
  // each) through its external sorter. The rows are read once in scan order and sorted here with
  // SQLite's own ordering of values, stably: equal values keep the scan order, as SQLite's sort does.
  std::vector<Json> linhas = con_->execute(select_where, params).rows;
  const std::string col(coluna);
  std::vector<std::pair<const Json*, std::size_t>> chaves;
  chaves.reserve(linhas.size());
  static const Json kNull;
  // Each key is a pointer into its row paired with the row's index, so the sort moves small pairs
  // and not whole rows. linhas must not change until the sort is done.
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    auto it = linhas[i].find(col);
    chaves.emplace_back(it == linhas[i].end() ? &kNull : &*it, i);
  }
  // The arguments are swapped to get descending order. Reversing an ascending result instead would
  // also reverse rows with equal keys.
  std::stable_sort(chaves.begin(), chaves.end(),
                   [](const auto& a, const auto& b) { return compara_valores(*b.first, *a.first) < 0; });
  std::vector<Json> out;
  out.reserve(linhas.size());
  for (const auto& [chave, i] : chaves) out.push_back(std::move(linhas[i]));
  return out;
}

Json Databank::get_strategy(int64_t sid) {
  return con_->execute("SELECT * FROM strategies WHERE id = ?", {sid}).first();
}

bool Databank::tem_estrategia(int64_t sid) {
  return con_->has_row("SELECT 1 FROM strategies WHERE id = ?", {sid});
}

int64_t Databank::count_strategies(int64_t run_id, const std::optional<std::string>& status, bool incluir_arquivadas) {
  sqlite::Params p;
  const std::string where = da_fabrica(run_id, status, incluir_arquivadas, p);
  return as_int(con_->execute("SELECT COUNT(*)" + where, p).scalar());
}

// A run without approved strategies has no entry at all, so a lookup must treat a missing run as
// zero.
std::map<int64_t, int64_t> Databank::approved_counts() {
  std::map<int64_t, int64_t> out;
  const auto c =
      con_->execute("SELECT run_id, COUNT(*) FROM strategies WHERE status = 'APROVADO'" + so_ativas() + " GROUP BY run_id");
  for (const Json& r : c.rows) out[as_int(r["run_id"])] = as_int(r["COUNT(*)"]);
  return out;
}

// Gives the size and the sum of ids of each list, so most changes of membership show without
// reading the rows. Ids 3 and 5 give 2 and 8; replacing 5 with 6 gives 2 and 9. Different sets can
// still share both numbers, as 3 and 5 do with 2 and 6.
std::vector<ListaContada> Databank::listas_contadas(int64_t run_id) {
  std::vector<ListaContada> out;
  const auto contar = [&](std::string nome, const std::string& sql, const sqlite::Params& p) {
    const auto c = con_->execute(sql, p);
    out.push_back({std::move(nome), as_int(c.first()["n"]), as_int(c.first()["soma"])});
  };
  // SUM over no rows is null in SQL, so COALESCE makes an empty list read as 0.
  const std::string contagem = "SELECT COUNT(*) AS n, COALESCE(SUM(id), 0) AS soma FROM ";
  for (const char* status : {"RESULTADO", "ROBUSTEZ", "APROVADO", "PULADO"})
    contar(status, contagem + "strategies WHERE run_id = ? AND status = ?" + so_ativas(), {run_id, std::string(status)});
  // A file without the archive column still gets an entry of zeros, so callers find the same names
  // in the same order for every bank.
  if (tem_coluna_arquivo())
    contar("arquivadas", contagem + "strategies WHERE run_id = ? AND COALESCE(arquivada, 0) = 1", {run_id});
  else
    out.push_back({"arquivadas", 0, 0});
  contar("portfolios", contagem + "portfolios WHERE run_id = ?", {run_id});
  contar("colecoes", contagem + "collections WHERE run_id = ?", {run_id});
  return out;
}

// Replaces the status, headline numbers, metrics and daily map of a strategy. An id that is not in
// the bank is left without an error, and other statuses are refused before anything is written.
void Databank::promote_strategy(int64_t sid, const py::TextEnum<StrategyStatus>& status, const Json& metrics,
                                const PromoteOptions& opt) {
  if (status != StrategyStatus::Aprovado && status != StrategyStatus::Pulado)
    throw py::ValueError("promote_strategy so aceita APROVADO/PULADO");
  Json m = Json::object();
  // Metrics that are not an object count as empty. Keys beginning with "remedida_" are dropped, so
  // they do not enter the stored metrics from this call.
  if (metrics.is_object())
    for (const auto& [k, v] : metrics.items())
      if (!comeca_com(k, "remedida_")) m[k] = v;
  m = com_versao_do_motor(m);
  escrita([&] {
    const Json row = con_->execute("SELECT rule FROM strategies WHERE id = ?", {sid}).first();
    if (row.is_null()) return;
    // The values must follow the marks of the UPDATE: status, skipped and rule, the six headline
    // numbers, metrics, daily map and id, twelve in all. Without a new rule the one just read is
    // written back.
    sqlite::Params p{status.str(), opt.skipped, opt.rule ? Json(*opt.rule) : row["rule"]};
    for (std::string_view k : kHeadline) p.push_back(member(m, k));
    p.emplace_back(json_text(m));
    p.push_back(opt.daily.is_null() ? Json(nullptr) : Json(json_text(opt.daily)));
    p.emplace_back(sid);
    con_->execute(
        "UPDATE strategies SET status=?, skipped=?, rule=?, n_trades=?, pf=?, net=?, dd=?, retdd=?, win=?, "
        "metrics_json=?, daily_pnl=? WHERE id=?",
        p);
    // Without a daily map the stored one is not kept: the column reads "{}".
    if (opt.daily.is_null()) con_->execute("UPDATE strategies SET daily_pnl=COALESCE(daily_pnl,'{}') WHERE id=?", {sid});
    con_->commit();
  });
}

// Replaces the numbers and the whole metrics text but leaves status, skipped and rule alone.
// Unlike promote_strategy, it keeps the stored daily map when none is given.
void Databank::remedir_strategy(int64_t sid, const Json& metrics, const Json& daily) {
  const Json m = com_versao_do_motor(metrics);
  sqlite::Params p;
  for (std::string_view k : kHeadline) p.push_back(member(m, k));
  p.emplace_back(json_text(m));
  // A null map is bound as SQL NULL and not as JSON text, since COALESCE in the UPDATE falls back
  // to the stored map only for NULL.
  p.push_back(daily.is_null() ? Json(nullptr) : Json(json_text(daily)));
  p.emplace_back(sid);
  escrita([&] {
    con_->execute(
        "UPDATE strategies SET n_trades=?, pf=?, net=?, dd=?, retdd=?, win=?, metrics_json=?, "
        "daily_pnl=COALESCE(?, daily_pnl) WHERE id=?",
        p);
    con_->commit();
  });
}

// Returns how many keys novas supplied, new or overwritten, and 0 when the strategy does not
// exist. Only metrics_json is written: the headline columns keep their values even if novas holds
// the same names.
int64_t Databank::merge_strategy_metrics(int64_t sid, const Json& novas, const std::vector<std::string>& remover_prefixos) {
  return escrita([&]() -> int64_t {
    const Json row = con_->execute("SELECT metrics_json FROM strategies WHERE id = ?", {sid}).first();
    if (row.is_null()) return 0;
    Json m = Json::object();
    const Json& stored = member(row, "metrics_json");
    // A stored value that is empty, does not parse or is not an object counts as no metrics, and
    // the merge starts from an empty object.
    if (py::truthy(stored)) {
      std::optional<Json> p = read_json(stored);
      if (p && p->is_object()) m = std::move(*p);
    }
    // Removal comes before the merge so that new keys with a removed prefix survive. Stored
    // {"a_x":1,"pf":2} with prefix "a_" and novas {"a_y":3} becomes {"pf":2,"a_y":3}, and the call
    // returns 1.
    if (!remover_prefixos.empty()) {
      Json kept = Json::object();
      for (const auto& [k, v] : m.items()) {
        const bool sai = std::any_of(remover_prefixos.begin(), remover_prefixos.end(),
                                     [&](const std::string& pre) { return comeca_com(k, pre); });
        if (!sai) kept[k] = v;
      }
      m = std::move(kept);
    }
    int64_t n = 0;
    if (novas.is_object())
      for (const auto& [k, v] : novas.items()) {
        m[k] = v;
        ++n;
      }
    con_->execute("UPDATE strategies SET metrics_json = ? WHERE id = ?", {json_text(m), sid});
    con_->commit();
    return n;
  });
}

void Databank::mark_failed(int64_t sid, const std::string& stage, const std::string& reason) {
  // The stage and reason share the skipped column, and the joined text is cut to 200, so a long
  // reason loses its end and not the stage in front.
  const std::string texto = py::slice(stage + ": " + reason, 0, 200);
  escrita([&] {
    con_->execute("UPDATE strategies SET status='REPROVADO', skipped=? WHERE id=?", {texto, sid});
    con_->commit();
  });
}

std::vector<int64_t> Databank::portfolios_com_estrategia(int64_t sid) {
  std::vector<int64_t> out;
  for (const Json& r :
       con_->execute("SELECT DISTINCT portfolio_id FROM portfolio_members WHERE strategy_id = ?", {sid}).rows)
    out.push_back(as_int(r["portfolio_id"]));
  return out;
}

// The removal is noted while the strategy still exists, then the references to it go before its
// own row. One commit at the end covers all the steps.
void Databank::delete_strategy(int64_t sid, const Removal& why) {
  escrita([&] {
    anotar_remocao(std::span<const int64_t>(&sid, 1), why);
    esquecer_itens(KIND_STRATEGY, Json::array({sid}));
    con_->execute("DELETE FROM portfolio_members WHERE strategy_id = ?", {sid});
    con_->execute("DELETE FROM strategies WHERE id = ?", {sid});
    con_->commit();
  });
}

std::vector<int64_t> Databank::delete_strategies(const std::vector<int64_t>& ids, std::vector<int64_t>* portfolios,
                                                 const Removal& why) {
  // The set drops repeated ids and sorts them, so no id is sent twice in different statements.
  const std::set<int64_t> unicos(ids.begin(), ids.end());
  const std::vector<int64_t> pedidos(unicos.begin(), unicos.end());
  // `antes (?,?,...) depois` run over `lista` in statements of at most kIdsPorComando bound ids
  // (after the values `primeiros`), each row handed to `linha`.
  const auto em_partes = [&](const std::vector<int64_t>& lista, const std::string& antes, const std::string& depois,
                             const std::function<void(const Json&)>& linha, const sqlite::Params& primeiros = {}) {
    // With 70000 ids this runs three statements, of 30000, 30000 and 10000. Each starts from a
    // fresh copy of the leading values, because the marks in `antes` come before the ids.
    for (std::size_t from = 0; from < lista.size(); from += kIdsPorComando) {
      const std::size_t k = std::min(kIdsPorComando, lista.size() - from);
      std::string marks;
      marks.reserve(2 * k);
      sqlite::Params p = primeiros;
      for (std::size_t i = 0; i < k; ++i) {
        marks += i ? ",?" : "?";
        p.emplace_back(lista[from + i]);
      }
      const auto r = con_->execute(antes + "(" + marks + ")" + depois, p);
      if (linha)
        for (const Json& row : r.rows) linha(row);
    }
  };
  return escrita([&] {
    std::vector<int64_t> achadas;
    em_partes(pedidos, "SELECT id FROM strategies WHERE id IN ", " ORDER BY id",
              [&](const Json& r) { achadas.push_back(as_int(r["id"])); });
    // Each statement orders only its own slice; this keeps the whole list ordered, whatever the
    // number of slices.
    std::sort(achadas.begin(), achadas.end());
    // The portfolios must be read before the memberships are deleted below. The set merges one
    // that appears in several slices, and assign replaces whatever the caller's vector held, even
    // when nothing was found.
    if (portfolios) {
      std::set<int64_t> donos;
      em_partes(achadas, "SELECT DISTINCT portfolio_id FROM portfolio_members WHERE strategy_id IN ", "",
                [&](const Json& r) { donos.insert(as_int(r["portfolio_id"])); });
      portfolios->assign(donos.begin(), donos.end());
    }
    // From here on only ids that really exist are noted and deleted, and those are what the caller
    // gets back.
    if (achadas.empty()) return achadas;
    anotar_remocao(achadas, why);
    em_partes(achadas, "DELETE FROM collection_items WHERE kind = ? AND item_id IN ", "", nullptr,
              sqlite::Params{KIND_STRATEGY});
    em_partes(achadas, "DELETE FROM portfolio_members WHERE strategy_id IN ", "", nullptr);
    em_partes(achadas, "DELETE FROM strategies WHERE id IN ", "", nullptr);
    con_->commit();
    return achadas;
  });
}

int64_t Databank::move_status(int64_t run_id, const std::string& from_status, const std::string& to_status,
                              const Json& ids) {
  // The ids are converted before the write begins.
  std::vector<int64_t> conv;
  if (ids.is_array())
    for (const Json& v : ids) conv.push_back(as_int(v));
  return escrita([&] {
    int64_t n = 0;
    // An empty list, or ids that are not an array, moves every strategy of the run that has
    // from_status. A caller whose own selection may be empty must handle that case before calling.
    if (conv.empty()) {
      n = con_->execute("UPDATE strategies SET status=? WHERE run_id=? AND status=?", {to_status, run_id, from_status})
              .rowcount;
    } else {
      // Long lists go in several statements under the one commit.
      for (std::size_t from = 0; from < conv.size(); from += kIdsPorComando) {
        const std::size_t k = std::min(kIdsPorComando, conv.size() - from);
        std::string marks;
        marks.reserve(2 * k);
        sqlite::Params p{to_status, run_id, from_status};
        for (std::size_t i = 0; i < k; ++i) {
          marks += i ? ",?" : "?";
          p.emplace_back(conv[from + i]);
        }
        // Run and old status are tested along with the ids, so a strategy of another run or one
        // that has already changed status is neither moved nor counted.
        n += con_
                 ->execute("UPDATE strategies SET status=? WHERE run_id=? AND status=? AND id IN (" + marks + ")", p)
                 .rowcount;
      }
    }
    con_->commit();
    return n;
  });
}

void Databank::record_deaths(int64_t run_id, const Json& deaths, const Json& top_reasons) {
  if (!deaths.is_object()) return;
  escrita([&] {
    for (const auto& [stage, count] : deaths.items()) {
      // A stage without a reason, or reasons that are not an object, store an empty text. Stages
      // not named in deaths are not touched by this call.
      const Json razao = top_reasons.is_object() && top_reasons.contains(stage) ? top_reasons[stage] : Json("");
      con_->execute("INSERT OR REPLACE INTO funnel_deaths(run_id, stage, deaths, top_reason) VALUES(?,?,?,?)",
                    {run_id, stage, as_int(count), razao});
    }
    con_->commit();
  });
}

std::vector<Json> Databank::mortality(int64_t run_id) {
  return con_->execute("SELECT * FROM funnel_deaths WHERE run_id = ? ORDER BY deaths DESC", {run_id}).rows;
}

}  // namespace quarnet::factory::bank

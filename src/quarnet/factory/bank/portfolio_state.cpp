// A portfolio's signatures (members, price data), its metric state derived on every read, the
// stored metrics and failures, and the compressed report cache.
#include <zlib.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "quarnet/factory/bank/store_internal.hpp"
#include "quarnet/factory/portfolio/portfolio.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::bank {

namespace {

// The reports read last, parsed, each with the stored bytes it came from: a report stored again (or
// under other signatures) has other bytes and is parsed anew, so an entry is never stale. Reading a
// cached report of a large portfolio is mostly its parse; the screens read one portfolio's report
// and its money-management study in turn.
struct RelatorioLido {
  // The whole compressed report serves as the key, so a hit needs no knowledge of portfolio ids or
  // signatures.
  std::vector<std::uint8_t> bytes;
  // The parsed report is const, so nothing can alter a shared entry; get_portfolio_report hands
  // out copies of it.
  std::shared_ptr<const Json> rep;
};
// Entries leave in the order they were inserted; a hit does not move its entry to the front. The
// fifth report stored pushes out the first.
constexpr std::size_t kRelatoriosLidos = 4;
// The size of the pieces a report's text is compressed in, and of each growth of the output.
constexpr std::size_t kPedacoDoTexto = std::size_t{1} << 16;
// A static inside a function is built at the first call, and C++ makes that safe between threads.
// It also avoids depending on the initialization order of other files.
std::mutex& relatorios_lidos_lock() {
  static std::mutex m;
  return m;
}
// One list for the whole process, shared by all open banks. Hold relatorios_lidos_lock() while
// using the returned reference.
std::deque<RelatorioLido>& relatorios_lidos() {
  static std::deque<RelatorioLido> d;
  return d;
}

// What the signatures of one portfolio are made of.
struct Membros {
  // Includes ids whose strategy row is gone, because portfolio_sig counts them too; both must give
  // the same text for the same members.
  std::vector<int64_t> sids;       // ascending
  std::vector<std::string> csvs;   // distinct, in order of first appearance
};

// Ids 3, 12 and 40 give "3,12,40", and no ids give an empty text. Equal member sets give equal
// texts only if the caller passes the ids sorted.
std::string juntar_ids(const std::vector<int64_t>& ids) {
  std::string s;
  for (const int64_t id : ids) s += (s.empty() ? "" : ",") + std::to_string(id);
  return s;
}

// Reads the members of `pids` (every portfolio when empty) with their price paths.
class LeitorDeMembros {
 public:
  explicit LeitorDeMembros(Databank& b) : b_(b) {}

  // With an id, reads that portfolio; without one, reads them all in a single query. A portfolio
  // without member rows has no entry in the result, so callers must handle its absence.
  std::map<int64_t, Membros> ler(std::optional<int64_t> pid) {
    std::string sql =
        "SELECT m.portfolio_id, m.strategy_id, s.id AS sid, s.context_json, s.run_id FROM portfolio_members m "
        "LEFT JOIN strategies s ON s.id = m.strategy_id ";
    sqlite::Params params;
    if (pid) {
      sql += "WHERE m.portfolio_id = ? ";
      params.emplace_back(*pid);
    }
    // This order is what makes sids ascending and the list of paths repeatable; nothing sorts them
    // later.
    sql += "ORDER BY m.portfolio_id, m.strategy_id";
    std::map<int64_t, Membros> out;
    for (const Json& r : b_.con().execute(sql, params).rows) {
      Membros& m = out[as_int(r["portfolio_id"])];
      m.sids.push_back(as_int(r["strategy_id"]));
      if (r["sid"].is_null()) continue;  // a member row whose strategy is gone has no path
      // The path stored with the strategy wins, and the run's path is used when there is none.
      // Members with paths a.csv, b.csv and a.csv contribute a.csv and b.csv.
      std::string csv = caminho_congelado(r["context_json"]);
      if (csv.empty()) csv = caminho_da_fabrica(r["run_id"]);
      if (!csv.empty() && std::find(m.csvs.begin(), m.csvs.end(), csv) == m.csvs.end()) m.csvs.push_back(std::move(csv));
    }
    return out;
  }

 private:
  // Missing, unreadable or non-object contexts all give an empty text, which sends the caller to
  // the run's path.
  static std::string caminho_congelado(const Json& context_json) {
    if (!py::truthy(context_json)) return {};
    const std::optional<Json> ctx = read_json(context_json);
    if (!ctx || !ctx->is_object()) return {};
    return py::str_or_empty(py::member(*ctx, "csv_path"));
  }

  std::string caminho_da_fabrica(const Json& run_id) {
    const auto id = py::int_of_value(run_id);
    if (!id) return {};
    auto it = fabricas_.find(*id);
    // An empty path is cached as well, so a run without one is looked up once per reader, however
    // many members come from it.
    if (it == fabricas_.end()) {
      const Json ctx = contexto_do_run(b_.get_run(*id));
      it = fabricas_.emplace(*id, py::str_or_empty(py::member(ctx, "csv_path"))).first;
    }
    return it->second;
  }

  Databank& b_;
  // Run id to price path. It lasts as long as the reader, which is created anew for each request,
  // so a changed run is seen the next time.
  std::unordered_map<int64_t, std::string> fabricas_;
};

std::string texto_guardado(const Json& d, const char* k) {
  const Json& v = py::member(d, k);
  return v.is_null() ? std::string() : detail::texto_ou_vazio(v);
}

// Adds the state keys to one row from its current members.
void marcar_estado(Json& d, const Membros& m) {
  const std::string sig = juntar_ids(m.sids);
  const auto [dsig, dat] = portfolio::assinatura_dos_dados(m.csvs);
  d["membros_atual_sig"] = sig;
  d["dados_atual_sig"] = dsig;
  d["dados_atual_at"] = dat;
  const Json& metrics = py::member(d, "metrics_json");
  // Metrics are out of date when they are absent, when members or price data differ from those
  // recorded with them, or when pf_em_dolar rejects them. Stored "3,12" against a current
  // "3,12,40" is enough.
  const bool desatualizado = !py::truthy(metrics) || texto_guardado(d, "membros_sig") != sig ||
                             texto_guardado(d, "dados_sig") != dsig || !pf_em_dolar(metrics);
  d["metricas_pendentes"] = desatualizado ? 1 : 0;
  const Json& n = py::member(d, "n_members");
  const std::string erro = texto_guardado(d, "erro_sig");
  // The order of the cases decides. No members wins over everything, and current metrics win over
  // a recorded failure. A failure counts only under the same members and data it was recorded for;
  // after a change the state goes back to pending, so the calculation can be tried again.
  const MetricasEstado estado = !py::truthy(n) || as_int(n) == 0              ? MetricasEstado::Vazio
                                : !desatualizado                             ? MetricasEstado::Ok
                                : !erro.empty() && erro == erro_sig(sig, dsig) ? MetricasEstado::Erro
                                                                               : MetricasEstado::Pendente;
  d["metricas_estado"] = std::string(texto_das_metricas(estado));
}

std::string chave_do_cache(const std::string& membros_sig) {
  // Raising REPORT_CACHE_VERSION turns all stored reports into misses without touching their rows.
  // The prefix exists in portfolio_reports alone; portfolios.membros_sig holds the bare id list.
  return "v" + std::to_string(REPORT_CACHE_VERSION) + "|" + membros_sig;
}

}  // namespace

std::string Databank::portfolio_sig(int64_t pid) {
  // Reads the member table without joining strategies, so its text equals the one marcar_estado
  // builds from LeitorDeMembros.
  return juntar_ids(con_->column_integers(
      "SELECT strategy_id FROM portfolio_members WHERE portfolio_id = ? ORDER BY strategy_id", 0, {pid}));
}

std::vector<std::string> Databank::portfolio_csvs(int64_t pid) {
  auto lidos = LeitorDeMembros(*this).ler(pid);
  // The query was limited to one portfolio, so the first entry is the one asked for.
  return lidos.empty() ? std::vector<std::string>{} : std::move(lidos.begin()->second.csvs);
}

std::pair<std::string, std::string> Databank::portfolio_dados_sig(int64_t pid) {
  return portfolio::assinatura_dos_dados(portfolio_csvs(pid));
}

Json& Databank::estado_metricas(Json& d) {
  // The row must already carry the stored signatures, metrics_json and n_members, as
  // LINHA_DO_PORTFOLIO provides. It is changed in place and the same reference is returned.
  const int64_t pid = as_int(py::member(d, "id"));
  auto lidos = LeitorDeMembros(*this).ler(pid);
  marcar_estado(d, lidos.empty() ? Membros{} : lidos.begin()->second);
  return d;
}

void Databank::estados_metricas(std::vector<Json>& rows) {
  if (rows.empty()) return;
  // For a single row, reading one portfolio's members is cheaper than reading those of the whole
  // bank, as the path below does.
  if (rows.size() == 1) {
    estado_metricas(rows.front());
    return;
  }
  const auto lidos = LeitorDeMembros(*this).ler(std::nullopt);
  const Membros nenhum;
  for (Json& d : rows) {
    const auto it = lidos.find(as_int(py::member(d, "id")));
    marcar_estado(d, it == lidos.end() ? nenhum : it->second);
  }
}

void Databank::set_portfolio_metrics(int64_t pid, const Json& metrics, const Json& context, const Json& resumo) {
  // Anything but an object is treated as an empty summary. The temporary bound to this reference
  // lives until the method ends.
  const Json& r = resumo.is_object() ? resumo : Json::object();
  const auto [dsig, dat] = portfolio_dados_sig(pid);
  const std::string sig = portfolio_sig(pid);
  escrita([&] {
    // Counts and ratios come from the summary, money figures from the metrics. Clearing
    // metrics_erro and erro_sig together removes an earlier failure, so it cannot reappear when
    // these metrics go out of date.
    con_->execute(
        "UPDATE portfolios SET status = 'APROVADO', direction = 'portfolio', n_trades = ?, pf = ?, net = ?, dd = ?, "
        "retdd = ?, win = ?, metrics_json = ?, context_json = ?, membros_sig = ?, metrics_at = ?, dados_sig = ?, "
        "dados_at = ?, metrics_erro = NULL, erro_sig = NULL WHERE id = ?",
        {py::member(r, "n_trades"), py::member(r, "pf"), py::member(metrics, "net_money"),
         py::member(metrics, "max_dd_money"), py::member(metrics, "retdd_money"), py::member(r, "win"),
         json_text(metrics), json_text(context), sig, now(), dsig, dat, pid});
    con_->commit();
  });
}

Json Databank::get_portfolio_report(int64_t pid) {
  const Json row =
      con_->execute("SELECT membros_sig, dados_sig, report_zlib FROM portfolio_reports WHERE portfolio_id = ?", {pid})
          .first();
  // Null is the answer for each kind of miss: no row, another version or member set, other price
  // data, or bytes that cannot be read back. The caller has to build the report again.
  if (row.is_null()) return nullptr;
  if (texto_guardado(row, "membros_sig") != chave_do_cache(portfolio_sig(pid))) return nullptr;
  if (texto_guardado(row, "dados_sig") != portfolio_dados_sig(pid).first) return nullptr;
  const Json& blob = row["report_zlib"];
  if (!blob.is_binary()) return nullptr;
  const auto& bytes = blob.get_binary();
  {
    // The lock covers the search and the copy of a hit, and is released before the slower
    // inflating and parsing. Sizes are compared first, which settles most differences without
    // reading the bytes.
    std::lock_guard<std::mutex> g(relatorios_lidos_lock());
    for (const RelatorioLido& l : relatorios_lidos())
      if (l.bytes.size() == bytes.size() && std::equal(bytes.begin(), bytes.end(), l.bytes.begin())) return *l.rep;
  }
  // Inflate in growing steps; a stream that does not inflate is a miss.
  std::string texto;
  // zlib requires the input and allocator fields to be set before inflateInit; zeroing them
  // selects its default allocator and an empty input.
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return nullptr;
  zs.next_in = const_cast<Bytef*>(bytes.data());
  zs.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  char buf[1 << 16];
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Appends what this round produced: with 60000 of the 65536 bytes still free, 5536 are added.
    texto.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  // A truncated or damaged stream never reaches Z_STREAM_END. The stream was released just above,
  // so each return from here on leaks nothing.
  if (rc != Z_STREAM_END || !py::valid_utf8(texto)) return nullptr;
  try {
    auto rep = std::make_shared<const Json>(py::loads(texto));
    if (!rep->is_object()) return nullptr;
    // Two threads that missed together may each insert the same report. That costs a slot and
    // nothing more, since the search stops at the first match.
    std::lock_guard<std::mutex> g(relatorios_lidos_lock());
    auto& lidos = relatorios_lidos();
    lidos.push_front(RelatorioLido{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), rep});
    if (lidos.size() > kRelatoriosLidos) lidos.pop_back();
    return *rep;
  } catch (const py::ValueError&) {
    return nullptr;
  }
}

void Databank::set_portfolio_report(int64_t pid, const Json& rep) {
  RelatorioComprimido z;
  // The text goes to the compressor piece by piece, so the full text of a large report need not be
  // in memory at once.
  texto_do_relatorio(rep, kPedacoDoTexto, [&](std::string&& pedaco) { z.acrescentar(pedaco); });
  set_portfolio_report_zlib(pid, z.terminar());
}

void Databank::texto_do_relatorio(const Json& rep, std::size_t pedaco,
                                  const std::function<void(std::string&&)>& fn) {
  // Characters outside ASCII are written as UTF-8 rather than escaped, which is why the reader
  // checks for valid UTF-8 before parsing.
  py::dump_in_pieces(rep, py::DumpOptions{.ensure_ascii = false}, pedaco, fn);
}

// The stream lives on the heap because zlib's internal state points back to it, so its address
// must not change. make_unique also zeroes it, as deflateInit expects.
Databank::RelatorioComprimido::RelatorioComprimido() : zs_(std::make_unique<z_stream>()) {
  if (deflateInit(zs_.get(), 6) != Z_OK) {
    zs_.reset();
    throw py::MemoryError("the portfolio report could not be compressed");
  }
}

Databank::RelatorioComprimido::~RelatorioComprimido() {
  // The pointer is null when there is no stream to end.
  if (zs_) deflateEnd(zs_.get());
}

// Runs deflate over the whole pending input (with Z_FINISH, to the stream's end), growing the output
// as it fills.
void Databank::RelatorioComprimido::deflate_ate(int flush) {
  for (;;) {
    // Keeps at least one piece of free room and at least doubles the buffer when it grows: with
    // 65536 bytes of which 10000 are used, 55536 are free, so it becomes 131072.
    if (saida_.size() - zs_->total_out < kPedacoDoTexto)
      saida_.resize(saida_.size() + std::max(saida_.size(), kPedacoDoTexto));
    // total_out counts the bytes produced since the start, so it marks the end of the used part.
    // The pointer is set again in each round because resize may move the buffer.
    zs_->next_out = saida_.data() + zs_->total_out;
    zs_->avail_out = static_cast<uInt>(saida_.size() - zs_->total_out);
    const int rc = deflate(zs_.get(), flush);
    if (rc == Z_STREAM_END) return;
    // Z_BUF_ERROR is not fatal: it says no progress was possible with the present room, and the
    // next round goes on.
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      throw py::MemoryError("the portfolio report could not be compressed");
    // Without flushing, the work is done when the input is used up; zlib may still hold output
    // back until terminar. With Z_FINISH the one normal exit is Z_STREAM_END above.
    if (flush == Z_NO_FLUSH && zs_->avail_in == 0) return;
  }
}

void Databank::RelatorioComprimido::acrescentar(std::string_view pedaco) {
  // zlib counts its input in unsigned ints: a longer piece goes in slices.
  constexpr std::size_t kFatia = std::size_t{1} << 30;
  // A piece of 2.5 GiB goes in as slices of 1, 1 and 0.5 GiB; an empty piece does nothing.
  // deflate_ate uses up each slice before returning, so the caller's text need not outlive the
  // call.
  while (!pedaco.empty()) {
    const std::string_view fatia = pedaco.substr(0, kFatia);
    pedaco.remove_prefix(fatia.size());
    zs_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(fatia.data()));
    zs_->avail_in = static_cast<uInt>(fatia.size());
    deflate_ate(Z_NO_FLUSH);
  }
}

std::vector<std::uint8_t> Databank::RelatorioComprimido::terminar() {
  // No new input is given; Z_FINISH writes out what zlib still holds and closes the stream.
  zs_->next_in = nullptr;
  zs_->avail_in = 0;
  deflate_ate(Z_FINISH);
  saida_.resize(zs_->total_out);
  // Moves the buffer out, so the object is spent: neither acrescentar nor terminar may be called
  // after this.
  return std::move(saida_);
}

void Databank::set_portfolio_report_zlib(int64_t pid, std::vector<std::uint8_t> zlib) {
  const std::string sig = portfolio_sig(pid);
  const std::string dsig = portfolio_dados_sig(pid).first;
  escrita([&] {
    // Replaces the portfolio's earlier report. The key carries the cache version, in the same form
    // get_portfolio_report compares.
    con_->execute(
        "INSERT OR REPLACE INTO portfolio_reports(portfolio_id, membros_sig, dados_sig, report_zlib, created_at) "
        "VALUES(?,?,?,?,?)",
        {pid, chave_do_cache(sig), dsig, Json::binary(std::move(zlib)), now()});
    con_->commit();
  });
}

void Databank::set_portfolio_erro(int64_t pid, const Json& motivo) {
  const std::string sig = portfolio_sig(pid);
  const std::string dsig = portfolio_dados_sig(pid).first;
  // The reason is cut to 500 to keep the column short. The stored metrics stay untouched, and
  // while they are still current the state remains Ok despite this record.
  const std::string texto = py::slice(py::str_or_empty(motivo), 0, 500);
  escrita([&] {
    con_->execute("UPDATE portfolios SET metrics_erro = ?, erro_sig = ? WHERE id = ?", {texto, erro_sig(sig, dsig), pid});
    con_->commit();
  });
}

}  // namespace quarnet::factory::bank

#pragma once
// The strategy bank: one SQLite file holding factories (runs), their mining sessions, strategies,
// funnel deaths, portfolios, collections and the Central. A Databank is one connection to that
// file, opened per request or job step and never shared between threads (a thread may keep the
// connection for its next Databank: manter_conexoes_nesta_thread); opening brings an older
// file up to the current layout (the tables and columns present are the only version record).
//
// Conventions of every operation:
// - rows come back as JSON objects of column name -> value (null when there is no row);
// - every writing operation commits before it returns, unless it says otherwise; one that fails
//   after its first write rolls back the transaction it opened, and leaves a transaction its caller
//   had open to the caller;
// - JSON columns are written in the store's text form (", " and ": ", non-ASCII as \u escapes,
//   members in map order) and read tolerantly: text that does not parse reads as missing and is
//   never written back.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "quarnet/factory/bank/removal.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/sqlite/connection.hpp"

struct z_stream_s;

namespace quarnet::factory::backtest {
struct BacktestRun;
}

namespace quarnet::factory::bank {

using Json = py::Json;

// ---- Constants ------------------------------------------------------------------------------------

inline constexpr int REPORT_CACHE_VERSION = 4;
inline constexpr int64_t MAGIC_BASE = 5000000;
// Most members of one portfolio: each portfolio owns a block of 100 magic numbers.
inline constexpr int64_t MAX_MEMBROS = 100;
// Mining sessions a factory keeps (one more while the oldest waits for a session of its own
// combination): opening one more folds the oldest into those kept (see abrir_sessao), so that a
// factory started again and again holds a bounded history.
inline constexpr int64_t SESSOES_POR_FABRICA = 32;
// Portfolios one factory holds (the Central, which keeps what the creator, the Master and pastes
// keep across its banks, more), and banks (collections) the file holds beside the Master's own:
// past either, a new one is refused in words naming the remedy.
inline constexpr int64_t PORTFOLIOS_POR_FABRICA = 1000;
inline constexpr int64_t PORTFOLIOS_DA_CENTRAL = 5000;
inline constexpr int64_t BANCOS_MAX = 1000;
inline constexpr std::string_view KIND_STRATEGY = "strategy";
inline constexpr std::string_view KIND_PORTFOLIO = "portfolio";
// A portfolio's metric state, the row's "metricas_estado": no members, stored metrics up to date,
// the last computation failed for these members and data, waiting for a computation; the metrics
// queue shows a waiting one it holds as being computed.
enum class MetricasEstado { Vazio, Ok, Erro, Pendente, Calculando, Outro };
inline constexpr std::array<std::pair<MetricasEstado, std::string_view>, 5> METRICAS_ESTADO_TEXTS{{
    {MetricasEstado::Vazio, "vazio"},
    {MetricasEstado::Ok, "ok"},
    {MetricasEstado::Erro, "erro"},
    {MetricasEstado::Pendente, "pendente"},
    {MetricasEstado::Calculando, "calculando"},
}};
// The state's text ("" for `Outro`), and back (an unknown text: `Outro`).
constexpr const auto& texts_of(MetricasEstado) { return METRICAS_ESTADO_TEXTS; }
constexpr std::string_view texto_das_metricas(MetricasEstado e) { return py::enum_text(METRICAS_ESTADO_TEXTS, e); }
constexpr MetricasEstado metricas_estado_de(std::string_view s) {
  return py::parse_enum(METRICAS_ESTADO_TEXTS, s, MetricasEstado::Outro);
}
// The keys of a data context, in order.
inline constexpr std::array<std::string_view, 8> CONTEXT_KEYS{"symbol",  "broker",  "timeframe", "csv_path",
                                                             "date_from", "date_to", "exec",      "saved"};
// The fields compared between two contexts, in the order they are reported.
inline constexpr std::array<std::string_view, 7> CAMPOS_CONTEXTO{"symbol",  "broker",   "timeframe",   "date_from",
                                                                 "date_to", "csv_path", "conta_custos"};
// The layout of a new file: CREATE ... IF NOT EXISTS statements only.
extern const std::string SCHEMA;
// The run_sessions table as SCHEMA creates it; the sessions upgrade creates it the same way.
extern const std::string_view RUN_SESSIONS_TABLE;
// The index of the archive flag (part of SCHEMA; added to older files when they open). Queries
// that should use it spell the flag as so_ativas() does: COALESCE(arquivada, 0). The flag's own
// column closes it so that counts and id lists are answered from the index alone (the library
// does not read an indexed expression's value back from the index).
inline constexpr std::string_view INDICE_DO_ARQUIVO =
    "CREATE INDEX IF NOT EXISTS ix_strategies_arquivo ON strategies(COALESCE(arquivada, 0), run_id, status, "
    "arquivada)";
// Seconds during which, after a failed schema backup, the Central upgrade of that file is not tried
// again in this process.
inline constexpr double ESPERA_SEM_BACKUP = 300.0;

// ---- Record helpers (no database) -------------------------------------------------------------------

// Current UTC time as "YYYY-MM-DDTHH:MM:SS+00:00" (fraction dropped).
std::string now();
std::string now_at(py::TimeNs t);
// A copy of the metrics (an empty map when not set) with motor_versao = the engine's version.
Json com_versao_do_motor(const Json& metrics);
// The data context of a factory row (null: the blank context).
Json contexto_do_run(const Json& run);
// The blank context: six empty texts and two empty objects.
Json contexto_em_branco();
// The cost account of a context: null when unknown.
std::optional<std::string> conta_do_contexto(const Json& ctx);
// Names of the CAMPOS_CONTEXTO fields that differ, in that order (csv_path compared as Windows
// paths, case-insensitively; an empty side never counts).
std::vector<std::string> campos_de_contexto_que_mudaram(const Json& atual, const Json& novo);
// A session's frozen context laid over the blank one; an empty map when it has none.
Json contexto_da_sessao(const Json& ses);
// A strategy's frozen context (or its factory's current one) plus `presumido`.
Json contexto_da_estrategia(const Json& s, const Json& run = nullptr);
// Day key -> summed money result of the trades closing that day, keys in order of first trade.
// Without times the key is the exit bar index.
Json daily_pnl(const backtest::BacktestRun& run, std::optional<std::span<const py::TimeNs>> times);
// The preset key of a configuration or context, as stored ("" when none).
Json preset_do_config(const Json& cfg);
std::string ideia_do_config(const Json& cfg);
std::string ideia_efetiva(const Json& ctx, const Json& run_cfg = nullptr);
std::string erro_sig(std::string_view membros_sig, std::string_view dados_sig);
bool pf_em_dolar(const Json& metrics_json);

// The store's JSON text form, and its tolerant reader (nullopt: not text, or not JSON).
std::string json_text(const Json& v);
std::optional<Json> read_json(const Json& stored);

// The bank file: $QUARNET_DB when set and not empty, else ~/.quarnet/databank.sqlite. The folder
// is the caller's to create.
std::string caminho_do_databank();

// Waits of a bank connection for a lock held elsewhere, in seconds, unless its opener asks for
// another (a test shortens it).
inline constexpr double ESPERA_OCUPADO_S = 30.0;

// ---- The bank ---------------------------------------------------------------------------------------

// Strategy statuses, in this order: a mined result, one in the robustness queue, approved, approved
// with skipped stages, rejected. The bank checks the parsed status; rows and answers keep the text.
inline constexpr std::array<std::string_view, 5> STRATEGY_STATUS_TEXTS = {"RESULTADO", "ROBUSTEZ", "APROVADO",
                                                                          "PULADO", "REPROVADO"};
enum class StrategyStatus : uint8_t { Resultado, Robustez, Aprovado, Pulado, Reprovado, Other };

constexpr const auto& texts_of(StrategyStatus) { return STRATEGY_STATUS_TEXTS; }

constexpr StrategyStatus parse_strategy_status(std::string_view text) {
  return py::parse_enum(STRATEGY_STATUS_TEXTS, text, StrategyStatus::Other);
}
// The status's text ("" for `Other`).
constexpr std::string_view strategy_status_text(StrategyStatus s) { return py::enum_text(STRATEGY_STATUS_TEXTS, s); }

// Why a stored strategy row cannot be read, or nothing when it can: its genome (text holding a
// JSON object), its metrics and its context (null, or text holding JSON) and its typed columns. A
// null metrics or context column reads as none, as in older banks. Whether the genome converts is
// found where it is converted (avisar_ilegivel then).
std::optional<std::string> registro_ilegivel(const Json& row);
// A warning that strategy `id` of the bank file `banco` is left out and why, logged the first time
// this process meets it.
void avisar_ilegivel(const std::string& id, const std::string& motivo, const std::string& banco);
// registro_ilegivel, warned of as avisar_ilegivel.
std::optional<std::string> avisar_se_ilegivel(const Json& row, const std::string& banco);

// The columns of a strategy row that a mining job works with, typed (`from` reads a stored row).
// Which column fills which field is said in the bank's column list (factory/bank/colunas.hpp).
struct StrategyRow {
  int64_t id = 0;
  std::string hash;
  StrategyStatus status = StrategyStatus::Other;  // a status text the program does not know: Other
  std::string genome_json;
  std::string metrics_json;         // "" when the column is null
  std::string context_json;         // the frozen data context; "" when the column is null or missing
  std::optional<int64_t> n_trades;  // null column: none
  // As stored (null, a number or text, whatever the column holds): read by each answer as it
  // always read the stored row.
  Json run_id, rule, direction, context_presumido, origem_sid, origem_run, created_at;
  Json status_guardado;  // the status column as stored
  // Why the stored row cannot be read (registro_ilegivel), for a row read with `como_guardada`;
  // its typed fields then hold what did read.
  std::optional<std::string> ilegivel;
  // The whole row as stored, every column in the table's own order, for an answer that shows the
  // row as it stands (filled by Databank::strategy_row_como_guardada only).
  Json columns;

  // py::TypeError when a typed column holds another type.
  static StrategyRow from(const Json& row);
  // Every field that reads, and why the row cannot be read when it cannot: a damaged row still
  // reads, for the answers that refuse it in words or read its columns their own way.
  static StrategyRow como_guardada(const Json& row);
  // n_trades as the metrics record stores it: the number, or null.
  Json n_trades_json() const { return n_trades ? Json(*n_trades) : Json(nullptr); }
};

// A stored row as a list reads it: every column as it stands (`columns`, in the table's order), and
// StrategyRow::como_guardada's fields read from it (`ilegivel` included), but for those it would
// copy. A list writes every column as it stands anyway, and copies of the genome, metrics and
// context texts (some KB a row) and of the fields kept as stored would cost more than the rest of
// its work, so the texts are views into `columns` ("" when the column is null or not text) and a
// field kept as stored is read with `guardado`. Both hold while the record lives and `columns` is
// not changed (a member added may move the others); a move keeps them (the values stay where they
// are), a copy is refused.
struct StrategyListRow {
  StrategyRow campos;  // its texts and its Json fields stay empty
  std::string_view genome_json, metrics_json, context_json;
  Json columns;

  explicit StrategyListRow(Json row);
  StrategyListRow(StrategyListRow&&) = default;
  StrategyListRow& operator=(StrategyListRow&&) = default;
  StrategyListRow(const StrategyListRow&) = delete;
  StrategyListRow& operator=(const StrategyListRow&) = delete;

  // The stored value of StrategyRow's Json field `campo` (run_id, rule, status_guardado...).
  const Json& guardado(Json StrategyRow::* campo) const;

  // Room for the fields kept as stored (the column table is checked against it when built).
  static constexpr std::size_t kGuardados = 12;

 private:
  std::array<std::pair<Json StrategyRow::*, const Json*>, kGuardados> guardados_{};
  std::size_t n_guardados_ = 0;
};

// The rows of a list as read, in its order, each typed by whoever takes it: typing reads the JSON of
// every text to check it, work a long list spreads over the threads that write its rows.
class StrategyListRows {
 public:
  StrategyListRows() = default;
  explicit StrategyListRows(std::vector<Json> rows) : rows_(std::move(rows)) {}
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  // Row `i` typed; each row is taken once.
  StrategyListRow take(std::size_t i) { return StrategyListRow(std::move(rows_[i])); }

 private:
  std::vector<Json> rows_;
};

// avisar_se_ilegivel of a row read for a list.
std::optional<std::string> avisar_se_ilegivel(const StrategyListRow& s, const std::string& banco);

// contexto_da_estrategia of a typed row.
Json contexto_da_estrategia(const StrategyRow& s, const Json& run = nullptr);
Json contexto_da_estrategia(const StrategyListRow& s, const Json& run = nullptr);

// A strategy item of a collection as a run over the collection's members reads it: its row read
// as StrategyRow::como_guardada (`columns` left empty), and the columns such a run converts its
// own way as SQLite gave them, so that what fails in them is named as it always was.
struct StrategyItem {
  StrategyRow row;
  Json genome_json;
  Json metrics_json;
  Json daily_pnl;
};

// A factory's row. `columns` is the row as stored, every column in the table's own order (a bank
// upgraded in place has the columns it gained last) and with the value each holds, whatever its
// type: answers that show the row carry it as it stands. The fields the program reads come typed.
struct RunRecord {
  int64_t id = 0;
  bool central = false;  // the Central's internal factory (hub = 1)
  Json columns = Json::object();

  // The row's id must be an integer (the table's key).
  static RunRecord from(Json row);
};

// One of a factory's lists as the results screen shows it: how many rows and the sum of their ids
// (the sum changes when a row leaves and another comes in, which the count alone would miss).
struct ListaContada {
  std::string nome;  // "RESULTADO", "ROBUSTEZ", "APROVADO", "PULADO", "arquivadas", "portfolios", "colecoes"
  int64_t n = 0;
  int64_t soma_ids = 0;
};

struct AddStrategyOptions {
  std::string rule;
  std::string direction;
  std::string skipped;
  Json daily = nullptr;    // null or a map
  Json context = nullptr;  // null: the session's or the factory's context
  std::optional<int64_t> session_id;
};

struct PromoteOptions {
  std::optional<std::string> rule;  // nullopt keeps the stored rule
  std::string skipped;
  Json daily = nullptr;
};

class Databank {
 public:
  static constexpr std::string_view MASTER = "__master__";

  // Opens `path` (created when missing; its folder must exist) and brings it up to date, waiting
  // up to `espera_ocupado_s` for a lock held elsewhere. Throws sqlite::DatabaseError (naming the
  // file) when that fails. With `escrita`, every write of this connection to the bank's files is
  // first offered to it (a test hands in a disk that fills); such a connection is its own, neither
  // taken from nor given back to the thread's kept ones. In a folder that takes no new file the
  // bank is read from its file alone, or refused in words where a log there holds rows
  // (ler_so_o_arquivo).
  explicit Databank(std::string path, double espera_ocupado_s = ESPERA_OCUPADO_S,
                    platform::WriteFn escrita = {});
  ~Databank();
  Databank(const Databank&) = delete;
  Databank& operator=(const Databank&) = delete;

  // The Databanks the calling thread has made so far, opened or not (a request's openings are
  // counted by the difference, around a request answered on the same thread).
  static uint64_t test_aberturas();

  // Closes without committing; every operation fails afterwards; twice is harmless.
  void close();
  const std::string& path() const { return path_; }
  sqlite::Connection& con() { return *con_; }

  // ---- Factories ----
  int64_t create_run(const std::string& name, const std::string& symbol = "", const std::string& timeframe = "",
                     const Json& config = nullptr);
  // Named counters (an object, in the caller's order); only n_mined, n_tier1, n_funnelled count.
  void update_run_counts(int64_t run_id, const Json& counters);
  // Named configuration fields (an object) laid over the stored configuration.
  void set_run_config(int64_t run_id, const Json& fields);
  // Read-modify-write of the configuration under the write lock (joins an open transaction).
  Json atualizar_config(int64_t run_id, const std::function<Json(Json)>& mudar, const Json& symbol = nullptr,
                        const Json& timeframe = nullptr);
  Json get_run(int64_t run_id);
  // The factory's row as a record; none when there is no such row.
  std::optional<RunRecord> run_record(int64_t run_id);
  // A job's check that its factory still exists: i18n::ErroDeTela 404 "erro.fabrica_apagada" {id}
  // once it was deleted (by this process or another), so the job ends instead of mining for nothing;
  // the 503 of exigir_o_mesmo_arquivo first.
  void exigir_fabrica(int64_t run_id);
  // i18n::ErroDeTela 503 "erro.banco_substituido" {arquivo} once the bank file was replaced under
  // this process (see banco_substituido): every opening and every write says it from then on.
  void exigir_o_mesmo_arquivo() const;
  void rename_run(int64_t run_id, const std::string& name);
  void delete_run(int64_t run_id);
  int64_t duplicate_run(int64_t run_id, const std::string& name = "");
  // Every factory but the Central, newest first; "arquivada" as 0 or its integer and "arquivada_em"
  // present (null) on a bank that lacks it.
  std::vector<RunRecord> list_runs();

  // ---- Mining sessions ----
  void acumular_mineradas(int64_t run_id, int64_t n, std::optional<int64_t> session_id = std::nullopt);
  // Never commits.
  int64_t inserir_sessao(int64_t run_id, const Json& ctx, int64_t n_mined = 0, int64_t n_tier1 = 0,
                         int64_t n_funnelled = 0);
  // A new session of the factory (the current one from now on). Its earlier sessions, which only
  // the yield per combination reads from then on, keep of the configuration form only what that
  // reads (the preset and the base idea), and past SESSOES_POR_FABRICA the oldest is folded into
  // the oldest one kept of its symbol, timeframe and preset (else the oldest kept): its counts
  // added there and its strategies moved there, so that the yield and the lifetime counts stay
  // whole. Never into the new one, whose counts its job rewrites: one that only the new session
  // shares waits for the next opening (one more than SESSOES_POR_FABRICA meanwhile). All in the
  // opening's commit.
  int64_t abrir_sessao(int64_t run_id, const Json& fuso = nullptr);
  bool gravar_fuso_da_estrategia(int64_t sid, const Json& carimbo);
  // The bank's own identity: 32 hexadecimal digits drawn at random the first time it is asked for,
  // kept in the file (table esquema, key "identidade") and the same from then on, whatever the
  // file's path. "" when it is missing and cannot be written now (a locked or read-only file).
  std::string identidade();
  Json get_sessao(int64_t session_id);
  Json sessao_atual(int64_t run_id);
  std::vector<Json> list_sessoes(int64_t run_id);
  Json contexto_de_nascimento(int64_t run_id, std::optional<int64_t> session_id = std::nullopt);
  Json sessao_corrente(int64_t run_id);
  void atualizar_contagens_sessao(int64_t session_id, const Json& counts);
  std::vector<Json> rendimento_por_combo();

  // ---- Strategies and funnel deaths ----
  int64_t merge_strategy_metrics(int64_t sid, const Json& novas, const std::vector<std::string>& remover_prefixos = {});
  // The new id, or 0 when the factory already holds that hash. py::ValueError for a status outside
  // RESULTADO, APROVADO, PULADO, REPROVADO.
  int64_t add_strategy(int64_t run_id, const std::string& hash, const Json& genome, const std::string& status,
                       const Json& metrics, const AddStrategyOptions& opt = {});
  bool tem_coluna_arquivo();
  std::string so_ativas(std::string_view alias = "");
  std::vector<Json> list_strategies(int64_t run_id, const std::optional<std::string>& status = std::nullopt,
                                    const std::string& order_by = "retdd", bool incluir_arquivadas = false);
  // The typed columns of list_strategies' rows, in its order; rows that cannot be read are left
  // out (see avisar_se_ilegivel).
  std::vector<StrategyRow> strategy_rows(int64_t run_id, const std::optional<std::string>& status = std::nullopt,
                                         const std::string& order_by = "retdd", bool incluir_arquivadas = false);
  // Strategy `sid`'s typed columns; none when there is no such row. py::TypeError as
  // StrategyRow::from when a typed column holds another type.
  std::optional<StrategyRow> strategy_row(int64_t sid);
  // Strategy `sid` read as StrategyRow::como_guardada, with its whole row in `columns`; none when
  // there is no such row.
  std::optional<StrategyRow> strategy_row_como_guardada(int64_t sid);
  // The ids of list_strategies, in its order.
  std::vector<int64_t> list_strategy_ids(int64_t run_id, const std::optional<std::string>& status = std::nullopt,
                                         const std::string& order_by = "retdd", bool incluir_arquivadas = false);
  // The whole rows of `ids` (as list_strategies gives them), in the order of `ids`; an id the bank
  // no longer holds is passed over. For a long list read a slice at a time.
  std::vector<Json> strategies_by_ids(std::span<const int64_t> ids);
  // list_strategies' and strategies_by_ids' rows, for a list that types them.
  StrategyListRows strategy_list_rows(int64_t run_id, const std::optional<std::string>& status = std::nullopt,
                                      const std::string& order_by = "retdd");
  StrategyListRows strategy_list_rows_by_ids(std::span<const int64_t> ids);
  Json get_strategy(int64_t sid);
  // Whether the bank holds strategy `sid` (without reading its row).
  bool tem_estrategia(int64_t sid);
  int64_t count_strategies(int64_t run_id, const std::optional<std::string>& status = std::nullopt,
                           bool incluir_arquivadas = false);
  // The factory's lists in the screen's order: the four active status lists, its archived
  // strategies, its portfolios and its collections.
  std::vector<ListaContada> listas_contadas(int64_t run_id);
  // status: Aprovado or Pulado (py::ValueError for any other).
  void promote_strategy(int64_t sid, const py::TextEnum<StrategyStatus>& status, const Json& metrics,
                        const PromoteOptions& opt = {});
  void remedir_strategy(int64_t sid, const Json& metrics, const Json& daily = nullptr);
  void mark_failed(int64_t sid, const std::string& stage, const std::string& reason = "");
  std::vector<int64_t> portfolios_com_estrategia(int64_t sid);
  // `why`: what the bank records of the strategy's going (a trader's delete by default).
  void delete_strategy(int64_t sid, const Removal& why = {});
  // Deletes the strategies of `ids` the bank holds (with their collection entries and portfolio
  // places) under one commit, and returns their ids, ascending; ids it does not hold (and repeats)
  // cost one indexed look-up each. `portfolios`: receives, ascending, the portfolios that held any
  // of them. `why` is recorded for each.
  std::vector<int64_t> delete_strategies(const std::vector<int64_t>& ids, std::vector<int64_t>* portfolios = nullptr,
                                         const Removal& why = {});
  // Why strategy `sid` left the bank, while the bank still remembers it (REMOVALS_KEPT).
  std::optional<StrategyRemoval> removal_of(int64_t sid);
  // ids: null or an array of ids (integers or integer text).
  int64_t move_status(int64_t run_id, const std::string& from_status, const std::string& to_status,
                      const Json& ids = nullptr);
  void record_deaths(int64_t run_id, const Json& deaths, const Json& top_reasons = nullptr);
  std::vector<Json> mortality(int64_t run_id);
  std::map<int64_t, int64_t> approved_counts();

  // ---- Archive ----
  bool runs_tem_arquivo();
  void set_run_arquivada(int64_t run_id, bool arquivada);
  std::vector<Json> list_arquivadas(const Json& run_id = nullptr, const std::string& order_by = "retdd");
  // list_arquivadas' rows, for a list that types them.
  StrategyListRows arquivada_list_rows(const Json& run_id = nullptr, const std::string& order_by = "retdd");
  int64_t count_arquivadas(const Json& run_id = nullptr);
  std::map<int64_t, int64_t> arquivadas_counts();
  int64_t arquivar(const Json& sids);
  int64_t desarquivar(const Json& sids);
  std::set<int64_t> estrategias_em_uso();
  std::vector<int64_t> arquivaveis(const Json& run_id = nullptr);

  // ---- Collections (what the store itself needs of them) ----
  // Removes every collection item of `kind` pointing at one of `ids`; never commits.
  void esquecer_itens(std::string_view kind, const Json& ids);
  // The banks (id, name, run_id, created_at) holding the strategy (when `strategy_id` is set) or else
  // the portfolio, ascending by id, the inbox included; no id: none.
  std::vector<Json> collections_of(std::optional<int64_t> strategy_id, std::optional<int64_t> portfolio_id = std::nullopt);

  // ---- Banks (collections; bank/collections.cpp) ----
  // The inbox's id, created when missing (look-up and creation in one immediate transaction).
  int64_t master_collection_id();
  bool is_master_collection(int64_t cid);
  // The name stripped; an empty one is the current language's "banco.sem_nome". ErroDeTela 422
  // "bancos.limite.quantos" {max}, nothing written, past BANCOS_MAX banks.
  int64_t create_collection(const Json& name, std::optional<int64_t> run_id = std::nullopt);
  void rename_collection(int64_t cid, const Json& name);
  void delete_collection(int64_t cid);
  // {n_strategies, n_portfolios, n_items}: reference rows, whether or not their item still exists.
  Json contagem_colecao(int64_t cid);
  // The banks other than the inbox, ascending by id, with their counts: a factory's (run_id set),
  // else the Central's (master), else all.
  std::vector<Json> list_collections(std::optional<int64_t> run_id = std::nullopt, bool master = false);
  // `base`, or "base (2)", "base (3)"... the first name no Central bank (the inbox included) holds.
  std::string free_central_name(const std::string& base);
  Json get_collection(int64_t cid);
  // References made anew; every id is checked (ErroDeTela "erro.banco_id", "erro.estrategia_id",
  // "erro.portfolio_id" {id}) before the first write. ids: arrays of integers or integer text.
  // Joins an open transaction (see sqlite::Transaction).
  int64_t add_to_collection(int64_t cid, const Json& strategy_ids, const Json& portfolio_ids = Json::array());
  int64_t remove_from_collection(int64_t cid, const Json& strategy_ids, const Json& portfolio_ids = Json::array());
  // Strategy items (strategy columns + colecao_em, kind) then portfolio items (row + n_members,
  // colecao_em, metric state, kind), each group by (added_at, id).
  std::vector<Json> collection_items(int64_t cid);
  // The strategy items of collection_items, in its order, typed.
  std::vector<StrategyItem> strategy_items(int64_t cid);

  // ---- Portfolios (bank/portfolios.cpp) ----
  // The new portfolio's id. ErroDeTela "erro.portfolio_sem_ea" for no id, "erro.portfolio_grande"
  // {maximo} past MAX_MEMBROS distinct ids, "erro.estrategia_id" {id} when the owner is taken from
  // an unknown first strategy; an unknown owner or member fails on its key and writes nothing;
  // "port.limite.quantos" {max} (422), nothing written, past its owner's bound
  // (conferir_portfolios_da_fabrica).
  int64_t create_portfolio(std::optional<int64_t> run_id, const std::string& name, const std::vector<int64_t>& strategy_ids);
  // Member strategies (every strategy column + magic) in ascending magic.
  std::vector<Json> portfolio_members(int64_t pid);
  // The same members' ids, in the same order.
  std::vector<int64_t> portfolio_member_ids(int64_t pid);
  // The same members read as StrategyRow::como_guardada (`columns` left empty), in the same order.
  std::vector<StrategyRow> portfolio_member_rows(int64_t pid);
  // Portfolio rows (every column, n_members and the metric state), newest first: all of them, or
  // those whose members all come from factory run_id (an empty one: owned by it).
  std::vector<Json> list_portfolios(std::optional<int64_t> run_id);
  // One portfolio row as list_portfolios gives it; null when no portfolio has that id.
  Json get_portfolio(int64_t pid);
  // One one-member portfolio per member, named "<name> #n"; py::ValueError "portfolio vazio";
  // "port.limite.quantos" before any part when the parts would pass the owner's bound.
  std::vector<int64_t> split_portfolio(int64_t pid, bool delete_original);
  void rename_portfolio(int64_t pid, const std::string& name);
  // Joins an open transaction (see sqlite::Transaction).
  void delete_portfolio(int64_t pid);
  // 422 "port.limite.quantos" {max} when factory `dono` would hold more than PORTFOLIOS_POR_FABRICA
  // portfolios with `mais` more ("port.limite.central" past PORTFOLIOS_DA_CENTRAL for the Central).
  void conferir_portfolios_da_fabrica(int64_t dono, int64_t mais);

  // ---- Portfolio metric state and report cache (bank/portfolio_state.cpp) ----
  // Member ids ascending joined by ",".
  std::string portfolio_sig(int64_t pid);
  // Distinct price-file paths of the members by ascending id (frozen context, else factory's).
  std::vector<std::string> portfolio_csvs(int64_t pid);
  std::pair<std::string, std::string> portfolio_dados_sig(int64_t pid);
  // Adds membros_atual_sig, dados_atual_sig, dados_atual_at, metricas_pendentes, metricas_estado.
  Json& estado_metricas(Json& d);
  void set_portfolio_metrics(int64_t pid, const Json& metrics, const Json& context, const Json& resumo = nullptr);
  // The cached report while members and data are unchanged; null otherwise (an unreadable blob too).
  Json get_portfolio_report(int64_t pid);
  void set_portfolio_report(int64_t pid, const Json& rep);
  // The same in steps, so that the compression, the longest of them, may run on another thread (and
  // store on another connection) while the caller goes on with the report:
  // - the stored text of a report, handed in pieces of about `pedaco` bytes as it is written;
  // - those pieces compressed one after the other (RelatorioComprimido);
  // - the compressed bytes stored as the cache of `pid`.
  static void texto_do_relatorio(const Json& rep, std::size_t pedaco,
                                 const std::function<void(std::string&&)>& fn);
  // The cache's compressed form (zlib, level 6) of a text given piece by piece: the same bytes as the
  // whole text compressed at once, however it is cut. Throws py::MemoryError when zlib fails.
  class RelatorioComprimido {
   public:
    RelatorioComprimido();
    ~RelatorioComprimido();
    RelatorioComprimido(const RelatorioComprimido&) = delete;
    RelatorioComprimido& operator=(const RelatorioComprimido&) = delete;
    void acrescentar(std::string_view pedaco);
    // The compressed bytes of every piece given; nothing may be given after.
    std::vector<std::uint8_t> terminar();

   private:
    void deflate_ate(int flush);
    std::unique_ptr<z_stream_s> zs_;
    std::vector<std::uint8_t> saida_;
  };
  void set_portfolio_report_zlib(int64_t pid, std::vector<std::uint8_t> zlib);
  void set_portfolio_erro(int64_t pid, const Json& motivo);

  // ---- Correlation of daily results (bank/correlation.cpp) ----
  struct Correlacao {
    std::vector<int64_t> ids;
    std::vector<double> matrix;  // row-major, ids.size() squared
    double at(std::size_t i, std::size_t j) const { return matrix[i * ids.size() + j]; }
  };
  // Pearson coefficients of the daily_pnl series over the union of their days (0.0 where a series
  // is flat; an id without a strategy is an empty series, so ids and rows match by position).
  Correlacao correlation(const std::vector<int64_t>& strategy_ids);
  // The ids, in order, whose |coefficient| with every id kept before is at most max_corr.
  std::vector<int64_t> uncorrelated_subset(const std::vector<int64_t>& strategy_ids, double max_corr = 0.3);
  // The same, over a matrix already computed.
  static std::vector<int64_t> uncorrelated_subset_of(const Correlacao& c, double max_corr = 0.3);

  // ---- Upgrades (run by the constructor) ----
  void migrar_contexto();
  void migrar_portfolio();
  void migrar_relatorio_portfolio();
  void migrar_colecao();
  void migrar_colecao_dono();
  void migrar_runs();
  void migrar_sessoes();
  bool contexto_unico(int64_t run_id);
  void migrar_arquivo();
  void migrar_arquivo_runs();
  void migrar_hub();
  void migrar_hub_unico();
  void migrar_hub_sessao();
  void backup_antes_de_migrar(const std::string& motivo);

 private:
  // Runs a writing operation; on failure rolls back a transaction that it opened itself.
  template <class F>
  auto escrita(F&& f) -> decltype(f());
  // Runs the guarded part of an upgrade step: an operational error rolls back and is absorbed.
  // True when the step completed.
  template <class F>
  bool guardado(F&& f);
  void rollback_quietly();
  // create_portfolio, judged against its owner's bound unless `conferir_teto` is false (a split,
  // which judged its parts together first).
  int64_t criar_portfolio(std::optional<int64_t> run_id, const std::string& name,
                          const std::vector<int64_t>& strategy_ids, bool conferir_teto);
  // abrir_sessao's bound on the factory's earlier sessions (`atual`: the one just opened). Never
  // commits.
  void resumir_sessoes(int64_t run_id, int64_t atual);
  // The combination a session (a row with its id, symbol and timeframe) is counted under in the
  // yield: its symbol, timeframe and preset, as one text.
  std::string combinacao_da_sessao(const Json& row);
  // The metric state of many portfolio rows: members and paths read in one query, each
  // factory's context once.
  void estados_metricas(std::vector<Json>& rows);
  // The strategy rows of collection `cid` as collection_items gives them, without "kind".
  std::vector<Json> linhas_dos_itens(int64_t cid);
  // Opens the connection with the bank's settings (WAL, lock wait, foreign keys, mapped reads).
  void abrir(double espera, const platform::WriteFn& escrita);
  // After the opening failed with `e`: where SQLite could make no log beside the file because its
  // folder takes no new file, the file read alone (true); i18n::ErroDeTela 503
  // "erro.banco_somente_leitura" {pasta, motivo} when a log there holds rows the file lacks; false
  // for any other failure.
  bool ler_so_o_arquivo(const sqlite::DatabaseError& e, double espera);
  // " FROM strategies WHERE" the factory's rows [of `status`] [not archived], its values added to `p`.
  std::string da_fabrica(int64_t run_id, const std::optional<std::string>& status, bool incluir_arquivadas,
                         sqlite::Params& p);
  // Rows of "SELECT * FROM strategies WHERE ..." in the order of `coluna` descending.
  std::vector<Json> linhas_em_ordem(const std::string& select_where, const sqlite::Params& params,
                                    std::string_view coluna);
  void migrar_arquivo_de(std::string_view tabela);
  void migrar_removidas();
  // Inside the caller's transaction, before strategies `ids` are deleted: the largest strategy id
  // kept as given, and `why` recorded for each of them.
  void anotar_remocao(std::span<const int64_t> ids, const Removal& why);
  // Runs every upgrade step; skipped when this process already brought the same file, unchanged
  // in layout, up to date (see subida_conferida in store.cpp).
  void subir();

  std::string path_;
  // The connection writes through a function of its caller's: never kept for another Databank.
  bool escrita_propria_ = false;
  // An upgrade step was postponed to a later opening during this one.
  bool subida_pendente_ = false;
  std::unique_ptr<sqlite::Connection> con_;
};

// For the calling thread: keep one connection per bank file open from one Databank to the next of
// the same file (for long-lived workers that open the bank for every request). A Databank that
// ends without closing gives its connection back (a transaction left open rolled back); the next
// one of the same path takes it while the file is still the same file, or opens anew. `false`
// closes the kept connections; they close as well when the thread ends.
void manter_conexoes_nesta_thread(bool manter);

// A damaged bank (SQLite's quick check fails, once per file per process, or SQLite reports the file
// corrupt or not a database) is refused at opening with i18n::ErroDeTela 503
// "erro.banco_danificado" {arquivo, motivo}, logged once; nothing is written to it.
bool banco_danificado_pelo_erro(const sqlite::DatabaseError& e);
// A bank whose folder or file cannot be written (SQLite reports it read-only, or cannot open or
// write a file there because the system refuses it: no permission, a read-only file system): the
// system's reason ("Read-only file system"), else SQLite's; nothing for any other failure.
std::optional<std::string> banco_somente_leitura_pelo_erro(const sqlite::DatabaseError& e);
// Why the bank's folder takes no new file (the system's reason: "Read-only file system",
// "Permission denied"); nothing when it does, or when that cannot be told (a missing folder). There
// SQLite can make neither the log nor its index: a bank without a log with rows is read from the
// file alone, and nothing can be written.
std::optional<std::string> pasta_sem_gravacao(const std::string& path);
// Whether the bank is read from its file alone: its folder takes no new file and no log beside the
// file holds frames.
bool lido_do_arquivo_sozinho(const std::string& path);
// A bank file of 0 bytes (and no write-ahead log with frames) is renamed aside as
// "<file>.vazio-YYYYmmdd-HHMMSS", logged, and its new place returned; a fresh bank then opens in
// its place. Called once at the program's start, never per request.
std::optional<std::filesystem::path> separar_banco_vazio(const std::string& path);

// Converts an id given as JSON (integer, integral real, integer text) to an integer; py::ValueError
// or py::TypeError as Python's int() would raise.
int64_t as_int(const Json& v);

}  // namespace quarnet::factory::bank

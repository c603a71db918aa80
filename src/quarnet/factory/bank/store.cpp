// The bank's layout, its opening and the factory (run) operations.
#include "quarnet/factory/bank/store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <type_traits>
#include <variant>

#include "platform/logging.hpp"
#include "platform/memory.hpp"
#include "quarnet/factory/bank/colunas.hpp"
#include "quarnet/factory/bank/store_internal.hpp"
#include "quarnet/factory/bank/wal_alheio.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::bank {

using detail::member;
using detail::texto_ou_vazio;

const std::string_view RUN_SESSIONS_TABLE = R"SQL(
CREATE TABLE IF NOT EXISTS run_sessions (
    id INTEGER PRIMARY KEY,
    run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    config_json TEXT,
    symbol TEXT,
    timeframe TEXT,
    date_from TEXT,
    date_to TEXT,
    csv_path TEXT,
    dados_sig TEXT,
    dados_at TEXT,
    n_mined INTEGER DEFAULT 0,
    n_tier1 INTEGER DEFAULT 0,
    n_funnelled INTEGER DEFAULT 0,
    created_at TEXT NOT NULL
);
)SQL";

std::string colunas::tabela_nova() {
  std::string out = "CREATE TABLE IF NOT EXISTS strategies (\n";
  for (const Coluna& c : ESTRATEGIAS)
    out += "    " + std::string(c.nome) + " " + std::string(c.definicao) + ",\n";
  return out + "    UNIQUE(run_id, hash)\n);";
}

std::string colunas::acrescentar(const Coluna& c) {
  return "ALTER TABLE strategies ADD COLUMN " + std::string(c.nome) + " " +
         std::string(c.definicao_ao_acrescentar());
}

const std::vector<const colunas::Coluna*>& colunas::da_linha() {
  static const std::vector<const Coluna*> ordem = [] {
    // A field's place is its address inside one row.
    static const StrategyRow modelo;
    const auto lugar = [](const Coluna& c) {
      return std::visit(
          [](auto campo) -> const void* {
            if constexpr (std::is_same_v<decltype(campo), std::monostate>)
              return nullptr;
            else
              return &(modelo.*campo);
          },
          c.campo);
    };
    std::vector<const Coluna*> out;
    for (const Coluna& c : ESTRATEGIAS)
      if (lugar(c)) out.push_back(&c);
    std::sort(out.begin(), out.end(), [&](const Coluna* a, const Coluna* b) {
      return std::less<const void*>()(lugar(*a), lugar(*b));
    });
    return out;
  }();
  return ordem;
}

const std::string SCHEMA = std::string(R"SQL(
CREATE TABLE IF NOT EXISTS runs (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    symbol TEXT,
    timeframe TEXT,
    n_mined INTEGER DEFAULT 0,
    n_mined_total INTEGER DEFAULT 0,
    n_tier1 INTEGER DEFAULT 0,
    n_funnelled INTEGER DEFAULT 0,
    config_json TEXT,
    created_at TEXT NOT NULL,
    hub INTEGER DEFAULT 0
);
)SQL") + std::string(RUN_SESSIONS_TABLE) + "\n" + colunas::tabela_nova() + R"SQL(
CREATE TABLE IF NOT EXISTS funnel_deaths (
    run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    stage TEXT NOT NULL,
    deaths INTEGER NOT NULL,
    top_reason TEXT,
    PRIMARY KEY (run_id, stage)
);
CREATE TABLE IF NOT EXISTS portfolios (
    id INTEGER PRIMARY KEY,
    run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    created_at TEXT NOT NULL,
    status TEXT DEFAULT 'APROVADO',
    direction TEXT DEFAULT 'portfolio',
    n_trades INTEGER,
    pf REAL,
    net REAL,
    dd REAL,
    retdd REAL,
    win REAL,
    metrics_json TEXT,
    context_json TEXT,
    membros_sig TEXT,
    metrics_at TEXT,
    dados_sig TEXT,
    dados_at TEXT,
    metrics_erro TEXT,
    erro_sig TEXT,
    origem_pid INTEGER
);
CREATE TABLE IF NOT EXISTS portfolio_members (
    portfolio_id INTEGER NOT NULL REFERENCES portfolios(id) ON DELETE CASCADE,
    strategy_id INTEGER NOT NULL REFERENCES strategies(id) ON DELETE CASCADE,
    magic INTEGER,
    PRIMARY KEY (portfolio_id, strategy_id)
);
CREATE TABLE IF NOT EXISTS portfolio_reports (
    portfolio_id INTEGER PRIMARY KEY REFERENCES portfolios(id) ON DELETE CASCADE,
    membros_sig TEXT NOT NULL,
    dados_sig TEXT NOT NULL,
    report_zlib BLOB NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS collections (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    run_id INTEGER,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS collection_items (
    collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    item_id INTEGER NOT NULL,
    added_at TEXT NOT NULL,
    PRIMARY KEY (collection_id, kind, item_id)
);
CREATE INDEX IF NOT EXISTS ix_strategies_run ON strategies(run_id, status);
)SQL" + std::string(INDICE_DO_ARQUIVO) + R"SQL(;
CREATE INDEX IF NOT EXISTS ix_run_sessions_run ON run_sessions(run_id);
CREATE INDEX IF NOT EXISTS ix_strategies_sessao ON strategies(session_id);
CREATE INDEX IF NOT EXISTS ix_collection_items_alvo ON collection_items(kind, item_id);
CREATE INDEX IF NOT EXISTS ix_portfolio_members_estrategia ON portfolio_members(strategy_id);
CREATE UNIQUE INDEX IF NOT EXISTS ux_copia_por_origem ON strategies(run_id, origem_sid) WHERE origem_sid IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS ux_copia_port_por_origem ON portfolios(run_id, origem_pid) WHERE origem_pid IS NOT NULL;
CREATE TABLE IF NOT EXISTS esquema (
    chave TEXT PRIMARY KEY,
    valor TEXT NOT NULL
);
)SQL";

// ---- Opening and closing ------------------------------------------------------------------------------

namespace {

// Bytes of the bank file that a connection maps into memory for reading: up to 1 GiB, or under an
// address-space limit a 64th of it, for every worker of the server holds connections of its own and
// each mapping takes its size of the limit.
int64_t mapa_do_arquivo() {
  static const int64_t bytes = [] {
    const int64_t teto = int64_t{1} << 30;
    const auto limite = platform::address_space_limit();
    return limite ? std::min<int64_t>(teto, static_cast<int64_t>(*limite / 64)) : teto;
  }();
  return bytes;
}

// A bank file that this process has brought up to date: its schema cookie (changed by every
// CREATE, ALTER and DROP, from any process) and its highest strategy id at that time. The upgrade
// steps look at the layout and at strategies lacking a context or a session; with the same layout,
// only strategies added since can need a step again, and every one of those has a higher id.
struct Conferida {
  int64_t schema_version = 0;
  int64_t max_id = 0;
};

std::mutex g_conferidas_mu;
std::map<std::string, Conferida> g_conferidas;

// The file's identity: device, inode, birth time and absolute path ("" when it cannot be read).
// A file replaced under the same name is another file.
std::string identidade_do_arquivo(const std::string& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return "";
  std::error_code ec;
  const std::string absoluto = std::filesystem::absolute(path, ec).lexically_normal().string();
  const bool com_nascimento = (st.stx_mask & STATX_BTIME) != 0;
  return std::to_string(st.stx_dev_major) + ":" + std::to_string(st.stx_dev_minor) + ":" + std::to_string(st.stx_ino) +
         ":" + (com_nascimento ? std::to_string(st.stx_btime.tv_sec) + "." + std::to_string(st.stx_btime.tv_nsec) : "") +
         ":" + absoluto;
}

Conferida estado_atual(sqlite::Connection& con) {
  Conferida c;
  c.schema_version = as_int(con.execute("PRAGMA schema_version").scalar());
  const Json m = con.execute("SELECT MAX(id) FROM strategies").scalar();
  c.max_id = m.is_null() ? 0 : as_int(m);
  return c;
}

// True when the file was brought up to date before in this process and no upgrade step could find
// work in it now: same layout, no strategy removed from the top, and the strategies added since
// all have a context and a session.
bool subida_conferida(const std::string& chave, sqlite::Connection& con) {
  Conferida antes;
  {
    std::lock_guard lock(g_conferidas_mu);
    auto it = g_conferidas.find(chave);
    if (it == g_conferidas.end()) return false;
    antes = it->second;
  }
  const Conferida agora = estado_atual(con);
  if (agora.schema_version != antes.schema_version || agora.max_id < antes.max_id) return false;
  if (agora.max_id > antes.max_id) {
    if (con.has_row("SELECT 1 FROM strategies WHERE id > ? AND (context_json IS NULL OR context_json = '' OR "
                    "session_id IS NULL) LIMIT 1",
                    {antes.max_id}))
      return false;
    std::lock_guard lock(g_conferidas_mu);
    g_conferidas[chave] = agora;
  }
  return true;
}

void conferir_subida(const std::string& chave, sqlite::Connection& con) {
  const Conferida agora = estado_atual(con);
  std::lock_guard lock(g_conferidas_mu);
  g_conferidas[chave] = agora;
}

// Connections kept by threads that asked for it, by bank path, with the identity of the file
// they were given back for.
struct Guardada {
  std::string identidade;
  std::unique_ptr<sqlite::Connection> con;
};
constexpr std::size_t kGuardadasPorThread = 8;
thread_local bool t_manter = false;
thread_local std::map<std::string, Guardada> t_guardadas;

// This thread's kept connection to `path`, when the file is still the one it was kept for (not
// replaced, renamed or removed since); nothing otherwise (a stale one closes here, and SQLite
// leaves a moved file's journal alone on that close).
std::unique_ptr<sqlite::Connection> retomar(const std::string& path) {
  if (!t_manter) return nullptr;
  auto it = t_guardadas.find(path);
  if (it == t_guardadas.end()) return nullptr;
  Guardada g = std::move(it->second);
  t_guardadas.erase(it);
  if (g.con->closed() || g.identidade.empty() || g.identidade != identidade_do_arquivo(path)) return nullptr;
  int movido = 1;
  if (sqlite3_file_control(g.con->handle(), "main", SQLITE_FCNTL_HAS_MOVED, &movido) != SQLITE_OK || movido)
    return nullptr;
  return std::move(g.con);
}

void guardar(const std::string& path, std::unique_ptr<sqlite::Connection> con) {
  if (!t_manter || !con || con->closed()) return;
  // One SQLite could open for reading only (a file or folder that cannot be written, the file read
  // alone) is not kept: once the folder takes writes again, the next opening writes.
  if (sqlite3_db_readonly(con->handle(), "main") == 1) return;
  if (con->in_transaction()) con->rollback();  // a Databank ends without committing
  sqlite3_db_release_memory(con->handle());    // pages are mapped; the cache is not what is kept
  std::string identidade = identidade_do_arquivo(path);
  if (identidade.empty()) return;
  if (t_guardadas.size() >= kGuardadasPorThread && !t_guardadas.count(path)) t_guardadas.erase(t_guardadas.begin());
  t_guardadas[path] = Guardada{std::move(identidade), std::move(con)};
}

// SQLite's quick check, once per file per process: the files that passed, and the damaged ones
// with what the check said (a damaged file is refused at every open without reading it again).
std::mutex g_integridade_mu;
std::set<std::string> g_integros;
std::map<std::string, std::string> g_danificados;

[[noreturn]] void banco_danificado(const std::string& path, const std::string& motivo, bool registrar) {
  if (registrar)
    platform::log::get_logger("quarnet.bank").error("the bank %s is damaged: %s", {path, motivo});
  throw i18n::ErroDeTela("erro.banco_danificado", Json{{"arquivo", path}, {"motivo", motivo}}, 503);
}

void conferir_integridade(const std::string& path, sqlite::Connection& con) {
  const std::string chave = identidade_do_arquivo(path);
  {
    std::lock_guard lock(g_integridade_mu);
    if (!chave.empty() && g_integros.count(chave)) return;
    if (auto it = g_danificados.find(chave); !chave.empty() && it != g_danificados.end())
      banco_danificado(path, it->second, false);
  }
  std::string motivo;
  for (const auto& linha : con.execute("PRAGMA quick_check(5)").rows) {
    const std::string texto = linha.is_object() && !linha.empty() ? (linha.begin().value().is_string() ? linha.begin().value().get<std::string>() : linha.begin().value().dump()) : "";
    if (texto == "ok") continue;
    motivo += (motivo.empty() ? "" : "; ") + texto;
  }
  std::lock_guard lock(g_integridade_mu);
  if (motivo.empty()) {
    if (!chave.empty()) g_integros.insert(chave);
    return;
  }
  if (!chave.empty()) g_danificados[chave] = motivo;
  banco_danificado(path, motivo, true);
}

}  // namespace

bool banco_danificado_pelo_erro(const sqlite::DatabaseError& e) {
  return e.code() == SQLITE_CORRUPT || e.code() == SQLITE_NOTADB;
}

namespace {
bool recusa_do_sistema(int sys) { return sys == EACCES || sys == EPERM || sys == EROFS; }
}  // namespace

std::optional<std::string> banco_somente_leitura_pelo_erro(const sqlite::DatabaseError& e) {
  int sys = e.system_errno();
  const bool perguntar =
      e.code() == SQLITE_READONLY ? sys == 0 : e.code() == SQLITE_CANTOPEN && sys == ENOENT;
  if (perguntar && !e.path().empty()) {
    // SQLite opened a file it may not write read-only without a word, or says only why its
    // read-only try at a log or index it could not make failed (there is none): ask the system
    // why, the file first, then its folder (where the log and the journal go).
    const std::string pasta = std::filesystem::path(e.path()).parent_path().string();
    for (const std::string& alvo : {e.path(), pasta.empty() ? std::string(".") : pasta})
      if (::access(alvo.c_str(), W_OK) != 0 && errno != ENOENT) {
        sys = errno;
        break;
      }
  }
  const bool recusado_pelo_sistema = recusa_do_sistema(sys);
  if (e.code() == SQLITE_READONLY || ((e.code() == SQLITE_CANTOPEN || e.code() == SQLITE_IOERR) && recusado_pelo_sistema))
    return recusado_pelo_sistema ? std::generic_category().message(sys) : e.sqlite_message();
  return std::nullopt;
}

std::optional<std::string> pasta_sem_gravacao(const std::string& path) {
  const std::string pasta = std::filesystem::path(path).parent_path().string();
  if (::access(pasta.empty() ? "." : pasta.c_str(), W_OK) == 0) return std::nullopt;
  const int sys = errno;
  if (!recusa_do_sistema(sys)) return std::nullopt;
  return std::generic_category().message(sys);
}

bool lido_do_arquivo_sozinho(const std::string& path) {
  return pasta_sem_gravacao(path) && !log_com_quadros(path);
}

bool Databank::ler_so_o_arquivo(const sqlite::DatabaseError& e, double espera) {
  // SQLite found no log and could not make one beside the file, nor its index.
  if (e.code() != SQLITE_CANTOPEN && e.extended_code() != SQLITE_READONLY_DIRECTORY) return false;
  const auto motivo = pasta_sem_gravacao(path_);
  std::error_code ec;
  if (!motivo || !std::filesystem::is_regular_file(path_, ec)) return false;
  // Rows in a log are read only through its index, which cannot be made in that folder: the file
  // alone would read as it was before them.
  if (log_com_quadros(path_))
    throw i18n::ErroDeTela(
        "erro.banco_somente_leitura",
        Json{{"pasta", std::filesystem::path(path_).parent_path().string()}, {"motivo", *motivo}}, 503);
  con_ = std::make_unique<sqlite::Connection>(path_,
                                              sqlite::OpenOptions{.timeout_s = espera, .file_alone = true});
  con_->execute("PRAGMA foreign_keys = ON");
  con_->execute("PRAGMA mmap_size = " + std::to_string(mapa_do_arquivo()));
  conferir_integridade(path_, *con_);
  return true;
}

std::filesystem::path detail::separar_com_carimbo(const std::string& arquivo, const std::string& sufixo) {
  const std::time_t agora = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&agora, &tm);
  char carimbo[32];
  std::strftime(carimbo, sizeof carimbo, "%Y%m%d-%H%M%S", &tm);
  const std::string base = arquivo + sufixo + "-" + carimbo;
  std::filesystem::path destino = base;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(destino, ec); ++n) destino = base + "-" + std::to_string(n);
  std::filesystem::rename(arquivo, destino);
  return destino;
}

std::optional<std::filesystem::path> separar_banco_vazio(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) != 0 || ec)
    return std::nullopt;
  // A write-ahead log with frames can still hold the bank's pages: the file is then not empty.
  const std::string wal = path + "-wal";
  if (std::filesystem::exists(wal, ec) && std::filesystem::file_size(wal, ec) > 0 && !ec) return std::nullopt;
  const std::filesystem::path destino = detail::separar_com_carimbo(path, ".vazio");
  for (const char* resto : {"-wal", "-shm"}) std::filesystem::remove(path + resto, ec);
  platform::log::get_logger("quarnet.bank")
      .warning("the bank %s was an empty file (0 bytes): set aside as %s", {path, destino.string()});
  return destino;
}

void Databank::abrir(double espera, const platform::WriteFn& escrita) {
  con_ = std::make_unique<sqlite::Connection>(path_,
                                              sqlite::OpenOptions{.timeout_s = espera, .write = escrita});
  try {
    con_->execute("PRAGMA journal_mode = WAL");
    con_->execute("PRAGMA busy_timeout = " + std::to_string(static_cast<int64_t>(std::llround(espera * 1000))));
    con_->execute("PRAGMA synchronous = NORMAL");
  } catch (const sqlite::OperationalError&) {
    // A locked or read-only file keeps its journal mode; the bank still opens.
  }
  con_->execute("PRAGMA foreign_keys = ON");
  ligar_checkpoint_registrado(*con_);
  // Reads map the file instead of copying each page into a cache that dies with the connection
  // (one connection per request): a grid of thousands of rows no longer reads its pages anew.
  con_->execute("PRAGMA mmap_size = " + std::to_string(mapa_do_arquivo()));
}

namespace {
thread_local uint64_t t_aberturas = 0;
}  // namespace

uint64_t Databank::test_aberturas() { return t_aberturas; }

Databank::Databank(std::string path, double espera, platform::WriteFn escrita)
    : path_(std::move(path)), escrita_propria_(static_cast<bool>(escrita)) {
  ++t_aberturas;
  // A file put in place of the bank while connections of this process were on it is never read
  // with them (their log and cached pages belong to the old file) nor written.
  exigir_o_mesmo_arquivo();
  if (!escrita_propria_) con_ = retomar(path_);
  if (con_) {
    // A kept connection has its settings; only the wait for locks may have changed since.
    con_->execute("PRAGMA busy_timeout = " + std::to_string(static_cast<int64_t>(std::llround(espera * 1000))));
  } else {
    try {
      {
        // Turning a file to WAL writes it: the mark follows before anyone compares the file to it.
        const auto marcas = trava_das_marcas();
        abrir(espera, escrita);
        // The first read: where SQLite can make neither the log nor its index, it fails here.
        con_->execute("PRAGMA schema_version");
        // A clean open (no log with frames), a file just made included: its mark as it stands,
        // before anything is written to its log.
        registrar_marca(path_);
      }
      conferir_integridade(path_, *con_);
      estado_proprio_na_abertura(*con_);
    } catch (const sqlite::DatabaseError& e) {
      con_.reset();
      if (banco_danificado_pelo_erro(e)) banco_danificado(path_, e.sqlite_message(), true);
      // A folder that takes no new file (a read-only disk or mount, no permission to write there):
      // SQLite reads nothing where it can make neither the log nor its index; the file alone is
      // read where it holds every row, and every write is refused as read-only.
      if (!ler_so_o_arquivo(e, espera)) throw;
    }
  }
  const bool novo = !con_->has_row("SELECT 1 FROM sqlite_master WHERE type='table' AND name='strategies'");
  if (novo) {
    con_->executescript(SCHEMA);
    con_->executescript(REMOVAL_TABLES);
    con_->commit();
    migrar_hub();
    return;
  }
  const std::string chave = identidade_do_arquivo(path_);
  if (!chave.empty() && subida_conferida(chave, *con_)) return;
  subida_pendente_ = false;
  subir();
  if (!chave.empty() && !subida_pendente_) conferir_subida(chave, *con_);
}

void Databank::subir() {
  migrar_removidas();
  migrar_contexto();
  migrar_portfolio();
  migrar_relatorio_portfolio();
  migrar_colecao();
  migrar_colecao_dono();
  migrar_runs();
  migrar_sessoes();
  migrar_arquivo();
  migrar_arquivo_runs();
  migrar_hub();
}

Databank::~Databank() {
  // The connection closes (or is kept by this thread) without committing.
  try {
    if (!escrita_propria_) guardar(path_, std::move(con_));
  } catch (const std::exception&) {
    // Not kept: it closed here.
  }

}

void manter_conexoes_nesta_thread(bool manter) {
  t_manter = manter;
  if (!manter) t_guardadas.clear();
}

void Databank::close() {
  if (con_) con_->close();
}

void Databank::rollback_quietly() {
  try {
    con_->rollback();
  } catch (const sqlite::DatabaseError&) {
    // The failure that brought us here is the one to report.
  }
}

// ---- Factories ------------------------------------------------------------------------------------------

int64_t Databank::create_run(const std::string& name, const std::string& symbol, const std::string& timeframe,
                             const Json& config) {
  const std::string cfg = json_text(py::truthy(config) ? config : Json::object());
  return escrita([&] {
    const auto c = con_->execute("INSERT INTO runs(id, name, symbol, timeframe, config_json, created_at) VALUES(" +
                                     next_id(*con_, "runs") + ",?,?,?,?,?)",
                                 {name, symbol, timeframe, cfg, now()});
    con_->commit();
    return c.lastrowid;
  });
}

void Databank::update_run_counts(int64_t run_id, const Json& counters) {
  std::string sets;
  sqlite::Params params;
  if (counters.is_object()) {
    for (const auto& [k, v] : counters.items()) {
      if (k != "n_mined" && k != "n_tier1" && k != "n_funnelled") continue;
      if (!sets.empty()) sets += ", ";
      sets += k + " = ?";
      params.push_back(v);
    }
  }
  if (params.empty()) return;
  params.emplace_back(run_id);
  escrita([&] {
    con_->execute("UPDATE runs SET " + sets + " WHERE id = ?", params);
    con_->commit();
  });
}

void Databank::set_run_config(int64_t run_id, const Json& fields) {
  const Json campos = fields.is_object() ? fields : Json::object();
  atualizar_config(
      run_id,
      [&](Json cfg) {
        for (const auto& [k, v] : campos.items()) cfg[k] = v;
        return cfg;
      },
      member(campos, "symbol"), member(campos, "timeframe"));
}

Json Databank::atualizar_config(int64_t run_id, const std::function<Json(Json)>& mudar, const Json& symbol,
                                const Json& timeframe) {
  sqlite::Transaction escopo(*con_, sqlite::Transaction::Begin::Immediate);
  const Json row = con_->execute("SELECT config_json FROM runs WHERE id = ?", {run_id}).first();
  Json cfg = Json::object();
  if (py::truthy(member(row, "config_json"))) {
    std::optional<Json> parsed = read_json(row["config_json"]);
    if (parsed && py::truthy(*parsed) && parsed->is_object()) cfg = std::move(*parsed);
  }
  Json novo = mudar(cfg);
  std::string sets = "config_json = ?";
  sqlite::Params params{json_text(novo)};
  if (py::truthy(symbol)) {
    sets += ", symbol = ?";
    params.emplace_back(i18n::texto_do_valor(symbol));
  }
  if (py::truthy(timeframe)) {
    sets += ", timeframe = ?";
    params.emplace_back(i18n::texto_do_valor(timeframe));
  }
  params.emplace_back(run_id);
  con_->execute("UPDATE runs SET " + sets + " WHERE id = ?", params);
  escopo.commit();
  return novo;
}

Json Databank::get_run(int64_t run_id) { return con_->execute("SELECT * FROM runs WHERE id = ?", {run_id}).first(); }

RunRecord RunRecord::from(Json row) {
  RunRecord r;
  r.id = row["id"].get<int64_t>();
  r.central = py::int_of_value(py::member(row, "hub")).value_or(0) == 1;
  r.columns = std::move(row);
  return r;
}

std::optional<RunRecord> Databank::run_record(int64_t run_id) {
  Json row = get_run(run_id);
  if (!row.is_object()) return std::nullopt;
  return RunRecord::from(std::move(row));
}

void Databank::exigir_o_mesmo_arquivo() const {
  if (banco_substituido(path_)) throw i18n::ErroDeTela("erro.banco_substituido", Json{{"arquivo", path_}}, 503);
}

void Databank::exigir_fabrica(int64_t run_id) {
  exigir_o_mesmo_arquivo();
  if (!con_->has_row("SELECT 1 FROM runs WHERE id = ?", {run_id}))
    throw i18n::ErroDeTela("erro.fabrica_apagada", Json{{"id", run_id}}, 404);
}

void Databank::rename_run(int64_t run_id, const std::string& name) {
  escrita([&] {
    con_->execute("UPDATE runs SET name = ? WHERE id = ?", {name, run_id});
    con_->commit();
  });
}

void Databank::delete_run(int64_t run_id) {
  escrita([&] {
    keep_highest_id(*con_, "runs");
    keep_highest_id(*con_, "strategies");
    Json port_ids = Json::array();
    for (const Json& r : con_->execute("SELECT id FROM portfolios WHERE run_id = ?", {run_id}).rows)
      port_ids.push_back(r["id"]);
    esquecer_itens(KIND_PORTFOLIO, port_ids);
    Json strat_ids = Json::array();
    for (const Json& r : con_->execute("SELECT id FROM strategies WHERE run_id = ?", {run_id}).rows)
      strat_ids.push_back(r["id"]);
    esquecer_itens(KIND_STRATEGY, strat_ids);
    for (const Json& pid : port_ids) con_->execute("DELETE FROM portfolio_members WHERE portfolio_id = ?", {pid});
    for (const Json& r : con_->execute("SELECT id FROM collections WHERE run_id = ?", {run_id}).rows)
      con_->execute("DELETE FROM collection_items WHERE collection_id = ?", {as_int(r["id"])});
    con_->execute("DELETE FROM collections WHERE run_id = ?", {run_id});
    if (sqlite::has_column(*con_, "strategies", "origem_run"))
      con_->execute("UPDATE strategies SET origem_run = NULL WHERE origem_run = ?", {run_id});
    con_->execute("DELETE FROM portfolios WHERE run_id = ?", {run_id});
    con_->execute("DELETE FROM funnel_deaths WHERE run_id = ?", {run_id});
    con_->execute("DELETE FROM strategies WHERE run_id = ?", {run_id});
    con_->execute("DELETE FROM run_sessions WHERE run_id = ?", {run_id});
    con_->execute("DELETE FROM runs WHERE id = ?", {run_id});
    con_->commit();
  });
}

int64_t Databank::duplicate_run(int64_t run_id, const std::string& name) {
  const Json src = get_run(run_id);
  if (src.is_null()) throw i18n::ErroDeTela("erro.fabrica_id", Json{{"id", std::to_string(run_id)}});
  std::string novo_nome = name;
  if (novo_nome.empty()) {
    const Json& n = member(src, "name");
    novo_nome = (py::truthy(n) ? i18n::texto_do_valor(n) : std::string("fábrica")) + " (cópia)";
  }
  Json cfg = Json::object();
  const Json& stored = member(src, "config_json");
  if (py::truthy(stored)) {
    if (!stored.is_string())
      throw py::TypeError("the JSON object must be str, bytes or bytearray, not " + std::string(py::type_name(stored)));
    cfg = py::loads(stored.get_ref<const std::string&>());  // an unreadable configuration stops the copy
  }
  if (cfg.is_object()) cfg.erase("ultima_rodada");
  return create_run(novo_nome, texto_ou_vazio(member(src, "symbol")), texto_ou_vazio(member(src, "timeframe")), cfg);
}

std::vector<RunRecord> Databank::list_runs() {
  const bool tem_hub = sqlite::has_column(*con_, "runs", "hub");
  auto rows = con_->execute(tem_hub ? "SELECT * FROM runs WHERE COALESCE(hub, 0) = 0 ORDER BY id DESC"
                                    : "SELECT * FROM runs ORDER BY id DESC")
                  .rows;
  for (Json& r : rows) {
    const Json& a = member(r, "arquivada");
    r["arquivada"] = py::truthy(a) ? as_int(a) : 0;
    if (!r.contains("arquivada_em")) r["arquivada_em"] = nullptr;
  }
  std::vector<RunRecord> out;
  out.reserve(rows.size());
  for (Json& r : rows) out.push_back(RunRecord::from(std::move(r)));
  return out;
}

// ---- Collection references --------------------------------------------------------------------------------

void Databank::esquecer_itens(std::string_view kind, const Json& ids) {
  if (ids.is_null()) return;
  std::vector<int64_t> conv;
  for (const Json& v : ids) conv.push_back(as_int(v));
  for (int64_t id : conv) con_->execute("DELETE FROM collection_items WHERE kind = ? AND item_id = ?", {kind, id});
}

std::vector<Json> Databank::collections_of(std::optional<int64_t> strategy_id, std::optional<int64_t> portfolio_id) {
  const bool estrategia = strategy_id.has_value();
  const std::optional<int64_t> id = estrategia ? strategy_id : portfolio_id;
  if (!id) return {};
  return con_
      ->execute(
          "SELECT c.id, c.name, c.run_id, c.created_at FROM collections c WHERE c.id IN "
          "(SELECT collection_id FROM collection_items WHERE kind = ? AND item_id = ?) ORDER BY c.id",
          {estrategia ? KIND_STRATEGY : KIND_PORTFOLIO, *id})
      .rows;
}

}  // namespace quarnet::factory::bank

// Speed of the strategy bank on a real file: opening an up-to-date bank (as every request and job
// step does) beside a bare SQLite open, storing a strategy with a 5 KB metrics map, listing 10,000
// strategies with their JSON texts, and a verified backup of a 200 MB bank beside a plain file copy.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>

#include "quarnet/backup/backup.hpp"
#include "quarnet/factory/bank/store.hpp"

namespace {

namespace fs = std::filesystem;
using quarnet::factory::bank::Databank;
using quarnet::factory::bank::Json;

// A folder of its own under the system's temporary folder, removed at exit.
const fs::path& pasta() {
  static const fs::path p = [] {
    std::string tmpl = (fs::temp_directory_path() / "bench-bank-XXXXXX").string();
    const char* d = ::mkdtemp(tmpl.data());
    return fs::path(d ? d : tmpl);
  }();
  static const struct Limpa {
    ~Limpa() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } limpa;
  return p;
}

// About 5 KB of metrics in the store's JSON form, different for every seed.
Json metricas(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1000.0, 1000.0);
  Json m = Json::object();
  m["n_trades"] = static_cast<int64_t>(rng() % 500);
  for (const char* k : {"pf", "net", "dd", "retdd", "win"}) m[k] = u(rng);
  // Each entry is about 40 bytes of text: "estagio_12.valor": -123.45678901234
  for (int i = 0; i < 124; ++i) m["estagio_" + std::to_string(i) + ".valor"] = u(rng);
  return m;
}

std::string banco_atual(const std::string& nome, int estrategias) {
  const std::string db = (pasta() / nome).string();
  if (fs::exists(db)) return db;
  Databank b(db);
  const int64_t f = b.create_run("bench", "EURUSD", "H1");
  const int64_t sid = b.abrir_sessao(f);
  auto& con = b.con();
  con.execute("BEGIN");
  const Json ctx = quarnet::factory::bank::contexto_do_run(b.get_run(f));
  for (int i = 0; i < estrategias; ++i) {
    const Json m = metricas(static_cast<uint64_t>(i));
    b.add_strategy(f, "h" + std::to_string(i), Json{{"g", i}}, "RESULTADO", m, {.context = ctx, .session_id = sid});
  }
  con.commit();
  b.close();
  { Databank again(db); }  // every upgrade applied once: later openings only test
  return db;
}

void BM_AbrirEFecharBanco(benchmark::State& state) {
  const std::string db = banco_atual("abrir.sqlite", 10);
  for (auto _ : state) {
    Databank b(db);
    b.close();
  }
}
BENCHMARK(BM_AbrirEFecharBanco)->Unit(benchmark::kMicrosecond);

// Reference: the bare SQLite connection with the same pragmas and no layout tests.
void BM_ReferenciaSqliteAbrir(benchmark::State& state) {
  const std::string db = banco_atual("abrir.sqlite", 10);
  for (auto _ : state) {
    sqlite3* h = nullptr;
    sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(h, "PRAGMA journal_mode = WAL; PRAGMA busy_timeout = 30000; PRAGMA synchronous = NORMAL;"
                    "PRAGMA foreign_keys = ON; SELECT 1 FROM sqlite_master WHERE name = 'strategies'",
                 nullptr, nullptr, nullptr);
    sqlite3_close_v2(h);
  }
}
BENCHMARK(BM_ReferenciaSqliteAbrir)->Unit(benchmark::kMicrosecond);

void BM_AddStrategy5KB(benchmark::State& state) {
  const std::string db = banco_atual("add.sqlite", 0);
  Databank b(db);
  const int64_t sid = b.sessao_atual(1)["id"];
  const Json ctx = quarnet::factory::bank::contexto_do_run(b.get_run(1));
  uint64_t seed = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    const Json m = metricas(++seed);
    const std::string hash = "add" + std::to_string(seed);
    state.ResumeTiming();
    benchmark::DoNotOptimize(b.add_strategy(1, hash, Json{{"g", seed}}, "RESULTADO", m, {.context = ctx, .session_id = sid}));
  }
}
BENCHMARK(BM_AddStrategy5KB)->Unit(benchmark::kMicrosecond);

void BM_ListStrategies10k(benchmark::State& state) {
  const std::string db = banco_atual("lista.sqlite", 10000);
  std::vector<Json> rows;
  for (auto _ : state) {
    state.PauseTiming();
    rows.clear();  // the caller's use of the previous list is not part of the call
    auto b = std::make_unique<Databank>(db);  // a fresh bank per call, as a request has
    state.ResumeTiming();
    rows = b->list_strategies(1);
    benchmark::DoNotOptimize(rows.data());
    state.PauseTiming();
    if (rows.size() != 10000) state.SkipWithError("wrong row count");
    b.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ListStrategies10k)->Unit(benchmark::kMillisecond);

// Reference: the same statement stepped with the bare library, every column read, no maps built.
void BM_ReferenciaSqliteLista10k(benchmark::State& state) {
  const std::string db = banco_atual("lista.sqlite", 10000);
  for (auto _ : state) {
    sqlite3* h = nullptr;
    sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
    if (state.range(1)) sqlite3_exec(h, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
    if (state.range(0) == 1) sqlite3_exec(h, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
    if (state.range(0) == 2) sqlite3_exec(h, "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-131072", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       (std::string("SELECT * FROM strategies WHERE run_id = 1 AND COALESCE(arquivada, 0) = 0") +
                           std::string(state.range(0) == 3 ? "" : state.range(0) == 4 ? " ORDER BY id" : " ORDER BY retdd DESC")).c_str(),
                       -1, &st, nullptr);
    std::size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(st); ++i) bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, i));
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(st);
    sqlite3_close_v2(h);
  }
}
BENCHMARK(BM_ReferenciaSqliteLista10k)->Unit(benchmark::kMillisecond)->ArgsProduct({{0, 1, 3}, {0, 1}});

std::string banco_de_200mb() {
  const std::string db = (pasta() / "grande.sqlite").string();
  if (fs::exists(db)) return db;
  Databank b(db);
  const int64_t f = b.create_run("grande");
  auto& con = b.con();
  con.execute("BEGIN");
  const std::string texto(4000, 'm');
  for (int i = 0; fs::file_size(db) + (fs::exists(db + "-wal") ? fs::file_size(db + "-wal") : 0) < 200'000'000 || i % 1000; ++i)
    con.execute("INSERT INTO strategies(run_id, hash, genome_json, status, metrics_json, created_at) VALUES(?,?,?,?,?,?)",
                {f, "g" + std::to_string(i), "{}", "RESULTADO", texto + std::to_string(i), "x"});
  con.commit();
  con.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  b.close();
  return db;
}

void BM_BackupVerificado200MB(benchmark::State& state) {
  const std::string db = banco_de_200mb();
  int n = 0;
  for (auto _ : state) {
    const Json r = quarnet::backup::fazer_backup(db, "bench-" + std::to_string(++n));
    if (r["ok"] != true) state.SkipWithError("backup failed");
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(db)) / 1e6;
}
BENCHMARK(BM_BackupVerificado200MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference: a plain copy of the same file (no read transaction, no check).
void BM_ReferenciaCopiaSimples200MB(benchmark::State& state) {
  const std::string db = banco_de_200mb();
  const std::string alvo = (pasta() / "copia-simples.sqlite").string();
  for (auto _ : state) fs::copy_file(db, alvo, fs::copy_options::overwrite_existing);
}
BENCHMARK(BM_ReferenciaCopiaSimples200MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

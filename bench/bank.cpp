// Speed of the strategy bank on a real file: opening an up-to-date bank (as every request and job
// step does) beside a bare SQLite open, storing a strategy with a 5 KB metrics map, listing 10,000
// strategies with their JSON texts, and a verified backup of a 200 MB bank beside a plain file copy.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>

#include "quarnet/backup/backup.hpp"
#include "quarnet/factory/bank/hub/copias.hpp"
#include "quarnet/factory/bank/store.hpp"

#include "pasta_temporaria.hpp"

namespace {

namespace fs = std::filesystem;
using quarnet::factory::bank::Databank;
using quarnet::factory::bank::Json;

// Times bank operations against files built on demand in one temporary folder, and pairs several
// of them with the same work done by bare SQLite or a plain copy. Builder functions create a bank
// the first time it is wanted and hand back its path, so preparation stays outside the timed loops
// and benchmarks can share a file. Where an operation changes the bank, the loop restores a known
// state with the timer paused. Rows come from fixed seeds, and several statements count on ids
// starting at 1 in a fresh bank.
constexpr char kPrefixo[] = "bench-bank";
// The prefix is a named array because a string literal cannot be a template argument.
const fs::path& pasta() { return quarnet::bench::pasta_temporaria<kPrefixo>(); }

// About 5 KB of metrics in the store's JSON form, different for every seed.
Json metricas(uint64_t seed) {
  // One generator feeds every value in turn, so adding or reordering keys changes all the numbers
  // after that point.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1000.0, 1000.0);
  Json m = Json::object();
  m["n_trades"] = static_cast<int64_t>(rng() % 500);
  for (const char* k : {"pf", "net", "dd", "retdd", "win"}) m[k] = u(rng);
  // Each entry is about 40 bytes of text: "estagio_12.valor": -123.45678901234
  for (int i = 0; i < 124; ++i) m["estagio_" + std::to_string(i) + ".valor"] = u(rng);
  // 130 keys in all: n_trades, five named figures and 124 stage entries, the last group giving
  // about 124 * 40 = 4,960 bytes.
  return m;
}

// Builds the bank under `nome` once and returns its path. An existing file is returned as it is,
// whatever `estrategias` says, so each size needs its own name; the two opening benchmarks share
// abrir.sqlite because both ask for 10.
std::string banco_atual(const std::string& nome, int estrategias) {
  const std::string db = (pasta() / nome).string();
  if (fs::exists(db)) return db;
  Databank b(db);
  const int64_t f = b.create_run("bench", "EURUSD", "H1");
  const int64_t sid = b.abrir_sessao(f);
  auto& con = b.con();
  con.execute("BEGIN");
  // Context and session are fetched once and handed to every insert, so the loop looks up neither.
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
  // The same file as the benchmark above, so the two times differ only by what the bank adds.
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
  // Run 1 is the single run banco_atual creates in a new file.
  const int64_t sid = b.sessao_atual(1)["id"];
  const Json ctx = quarnet::factory::bank::contexto_do_run(b.get_run(1));
  uint64_t seed = 1000;
  for (auto _ : state) {
    // Making the 5 KB map and the hash is kept off the clock; the small genome object is still
    // built inside the timed call.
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
  // Declared outside the loop so that the 10,000 maps of one iteration are freed by the paused
  // clear() of the next, and not within the timed assignment.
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
    // Destroys the bank while the clock is stopped, so closing is not counted either.
    b.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ListStrategies10k)->Unit(benchmark::kMillisecond);

// Reference: the same statement stepped with the bare library, every column read, no maps built.
void BM_ReferenciaSqliteLista10k(benchmark::State& state) {
  // range(0) picks the variant: 0 sorts by retdd with default settings, 1 does so with temporary
  // storage in memory, 3 drops the ORDER BY to show the cost without sorting. range(1) switches on
  // memory-mapped reads of up to 1 GiB.
  const std::string db = banco_atual("lista.sqlite", 10000);
  for (auto _ : state) {
    sqlite3* h = nullptr;
    sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
    if (state.range(1)) sqlite3_exec(h, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
    if (state.range(0) == 1) sqlite3_exec(h, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
    // A negative cache_size counts KiB, so -131072 is 128 MiB.
    if (state.range(0) == 2) sqlite3_exec(h, "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-131072", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    // The joined SQL is a temporary that lives until this call ends, which is enough because
    // SQLite keeps its own copy.
    sqlite3_prepare_v2(h,
                       (std::string("SELECT * FROM strategies WHERE run_id = 1 AND COALESCE(arquivada, 0) = 0") +
                           std::string(state.range(0) == 3 ? "" : state.range(0) == 4 ? " ORDER BY id" : " ORDER BY retdd DESC")).c_str(),
                       -1, &st, nullptr);
    // Asking for a column's byte count makes SQLite render numbers as text, so numeric columns
    // cost a conversion too.
    std::size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(st); ++i) bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, i));
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(st);
    sqlite3_close_v2(h);
  }
}
// Three variants times two mmap settings give six runs.
BENCHMARK(BM_ReferenciaSqliteLista10k)->Unit(benchmark::kMillisecond)->ArgsProduct({{0, 1, 3}, {0, 1}});

std::string banco_de_200mb() {
  const std::string db = (pasta() / "grande.sqlite").string();
  if (fs::exists(db)) return db;
  Databank b(db);
  const int64_t f = b.create_run("grande");
  auto& con = b.con();
  con.execute("BEGIN");
  const std::string texto(4000, 'm');
  // The WAL is counted because a large open transaction spills its pages there before the commit.
  // `i % 1000` lets the loop stop only on a multiple of 1,000: if the size is reached at i =
  // 49,321, rows are added up to 49,999 and it ends at 50,000.
  for (int i = 0; fs::file_size(db) + (fs::exists(db + "-wal") ? fs::file_size(db + "-wal") : 0) < 200'000'000 || i % 1000; ++i)
    con.execute("INSERT INTO strategies(run_id, hash, genome_json, status, metrics_json, created_at) VALUES(?,?,?,?,?,?)",
                {f, "g" + std::to_string(i), "{}", "RESULTADO", texto + std::to_string(i), "x"});
  con.commit();
  // Moves everything from the WAL into the main file, which is all that the plain copy reads and
  // the MB counter measures.
  con.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  b.close();
  return db;
}

void BM_BackupVerificado200MB(benchmark::State& state) {
  const std::string db = banco_de_200mb();
  int n = 0;
  for (auto _ : state) {
    // A new label for every iteration: bench-1, bench-2, bench-3.
    const Json r = quarnet::backup::fazer_backup(db, "bench-" + std::to_string(++n));
    if (r["ok"] != true) state.SkipWithError("backup failed");
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(db)) / 1e6;
}
// A fixed count spares the library's trial passes, each of which would write 200 MB files.
BENCHMARK(BM_BackupVerificado200MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference: a plain copy of the same file (no read transaction, no check).
void BM_ReferenciaCopiaSimples200MB(benchmark::State& state) {
  const std::string db = banco_de_200mb();
  const std::string alvo = (pasta() / "copia-simples.sqlite").string();
  // Every iteration writes to the same target, so from the second on the copy would fail without
  // overwrite_existing.
  for (auto _ : state) fs::copy_file(db, alvo, fs::copy_options::overwrite_existing);
}
BENCHMARK(BM_ReferenciaCopiaSimples200MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// ---- Portfolios, banks and the Central -------------------------------------------------------------

namespace {

namespace hubns = quarnet::factory::bank::hub;

// A bank of 500 portfolios of 5 members each; the members' price files exist.
const std::string& banco_de_portfolios() {
  // Built on first use and kept for the life of the process; the static takes the place of the
  // file-exists test used by the other builders.
  static const std::string db = [] {
    const std::string path = (pasta() / "portfolios.sqlite").string();
    Databank b(path);
    std::vector<std::string> csvs;
    for (int i = 0; i < 20; ++i) {
      csvs.push_back((pasta() / ("p" + std::to_string(i) + ".csv")).string());
      // The file is left empty: it only has to exist.
      std::FILE* f = std::fopen(csvs.back().c_str(), "w");
      if (f) std::fclose(f);
    }
    const int64_t run = b.create_run("bench", "EURUSD", "H1");
    std::vector<int64_t> sids;
    // The 400 strategies share the 20 files in rotation, 20 to a file: strategies 0, 20 and 40 all
    // point to p0.csv.
    for (int i = 0; i < 400; ++i)
      sids.push_back(b.add_strategy(run, "p" + std::to_string(i), Json::object(), "APROVADO", Json::object(),
                                    {.context = Json{{"csv_path", csvs[static_cast<std::size_t>(i) % csvs.size()]}}}));
    std::mt19937_64 rng(3);
    for (int p = 0; p < 500; ++p) {
      std::vector<int64_t> membros;
      // Draws are independent, so one portfolio can name the same strategy twice.
      for (int k = 0; k < 5; ++k) membros.push_back(sids[rng() % sids.size()]);
      b.create_portfolio(run, "", membros);
    }
    return path;
  }();
  return db;
}

void BM_ListPortfolios500(benchmark::State& state) {
  // Opened once outside the loop, so only the listing is timed.
  Databank b(banco_de_portfolios());
  for (auto _ : state) benchmark::DoNotOptimize(b.list_portfolios(std::nullopt));
}
BENCHMARK(BM_ListPortfolios500)->Unit(benchmark::kMillisecond);

// A template bank with 1,000 factory strategies and a Central bank; each iteration pastes them all
// into a fresh copy of it.
void BM_Colar1000NaCentral(benchmark::State& state) {
  static const std::string modelo = [] {
    const std::string path = (pasta() / "colar-modelo.sqlite").string();
    Databank b(path);
    const int64_t run = b.create_run("bench", "EURUSD", "H1", Json{{"csv_path", "/dados/x.csv"}});
    b.con().execute("BEGIN");
    for (int i = 0; i < 1000; ++i)
      b.add_strategy(run, "c" + std::to_string(i), Json{{"g", i}}, "APROVADO", metricas(static_cast<uint64_t>(i)));
    b.con().commit();
    b.create_collection("Central");
    // The copies below take only the main file, so the template's rows must have left the WAL by
    // then.
    b.con().execute("PRAGMA wal_checkpoint(TRUNCATE)");
    return path;
  }();
  Json sids = Json::array();
  // Ids 1 to 1,000 are those of the template's strategies, the first rows in a new bank.
  for (int i = 1; i <= 1000; ++i) sids.push_back(i);
  int k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string db = (pasta() / ("colar-" + std::to_string(k++) + ".sqlite")).string();
    // Pasting changes the bank, so each iteration needs an untouched copy; a second paste into the
    // same one would meet the first one's results.
    fs::copy_file(modelo, db, fs::copy_options::overwrite_existing);
    {
      Databank b(db);
      const int64_t cid = b.list_collections().front()["id"].get<int64_t>();
      state.ResumeTiming();
      benchmark::DoNotOptimize(hubns::colar_no_banco(b, cid, sids));
      // Paused before the scope ends, so the bank's destructor is not timed and has run before the
      // file is removed.
      state.PauseTiming();
    }
    fs::remove(db);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Colar1000NaCentral)->Unit(benchmark::kMillisecond)->Iterations(5);

// 20,000 Central copies, all held by the inbox but 100 orphans per iteration.
void BM_RecolherOrfas20k(benchmark::State& state) {
  const std::string db = (pasta() / "orfas.sqlite").string();
  // The library may call this function several times while choosing an iteration count; the 20,000
  // rows are made only on the first.
  if (!fs::exists(db)) {
    Databank b(db);
    const int64_t h = *hubns::hub_run_id(b);
    b.con().execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO strategies(run_id, hash, genome_json, status, created_at, origem_sid) "
        "SELECT ?, 'o' || i, '{}', 'APROVADO', '2026-01-01', NULL FROM n",
        {h});
    b.con().commit();
    // An untimed first pass over all 20,000 rows, so that the timed calls find only the 100
    // released just before them.
    hubns::recolher_orfas(b);
  }
  Databank b(db);
  const int64_t inbox = b.master_collection_id();
  std::mt19937_64 rng(11);
  for (auto _ : state) {
    state.PauseTiming();
    // Gives 1 to 19,900, so the block of 100 stays within the 20,000 ids: the highest start,
    // 19,900, releases 19,900 to 19,999.
    const int64_t de = static_cast<int64_t>(rng() % 19900) + 1;
    b.con().execute("DELETE FROM collection_items WHERE collection_id = ? AND item_id BETWEEN ? AND ?",
                    {inbox, de, de + 99});
    // Commits the deletion while paused, keeping its write out of the measured call.
    b.con().commit();
    state.ResumeTiming();
    benchmark::DoNotOptimize(hubns::recolher_orfas(b));
  }
}
BENCHMARK(BM_RecolherOrfas20k)->Unit(benchmark::kMillisecond);

}  // namespace

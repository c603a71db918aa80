#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/process_pool.hpp"
#include "quarnet/app/jobs/jobs_fixture.hpp"
#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/bank/wal_alheio.hpp"
#include "quarnet/factory/data/series.hpp"
#include "quarnet/factory/data/windows.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/factory/generate/parallel.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/medidas/remedir.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"

namespace jb = quarnet::app::jobs;
namespace funnel = quarnet::factory::funnel;
namespace bank = quarnet::factory::bank;
using quarnet::py::Json;

namespace {

std::string sample_csv() {
  return std::filesystem::weakly_canonical(quarnet::testing::fixture("../../data/sample/EURUSD_H1.csv"))
      .string();
}

// Stages the tests script: one that passes, one that fails every other call, one that throws, one
// that passes but reports itself skipped, one that waits for a flag.
std::atomic<int> g_alternate{0};
std::atomic<bool> g_block{false};
std::atomic<int> g_entered{0};
std::function<void()> g_on_stage;  // run by "jt_hook" on each call (set before the job starts)

void register_test_stages() {
  static const bool once = [] {
    funnel::register_stage("jt_pass", [](const auto&, auto&) {
      funnel::StageResult r;
      r.name = "jt_pass";
      r.passed = true;
      r.metrics = Json{{"score", 1.5}};
      return r;
    });
    funnel::register_stage("jt_alternate", [](const auto&, auto&) {
      funnel::StageResult r;
      r.name = "jt_alternate";
      // The turn is taken once: stage threads run side by side, so a second read of the counter
      // could see another candidate's turn.
      const int vez = g_alternate++;
      r.passed = vez % 2 == 0;
      if (!r.passed) r.reason = vez == 1 ? "primeiro motivo" : "outro motivo";
      return r;
    });
    funnel::register_stage("jt_throw", [](const auto&, auto&) -> funnel::StageResult {
      throw std::runtime_error("etapa quebrou");
    });
    funnel::register_stage("jt_skip", [](const auto&, auto&) {
      funnel::StageResult r;
      r.name = "jt_skip";
      r.passed = true;
      r.skipped = true;
      return r;
    });
    // Decided by the genome alone, so that any order of runs gives the same verdicts.
    funnel::register_stage("jt_by_hash", [](const quarnet::factory::genome::Genome& g, auto&) {
      const char d = quarnet::factory::genome::struct_hash(g).back();
      if (d <= '3') throw std::out_of_range("fora");
      funnel::StageResult r;
      r.name = "jt_by_hash";
      r.passed = d >= 'a';
      if (!r.passed) r.reason = std::string("motivo ") + d;
      r.metrics = Json{{"d", std::string(1, d)}};
      return r;
    });
    funnel::register_stage("jt_hook", [](const auto&, auto&) {
      if (g_on_stage) g_on_stage();
      funnel::StageResult r;
      r.name = "jt_hook";
      r.passed = true;
      return r;
    });
    funnel::register_stage("jt_block", [](const auto&, auto&) {
      ++g_entered;
      while (g_block) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      funnel::StageResult r;
      r.name = "jt_block";
      r.passed = true;
      return r;
    });
    return true;
  }();
  (void)once;
}

std::shared_ptr<funnel::FunnelConfig> fast_cfg(const std::vector<std::string>& stages) {
  register_test_stages();
  auto cfg = std::make_shared<funnel::FunnelConfig>();
  cfg->pipeline = Json::array();
  cfg->pipeline.push_back(Json{{"key", "is_oos"}, {"params", Json::object()}});
  for (const auto& s : stages) cfg->pipeline.push_back(Json{{"key", s}, {"params", Json::object()}});
  // Lax in-sample/out-of-sample gates, so that the sample banks results quickly.
  cfg->gates.min_trades = 5;
  cfg->gates.min_trades_oos = 1;
  cfg->gates.min_pf_is = 0.0;
  cfg->gates.min_pf_oos = 0.0;
  cfg->gates.require_oos_positive = false;
  return cfg;
}

class TwoPhase : public jb::teste::ComBanco {
 protected:
  void SetUp() override {
    ComBanco::SetUp();
    escrever("settings.json", R"({"mining": {"population": 60, "workers": 1, "batch_delay_s": 0.0}})");
    bank::Databank b(db_path());
    run_ = b.create_run("f", "EURUSD", "H1");
  }
  Json config() {
    bank::Databank b(db_path());
    return Json::parse(b.get_run(run_)["config_json"].get<std::string>());
  }
  std::map<std::string, int64_t> deaths_in_bank() {
    bank::Databank b(db_path());
    std::map<std::string, int64_t> out;
    for (const auto& r : b.mortality(run_)) out[r["stage"].get<std::string>()] = r["deaths"].get<int64_t>();
    return out;
  }
  int64_t count(const char* status) {
    bank::Databank b(db_path());
    return b.count_strategies(run_, status);
  }
  // The two jobs a test of both runs: mining to two approved strategies, and the fixed batch (0).
  static constexpr int64_t kBothJobs[] = {2, 0};
  jb::StartArgs args(int64_t target, std::vector<std::string> stages = {"jt_pass"}) {
    jb::StartArgs a;
    a.run_id = run_;
    a.csv_path = sample_csv();
    a.seed = 11;
    a.funnel_cfg = fast_cfg(stages);
    a.target_results = target;
    a.continuous = false;
    a.window = std::make_pair(std::string("2020-01-01"), std::string("2020-08-31"));
    a.sync = true;
    return a;
  }
  int64_t run_ = 0;
};

// The real pool on the first call; later calls replay its survivors (or none), so that tests can
// script droughts and stalls. Seeds are recorded; `on_batch` runs after each batch is drawn (on the
// thread that draws it).
class ReplayPool : public jb::MiningPool {
 public:
  bool replay = true;
  bool empty = false;
  std::vector<std::string> seeds;  // read once the job has ended (or under drawn_)
  std::vector<std::optional<std::size_t>> memo_budgets;
  std::vector<std::optional<int64_t>> workers;
  std::function<void(int)> on_batch;
  quarnet::factory::generate::MineResult mine(const quarnet::factory::data::OhlcvView& ohlcv, int64_t n,
                                              const quarnet::factory::generate::MineOptions& opt) override {
    {
      std::lock_guard lk(drawn_mu_);
      seeds.push_back(opt.seed.str());
    }
    drawn_cv_.notify_all();
    memo_budgets.push_back(opt.shared_memo_bytes);
    workers.push_back(opt.workers);
    quarnet::factory::generate::MineResult r;
    if (empty) {
      r.stats = Json{{"tried", n}, {"no_trades", n}};
    } else if (!first_ || !replay) {
      first_ = quarnet::factory::generate::mine_parallel(ohlcv, n, opt);
      r = *first_;
    } else {
      r = *first_;
    }
    if (on_batch) on_batch(static_cast<int>(seeds.size()));
    return r;
  }
  // Whether the pool was asked for `n` batches (waited for a minute at most: a guard only).
  bool asked_for(std::size_t n) {
    std::unique_lock lk(drawn_mu_);
    return drawn_cv_.wait_for(lk, std::chrono::seconds(60), [&] { return seeds.size() >= n; });
  }

 private:
  std::optional<quarnet::factory::generate::MineResult> first_;
  std::mutex drawn_mu_;
  std::condition_variable drawn_cv_;
};

// A runner whose two-phase jobs stop once they have counted `at` batches (0: never), before that
// batch's survivors are banked.
class StopAtBatch : public jb::JobRunner {
 public:
  StopAtBatch(std::string db, int64_t at)
      : jb::JobRunner(std::move(db), quarnet::platform::system_clock()), at_(at) {}
  ~StopAtBatch() override { shutdown(); }
  void batch_counted(jb::Job& job, int64_t batches) override {
    if (at_ > 0 && batches >= at_) job.request_stop();
  }

 private:
  int64_t at_;
};

}  // namespace

TEST_F(TwoPhase, OneRoundToATargetApprovesAndClosesTheRound) {
  jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
  auto job = runner.start(args(2));
  const Json d = job->as_dict();
  ASSERT_EQ(d["status"], "pronto") << d.dump();
  EXPECT_EQ(d["phase"], "pronto");
  EXPECT_EQ(d["n_approved"], 2);
  EXPECT_EQ(d["n_checked"], 2);
  EXPECT_EQ(d["n_mined"], 60 * d["batches"].get<int64_t>());
  EXPECT_EQ(d["stages"], Json::array({"jt_pass"}));
  EXPECT_EQ(count("APROVADO"), 2);
  EXPECT_EQ(count("RESULTADO"), 0);
  EXPECT_EQ(count("ROBUSTEZ"), 0);
  EXPECT_EQ(d["rodada"]["n"], 1);
  EXPECT_EQ(d["rodada"]["fase"], "fim");
  EXPECT_EQ(d["rodada"]["aprovadas"], 2);
  EXPECT_EQ(d["rodada"]["candidatas"], 2);
  EXPECT_EQ(d["rodada"]["sorteadas"], d["n_mined"]);
  EXPECT_EQ(d["cycle"], Json::object());
  EXPECT_EQ(d["diag_vivo"]["estado"].is_string(), true);
  const Json cfg = config();
  EXPECT_EQ(cfg["ultima_rodada"]["n"], 1);
  EXPECT_EQ(cfg["ultima_rodada"]["fase"], "fim");
  EXPECT_EQ(cfg["csv_path"], sample_csv());
  bank::Databank b(db_path());
  const auto run = b.get_run(run_);
  EXPECT_EQ(run["n_mined"], d["n_mined"]);
  EXPECT_EQ(run["n_mined_total"], d["n_mined"]);
  EXPECT_EQ(run["n_funnelled"], 2);
  for (const auto& s : b.list_strategies(run_, "APROVADO")) {
    const Json m = Json::parse(s["metrics_json"].get<std::string>());
    EXPECT_EQ(m["jt_pass.score"], 1.5);  // stage measures under "label.key"
    EXPECT_TRUE(m.contains("pf_is"));
    EXPECT_TRUE(m.contains("net_money"));
    EXPECT_FALSE(s["rule"].get<std::string>().empty());
  }
}

TEST_F(TwoPhase, RoundNumbersContinueAcrossJobs) {
  jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
  runner.start(args(1));
  auto second = runner.start(args(2));
  EXPECT_EQ(jb::job_status_text(second->status), "pronto");
  EXPECT_EQ(second->as_dict()["rodada"]["n"], 2);
  EXPECT_EQ(config()["ultima_rodada"]["n"], 2);
  EXPECT_EQ(count("APROVADO"), 3);
  // An unreadable configuration restarts the numbering at round 1.
  {
    bank::Databank b(db_path());
    b.con().execute("UPDATE runs SET config_json = 'nao e json' WHERE id = ?", {run_});
    b.con().commit();
  }
  auto third = runner.start(args(1));
  EXPECT_EQ(third->as_dict()["rodada"]["n"], 1);
}

TEST_F(TwoPhase, StageDeathsReasonsAndSkippedStages) {
  struct Case {
    std::vector<std::string> stages;
    std::map<std::string, int64_t> deaths;
    std::string reason_key, reason;
    int64_t approved, skipped;
  };
  const Case cases[] = {
      {{"jt_throw"}, {{"erro", 3}}, "erro", "runtime_error", 0, 0},
      {{"jt_alternate"}, {{"jt_alternate", 1}}, "jt_alternate", "primeiro motivo", 2, 0},
      {{"jt_skip", "jt_pass"}, {}, "", "", 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stages.front());
    TearDown();
    SetUp();
    g_alternate = 0;
    jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
    auto job = runner.start(args(3, c.stages));
    const Json d = job->as_dict();
    ASSERT_EQ(d["status"], "pronto") << d.dump();
    EXPECT_EQ(d["n_checked"], 3);
    EXPECT_EQ(d["n_approved"], c.approved);
    EXPECT_EQ(d["n_skipped"], c.skipped);
    Json want = Json::object();
    for (const auto& [k, v] : c.deaths) want[k] = v;
    EXPECT_EQ(d["deaths"], want);
    EXPECT_EQ(d["rodada"]["mortes"], want);
    EXPECT_EQ(deaths_in_bank(), c.deaths);
    EXPECT_EQ(count("APROVADO"), c.approved);
    EXPECT_EQ(count("PULADO"), c.skipped);
    EXPECT_EQ(count("ROBUSTEZ") + count("RESULTADO"), 0);  // the dead are deleted
    {
      // ... and the bank says which stage took each, for a screen that showed it.
      bank::Databank b(db_path());
      std::map<std::string, int64_t> por_etapa;
      for (const Json& r : b.con().execute("SELECT cause, stage FROM strategy_removals WHERE run_id = ?", {run_}).rows) {
        EXPECT_EQ(r["cause"], "funil") << r.dump();
        ++por_etapa[r["stage"].get<std::string>()];
      }
      EXPECT_EQ(por_etapa, c.deaths);
    }
    if (!c.reason_key.empty()) {
      bank::Databank b(db_path());
      const auto rows = b.mortality(run_);
      ASSERT_FALSE(rows.empty());
      EXPECT_NE(rows.front().dump().find(c.reason), std::string::npos) << rows.front().dump();
    }
    if (c.skipped > 0) {
      bank::Databank b(db_path());
      for (const auto& s : b.list_strategies(run_, "PULADO")) EXPECT_EQ(s["skipped"], "jt_skip");
    }
  }
}

// Stages the program does not have are skipped; a list of only such stages runs none, every
// candidate is approved as it stands, and the note says so to the end.
TEST_F(TwoPhase, UnknownStagesAreSkippedAndANoteSaysWhenNoneRan) {
  struct Case {
    std::vector<std::string> stages;
    bool none_ran;
  };
  for (const Case& c : {Case{{"jt_nao_ha_a", "jt_nao_ha_b"}, true}, Case{{"jt_nao_ha_a", "jt_pass"}, false}}) {
    SCOPED_TRACE(c.stages.back());
    TearDown();
    SetUp();
    jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
    auto job = runner.start(args(2, c.stages));
    const Json d = job->as_dict();
    ASSERT_EQ(d["status"], "pronto") << d.dump();
    EXPECT_EQ(d["n_approved"], 2);
    const std::string note = d["note"].is_string() ? d["note"].get<std::string>() : "";
    // The note names the skipped stages (in the language in force) only when none ran.
    EXPECT_EQ(note.find("jt_nao_ha_a") != std::string::npos, c.none_ran) << note;
    if (c.none_ran) EXPECT_NE(note.find("(jt_nao_ha_a, jt_nao_ha_b)"), std::string::npos) << note;
  }
}

TEST_F(TwoPhase, RobustnessOnlyJobTakesOnlyTheChosenStrategies) {
  {
    jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
    runner.start(args(3));
  }
  std::vector<int64_t> ids;
  {
    bank::Databank b(db_path());
    for (const auto& s : b.list_strategies(run_, "APROVADO")) ids.push_back(s["id"].get<int64_t>());
    ASSERT_EQ(ids.size(), 3u);
    b.move_status(run_, "APROVADO", "RESULTADO");
    b.set_run_config(run_, Json{{"csv_path", "outro.csv"}});
  }
  jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
  auto a = args(0, {"jt_skip"});
  a.so_robustez = true;
  a.robustez_ids = {ids[0], ids[2]};
  auto job = runner.start(a);
  const Json d = job->as_dict();
  ASSERT_EQ(d["status"], "pronto") << d.dump();
  EXPECT_EQ(d["n_mined"], 0);
  EXPECT_EQ(d["n_checked"], 2);
  EXPECT_EQ(d["n_skipped"], 2);
  EXPECT_EQ(d["rodada"]["n"], 2);              // the pass opens the round after the stored one
  EXPECT_EQ(d["rodada"]["fase"], "robustez");  // a pass without mining is never closed
  EXPECT_EQ(count("PULADO"), 2);
  EXPECT_EQ(count("RESULTADO"), 1);
  EXPECT_EQ(config()["csv_path"], "outro.csv");  // a robustness-only job leaves the price file alone
}

TEST_F(TwoPhase, DroughtStallAndSeedRules) {
  // Drought: batches without a single first-tier survivor end the mining phase after 600 draws.
  {
    ReplayPool pool;
    pool.empty = true;
    jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
    runner.use_pool(pool);
    auto job = runner.start(args(2));
    EXPECT_EQ(jb::job_status_text(job->status), "pronto");
    EXPECT_EQ(job->n_mined, 600);
    EXPECT_EQ(job->batches, 10);
    EXPECT_EQ(job->note_dados["tipo"], "tier1");
    EXPECT_FALSE(job->exhausted);
  }
  // Stall: the same survivors again and again (refused by a filter on first sight) add no new hash;
  // the 40th such batch in a row ends the search.
  {
    ReplayPool pool;
    jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
    runner.use_pool(pool);
    auto a = args(2);
    a.filters = Json::parse(R"([{"metric": "trades", "op": ">=", "value": 1000000}])");
    auto job = runner.start(a);
    const Json d = job->as_dict();
    EXPECT_EQ(d["status"], "pronto") << d.dump();
    EXPECT_EQ(d["batches"], 41);
    EXPECT_TRUE(job->exhausted);
    EXPECT_EQ(job->note_dados["tipo"], "parada");
    EXPECT_EQ(d["rodada"]["cortes"]["filtro"], job->n_tier1 / 41);  // each survivor refused once
  }
  // Seeds continue after the batches the factory's earlier sessions drew: 1,000 mined at a
  // population of 200 is 5 batches.
  {
    escrever("settings.json", R"({"mining": {"population": 200, "workers": 1}})");
    {
      bank::Databank b(db_path());
      b.con().execute("UPDATE runs SET n_mined_total = 1000 WHERE id = ?", {run_});
      b.con().commit();
    }
    ReplayPool pool;
    pool.empty = true;
    jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
    runner.use_pool(pool);
    runner.start(args(2));
    ASSERT_GE(pool.seeds.size(), 2u);
    EXPECT_EQ(pool.seeds[0], std::to_string(11 + 39595));
    EXPECT_EQ(pool.seeds[1], std::to_string(11 + 47514));
  }
}

TEST(LotesJaSorteados, WholeBatchesOfEarlierSessions) {
  struct Case {
    const char* run;
    Json lote;
    int64_t expected;
  };
  const Case cases[] = {
      {"null", 200, 0},
      {R"({"n_mined_total": 1000})", 200, 5},
      {R"({"n_mined_total": 1199})", 200, 5},
      {R"({"n_mined_total": 7})", 0, 7},
      {R"({"n_mined_total": 7})", nullptr, 7},
      {R"({"n_mined_total": -50})", 200, 0},
      {R"({"n_mined_total": "abc"})", 200, 0},
      {R"({"n_mined_total": null})", 200, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.run) + " " + c.lote.dump());
    EXPECT_EQ(jb::lotes_ja_sorteados(Json::parse(c.run), c.lote), c.expected);
  }
}

TEST_F(TwoPhase, BadInputEndsInErrorAndKeepsWhatWasWritten) {
  struct Case {
    std::function<void(jb::StartArgs&)> change;
    std::string error_start;
  };
  const Case cases[] = {
      {[](jb::StartArgs& a) { a.csv_path = "/nao/existe.csv"; }, ""},
      {[](jb::StartArgs& a) {
         a.window = std::make_pair(std::string("2020-01-01"), std::string("2020-01-05"));
       },
       R"({"k": "erro.janela_poucas_barras")"},
      {[](jb::StartArgs& a) {
         a.window = std::make_pair(std::string("2020-01-01"), std::string("2020-01-14"));
         auto cfg = std::make_shared<funnel::FunnelConfig>(*a.funnel_cfg);
         cfg->is_fraction = 0.5;
         a.funnel_cfg = cfg;
       },
       R"({"k": "erro.janela_treino_curta")"},
      {[](jb::StartArgs& a) { a.filters = Json::parse(R"([{"metric": "nao_existe", "value": 1}])"); },
       R"({"k": "erro.filtro_desconhecido")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_start);
    jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
    auto a = args(2);
    c.change(a);
    auto job = runner.start(a);
    const Json d = job->as_dict();
    EXPECT_EQ(d["status"], "erro");
    EXPECT_FALSE(d["error"].get<std::string>().empty());
    EXPECT_EQ(job->error.rfind(c.error_start, 0), 0u) << job->error;
    EXPECT_GT(job->ended_at, 0.0);
  }
}

TEST_F(TwoPhase, SharedMemoBudgetIsReadFromTheSettingsForEveryDraw) {
  struct Case {
    const char* mining;  // the settings file's "mining" section
    bool fixed_batch;
    std::optional<std::size_t> budget;  // nullopt: automatic
    bool fails;
  };
  const Case cases[] = {
      {R"({"population": 60, "workers": 1})", false, std::nullopt, false},
      {R"({"population": 60, "workers": 1, "memo_compartilhada_mb": 0})", false, std::nullopt, false},
      {R"({"population": 60, "workers": 1, "memo_compartilhada_mb": 256})", false, std::size_t{256} << 20, false},
      {R"({"memo_compartilhada_mb": "3"})", true, std::size_t{3} << 20, false},
      {R"({"memo_compartilhada_mb": null})", true, std::nullopt, false},
      {R"({"population": 60, "workers": 1, "memo_compartilhada_mb": -1})", false, std::nullopt, true},
      {R"({"memo_compartilhada_mb": "muito"})", true, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mining) + (c.fixed_batch ? " fixed batch" : " two-phase"));
    escrever("settings.json", std::string(R"({"mining": )") + c.mining + "}");
    ReplayPool pool;
    pool.empty = true;
    jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
    runner.use_pool(pool);
    auto a = c.fixed_batch ? args(0, {"jt_pass"}) : args(2);
    if (c.fixed_batch) a.max_batches = 2;
    auto job = runner.start(a);
    if (c.fails) {
      EXPECT_EQ(jb::job_status_text(job->status), "erro");
      EXPECT_NE(job->error.find("memo_compartilhada_mb"), std::string::npos) << job->error;
      EXPECT_TRUE(pool.memo_budgets.empty());
      continue;
    }
    ASSERT_EQ(jb::job_status_text(job->status), "pronto") << job->error;
    ASSERT_FALSE(pool.memo_budgets.empty());
    for (const auto& b : pool.memo_budgets) EXPECT_EQ(b, c.budget);
  }
}

// Both jobs mine every batch with the worker count the settings give (0: the pool's own choice),
// the fixed-batch job as the two-phase one.
TEST_F(TwoPhase, EveryDrawTakesTheSettingsWorkerCount) {
  const struct {
    const char* mining;
    std::optional<int64_t> workers;
  } cases[] = {{R"({"population": 60, "workers": 3})", 3},
               {R"({"population": 60, "workers": 0})", std::nullopt}};
  for (const auto& c : cases) {
    for (const bool fixed_batch : {false, true}) {
      SCOPED_TRACE(std::string(c.mining) + (fixed_batch ? " fixed batch" : " two-phase"));
      escrever("settings.json", std::string(R"({"mining": )") + c.mining + "}");
      ReplayPool pool;
      pool.empty = true;
      jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
      runner.use_pool(pool);
      auto a = fixed_batch ? args(0, {"jt_pass"}) : args(2);
      if (fixed_batch) a.max_batches = 2;
      auto job = runner.start(a);
      ASSERT_EQ(jb::job_status_text(job->status), "pronto") << job->error;
      ASSERT_FALSE(pool.workers.empty());
      for (const auto& w : pool.workers) EXPECT_EQ(w, c.workers);
    }
  }
}

// The program's pool, stopping every job after its first batch and noting which processes mined it.
class FirstBatchPool : public jb::MiningPool {
 public:
  quarnet::factory::generate::MineResult mine(const quarnet::factory::data::OhlcvView& ohlcv, int64_t n,
                                              const quarnet::factory::generate::MineOptions& opt) override {
    auto r = jb::process_pool().mine(ohlcv, n, opt);
    const auto pids = quarnet::factory::generate::pool_live_workers();
    {
      std::lock_guard lk(mu);
      live = std::set<pid_t>(pids.begin(), pids.end());
    }
    if (runner)
      for (const auto& j : runner->list()) j->request_stop();
    return r;
  }
  void hold_memo() override { jb::process_pool().hold_memo(); }
  void release_memo() override { jb::process_pool().release_memo(); }
  jb::JobRunner* runner = nullptr;
  std::mutex mu;
  std::set<pid_t> live;  // read once the job has ended
};

// A trader who changes the worker count gets it at the next job, without a restart: a pool built for
// another count is rebuilt, one of the same count kept (the same processes) from job to job.
TEST_F(TwoPhase, AJobAfterTheWorkerCountChangedMinesWithTheNewCount) {
  quarnet::factory::generate::reset_pool();
  FirstBatchPool pool;
  jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
  runner.use_pool(pool);
  pool.runner = &runner;
  const struct {
    int workers;
    bool fixed_batch;
    bool same_processes;  // as the job before
  } jobs[] = {{2, true, false}, {2, false, true}, {3, false, false}, {3, true, true}, {1, false, false}};
  std::set<pid_t> before;
  for (const auto& j : jobs) {
    SCOPED_TRACE(std::to_string(j.workers) + (j.fixed_batch ? " fixed batch" : " two-phase"));
    const std::string workers = std::to_string(j.workers);
    escrever("settings.json", R"({"mining": {"population": 60, "workers": )" + workers + "}}");
    auto a = j.fixed_batch ? args(0, {"jt_pass"}) : args(2);
    if (j.fixed_batch) a.max_batches = 1;
    pool.live.clear();
    auto job = runner.start(a);
    ASSERT_EQ(jb::job_status_text(job->status), "pronto") << job->error;
    // One worker mines in this process: the pool of two or three that no call uses is gone.
    EXPECT_EQ(pool.live.size(), j.workers == 1 ? 0u : static_cast<std::size_t>(j.workers));
    if (j.same_processes) EXPECT_EQ(pool.live, before);
    else
      for (pid_t p : pool.live) EXPECT_FALSE(before.count(p)) << p;
    before = pool.live;
  }
  quarnet::factory::generate::reset_pool();
}

TEST_F(TwoPhase, StopDuringMiningSkipsPhaseTwo) {
  ReplayPool pool;
  std::shared_ptr<jb::Job> job;
  jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
  runner.use_pool(pool);
  // The stop arrives while the first batch is in the pool: nothing of it is banked, no phase two.
  auto a = args(2);
  a.sync = false;
  pool.on_batch = [&](int) {
    for (const auto& j : runner.list()) j->request_stop();
  };
  job = runner.start(a);
  while (job->alive()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const Json d = job->as_dict();
  EXPECT_EQ(d["status"], "pronto");
  EXPECT_EQ(d["batches"], 1);
  EXPECT_EQ(d["n_checked"], 0);
  EXPECT_EQ(count("RESULTADO") + count("ROBUSTEZ") + count("APROVADO"), 0);
  EXPECT_EQ(d["rodada"]["fase"], "candidatas");
  EXPECT_FALSE(config().contains("ultima_rodada"));
}

TEST_F(TwoPhase, StopDuringAStageCarriesTheRestUnchanged) {
  g_block = true;
  g_entered = 0;
  jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
  auto a = args(3, {"jt_block", "jt_pass"});
  a.sync = false;
  auto job = runner.start(a);
  while (g_entered.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  runner.stop(job->id);
  g_block = false;
  runner.shutdown();
  const Json d = job->as_dict();
  EXPECT_EQ(d["status"], "pronto");
  EXPECT_EQ(d["n_checked"], 3);
  EXPECT_EQ(d["n_approved"], 0);               // nothing promoted after the stop
  EXPECT_EQ(count("ROBUSTEZ"), 3);             // every candidate keeps its status for the next job
  EXPECT_EQ(d["rodada"]["fase"], "robustez");  // the round is not closed
  // The next job picks the leftovers up in its opening pass.
  jb::JobRunner next(db_path(), quarnet::platform::system_clock());
  auto again = next.start(args(3));
  EXPECT_EQ(jb::job_status_text(again->status), "pronto");
  EXPECT_GE(count("APROVADO"), 3);
}

TEST_F(TwoPhase, DictionaryPolledFromSeveralThreadsWhileTheJobRuns) {
  jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
  auto a = args(4, {"jt_pass", "jt_skip"});
  a.sync = false;
  auto job = runner.start(a);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<int> polls{0};
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!done) {
        const Json d = job->as_dict();
        EXPECT_EQ(d.size(), 30u);
        ++polls;
      }
    });
  while (job->alive()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  done = true;
  for (auto& t : readers) t.join();
  runner.shutdown();
  EXPECT_GT(polls.load(), 0);
  EXPECT_EQ(job->as_dict()["status"], "pronto");
  EXPECT_EQ(job->as_dict()["n_skipped"], 4);
}

TEST_F(TwoPhase, StoreFailuresAreLoggedNotLost) {
  // A bank that refuses every new strategy row: results cannot be stored.
  {
    bank::Databank b(db_path());
    b.con().execute(
        "CREATE TRIGGER jt_recusa BEFORE INSERT ON strategies BEGIN SELECT RAISE(ABORT, 'recusado'); END");
    b.con().commit();
  }
  for (const int64_t target : kBothJobs) {
    SCOPED_TRACE(target);
    ReplayPool pool;
    StopAtBatch runner(db_path(), target == 0 ? 0 : 2);
    runner.use_pool(pool);
    auto a = args(target);
    a.max_batches = 1;
    if (target == 0) {
      auto cfg = std::make_shared<funnel::FunnelConfig>(*a.funnel_cfg);
      cfg->pipeline = Json::array({Json{{"key", "jt_pass"}, {"params", Json::object()}}});
      a.funnel_cfg = cfg;
    }
    auto job = runner.start(a);
    EXPECT_EQ(jb::job_status_text(job->status), "pronto") << job->error;
    EXPECT_EQ(job->n_approved, 0);  // nothing counted that is not in the bank
    EXPECT_EQ(count("RESULTADO") + count("APROVADO") + count("PULADO"), 0);
  }
  const std::string t = log();
  EXPECT_NE(t.find("falha ao guardar um resultado"), std::string::npos);
  EXPECT_NE(t.find("falha ao guardar uma estrategia aprovada"), std::string::npos);
}

// A bank with no id left it never gave (the largest SQLite holds is taken): no result can be
// banked, and the job ends at its first one saying why in words, rather than mining on and banking
// nothing with no word.
TEST_F(TwoPhase, ABankWithNoIdLeftEndsItsJobInWords) {
  {
    bank::Databank b(db_path());
    b.con().execute("INSERT OR REPLACE INTO given_ids VALUES('strategies', 9223372036854775807)");
    b.con().commit();
  }
  for (const int64_t target : kBothJobs) {
    SCOPED_TRACE(target);
    ReplayPool pool;
    jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
    runner.use_pool(pool);
    auto a = args(target);
    a.max_batches = target == 0 ? 50 : 0;
    const auto job = runner.start(a);
    const Json d = job->as_dict();
    EXPECT_EQ(d["status"], "erro") << d.dump();
    EXPECT_EQ(job->error, quarnet::i18n::ErroDeTela("erro.ids_esgotados", Json{{"arquivo", db_path()}}, 507).congelar());
    EXPECT_EQ(d["error"].get<std::string>().find("erro.ids_esgotados"), std::string::npos) << d.dump();
    EXPECT_EQ(count("RESULTADO") + count("APROVADO") + count("PULADO"), 0);
    EXPECT_LE(pool.seeds.size(), 2u) << "ended at its first result, not after its batches";
  }
}

// The factory's lifetime count of strategies drawn is what its job drew and says it drew, however
// the job ends: at its end, on a stop as a batch comes out of the pool, on a result the bank cannot
// give an id, and on the count itself refused from the second batch on (the job then says the one
// batch the bank took, and banks nothing of the other).
TEST_F(TwoPhase, TheFactoryCountsWhatItsJobDrewHoweverTheJobEnds) {
  struct Case {
    const char* name;
    const char* sql;   // run on the bank before the job
    const char* undo;  // and after it, for the next case on the same bank
    bool stop_at_first_batch;
    const char* status;
  };
  const Case cases[] = {
      {"to its end", "", "", false, "pronto"},
      {"a stop as the first batch is drawn", "", "", true, "pronto"},
      {"no id left for a result", "INSERT OR REPLACE INTO given_ids VALUES('strategies', 9223372036854775807)",
       "DELETE FROM given_ids WHERE name = 'strategies'", false, "erro"},
      {"the count refused after the first batch",
       "CREATE TRIGGER jt_sem_lugar BEFORE UPDATE OF n_mined_total ON runs WHEN OLD.n_mined_total > 0 "
       "BEGIN SELECT RAISE(ABORT, 'sem lugar'); END",
       "DROP TRIGGER jt_sem_lugar", false, "erro"},
  };
  for (const Case& c : cases) {
    for (const int64_t target : kBothJobs) {
      SCOPED_TRACE(std::string(c.name) + (target == 0 ? ", fixed batch" : ", two phases"));
      TearDown();
      SetUp();
      if (*c.sql) {
        bank::Databank b(db_path());
        b.con().execute(c.sql);
        b.con().commit();
      }
      ReplayPool pool;
      jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
      runner.use_pool(pool);
      if (c.stop_at_first_batch) pool.on_batch = [&](int n) {
        if (n == 1)
          for (const auto& j : runner.list()) j->request_stop();
      };
      // A target out of reach keeps the two-phase job mining batch after batch.
      const bool to_its_end = *c.sql == 0 && !c.stop_at_first_batch;
      auto a = args(target == 0 ? 0 : to_its_end ? 2 : 1000);
      a.max_batches = target == 0 ? (to_its_end ? 2 : 50) : 0;
      const auto job = runner.start(a);
      const Json d = job->as_dict();
      EXPECT_EQ(d["status"], c.status) << d.dump();
      EXPECT_GT(d["n_mined"].get<int64_t>(), 0) << d.dump();
      bank::Databank b(db_path());
      EXPECT_EQ(b.get_run(run_)["n_mined_total"], d["n_mined"]) << d.dump();
      if (*c.undo) {
        b.con().execute(c.undo);
        b.con().commit();
      }
    }
  }
}

namespace {

// A disk that fills as the row of `hash` is written: that write and every one after it fail.
quarnet::platform::WriteFn full_at_the_row_of(std::string hash) {
  auto full = std::make_shared<std::atomic<bool>>(false);
  return [full, hash = std::move(hash)](int fd, const void* data, std::size_t n) -> ssize_t {
    if (full->load() ||
        std::string_view(static_cast<const char*>(data), n).find(hash) != std::string_view::npos) {
      full->store(true);
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, n);
  };
}

}  // namespace

// What a job says it banked is what the bank holds of it, however the job ends: on a bank that runs
// out of numbers at the first row of a batch, in the middle of one or at its last row, and on a disk
// that fills in the middle of one, the rows banked before the one refused are counted (the results
// and the round's candidates of the two-phase job, the approved and skipped of the fixed batch), and
// the job ends in words; survivors drawn again by a later batch are not counted again.
TEST_F(TwoPhase, AJobCountsEveryRowItBankedHoweverItEnds) {
  // A bank of its own for each job: the numbers a bank gave are never given again.
  const auto fresh_bank = [&] {
    TearDown();
    for (const char* ext : {"", "-wal", "-shm", ".ident"}) std::filesystem::remove(db_path() + ext);
    SetUp();
  };
  const auto banked = [&] {
    return count("RESULTADO") + count("ROBUSTEZ") + count("APROVADO") + count("PULADO");
  };
  // A target out of reach keeps the two-phase job mining batch after batch.
  const auto job_args = [&](int64_t target, int64_t fixed_batches) {
    auto a = args(target == 0 ? 0 : 1000);
    a.max_batches = target == 0 ? fixed_batches : 0;
    return a;
  };
  // The hashes of the rows a job banks from its first two batches, in the order it banks them, and
  // how many the first batch banks: a batch's draw and banking follow its seed alone.
  const auto rows_of_two_batches = [&](int64_t target) {
    std::pair<std::vector<std::string>, int64_t> out;
    for (const int64_t n : {1, 2}) {
      fresh_bank();
      ReplayPool pool;
      pool.replay = false;
      StopAtBatch runner(db_path(), target == 0 ? 0 : n + 1);  // stopped before batch n + 1 banks
      runner.use_pool(pool);
      runner.start(job_args(target, n));
      if (n == 1) out.second = banked();
    }
    bank::Databank b(db_path());
    for (const Json& r :
         b.con().execute("SELECT hash FROM strategies WHERE run_id = ? ORDER BY id", {run_}).rows)
      out.first.push_back(r["hash"].get<std::string>());
    return out;
  };
  enum class Ending { NoNumberLeft, DiskFull, DrawnAgain };
  struct Case {
    const char* name;
    Ending ending;
    int64_t (*rows_before)(int64_t first, int64_t second);  // of the rows of the first two batches
  };
  const Case cases[] = {
      {"no number left at the first row of the second batch", Ending::NoNumberLeft,
       [](int64_t a, int64_t) { return a; }},
      {"no number left in the middle of the first batch", Ending::NoNumberLeft,
       [](int64_t a, int64_t) { return a / 2; }},
      {"no number left in the middle of the second batch", Ending::NoNumberLeft,
       [](int64_t a, int64_t b) { return a + b / 2; }},
      {"no number left at the last row of the second batch", Ending::NoNumberLeft,
       [](int64_t a, int64_t b) { return a + b - 1; }},
      {"a disk that fills in the middle of the second batch", Ending::DiskFull,
       [](int64_t a, int64_t b) { return a + b / 2; }},
      {"the first batch's survivors drawn again", Ending::DrawnAgain, [](int64_t a, int64_t) { return a; }},
  };
  for (const int64_t target : kBothJobs) {
    const std::string kind = target == 0 ? "fixed batch" : "two phases";
    const auto [hashes, first] = rows_of_two_batches(target);
    const int64_t second = static_cast<int64_t>(hashes.size()) - first;
    ASSERT_GE(first, 3) << kind;  // so that a row lies between the first and the last
    ASSERT_GE(second, 3) << kind;
    for (const Case& c : cases) {
      const int64_t rows = c.rows_before(first, second);
      SCOPED_TRACE(std::string(c.name) + ", " + kind + ": " + std::to_string(rows) + " rows, batches of " +
                   std::to_string(first) + " and " + std::to_string(second) + " rows");
      fresh_bank();
      if (c.ending == Ending::NoNumberLeft) {
        bank::Databank b(db_path());
        b.con().execute("INSERT OR REPLACE INTO given_ids VALUES('strategies', ?)",
                        {std::numeric_limits<int64_t>::max() - rows});
        b.con().commit();
      }
      ReplayPool pool;
      pool.replay = c.ending == Ending::DrawnAgain;
      jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
      runner.use_pool(pool);
      auto a = job_args(target, c.ending == Ending::DrawnAgain ? 2 : 50);
      if (c.ending == Ending::DiskFull)
        a.bank_write = full_at_the_row_of(hashes[static_cast<std::size_t>(rows)]);
      const auto job = runner.start(a);
      const Json d = job->as_dict();
      if (c.ending == Ending::DrawnAgain) {
        EXPECT_EQ(d["status"], "pronto") << d.dump();
      } else {
        EXPECT_EQ(d["status"], "erro") << d.dump();
        const char* words = c.ending == Ending::DiskFull ? "erro.disco_cheio" : "erro.ids_esgotados";
        EXPECT_NE(job->error.find(words), std::string::npos) << job->error;
        EXPECT_EQ(d["error"].get<std::string>().find(words), std::string::npos) << d.dump();  // translated
      }
      EXPECT_EQ(banked(), rows) << "the job banked every row before the one refused";
      EXPECT_EQ(d["n_results"], count("RESULTADO")) << d.dump();
      EXPECT_EQ(d["n_approved"], count("APROVADO")) << d.dump();
      EXPECT_EQ(d["n_skipped"], count("PULADO")) << d.dump();
      if (target != 0 && c.ending != Ending::DrawnAgain) {
        EXPECT_EQ(d["rodada"]["fase"], "candidatas") << d.dump();  // ended in the round's mining
        EXPECT_EQ(d["rodada"]["candidatas"], count("RESULTADO")) << d.dump();
      }
    }
  }
}

// A fixed-batch job that draws again the strategies its factory holds says only the rows it added:
// the one the trader deleted since (the newest), banked anew, and none of those still held.
TEST_F(TwoPhase, AFixedBatchJobCountsOnlyTheRowsItAddsToItsFactory) {
  ReplayPool pool;  // every batch of both jobs draws the first batch's survivors again
  jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
  runner.use_pool(pool);
  auto a = args(0);
  a.max_batches = 1;
  const Json first = runner.start(a)->as_dict();
  const int64_t held = count("APROVADO") + count("PULADO");
  ASSERT_GE(held, 2);
  EXPECT_EQ(first["n_approved"].get<int64_t>() + first["n_skipped"].get<int64_t>(), held) << first.dump();
  {
    bank::Databank b(db_path());
    b.delete_strategy(
        b.con().execute("SELECT MAX(id) FROM strategies WHERE run_id = ?", {run_}).scalar().get<int64_t>());
  }
  a.max_batches = 2;
  const Json second = runner.start(a)->as_dict();
  EXPECT_EQ(second["status"], "pronto") << second.dump();
  EXPECT_EQ(second["n_approved"].get<int64_t>() + second["n_skipped"].get<int64_t>(), 1) << second.dump();
  EXPECT_EQ(count("APROVADO") + count("PULADO"), held);
}

// A factory deleted under its running job (by another process on the bank, say): the job ends at
// once in "erro" with a translated reason, in whichever phase it is, instead of failing every
// survivor on the missing factory and never reaching its target.
TEST_F(TwoPhase, DeletedFactoryEndsItsJob) {
  struct Case {
    const char* name;
    int64_t target;  // 0: the fixed-batch job
    bool in_stage;   // deleted during a robustness stage, else after the first batch is drawn
  };
  for (const Case c : {Case{"mining", 1000, false}, Case{"robustness stage", 2, true}, Case{"fixed batch", 0, false}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const auto apagar = [this] { bank::Databank(db_path()).delete_run(run_); };
    std::once_flag uma_vez;
    g_on_stage = c.in_stage ? std::function<void()>([&] { std::call_once(uma_vez, apagar); }) : nullptr;
    ReplayPool pool;
    if (!c.in_stage) pool.on_batch = [&](int n) {
      if (n == 1) apagar();
    };
    jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
    runner.use_pool(pool);
    auto a = args(c.target, {"jt_hook"});
    a.max_batches = c.target == 0 ? 50 : 0;
    const auto job = runner.start(a);
    g_on_stage = nullptr;
    const Json d = job->as_dict();
    EXPECT_EQ(d["status"], "erro") << d.dump();
    const std::string erro = d["error"].is_string() ? d["error"].get<std::string>() : "";
    EXPECT_NE(erro.find(std::to_string(run_)), std::string::npos) << erro;
    EXPECT_EQ(erro.find("erro.fabrica_apagada"), std::string::npos) << erro;  // translated
    EXPECT_LE(pool.seeds.size(), c.in_stage ? 3u : 2u);  // ended at once, not after its batches
  }
}

TEST_F(TwoPhase, FixedBatchJobMinesItsBatchesAndStoresFinalStatuses) {
  struct Case {
    int64_t max_batches;
    int64_t batches;
  };
  for (const Case c : {Case{2, 2}, Case{-1, 0}}) {
    SCOPED_TRACE(c.max_batches);
    ReplayPool pool;
    pool.replay = false;
    jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
    runner.use_pool(pool);
    auto a = args(0, {"jt_alternate"});
    a.max_batches = c.max_batches;
    a.window.reset();
    g_alternate = 0;
    auto job = runner.start(a);
    const Json d = job->as_dict();
    ASSERT_EQ(d["status"], "pronto") << d.dump();
    EXPECT_EQ(d["phase"], "pendente");  // this worker never sets a phase
    EXPECT_EQ(d["batches"], c.batches);
    EXPECT_EQ(d["n_mined"], 200 * c.batches);
    EXPECT_EQ(pool.seeds.size(), static_cast<std::size_t>(c.batches));
    if (c.batches == 0) continue;
    EXPECT_EQ(pool.seeds[0], "11");
    EXPECT_EQ(pool.seeds[1], std::to_string(11 + 7919));
    EXPECT_GT(d["n_checked"], 0);
    bank::Databank b(db_path());
    const int64_t stored = b.count_strategies(run_, "APROVADO");
    EXPECT_EQ(d["n_approved"], stored);
    const auto run = b.get_run(run_);
    EXPECT_EQ(run["n_funnelled"], d["n_checked"]);
    EXPECT_EQ(run["n_mined_total"], d["n_mined"]);
    const auto deaths = deaths_in_bank();
    EXPECT_EQ(d["deaths"].value("jt_alternate", 0) + d["deaths"].value("is_oos", 0) + stored +
                  d["deaths"].value("filtro", 0),
              d["n_checked"]);
    if (!deaths.empty()) {
      EXPECT_EQ(deaths.begin()->second, d["deaths"][deaths.begin()->first]);
    }
  }
}

// The next batch is drawn while the survivors of the one before go through the funnel, with the
// seed it would have had; a stop leaves it uncounted, and the last batch draws none after it.
TEST_F(TwoPhase, FixedBatchJobDrawsItsNextBatchWhileTheSurvivorsGoThroughTheFunnel) {
  struct Case {
    const char* name;
    int64_t max_batches;
    bool stop_in_funnel;  // stopped at the first survivor's stage, once the next batch is asked for
    int64_t batches;      // counted by the job
    std::size_t asked;    // batches the pool was asked for
  };
  const Case cases[] = {
      {"two batches", 2, false, 2, 2},
      {"one batch", 1, false, 1, 1},
      {"stopped in the funnel", 50, true, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ReplayPool pool;
    jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
    runner.use_pool(pool);
    std::atomic<bool> ahead{false};
    std::atomic<int> reached{0};
    std::once_flag first;
    g_on_stage = [&] {
      ++reached;
      std::call_once(first, [&] {
        if (c.max_batches < 2) return;
        ahead = pool.asked_for(2);
        if (c.stop_in_funnel) runner.list().back()->request_stop();
      });
    };
    auto a = args(0, {"jt_hook"});
    a.max_batches = c.max_batches;
    auto job = runner.start(a);
    g_on_stage = nullptr;
    const Json d = job->as_dict();
    ASSERT_EQ(d["status"], "pronto") << d.dump();
    ASSERT_GT(reached.load(), 0);  // a survivor reached the stage
    if (c.max_batches >= 2) {
      EXPECT_TRUE(ahead) << "the second batch was not asked for during the funnel";
    }
    EXPECT_EQ(d["batches"], c.batches);
    EXPECT_EQ(d["n_mined"], 200 * c.batches);
    EXPECT_EQ(bank::Databank(db_path()).get_run(run_)["n_mined_total"], 200 * c.batches);
    ASSERT_EQ(pool.seeds.size(), c.asked);
    if (c.asked == 2) {
      EXPECT_EQ(pool.seeds[1], std::to_string(11 + 7919));
    }
  }
}

TEST_F(TwoPhase, RefinementBanksADaughterInItsParentsPlace) {
  jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
  auto a = args(8);
  auto cfg = std::make_shared<funnel::FunnelConfig>(*a.funnel_cfg);
  cfg->refinar_top = 2;  // turns the plateau measure on
  // Costs of a five-digit quote, so that the sample's strategies can earn and stand on a plateau.
  cfg->exec_cfg =
      quarnet::factory::backtest::ExecConfig({.spread_points = 10.0, .tick_size = 0.00001, .point_value = 1.0});
  a.funnel_cfg = cfg;
  auto job = runner.start(a);
  ASSERT_EQ(jb::job_status_text(job->status), "pronto") << job->error;
  bank::Databank b(db_path());
  const auto aprovadas = b.list_strategies(run_, "APROVADO");
  EXPECT_EQ(job->n_approved, static_cast<int64_t>(aprovadas.size()));
  const auto serie = quarnet::factory::data::slice_ohlcv(quarnet::factory::data::load_series(a.csv_path),
                                                         a.window->first, a.window->second);
  int64_t filhas = 0;
  for (const auto& s : aprovadas) {
    const Json m = Json::parse(s["metrics_json"].get<std::string>());
    SCOPED_TRACE(m.dump());
    EXPECT_TRUE(m.contains("plato_motivo"));
    if (m.value("origem", "") != "refino") continue;
    ++filhas;
    // The record comes whole, in its order, and the parent is gone from the bank.
    std::vector<std::string> chaves;
    bool dentro = false;
    for (const auto& [k, v] : m.items()) {
      if (k == "origem") dentro = true;
      if (dentro && chaves.size() < 7) chaves.push_back(k);
    }
    EXPECT_EQ(chaves, (std::vector<std::string>{"origem", "origem_pai", "origem_regra", "refino_passos",
                                                "refino_eixos", "refino_parou_por", "origem_genoma"}));
    EXPECT_TRUE(b.get_strategy(m["origem_pai"].get<int64_t>()).is_null());
    const auto saiu = b.removal_of(m["origem_pai"].get<int64_t>());
    ASSERT_TRUE(saiu.has_value());
    EXPECT_EQ(saiu->why.cause, bank::RemovalCause::Refinement);
    EXPECT_EQ(saiu->why.daughter, s["id"].get<int64_t>()) << "the parent names the daughter that replaced it";
    EXPECT_FALSE(m["origem_regra"].get<std::string>().empty());
    EXPECT_GE(m["refino_passos"].get<int64_t>(), 1);
    EXPECT_FALSE(m["refino_eixos"].get<std::string>().empty());
    EXPECT_EQ(m["refino_parou_por"].get<std::string>().rfind(R"({"k": "motivo.refino.)", 0), 0u);
    // Her plateau, read from the climb's last surface, is the one her own exploration of the
    // in-sample bars measures.
    const auto g = quarnet::factory::genome::genome_from_dict(Json::parse(s["genome_json"].get<std::string>()));
    const auto ctx = funnel::make_context(*g, serie->view(), *cfg);
    const Json propria = quarnet::factory::medidas::measure_plato(*g, *ctx.cache_is, cfg->exec_cfg, cfg->stop_faixa);
    for (const auto& [k, v] : propria.items()) EXPECT_EQ(m[k], v) << k;
  }
  EXPECT_GE(filhas, 1);
  // Each daughter sent through the robustness phase counts as checked.
  EXPECT_GE(job->n_checked, 8 + filhas);
  // A refinement leaves no trace in the error log.
  if (std::filesystem::exists(dir / "logs" / "erros.log")) EXPECT_EQ(log().find("refin"), std::string::npos);
}

// A job's record (less what depends on the speed), its bank's strategies and its deaths.
struct Outcome {
  Json job;
  std::vector<std::string> rows;
  std::vector<std::string> deaths;
};

class SameOutcome : public TwoPhase {
 protected:
  // A 12-result job on a bank of its own at `db`, its phase two on `threads` threads, its time read
  // from `clock`.
  Outcome run_on(const std::string& db, int threads,
                 const quarnet::platform::Clock& clock = quarnet::platform::system_clock()) {
    {
      bank::Databank b(db);
      b.create_run("f", "EURUSD", "H1");
    }
    jb::JobRunner runner(db, clock);
    runner.set_stage_threads(threads);
    auto job = runner.start(args(12, {"jt_by_hash", "jt_pass"}));
    Outcome o;
    o.job = job->as_dict();
    for (const char* k : {"id", "elapsed_s"}) o.job.erase(k);
    o.job["rodada"].erase("segundos");
    o.job["diag_vivo"].erase("eta");  // depends on the speed
    bank::Databank b(db);
    for (const char* st : {"APROVADO", "PULADO", "RESULTADO", "ROBUSTEZ"})
      for (const auto& r : b.list_strategies(run_, st))
        o.rows.push_back(r["hash"].get<std::string>() + " " + st + " " +
                         r["metrics_json"].get<std::string>());
    for (const auto& r : b.mortality(run_)) o.deaths.push_back(r.dump());
    std::sort(o.rows.begin(), o.rows.end());
    return o;
  }
  static void expect_same(const Outcome& a, const Outcome& b) {
    EXPECT_EQ(a.job["status"], "pronto");
    EXPECT_TRUE(a.job["deaths"].contains("erro")) << a.job["deaths"].dump();
    EXPECT_TRUE(a.job["deaths"].contains("jt_by_hash")) << a.job["deaths"].dump();
    EXPECT_GT(a.job["n_approved"].get<int64_t>(), 0);
    EXPECT_EQ(a.job.dump(), b.job.dump());
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.deaths, b.deaths);
  }
};

TEST_F(SameOutcome, OneQueueOnOneAndOnEightThreadsGivesTheSameBankAndJob) {
  expect_same(run_on((dir / "um.db").string(), 1), run_on((dir / "oito.db").string(), 8));
}

// Batches drawn ahead (while the results of the one before are banked) find what batches drawn one
// after the other find: a pause after each batch draws none ahead. Both run on a clock the pause
// moves instead of waiting.
TEST_F(SameOutcome, BatchesDrawnAheadGiveTheSameBankAndJob) {
  jb::teste::FakeClock clock;
  const Outcome ahead = run_on((dir / "adiante.db").string(), 2, clock);
  ASSERT_GT(ahead.job["batches"].get<int64_t>(), 1);
  escrever("settings.json", R"({"mining": {"population": 60, "workers": 1, "batch_delay_s": 0.001}})");
  expect_same(ahead, run_on((dir / "em_fila.db").string(), 2, clock));
}

// Another program checkpoints the bank over and over while a job mines and banks (the sqlite3 tool,
// a database browser, a backup program): the job ends as it would alone, and the bank stays the
// program's own.
TEST_F(TwoPhase, AnotherProgramsCheckpointsOverAndOverCostTheJobNothing) {
  std::atomic<bool> fim{false};
  std::atomic<int> feitos{0};
  std::thread outro([&] {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      for (int i = 0; !fim; ++i, ++feitos)
        sqlite3_exec(db, i % 2 ? "PRAGMA wal_checkpoint(TRUNCATE)" : "PRAGMA wal_checkpoint", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
  });
  jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
  auto job = runner.start(args(3));
  fim = true;
  outro.join();
  const Json d = job->as_dict();
  EXPECT_EQ(d["status"], "pronto") << d.dump();
  EXPECT_EQ(d["n_approved"], 3);
  EXPECT_GT(feitos.load(), 0);
  EXPECT_FALSE(bank::banco_substituido(db_path()));
  EXPECT_EQ(count("APROVADO"), 3);
}

TEST_F(TwoPhase, ContinuousFactoryRunsRoundAfterRoundUntilStopped) {
  ReplayPool pool;
  pool.replay = false;
  StopAtBatch runner(db_path(), 3);
  runner.use_pool(pool);
  auto a = args(1);
  a.continuous = true;
  auto job = runner.start(a);
  const Json d = job->as_dict();
  ASSERT_EQ(d["status"], "pronto") << d.dump();
  EXPECT_EQ(d["batches"], 3);
  EXPECT_EQ(d["rodada"]["n"], 3);  // the third round was cut by the stop while mining
  EXPECT_EQ(d["rodada"]["fase"], "candidatas");
  EXPECT_EQ(config()["ultima_rodada"]["n"], 2);  // two rounds closed
  EXPECT_EQ(d["n_approved"].get<int64_t>() + d["n_skipped"].get<int64_t>(),
            count("APROVADO") + count("PULADO"));
  EXPECT_GE(count("APROVADO"), 2);
  // The batch drawn while a round banked its last results is the next round's: none drawn twice.
  ASSERT_EQ(pool.seeds.size(), 3u);
  EXPECT_EQ(std::set<std::string>(pool.seeds.begin(), pool.seeds.end()).size(), 3u);
}

// The next batch is drawn while the results of the one before are banked; one a round did not
// need is not counted, and a pause after each batch in the settings draws none ahead.
TEST_F(TwoPhase, TwoPhaseJobDrawsItsNextBatchWhileTheResultsAreBanked) {
  struct Case {
    const char* name;
    double batch_delay_s;
    std::size_t asked;
  };
  const Case cases[] = {{"no pause", 0.0, 2}, {"a pause after each batch", 0.001, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    escrever("settings.json", R"({"mining": {"population": 60, "workers": 1, "batch_delay_s": )" +
                                  std::to_string(c.batch_delay_s) + "}}");
    ReplayPool pool;
    jb::teste::FakeClock clock;  // the pause moves it instead of waiting
    jb::JobRunner runner(db_path(), clock);
    runner.use_pool(pool);
    auto job = runner.start(args(1));
    const Json d = job->as_dict();
    ASSERT_EQ(d["status"], "pronto") << d.dump();
    ASSERT_EQ(d["batches"], 1);  // the first batch held the round's result
    EXPECT_EQ(d["n_mined"], 60);
    EXPECT_EQ(d["rodada"]["sorteadas"], 60);
    EXPECT_EQ(bank::Databank(db_path()).get_run(run_)["n_mined_total"], 60);
    EXPECT_EQ(pool.seeds.size(), c.asked);
  }
}

// A clock whose pauses move it, which asks the job it is handed to stop in the first of them, and
// counts the time slept.
class StopInThePause final : public quarnet::testing::TestClock {
 public:
  StopInThePause() : TestClock(1000.0, Sleeps::Advance) {}
  void sleep(double seconds) const override {
    if (job && !asked) {
      asked = true;
      job->request_stop();
    }
    slept += std::max(seconds, 0.0);
    TestClock::sleep(seconds);
  }
  mutable jb::Job* job = nullptr;
  mutable bool asked = false;
  mutable double slept = 0.0;
};

// A runner that hands its job to the clock once a batch is counted, before the pause after it.
class HandsTheJobToTheClock : public jb::JobRunner {
 public:
  HandsTheJobToTheClock(std::string db, StopInThePause& clock) : jb::JobRunner(std::move(db), clock), clock_(clock) {}
  ~HandsTheJobToTheClock() override { shutdown(); }
  void batch_counted(jb::Job& job, int64_t) override { clock_.job = &job; }

 private:
  StopInThePause& clock_;
};

// A stop asked during the settings' pause after a batch (up to 10 s) is taken within a second: the
// job ends without sleeping the rest of it.
TEST_F(TwoPhase, AStopDuringThePauseBetweenBatchesIsTakenWithinASecond) {
  escrever("settings.json", R"({"mining": {"population": 60, "workers": 1, "batch_delay_s": 10}})");
  ReplayPool pool;
  pool.empty = true;  // no survivor: the round goes on mining until it is stopped
  StopInThePause clock;
  HandsTheJobToTheClock runner(db_path(), clock);
  runner.use_pool(pool);
  auto job = runner.start(args(1));
  const Json d = job->as_dict();
  EXPECT_EQ(d["status"], "pronto") << d.dump();
  EXPECT_TRUE(clock.asked);
  EXPECT_EQ(d["batches"], 1);
  EXPECT_LT(clock.slept, 1.0);
}

// A runner that asks its job to stop right after the first promotion of each phase two.
class StopAfterFirstPromotion : public jb::JobRunner {
 public:
  using jb::JobRunner::JobRunner;
  ~StopAfterFirstPromotion() override { shutdown(); }
  void promoted(jb::Job& job, int64_t) override { job.request_stop(); }
};

TEST_F(TwoPhase, StopDuringPromotionThenBeforeARound) {
  ReplayPool pool;
  {
    // During promotion: one strategy is promoted, the rest keep their status for the next job.
    StopAfterFirstPromotion runner(db_path(), quarnet::platform::system_clock());
    runner.use_pool(pool);
    auto job = runner.start(args(3));
    const Json d = job->as_dict();
    ASSERT_EQ(d["status"], "pronto") << d.dump();
    EXPECT_EQ(d["n_approved"], 1);
    EXPECT_EQ(count("APROVADO"), 1);
    EXPECT_EQ(count("ROBUSTEZ"), 2);
    EXPECT_EQ(d["rodada"]["fase"], "robustez");  // the round is not closed
    EXPECT_FALSE(config().contains("ultima_rodada"));
  }
  const std::size_t batches_drawn = pool.seeds.size();
  {
    // The next job's opening pass takes the leftovers; its stop comes before the round loop, so no
    // round starts and nothing is mined.
    StopAfterFirstPromotion runner(db_path(), quarnet::platform::system_clock());
    runner.use_pool(pool);
    auto job = runner.start(args(3));
    const Json d = job->as_dict();
    ASSERT_EQ(d["status"], "pronto") << d.dump();
    EXPECT_EQ(pool.seeds.size(), batches_drawn);
    EXPECT_EQ(d["batches"], 0);
    EXPECT_EQ(d["n_approved"], 1);
    EXPECT_EQ(count("APROVADO"), 2);
    EXPECT_EQ(count("ROBUSTEZ"), 1);
    EXPECT_FALSE(config().contains("ultima_rodada"));
  }
}

TEST_F(TwoPhase, FailedSecondTierRunIsLoggedAndNothingIsBanked) {
  // An execution setting the second-tier engine rejects; the first tier does not read it.
  ReplayPool pool;
  StopAtBatch runner(db_path(), 2);
  runner.use_pool(pool);
  auto a = args(2);
  auto cfg = std::make_shared<funnel::FunnelConfig>(*a.funnel_cfg);
  cfg->exec_cfg.sl_mode = "jt_nenhum";
  a.funnel_cfg = cfg;
  auto job = runner.start(a);
  const Json d = job->as_dict();
  EXPECT_EQ(d["status"], "pronto") << d.dump();
  EXPECT_EQ(d["n_results"], 0);
  EXPECT_EQ(count("RESULTADO") + count("ROBUSTEZ") + count("APROVADO"), 0);
  const std::string t = log();
  EXPECT_NE(t.find("falha no backtest de um resultado"), std::string::npos) << t;
  EXPECT_NE(t.find("jt_nenhum"), std::string::npos) << t;
}

namespace {

// A pool whose every draw runs out of memory the way `falta` says (on the thread that draws it).
class PoolSemMemoria : public jb::MiningPool {
 public:
  explicit PoolSemMemoria(std::function<void()> falta) : falta_(std::move(falta)) {}
  quarnet::factory::generate::MineResult mine(const quarnet::factory::data::OhlcvView&, int64_t,
                                              const quarnet::factory::generate::MineOptions&) override {
    falta_();
    return {};
  }

 private:
  std::function<void()> falta_;
};

}  // namespace

// Memory that runs out anywhere in a job, on its own thread or on one that works for it (the
// drawing of a batch, a robustness stage's runs side by side), ends that job "erro" in the user's
// words instead of counting candidates dead or ending the program; the next job runs as before.
TEST_F(TwoPhase, MemoryThatRunsOutOnAnyThreadEndsTheJobInWords) {
  funnel::register_stage("jt_sem_memoria", [](const auto&, auto&) -> funnel::StageResult {
    throw std::bad_alloc();
  });
  const std::string palavras = quarnet::i18n::ErroDeTela("erro.trabalho_sem_memoria").congelar();
  const struct {
    const char* label;
    std::function<void()> falta;  // in the pool's draw; none: the stage runs out
    int stage_threads;
    bool fixed_batch;
  } casos[] = {
      {"a draw: std::bad_alloc", [] { throw std::bad_alloc(); }, 1, false},
      {"a draw: the memo's own words", [] { throw quarnet::py::MemoryError("out of memory while handing"); }, 1,
       false},
      {"a draw: no worker process to spare",
       [] { throw quarnet::platform::PoolStartError("cannot start a worker process", EAGAIN); }, 1, false},
      {"a fixed-batch draw", [] { throw std::bad_alloc(); }, 1, true},
      {"a stage on the job's thread", nullptr, 1, false},
      {"a stage on threads of its own", nullptr, 4, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.label);
    ReplayPool real;
    PoolSemMemoria curta(c.falta);
    jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
    runner.set_stage_threads(c.stage_threads);
    runner.use_pool(c.falta ? static_cast<jb::MiningPool&>(curta) : real);
    auto a = args(2, {c.falta ? "jt_pass" : "jt_sem_memoria"});
    if (c.fixed_batch) {
      a.target_results = 0;
      a.max_batches = 2;
    }
    auto job = runner.start(a);
    const Json d = job->as_dict();
    EXPECT_EQ(d["status"], "erro") << d.dump();
    EXPECT_EQ(job->error, palavras);
    EXPECT_EQ(d["error"], quarnet::i18n::t("erro.trabalho_sem_memoria"));
    EXPECT_TRUE(d["deaths"].empty()) << d.dump();  // no candidate counted dead for it
    if (!c.falta) {
      EXPECT_EQ(d["phase"], "robustez") << d.dump();  // the stage was reached
    }
  }
  jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
  ReplayPool pool;
  runner.use_pool(pool);
  EXPECT_EQ(runner.start(args(2))->as_dict()["status"], "pronto");
}

namespace {

// Each of the program's robustness stages wrapped: the first candidate to enter the stage the test
// waits for tells the test, and is held there until the test has asked the job to stop, so that the
// stop always arrives while that stage works, however the machine is loaded. The wrapper records how
// the held candidate's stage ended and every other stage entered after the stop, runs the stage
// itself (its stop request reaches the caller), and lets the candidate through whatever the verdict,
// so that every stage of the list is reached.
struct Dentro {
  std::mutex mu;
  std::string alvo;
  std::shared_ptr<std::promise<void>> entrou;  // set by the first candidate to enter `alvo`
  std::shared_future<void> soltar;              // that candidate goes on once this is ready
  bool parada_pedida = false;
  std::optional<bool> parou_dentro;  // the held candidate's stage ended by the stop
  std::vector<std::string> depois;   // stages other than `alvo` entered after the stop
};
Dentro g_dentro;

std::vector<std::string> register_wrapped_stages() {
  static const std::vector<std::string> nomes = [] {
    std::vector<std::string> out;
    for (const auto& s : funnel::builtin_stage_table()) {
      if (s.name == "is_oos") continue;
      const std::string nome = "jt_dentro." + s.name;
      funnel::register_stage(nome, [alvo = s.name, fn = s.fn](const quarnet::factory::genome::Genome& g,
                                                               funnel::Context& ctx) {
        std::optional<std::shared_future<void>> segurar;
        {
          std::lock_guard<std::mutex> lock(g_dentro.mu);
          if (g_dentro.parada_pedida && alvo != g_dentro.alvo) g_dentro.depois.push_back(alvo);
          if (g_dentro.entrou && g_dentro.alvo == alvo) {
            g_dentro.entrou->set_value();
            g_dentro.entrou.reset();
            segurar = g_dentro.soltar;
          }
        }
        // A guard only: the test lets it go as soon as it has asked the stop.
        if (segurar) segurar->wait_for(std::chrono::minutes(4));
        const auto anotar = [&](bool pela_parada) {
          if (!segurar) return;
          std::lock_guard<std::mutex> lock(g_dentro.mu);
          g_dentro.parou_dentro = pela_parada;
        };
        funnel::StageResult r;
        try {
          r = fn(g, ctx);
        } catch (const funnel::EtapaParada&) {
          anotar(true);
          throw;
        } catch (const std::exception&) {
          // A stage that cannot run on the sample still counts as entered.
        }
        anotar(false);
        r.name = alvo;
        r.passed = true;
        r.skipped = false;
        return r;
      });
      out.push_back(nome);
    }
    return out;
  }();
  return nomes;
}

// The stages that loop over whole runs (a run per variation, simulation, timeframe, market or
// window): a stop reaching one of them ends its candidate inside it. The others are a run or two.
const std::set<std::string> kParamDentro = {"look_ahead", "stability", "mc_shuffle", "mc_jitter",
                                             "stress",     "multi_tf",  "cross_market", "walk_forward"};

}  // namespace

// A stop that arrives while any stage of a full robustness run works ends the job there: a stage
// that loops over whole runs stops its candidate inside it, no later stage is entered, and the job
// ends ready with the rest carried over unchanged. What is observed is what the job did after the
// stop, not how long it took: on a loaded machine a job has ended close to a minute after a stop in
// a stage that itself takes milliseconds.
TEST_F(TwoPhase, StopInsideEachRobustnessStageEndsTheJobThere) {
  const auto nomes = register_wrapped_stages();
  for (const auto& s : funnel::builtin_stage_table()) {
    if (s.name == "is_oos") continue;
    SCOPED_TRACE(s.name);
    std::promise<void> soltar;
    auto entrou = std::make_shared<std::promise<void>>();
    auto dentro = entrou->get_future();
    {
      std::lock_guard<std::mutex> lock(g_dentro.mu);
      g_dentro.alvo = s.name;
      g_dentro.entrou = entrou;
      g_dentro.soltar = soltar.get_future().share();
      g_dentro.parada_pedida = false;
      g_dentro.parou_dentro.reset();
      g_dentro.depois.clear();
    }
    jb::JobRunner runner(db_path(), quarnet::platform::system_clock());
    auto a = args(4, nomes);
    auto cfg = std::make_shared<funnel::FunnelConfig>(*a.funnel_cfg);
    // The long stages at the top of their bounds, and markets and timeframes to loop over.
    cfg->gates.mc_simulations = 10000;
    cfg->gates.mc_hist_rodadas = 1000;
    cfg->gates.wf_matrix_runs = 20;
    cfg->gates.wf_matrix_oos = 20;
    cfg->gates.wf_opt_candidates = 1000;
    cfg->mtf_timeframes = {"H4", "D1"};
    cfg->xm_symbols = {"GBPUSD", "USDJPY"};
    cfg->xm_timeframe = "H1";
    cfg->xm_data_dir = dir.path().string();
    a.funnel_cfg = cfg;
    a.sync = false;
    auto job = runner.start(a);
    const bool chegou = dentro.wait_for(std::chrono::minutes(4)) == std::future_status::ready;
    runner.stop(job->id);
    {
      std::lock_guard<std::mutex> lock(g_dentro.mu);
      g_dentro.parada_pedida = true;
    }
    soltar.set_value();
    runner.shutdown();  // joins the job's thread
    ASSERT_TRUE(chegou);
    std::lock_guard<std::mutex> lock(g_dentro.mu);
    ASSERT_TRUE(g_dentro.parou_dentro.has_value());
    EXPECT_EQ(*g_dentro.parou_dentro, kParamDentro.count(s.name) == 1);
    EXPECT_EQ(g_dentro.depois, std::vector<std::string>{});
    EXPECT_EQ(job->as_dict()["status"], "pronto") << job->error;
    g_dentro.entrou.reset();
  }
}

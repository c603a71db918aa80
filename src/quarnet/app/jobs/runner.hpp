#pragma once
// The job runner: every background job of the server process, filed by id for the life of the
// process. Each job runs its worker on a thread the runner owns; shutdown() (and the destructor) asks
// every live job to stop and joins the threads, so no job outlives the runner. A subclass that
// overrides a worker calls shutdown() in its own destructor.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "quarnet/app/jobs/job.hpp"
#include "quarnet/factory/criador/creator.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/generate/parallel.hpp"
#include "quarnet/factory/mining/plan.hpp"
#include "quarnet/factory/mining/pool.hpp"
#include "quarnet/factory/mining/rounds.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::jobs {

// What a mining job is started with (the route's arguments).
struct StartArgs {
  int64_t run_id = 0;
  std::string csv_path;
  int64_t seed = 0;
  std::shared_ptr<const factory::funnel::FunnelConfig> funnel_cfg;  // nullptr: defaults
  std::optional<std::vector<std::string>> only;                     // blocks mining may draw
  bool continuous = true;
  int64_t max_batches = 0;  // fixed-batch worker only; 0: no limit
  bool sync = false;        // run the worker on the calling thread
  py::Json constraints = nullptr;
  py::Json filters = nullptr;  // list of {"metric", "op", "value"} or null
  int64_t target_results = 0;  // > 0 selects the two-phase worker
  std::optional<std::pair<std::string, std::string>> window;
  int64_t session_id = 0;
  bool so_robustez = false;
  std::vector<int64_t> robustez_ids;
  bool return_freed_memory = true;  // two-phase worker: MiningPlan::return_freed_memory
  platform::WriteFn bank_write;     // MiningPlan::bank_write
};

// What a worker receives besides the job record.
struct WorkerArgs {
  std::string csv_path;
  int64_t seed = 0;
  std::shared_ptr<const factory::funnel::FunnelConfig> funnel_cfg;
  std::optional<std::vector<std::string>> only;
  int64_t max_batches = 0;
  py::Json constraints = nullptr;
  py::Json filters = nullptr;
  bool return_freed_memory = true;
  platform::WriteFn bank_write;
};

// Where a creator job queues the portfolios it kept for their metrics (at most 25 ids a call).
using factory::criador::Enfileirar;

// What a creator job is started with (the route's arguments).
struct CriadorArgs {
  int64_t collection_id = 0;  // the source bank
  int64_t kmin = 2;
  int64_t kmax = 5;
  py::Json filters = nullptr;  // list of {"metric", "op", "value"} or null
  std::optional<double> max_corr;
  std::optional<int64_t> teto_guardados = 100;  // null or 0: 100
  std::optional<int64_t> seed = 0;              // null: 0
  bool sync = false;                            // run the worker on the calling thread
  Enfileirar enfileirar;                        // empty: nothing is queued
  // The job's note until the worker writes its own (the route's filter warnings); null: none. Set
  // before the worker starts.
  py::Json nota_inicial = nullptr;
};

// What the creator's worker receives besides the job record.
using CriadorTrabalho = factory::criador::CreatorRequest;

// Draws a creator job may make when its space is too large to go through whole.
using factory::criador::CRIADOR_TENTATIVAS_MAX;

// The mining pool (tests hand in a scripted one) and the batches already drawn, from the engine.
using factory::mining::bump;
using factory::mining::lotes_ja_sorteados;
using factory::mining::MiningPool;
using factory::mining::process_pool;

// Constants of the two-phase job, its survivors and their choice for refinement, from the engine.
using factory::mining::BATCH;  // the first-tier drought fires after 3 * BATCH draws
using factory::mining::candidatas_a_refino;
using factory::mining::MAX_REFINO;
using factory::mining::MINE_CAP;
using factory::mining::PISO_PLATO_REFINO;
using factory::mining::SEED_STEP;
using factory::mining::STALL_LIMIT;
using factory::mining::Survivor;
// Whether a surviving daughter replaced its parent (the parent deleted, its count taken back); a
// parent that `trash` could not delete stays counted.
bool a_lapidada_substitui_a_mae(const Survivor& pai, const std::vector<Survivor>& filhas, Job& job,
                                const std::function<bool(int64_t)>& trash);

class JobRunner {
 public:
  JobRunner(std::string db_path, const Clock& clock);
  virtual ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  const std::string& db_path() const { return db_path_; }
  const Clock& clock() const { return clock_; }
  MiningPool& pool() const { return *pool_; }
  // Tests hand in a scripted pool; it must outlive the runner's jobs.
  void use_pool(MiningPool& pool) { pool_ = &pool; }
  // Threads that run the candidates of one robustness stage (the mining pool's cores are idle
  // then); 1 runs them on the job's thread.
  int stage_threads() const { return stage_threads_; }
  void set_stage_threads(int n) { stage_threads_ = std::max(n, 1); }

  // Files a new job and starts its worker: the two-phase worker for a robustness-only job or a
  // positive result target, the fixed-batch worker otherwise. The job is filed, with started_at and
  // window set, before its thread exists. Exceptions while filing or starting reach the caller.
  std::shared_ptr<Job> start(const StartArgs& args);
  // Files a job built elsewhere and runs `body` on a thread of the runner.
  void adopt(std::shared_ptr<Job> job, std::function<void()> body);
  // Checks a creator request and starts its job: sizes (i18n::ErroDeTela "erro.criador_tamanho"
  // {minimo, maximo}; "erro.criador_grande" {maximo} past bank::MAX_MEMBROS), filters without a
  // vote ("erro.criador_filtro_sem_voto" {metricas}), the source bank ("erro.banco_id" {id}, 404;
  // "erro.criador_banco_pequeno.um|varios" {banco, n, minimo}), then, in one hold of the runner's
  // lock, that no creator is live ("erro.criador_ja_vivo") and the filing. A refusal files nothing,
  // starts nothing and writes nothing. With `sync` the job has ended on return.
  std::shared_ptr<Job> start_criador(const CriadorArgs& args);

  // Ended jobs the table keeps beyond each factory's newest (and the newest creator job): every
  // start files one, so that many starts would otherwise grow the table without end.
  static constexpr std::size_t ACABADOS_GUARDADOS = 64;

  std::shared_ptr<Job> get(const std::string& job_id) const;
  // Asks the job to stop; false when there is no such job. Never waits.
  bool stop(const std::string& job_id) const;
  // First live job of the factory, in filing order; nullptr when none.
  std::shared_ptr<Job> active_for_run(int64_t run_id) const;
  // First live creator job; nullptr when none.
  std::shared_ptr<Job> criador_vivo() const;
  // Every filed job, in filing order (a copy of the table).
  std::vector<std::shared_ptr<Job>> list() const;

  // What the engine runs for a job: its record's choices, the worker's arguments and the bank.
  factory::mining::MiningPlan plan_of(const Job& job, const WorkerArgs& args) const;

  // Asks every live job to stop and joins every thread. Safe to call twice.
  void shutdown();

  // Runs on the job's thread after phase two promotes a strategy (its row already written); the
  // base does nothing. Tests use it to stop a job between two promotions.
  virtual void promoted(Job& job, int64_t strategy_id) {
    (void)job;
    (void)strategy_id;
  }

  // Runs on a two-phase job's thread once it has counted a batch it drew (`batches` in all this
  // job), before that batch's survivors are banked; the base does nothing. Tests use it to stop a
  // job between batches (the pool may already be drawing the next one then).
  virtual void batch_counted(Job& job, int64_t batches) {
    (void)job;
    (void)batches;
  }

  // Runs on a creator job's thread after each kept portfolio (filed in the destination bank); the
  // base does nothing. Tests use it to stop a job or delete its destination mid-run.
  virtual void criador_guardou(Job& job, int64_t portfolio_id) {
    (void)job;
    (void)portfolio_id;
  }

 protected:
  // The two workers; each runs its job through run_guarded(), which sets the final status.
  virtual void work_two_phase(Job& job, const WorkerArgs& args);
  virtual void work(Job& job, const WorkerArgs& args);
  // The creator's worker (criador.cpp): the engine's run (factory::criador::run_creator) with the
  // job record as its sink; too few members fail the job naming the skipped strategies.
  virtual void work_criador(Job& job, const CriadorTrabalho& args);

  // The failure frame every worker runs in: on a normal return nothing is changed here (the worker
  // set "pronto"); on an exception the status becomes "erro" with the stored error, the failure is
  // logged (not after a stop request) and printed to stderr. ended_at is set last in both cases.
  void run_guarded(Job& job, const std::function<void()>& body);

 private:
  std::string db_path_;
  const Clock& clock_;
  MiningPool* pool_ = &process_pool();
  int stage_threads_ = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  // Starts `body` on a new thread of the runner (a job filed during shutdown is asked to stop).
  void run_on_thread(const std::shared_ptr<Job>& job, std::function<void()> body);

  // Under lock_: files `job`, then forgets the oldest ended jobs past ACABADOS_GUARDADOS, each
  // factory's newest job (and the newest creator job) always kept.
  void arquivar_locked(std::shared_ptr<Job> job);

  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::shared_ptr<Job>>> jobs_;  // filing order
  std::mutex threads_lock_;
  // Each job's thread, with whether its body has returned: a thread that ended is joined when the
  // next job starts, so that ended threads do not pile up (each keeps its stack until joined).
  struct Linha {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> acabou;
  };
  std::vector<Linha> threads_;
  bool shut_ = false;
};

}  // namespace quarnet::app::jobs

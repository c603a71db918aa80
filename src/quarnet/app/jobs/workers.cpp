// The fixed-batch mining job: the engine's fixed-batch run, reported into the job record.
#include "quarnet/app/jobs/job_events.hpp"
#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/factory/mining/fixed_batch.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::app::jobs {

factory::mining::MiningPlan JobRunner::plan_of(const Job& job, const WorkerArgs& args) const {
  factory::mining::MiningPlan plan;
  plan.db_path = db_path();
  plan.run_id = job.run_id;
  plan.session_id = job.session_id;
  plan.csv_path = args.csv_path;
  plan.window = job.window;
  plan.seed = args.seed;
  plan.funnel_cfg = args.funnel_cfg;
  plan.only = args.only;
  plan.constraints = args.constraints;
  plan.filters = args.filters;
  plan.max_batches = args.max_batches;
  plan.target_results = job.target_results;
  plan.continuous = job.continuous;
  plan.so_robustez = job.so_robustez;
  plan.robustez_ids = job.robustez_ids;
  plan.started_at = job.started_at;
  plan.return_freed_memory = args.return_freed_memory;
  plan.bank_write = args.bank_write;
  return plan;
}

void JobRunner::work(Job& job, const WorkerArgs& args) {
  run_guarded(job, [&] {
    JobEvents events(job);
    factory::mining::MiningPlan plan = plan_of(job, args);
    const py::Json mining = settings::load()["mining"];
    // The settings' worker count, as the two-phase job mines with (the rest of the section is the
    // two-phase job's own: the fixed batches are of BATCH draws, without a pause).
    plan.settings.workers = factory::mining::mining_workers(mining);
    plan.settings.shared_memo_bytes = settings::memo_compartilhada_bytes(mining);
    factory::mining::run_fixed_batches(plan, pool(), events, job.stop_token());
    job.update([](Job& j) { j.status = JobStatus::Pronto; });
  });
}

}  // namespace quarnet::app::jobs

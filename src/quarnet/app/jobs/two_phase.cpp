// The two-phase mining job: the engine's rounds, reported into the job record.
#include <algorithm>

#include "quarnet/app/jobs/job_events.hpp"
#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/factory/mining/rounds.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::app::jobs {

bool a_lapidada_substitui_a_mae(const Survivor& pai, const std::vector<Survivor>& filhas, Job& job,
                                const std::function<bool(int64_t)>& trash) {
  if (filhas.empty()) return false;
  if (!trash(pai.id)) return false;  // the bank kept the parent: it is still the job's
  job.update([&](Job& j) {
    if (pai.status == factory::bank::StrategyStatus::Aprovado)
      j.n_approved = std::max<int64_t>(0, j.n_approved - 1);
    else
      j.n_skipped = std::max<int64_t>(0, j.n_skipped - 1);
  });
  return true;
}

namespace {

// The record as the sink of the rounds' events; after each promotion and each batch counted the
// runner's hooks run.
class RoundEvents final : public JobEvents {
 public:
  RoundEvents(JobRunner& runner, Job& job) : JobEvents(job), runner_(runner) {}
  void strategy_banked(int64_t id, factory::bank::StrategyStatus status) override {
    JobEvents::strategy_banked(id, status);
    runner_.promoted(job_, id);
  }
  void batch_mined(int64_t drawn, int64_t survivors) override {
    JobEvents::batch_mined(drawn, survivors);
    runner_.batch_counted(job_, ++batches_);
  }

 private:
  JobRunner& runner_;
  int64_t batches_ = 0;
};

}  // namespace

void JobRunner::work_two_phase(Job& job, const WorkerArgs& args) {
  run_guarded(job, [&] {
    factory::mining::MiningPlan plan = plan_of(job, args);
    const py::Json mining = settings::load()["mining"];
    plan.settings = factory::mining::mining_settings(mining);
    plan.settings.shared_memo_bytes = settings::memo_compartilhada_bytes(mining);
    RoundEvents events(*this, job);
    factory::mining::run_rounds(plan, pool(), clock(), stage_threads(), events, job.stop_token());
  });
}

}  // namespace quarnet::app::jobs

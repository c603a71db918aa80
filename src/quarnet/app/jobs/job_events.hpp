#pragma once
// The job record as the mining engine's event sink: each event becomes the record's change, made
// under the job's lock, and a lost strategy is written to the error log under the job's name.
#include "quarnet/app/jobs/job.hpp"
#include "quarnet/factory/mining/events.hpp"
#include "quarnet/factory/mining/plan.hpp"

namespace quarnet::app::jobs {

class JobEvents : public factory::mining::MiningEvents {
 public:
  explicit JobEvents(Job& job) : job_(job) {}
  void resumed(int64_t batches_before) override;
  void mining_started() override;
  void batch_mined(int64_t drawn, int64_t survivors) override;
  void candidate_checked() override;
  void candidate_died(const std::string& stage, const std::string& reason) override;
  void strategy_banked(int64_t id, factory::bank::StrategyStatus status) override;
  void round_closed(const factory::mining::DeathsByStage& deaths) override;
  void fault(const std::string& what, const std::exception_ptr& exc) override;
  void phase_changed(factory::mining::Phase phase) override;
  void round_changed(const factory::mining::rodada::Round& rodada) override;
  void tier1_counted(const factory::mining::Tier1Cuts& stats) override;
  void diagnosed(const factory::medico::LiveVerdict& diag) override;
  void results_counted(int64_t n) override;
  void left_out(const factory::mining::ForaDeContexto& fora) override;
  void candidates_queued(int64_t n) override;
  void stages_chosen(const std::vector<std::string>& labels, int64_t total) override;
  void cycle_changed(const factory::mining::CycleProgress& cycle) override;
  void deaths_counted(const factory::mining::DeathsByStage& deaths) override;
  void noted(const factory::mining::JobNote& note) override;
  void exhausted() override;
  void finishing() override;
  bool refined(const factory::mining::Survivor& pai, const std::vector<factory::mining::Survivor>& filhas,
               const std::function<bool(int64_t)>& trash) override;

 protected:
  Job& job_;
};

// The name a job's failures are logged under: "trabalho <kind> (fabrica <run_id>)".
std::string origem_do_job(const Job& job);

}  // namespace quarnet::app::jobs

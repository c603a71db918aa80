#pragma once
// What the mining engine tells its caller while it runs. The engine counts, decides and writes
// the bank; the sink only records (the job's record, its log). Every call comes from the job's
// own thread, in the order the events happen.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::mining {

class MiningEvents {
 public:
  virtual ~MiningEvents() = default;
  // The batches the factory's earlier sessions drew; this job's seeds follow them.
  virtual void resumed(int64_t batches_before) = 0;
  // The data is read and the first batch is about to be drawn.
  virtual void mining_started() = 0;
  // One batch drawn: `drawn` strategies, `survivors` of them past the first tier.
  virtual void batch_mined(int64_t drawn, int64_t survivors) = 0;
  // A survivor of the first tier enters the funnel.
  virtual void candidate_checked() = 0;
  // A candidate died at `stage` ("erro" for a run that failed, "filtro" for the user's filters);
  // `reason` is the short text stored beside the stage's first death.
  virtual void candidate_died(const std::string& stage, const std::string& reason) = 0;
  // A strategy written to the bank (`id` 0: the factory already held its hash) with its status.
  virtual void strategy_banked(int64_t id, const std::string& status) = 0;
  // A round (a batch of the fixed-batch job) closed; `deaths` counts the job's deaths by stage.
  virtual void round_closed(const py::Json& deaths) = 0;
  // Something was lost without stopping the job (a strategy the bank refused); `what` says what.
  virtual void fault(const std::string& what, const std::exception_ptr& exc) = 0;
};

// The reason stored beside a stage's first death: a frozen phrase whole, plain text cut to 120
// characters, "" for none.
std::string motivo_curto(const std::optional<std::string>& motivo);
// The frozen phrase "job.morte.filtro", the reason of a death by the user's filters.
std::string motivo_filtro();

}  // namespace quarnet::factory::mining

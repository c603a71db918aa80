#pragma once
// The fixed-batch mining job: batch after batch, every first-tier survivor straight through the
// whole funnel and stored with its final status; no rounds, no target, no queue. The job holds one
// bank connection from its first bank call to its end.
#include <cstdint>
#include <optional>
#include <stop_token>

#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/mining/events.hpp"
#include "quarnet/factory/mining/plan.hpp"
#include "quarnet/factory/mining/pool.hpp"

namespace quarnet::factory::mining {

// Runs until `stop` is requested or plan.max_batches batches are drawn (0: no limit). Failures to
// read the data or to open or update the bank reach the caller; a strategy the bank refuses is
// reported through events.fault and not counted.
void run_fixed_batches(const MiningPlan& plan, MiningPool& pool, MiningEvents& events, std::stop_token stop);

// Adds what the job mined since the previous call (`published`, moved up to `mined`) to the bank's
// mined totals; a failed bank call leaves the mark where it was and reaches the caller, as does a
// factory deleted meanwhile. Called with a batch before the job counts it or banks anything of it,
// so that the factory's lifetime count and the job's agree however the job ends (a stop, a write
// that fails on a later row): a count the bank refuses ends the job with the batch neither counted
// nor banked.
void publish_mined(bank::Databank& bank, int64_t run_id, std::optional<int64_t> session, int64_t mined,
                   int64_t& published);

}  // namespace quarnet::factory::mining

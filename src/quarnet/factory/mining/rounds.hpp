#pragma once
// The two-phase mining job: rounds of mining until the round's target of stored results, each
// followed by the robustness phase over them; a robustness-only job runs that phase once over the
// factory's queue. The job holds one bank connection from its first bank call to its end and tells
// its caller everything through the event sink.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/mining/events.hpp"
#include "quarnet/factory/mining/plan.hpp"
#include "quarnet/factory/mining/pool.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::studio {
struct Refinamento;
struct Superficie;
}

namespace quarnet::factory::mining {

inline constexpr int64_t MINE_CAP = 400000;  // no round starts once the job mined this many
inline constexpr int64_t STALL_LIMIT = 40;   // batches in a row without a new hash: search exhausted
inline constexpr double PISO_PLATO_REFINO = 40.0;
inline constexpr std::size_t MAX_REFINO = 10;

// A survivor of the robustness phase.
struct Survivor {
  int64_t id = 0;
  genome::GenomePtr g;
  std::shared_ptr<funnel::Context> ctx;
  py::Json metrics = py::Json::object();
  bank::StrategyStatus status = bank::StrategyStatus::Aprovado;  // Aprovado or Pulado
  // Its plateau's exploration on ctx's in-sample cache, when it was measured.
  std::shared_ptr<const studio::Superficie> superficie;
};
// The survivors worth refining, best plateau ratio first (stable), at most min(quantas, 10).
std::vector<const Survivor*> candidatas_a_refino(const std::vector<Survivor>& banked, int64_t quantas);
// The record a refined daughter is promoted with: origem "refino", origem_pai, origem_regra (the
// parent row's rule as stored when it is text, else ""; "" without a row), refino_passos,
// refino_eixos (each step's axis once, in the order of its first step, joined with ","),
// refino_parou_por and, when the climb has its seed, origem_genoma (the parent's genome).
py::Json meta_do_refino(const studio::Refinamento& r, int64_t pai_id, const std::optional<bank::StrategyRow>& pai_row);

// Runs the job until its rounds end, `stop` is requested or the search is exhausted, then reports
// the phase "pronto". `stage_threads` run the candidates of one robustness stage (1: the calling
// thread). Failures to read the data or to open or update the bank reach the caller; a result lost
// on the way is reported through events.fault.
void run_rounds(const MiningPlan& plan, MiningPool& pool, const platform::Clock& clock, int stage_threads,
                MiningEvents& events, std::stop_token stop);

}  // namespace quarnet::factory::mining

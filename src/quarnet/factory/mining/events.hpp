#pragma once
// What the mining engine tells its caller while it runs. The engine counts, decides and writes
// the bank; the sink only records (the job's record, its log). Every call comes from the job's
// own thread, in the order the events happen.
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/medico/vivo.hpp"
#include "quarnet/factory/mining/contexto.hpp"
#include "quarnet/factory/mining/counts.hpp"
#include "quarnet/factory/mining/nota.hpp"
#include "quarnet/factory/mining/rodada.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::mining {

struct Survivor;

// The robustness phase's progress in the current cycle. While the stages run it names the stage
// (none before the first) and the candidates still alive; once survivors are banked it counts the
// approved and the skipped instead.
struct CycleProgress {
  int64_t candidates = 0;  // the cycle's queue
  DeathsByStage deaths;    // the cycle's deaths by stage
  int64_t approved = 0;
  std::optional<int64_t> skipped;  // set once banking began; then stage and alive are not shown
  std::optional<std::string> stage;
  int64_t alive = 0;
};
// As the job record keeps it: candidatas, deaths, approved, then skipped or stage and alive.
constexpr auto json_members(const CycleProgress*) {
  constexpr auto banking = [](const CycleProgress& c) { return c.skipped.has_value(); };
  constexpr auto running = [](const CycleProgress& c) { return !c.skipped.has_value(); };
  return std::tuple{py::member("candidatas", &CycleProgress::candidates),
                    py::member("deaths", &CycleProgress::deaths),
                    py::member("approved", &CycleProgress::approved),
                    py::member_when("skipped", &CycleProgress::skipped, banking),
                    py::member_when("stage", &CycleProgress::stage, running),
                    py::member_when("alive", &CycleProgress::alive, running)};
}

// The job's state, which is also its phase; the job's record keeps the text.
enum class Phase { Minerando, Robustez, Pronto };
inline constexpr std::array<std::pair<Phase, std::string_view>, 3> PHASE_TEXTS{{
    {Phase::Minerando, "minerando"},
    {Phase::Robustez, "robustez"},
    {Phase::Pronto, "pronto"},
}};
constexpr const auto& texts_of(Phase) { return PHASE_TEXTS; }
constexpr std::string_view phase_text(Phase p) { return py::enum_text(PHASE_TEXTS, p); }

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
  // A strategy written to the bank as the row `id`, with its status.
  virtual void strategy_banked(int64_t id, bank::StrategyStatus status) = 0;
  // A round (a batch of the fixed-batch job) closed; `deaths` counts the job's deaths by stage.
  virtual void round_closed(const DeathsByStage& deaths) = 0;
  // Something was lost without stopping the job (a strategy the bank refused); `what` says what.
  virtual void fault(const std::string& what, const std::exception_ptr& exc) = 0;

  // ---- Rounds (the two-phase job) ----------------------------------------------------------------
  // The job's state, which is also its phase.
  virtual void phase_changed(Phase phase) = 0;
  // The live round record, whole, after each change (see rodada.hpp).
  virtual void round_changed(const rodada::Round& rodada) = 0;
  // The first tier's cuts summed over the job's batches.
  virtual void tier1_counted(const Tier1Cuts& stats) = 0;
  // The mining phase's live diagnosis, after each batch.
  virtual void diagnosed(const medico::LiveVerdict& diag) = 0;
  // The factory's stored results (status "RESULTADO") now.
  virtual void results_counted(int64_t n) = 0;
  // Stored results kept out for another data context, to add to those reported before.
  virtual void left_out(const ForaDeContexto& fora) = 0;
  // `n` candidates of the robustness queue enter the funnel.
  virtual void candidates_queued(int64_t n) = 0;
  // The robustness stages the job runs, in order, of `total` registered stages.
  virtual void stages_chosen(const std::vector<std::string>& labels, int64_t total) = 0;
  // The robustness phase's progress: candidates, the cycle's deaths, approved, stage, alive.
  virtual void cycle_changed(const CycleProgress& cycle) = 0;
  // The job's deaths by stage, whole.
  virtual void deaths_counted(const DeathsByStage& deaths) = 0;
  // The job's note, as data (see nota.hpp); it replaces the note before.
  virtual void noted(const JobNote& note) = 0;
  // Many batches in a row brought no new strategy: the search is exhausted.
  virtual void exhausted() = 0;
  // The work is over: the cycle closes and a note of switched-off stages goes (sem_nota_de_etapas).
  virtual void finishing() = 0;
  // A refined daughter of `pai` went through the robustness phase (`filhas`: its survivor records,
  // empty when it died). The sink replaces the parent when the daughter survived, deleting it
  // through `trash` (false: the bank kept it) and taking back its count, and says whether it did.
  virtual bool refined(const Survivor& pai, const std::vector<Survivor>& filhas,
                       const std::function<bool(int64_t)>& trash) = 0;
};

// The reason stored beside a stage's first death: a frozen phrase whole, plain text cut to 120
// characters, "" for none.
std::string motivo_curto(const std::optional<std::string>& motivo);
// The frozen phrase "job.morte.filtro", the reason of a death by the user's filters.
std::string motivo_filtro();

}  // namespace quarnet::factory::mining

#pragma once
// The portfolio creator's run: the members read from the source bank, the destination bank, the
// screening of the generator's combinations through both stages and the result filters, the kept
// portfolios under the cap, their metrics queued and the closing note. The run holds one bank
// connection from its start to its end and writes each kept portfolio in one transaction; it tells
// its caller what happened through `CreatorEvents` and stops on its `std::stop_token`.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::criador {

// Draws a run may make when its space is too large to go through whole.
inline constexpr int64_t CRIADOR_TENTATIVAS_MAX = 2000000;

// Where a run queues the portfolios it kept for their metrics (at most 25 ids a call).
using Enfileirar = std::function<void(const std::vector<int64_t>&)>;

// What a run is asked for: the source bank, the sizes, the filters, the cap and the seed.
struct CreatorRequest {
  int64_t collection_id = 0;  // the source bank
  int64_t kmin = 0;
  int64_t kmax = 0;
  py::Json filters = py::Json::array();
  std::optional<double> max_corr;
  int64_t teto_guardados = 100;
  int64_t seed = 0;
  Enfileirar enfileirar;  // empty: nothing is queued
};

// What a run works with: the request, the bank file and the threads.
struct CreatorPlan : CreatorRequest {
  std::string db_path;
  int threads = 1;  // threads that evaluate a batch of combinations
};

// How a run ended; the closing note keeps the text.
enum class FimDoCriador { BancoSumiu, Parado, TetoTentativas, Esgotado };
inline constexpr std::array<std::pair<FimDoCriador, std::string_view>, 4> FIM_DO_CRIADOR_TEXTS{{
    {FimDoCriador::BancoSumiu, "banco_sumiu"},
    {FimDoCriador::Parado, "parado"},
    {FimDoCriador::TetoTentativas, "teto_tentativas"},
    {FimDoCriador::Esgotado, "esgotado"},
}};
constexpr std::string_view texto_do_fim(FimDoCriador f) { return py::enum_text(FIM_DO_CRIADOR_TEXTS, f); }

// The live panel of a run while it screens; the job's record keeps it as JSON.
struct CreatorPanel {
  int64_t testados = 0;
  int64_t guardados = 0;
  double corte_estagio1_pct = 0.0;  // stage one's and the correlation's cuts, % of those tested
  double ms_por_combo = 0.0;
  std::string modo;
  int64_t recusados_pelo_teto = 0;
  int64_t puladas_no_preparo = 0;
  double preparo_ms_por_ea = 0.0;
};
constexpr auto json_members(const CreatorPanel*) {
  return std::tuple{py::member("testados", &CreatorPanel::testados),
                    py::member("guardados", &CreatorPanel::guardados),
                    py::member("corte_estagio1_pct", &CreatorPanel::corte_estagio1_pct),
                    py::member("ms_por_combo", &CreatorPanel::ms_por_combo),
                    py::member("modo", &CreatorPanel::modo),
                    py::member("recusados_pelo_teto", &CreatorPanel::recusados_pelo_teto),
                    py::member("puladas_no_preparo", &CreatorPanel::puladas_no_preparo),
                    py::member("preparo_ms_por_ea", &CreatorPanel::preparo_ms_por_ea)};
}

// What the run tells its caller, from the run's own thread, in the order it happens.
class CreatorEvents {
 public:
  virtual ~CreatorEvents() = default;
  // The run began reading its members.
  virtual void started() = 0;
  // A stop came while the members were prepared: nothing was written.
  virtual void stopped_while_preparing() = 0;
  // The search space of the sizes ({"total", ...} as the generator counts it).
  virtual void space_counted(const py::Json& espaco) = 0;
  // The destination bank was made under `name`.
  virtual void destination_made(int64_t collection_id, const std::string& name) = 0;
  // `n` combinations were screened so far.
  virtual void tested(int64_t n) = 0;
  // The run's deaths by reason, whole.
  virtual void deaths_counted(const py::Json& deaths) = 0;
  // The live panel, after each change that shows.
  virtual void panel_changed(const CreatorPanel& panel) = 0;
  // `n` portfolios are kept now (one more was filed, perhaps in the place of a worse one).
  virtual void approved(int64_t n) = 0;
  // The portfolio `portfolio_id` was filed in the destination bank (after its panel).
  virtual void kept(int64_t portfolio_id) = 0;
  // The generator ran out (neither a stop nor a lost bank ended the run).
  virtual void exhausted() = 0;
  // The run kept nothing: its empty destination bank was deleted.
  virtual void destination_dropped() = 0;
  // The destination bank took its final name.
  virtual void destination_renamed(const std::string& name) = 0;
  // The closing note ({"tipo": "criador", ...}); the run is over.
  virtual void finished(const py::Json& note) = 0;
};

// Fewer members than the smallest size could be prepared; nothing was written.
struct TooFewMembers {
  int64_t n = 0;                         // members prepared
  py::Json puladas = py::Json::array();  // the strategies skipped, [{"sid", "porque"[, "erro"]}]
};

// Runs the creator: the shortfall when the members are too few for `kmin`, nullopt otherwise
// (including a stop while preparing). Failures of the bank, of a member's report after stage one
// and of the evaluator reach the caller; a destination bank deleted meanwhile ends the run.
std::optional<TooFewMembers> run_creator(const CreatorPlan& plan, CreatorEvents& events, const platform::Clock& clock,
                                         std::stop_token stop);

}  // namespace quarnet::factory::criador

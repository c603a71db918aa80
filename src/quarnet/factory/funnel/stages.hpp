#pragma once
// The program's funnel stages, in their registry order.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/py/described.hpp"

namespace quarnet::factory::funnel {

// How the factory's screens offer a stage, in this order: in the list of robustness stages; only
// when mining takes one side (then locked on, right after the first stress stage); never (the
// funnel adds it itself).
inline constexpr std::array<std::string_view, 3> STAGE_OFFER_TEXTS = {"lista", "um_lado", "automatica"};
enum class StageOffer : uint8_t { List, OneSide, Automatic };

// A stage of the program: its name and function, the thresholds a user sets for it (Gates fields,
// in the order the screens show them; their defaults are the Gates defaults), whether it stays on
// once listed, and how the screens offer it.
struct BuiltinStage {
  std::string name;
  StageFn fn;
  std::vector<std::string> thresholds;
  bool locked = false;
  StageOffer offer = StageOffer::List;
};
// The one list of the program's stages, in registry order: is_oos, oos2, look_ahead,
// pendente_legal, stability, mc_shuffle, mc_jitter, whatif, stress, benchmark, multi_tf,
// cross_market, walk_forward.
const std::vector<BuiltinStage>& builtin_stage_table();
// Name and function of each, in that order.
std::vector<RegisteredStage> builtin_stages();
// The list as the screens read it: [{"key", "lock", "oferta", "params": {threshold: default},
// "inteiros": [the thresholds of whole numbers]}].
py::Json stage_catalogue();

// ---- Context access ------------------------------------------------------------------------------
// The candidate's whole series (shared "ohlcv"); py::KeyError when the context has none.
const data::OhlcvView& serie_do_contexto(const Context& ctx);

// ---- In-sample / out-of-sample measures ---------------------------------------------------------
// Profit factor of per-trade results: gains over losses (zeros and NaN on neither side); 0.0 for
// none; +inf when there is a gain and no loss.
double pf_cru(std::span<const double> rs);
// The form shown and stored: at most 99.0, rounded to 3 decimals; NaN stays NaN.
double pf_de_tela(double pf);

// Trades split by entry bar: [0, is_cut), [is_cut, oos_end), [oos_end, ...), input order kept.
struct Fatias {
  std::vector<backtest::Trade> is, oos, sealed;
};
Fatias fatias_da_corrida(std::span<const backtest::Trade> trades, int64_t is_cut, int64_t oos_end);

// One side of the split. pf is per trade in money (uncapped); net and retdd are in R; armacoes
// counts a ladder basket once.
struct Lado {
  int64_t n = 0;
  int64_t armacoes = 0;
  double pf = 0.0;
  double net = 0.0;
  double retdd = 0.0;
  // {"n", "armacoes", "pf", "net", "retdd"} in this order.
  py::Json to_json() const;
};
constexpr auto json_members(const Lado*) {
  return std::tuple{py::member("n", &Lado::n), py::member("armacoes", &Lado::armacoes),
                    py::member("pf", &Lado::pf), py::member("net", &Lado::net),
                    py::member("retdd", &Lado::retdd)};
}
Lado medir_lado(std::span<const backtest::Trade> trades);
// The reason of the first failed check (frozen phrase), or nullopt when the candidate passes.
std::optional<std::string> julgar_isoos(const Lado& lado_is, const Lado& lado_oos, const Gates& gates);

// Longest run of results <= 0 (NaN ends a run).
int64_t max_consecutive_losses(std::span<const double> r);
// The same over the per-arming sums of r (a ladder basket is one result).
int64_t max_consecutive_losses_por_armacao(const backtest::BacktestRun& run);

// The genome's run over the whole history (cache_full, exec_cfg), computed once per genome object
// and context. The slot holds the genome it ran (when a shared_ptr owns it) so that its address
// cannot be reused by another genome while the slot lives.
std::shared_ptr<const backtest::BacktestRun> corrida_cheia(const genome::Genome& genome, Context& ctx);
// (is_cut, oos_end) recovered from the window caches' bar counts.
std::pair<int64_t, int64_t> cortes_do_contexto(const Context& ctx);
// A tier-2 run of the genome on `cache` with the context's settings, and its score; not cached.
std::pair<backtest::BacktestRun, py::Json> run(const genome::Genome& genome, indicators::IndicatorCache& cache,
                                               const Context& ctx);

StageResult stage_is_oos(const genome::Genome& genome, Context& ctx);
StageResult stage_oos2(const genome::Genome& genome, Context& ctx);

// Buy-and-hold comparison over the candidate's whole window.
StageResult stage_benchmark(const genome::Genome& genome, Context& ctx);

// What the benchmark stage measured, and its verdict under the required share `exigido` of the
// buy-and-hold return-to-drawdown ratio.
struct BenchmarkFigures {
  double net = 0, dd = 0, retdd = 0, exposicao = 0;
  double bh_net = 0, bh_dd = 0, bh_retdd = 0;
};
StageResult judge_benchmark(const BenchmarkFigures& f, double exigido);
// The figures of a window of closes `cl` (two bars or more) against the strategy's trades in order
// and its account rebuild `conta` (null: the drawdown of the running sum of trade results).
BenchmarkFigures benchmark_figures(std::span<const double> cl, const std::vector<backtest::Trade>& trades,
                                   const py::Json& conta, const backtest::ExecConfig& ec, double lado);

}  // namespace quarnet::factory::funnel

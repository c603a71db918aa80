#pragma once
// Tier-1 screen: a strategy's entry signals become trade results in R (multiples of each trade's
// initial risk), reduced to a fitness value and a score record. Mining runs it on every sampled
// strategy, so each side is priced with one forward scan per entry that stops at the first touch.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::backtest {

inline constexpr int MIN_TRADES = 30;
inline constexpr double MIN_SIDE_BALANCE = 0.2;
inline constexpr std::array<std::string_view, 6> FITNESS_KINDS = {"net",           "ret_dd", "calmar",
                                                                  "stable_return", "sharpe", "sortino"};

// Risk context of the screen: each key optional; an empty context means DEF_RISK.
struct RiskContext {
  std::optional<StopModeText> sl_mode;
  std::optional<double> tick_size;
  std::optional<double> point_value;
  std::optional<double> lot_size;

  bool empty() const { return !sl_mode && !tick_size && !point_value && !lot_size; }
  // The four keys taken from a run's execution settings.
  static RiskContext of(const ExecConfig& cfg);
  // From a mapping with the keys "sl_mode", "tick_size", "point_value", "lot_size" (others ignored).
  static RiskContext from_json(const py::Json& ctx);
};

// {"sl_mode": "atr", "tick_size": 0.01, "point_value": 100.0, "lot_size": 0.01}
extern const RiskContext DEF_RISK;

struct EntryMap {
  std::vector<int64_t> ebar;
  std::vector<double> price;
  std::vector<double> atr_at;
};

struct SideR {
  std::vector<double> r;
  std::vector<int64_t> ebar;
};

// Rising edges: true where sig is true and the bar before is not.
std::vector<uint8_t> _edge(std::span<const uint8_t> sig);
// Entries of one side's (already edged) signals: market at the next close, or stop/limit orders
// waiting for their trigger.
EntryMap _entry_map(std::span<const uint8_t> mask, int side, const genome::Genome& genome,
                    indicators::IndicatorCache& cache);
// Stop distance of every entry, in price.
std::vector<double> _risk_array(const genome::Genome& genome, std::span<const double> entry,
                                std::span<const double> atr_at, const std::optional<RiskContext>& ctx);
// R result (after cost_r) and entry bar of every trade of one side.
SideR _side_R(std::span<const uint8_t> mask, int side, const genome::Genome& genome, indicators::IndicatorCache& cache,
              double cost_r, const std::optional<RiskContext>& risk_ctx = std::nullopt);

// The R array of a strategy, or none when it is not worth ranking (series too short, sides out of
// balance, fewer than MIN_TRADES trades). Strategies with ladder steps go through the ladder
// engine (one R per arming). test_previous_passes (benchmarks only): the same result, the bars
// walked as before (the rule through eval::test_evaluate_previous_passes, an edged copy of each
// side's signals, counted before their entries are taken).
std::optional<std::vector<double>> backtest_tier1(const genome::Genome& genome, indicators::IndicatorCache& cache,
                                                  double cost_r = 0.04,
                                                  const std::optional<RiskContext>& risk_ctx = std::nullopt,
                                                  bool test_previous_passes = false);
std::optional<std::vector<double>> _escada_tier1(const genome::Genome& genome, indicators::IndicatorCache& cache,
                                                 const std::optional<RiskContext>& risk_ctx);

// A fitness kind ("fit_kind"); enumerators follow FITNESS_KINDS. The engine compares the parsed kind,
// options and records keep the text.
enum class FitnessKind : uint8_t { Net, RetDd, Calmar, StableReturn, Sharpe, Sortino, Other };

constexpr FitnessKind parse_fitness_kind(std::string_view text) {
  return py::parse_enum(FITNESS_KINDS, text, FitnessKind::Other);
}

// Fitness of an R array; py::KeyError "fitness desconhecida: <kind>" for another kind (not raised
// for an empty array, which scores 0.0).
double fitness(std::span<const double> R, std::string_view kind = "ret_dd");
// The fifteen-key score record of an R array.
py::Json score(std::span<const double> R);
// The two members of score(R) mining cuts on before it wants the rest: "pf" and "net", rounded as
// the record holds them.
struct ScoreCut {
  double pf = 0.0, net = 0.0;
};
ScoreCut score_cut(std::span<const double> R);
// Longest run of elements equal to `want`.
int64_t _max_streak(std::span<const int8_t> signs, int want);

}  // namespace quarnet::factory::backtest

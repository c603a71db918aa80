#pragma once
// The two sides of the in-sample/out-of-sample test: profit factors, the split of a run's trades by
// entry bar, the measure of one side and the verdict on both. Shared by the funnel's own stage and
// by the mining job's acceptance of mined strategies.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::funnel {

// Raw profit factor: sum of the positive results over minus the sum of the negative ones (zeros and
// NaN on neither side). Empty: 0.0; no loss: +inf when some result is positive, else 0.0.
double pf_cru(std::span<const double> rs);
// Screen form: capped at 99.0 (so +inf shows 99.0), rounded to 3 decimals; NaN stays NaN.
double pf_de_tela(double pf);

// Trades split by entry bar: [0, is_cut), [is_cut, oos_end), [oos_end, ...). Order kept.
struct Fatias {
  std::vector<backtest::Trade> is, oos, oos2;
};
Fatias fatias_da_corrida(std::span<const backtest::Trade> trades, int64_t is_cut, int64_t oos_end);

// One side: trades, trade groups (a ladder basket counts once), money profit factor (raw, may be
// +inf), net R and net R over the largest fall of the cumulative R curve (net itself when that fall
// is 1e-09 or less).
struct Lado {
  int64_t n = 0;
  int64_t armacoes = 0;
  double pf = 0.0;
  double net = 0.0;
  double retdd = 0.0;

  // {"n", "armacoes", "pf", "net", "retdd"} in this order.
  py::Json to_json() const;
};
Lado medir_lado(std::span<const backtest::Trade> trades);

// The verdict: nullopt when both sides pass, else the frozen phrase of the first failed check
// (too few groups in total, an empty side, too few out-of-sample groups, in-sample profit factor,
// out-of-sample profit factor). A value equal to its threshold passes.
std::optional<std::string> julgar_isoos(const Lado& lado_is, const Lado& lado_oos, const Gates& gates);

}  // namespace quarnet::factory::funnel

#pragma once
// Walk-forward: the history cut into consecutive windows (in-sample part, then out-of-sample part);
// the strategy re-fitted on the data up to each cut (standard mode) or taken as it is (any other
// mode) and measured on the out-of-sample bars; a matrix of window counts by out-of-sample shares,
// each cell judged on its own windows and all windows judged together.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::funnel {

// Bars a to cut-1 in-sample, cut to b-1 out-of-sample.
struct Janela {
  int64_t a = 0, cut = 0, b = 0;
  bool operator==(const Janela&) const = default;
};
// Out-of-sample measure of a window: net money, trade groups, drawdown in per cent.
struct Medida {
  double net = 0.0;
  int64_t groups = 0;
  double dd = 0.0;
  bool operator==(const Medida&) const = default;
};

// Window counts and out-of-sample per cents of the matrix.
// Walk-forward modes ("wf_mode"), in this order: "quick" runs the rules as they are in every window,
// "standard" re-fits them on each window's in-sample part first. The stage compares the parsed mode;
// gates and stored metrics keep the text. Any other text runs as "quick" does.
inline constexpr std::array<std::string_view, 2> WF_MODES = {"quick", "standard"};
enum class WfMode : uint8_t { Quick, Standard, Other };

constexpr WfMode parse_wf_mode(std::string_view text) { return py::parse_enum(WF_MODES, text, WfMode::Other); }

inline constexpr int64_t WF_RUNS[4] = {5, 10, 15, 20};
inline constexpr int64_t WF_OOS[4] = {10, 20, 30, 40};

// The windows of `runs` blocks over n bars (blocks of 60 bars or more; a window keeps at least 30
// bars on each side of its cut, else it is left out). runs below 1: no windows.
std::vector<Janela> windows(int64_t n, int64_t runs, double oos_pct);
// Bars [a, b) of the series, a view on the same storage.
data::OhlcvView slice(const data::OhlcvView& ohlcv, int64_t a, int64_t b);
// The trades of `run` entering in [a, b): their net, groups, and drawdown (the ladder account of
// their rows when the run has one, else the equity curve from the funnel's initial equity).
Medida medir_janela(const backtest::BacktestRun& run, int64_t a, int64_t b, const Context& ctx);
// The genome backtested on `ohlcv` (with the funnel's peer), measured from bar `desde` to the end;
// (0, 0, 0) without a backtest for fewer than 30 bars.
Medida net_and_stats(const genome::Genome& genome, const data::OhlcvView& ohlcv, Context& ctx, int64_t desde = 0);
// The best of wf_opt_candidates jittered copies of the genome's entry (draws from ctx.rng), ranked
// by net over the trades from `desde`; any candidate with a trade beats the input. nullptr when no
// candidate trades: the input genome itself stands.
genome::GenomePtr reoptimise(const genome::Genome& genome, const data::OhlcvView& ohlcv_ate_corte, Context& ctx,
                             int64_t desde = 0);
// The run of `used` over the whole history: the candidate's kept run when `used` is the candidate
// itself, else a new run (its series in `camada` when given, else in a layer that ends with the
// call).
std::shared_ptr<const backtest::BacktestRun> corrida_continua(const genome::Genome& used, const genome::Genome& genome,
                                                              Context& ctx, indicators::IndicatorCache* camada = nullptr);
// "YYYY-MM-DD" of bar i, or "" without times or outside the series.
std::string quando(const std::optional<std::span<const py::TimeNs>>& tempos, int64_t i);
// The verdict of one cell (runs, oos_pct) from its windows' measures.
py::Json cell_verdict(int64_t runs, const py::Json& oos_pct, std::span<const double> nets,
                      std::span<const int64_t> trades, std::span<const double> dds, const Gates& g);

StageResult stage_walk_forward(const genome::Genome& genome, Context& ctx);

}  // namespace quarnet::factory::funnel

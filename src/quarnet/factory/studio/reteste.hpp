#pragma once
// A banked strategy retested on the bars that came after the window it was mined on: one tier-2 run
// over the whole stored series, its trades split by entry bar at the end of the window, each part
// summed up on its own, and the cumulative money curve with the place of the cut. No state.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::studio {

// A new part with fewer trades than this is flagged "poucos".
inline constexpr int64_t POUCOS_TRADES = 10;

// {janela, novo (null without bars after the cut), curva, datas, corte, fim_janela, ultimo_candle,
// aberto_no_corte, start_balance}. `n_janela` (the leading bars of the series that belong to the
// mined window) is clamped to 0..bars. The series must have times; failures of the run pass through.
py::Json reteste(const genome::Genome& genome, const data::OhlcvView& ohlcv_ate_hoje, int64_t n_janela,
                 const std::optional<backtest::ExecConfig>& cfg = std::nullopt, std::string_view fim_janela = {},
                 const std::optional<data::OhlcvView>& peer = std::nullopt);

// The same answer from a run's trades and the series' times.
py::Json reteste_dos_trades(const std::vector<backtest::Trade>& trades, std::span<const py::TimeNs> tempos,
                            int64_t n_janela, std::string_view fim_janela, double capital);

// {trades, net, pf, win_pct, dd_max, de, ate} of one part's money results, in order; the drawdown
// on the part's own curve from 0.
py::Json _metricas(std::span<const double> pnl, const std::string& de, const std::string& ate);

}  // namespace quarnet::factory::studio

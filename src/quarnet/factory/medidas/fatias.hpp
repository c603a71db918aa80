#pragma once
// A second-tier run measured slice by slice (in-sample and out-of-sample, by entry bar; the sealed
// second out-of-sample slice is never measured here), the in-sample/out-of-sample acceptance with
// its four headline numbers, and the broker check on pending orders.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "quarnet/factory/medidas/dinheiro.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/funnel/stages.hpp"

namespace quarnet::factory::medidas {

// Keys that belong to the in-sample/out-of-sample numbers, never to a slice record.
inline constexpr std::array<std::string_view, 4> DO_PORTAO = {"pf_is", "pf_oos", "trades_is", "trades_oos"};

// Every metric of each slice under "<key>_is" / "<key>_oos": the tier-1 score of its R values,
// then (when the times reach the slice's end) the money metrics on the slice's own times and the
// trade frequency, then n_trades. Empty for a run without trades.
py::Json metricas_por_fatia(const BacktestRun& run, int64_t n_bars, const factory::funnel::FunnelConfig& cfg,
                            double capital, const Barras& ohlcv,
                            const std::optional<ExecConfig>& exec_cfg = std::nullopt);

std::pair<factory::funnel::Lado, factory::funnel::Lado> isoos_lados(const BacktestRun& run, int64_t n_bars,
                                                                    const factory::funnel::FunnelConfig& cfg);
// {pf_is, pf_oos, trades_is, trades_oos} when the run passes the acceptance, else nullopt. An
// infinite profit factor stays infinite.
std::optional<py::Json> isoos_accept(const BacktestRun& run, int64_t n_bars,
                                     const factory::funnel::FunnelConfig& cfg);
// The same four numbers whatever the verdict; a side without trades has a null profit factor.
py::Json isoos_numeros(const BacktestRun& run, int64_t n_bars, const factory::funnel::FunnelConfig& cfg);

// True when more than pendente_ilegal_max_pct per cent of the pending orders the run tried to place
// were refused for lying too close to the market (a share equal to the threshold passes).
bool a_corretora_recusaria(const BacktestRun& run, const factory::funnel::Gates& gates);

}  // namespace quarnet::factory::medidas

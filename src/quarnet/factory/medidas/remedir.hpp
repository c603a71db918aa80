#pragma once
// A banked strategy measured again with the current engine on the data it was mined on, and the
// plateau of its parameter neighbourhood.
#include <array>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/medidas/fatias.hpp"
#include "quarnet/factory/medidas/origem.hpp"
#include "quarnet/factory/medidas/vizinho.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/indicators/cache.hpp"

namespace quarnet::factory::studio {
struct Superficie;
}

namespace quarnet::factory::medidas {

// Keys that are no measurement, carried unchanged from the old metrics: the strategy's origin.
inline constexpr const auto& NAO_E_MEDIDA = origem::CHAVES;

// The plateau record: plato, plato_viz_lucrativos, plato_razao_mediana, plato_vizinhos, plato_motivo
// from the exploration's summary (2 steps along every studio axis, stop neighbours outside
// `stop_faixa` skipped); when exploring fails in any way, the four numbers null, plato_motivo
// "erro" and plato_erro "<type>: <message>". With `surface`, the exploration measured is kept there
// (left as it was when exploring fails), for a caller that explores the same strategy again.
py::Json measure_plato(const factory::genome::Genome& genome, factory::indicators::IndicatorCache& cache_is,
                       const factory::backtest::ExecConfig& exec_cfg,
                       const std::vector<double>& stop_faixa = {},
                       std::shared_ptr<const factory::studio::Superficie>* surface = nullptr);
// The same record from a surface measured already (2 steps along every studio axis on the
// in-sample cache, as measure_plato explores).
py::Json plato_record(const factory::studio::Superficie& surface);

// The new metrics of a re-measure, merged in this order: score of the run's R, money metrics, extra
// metrics, per-slice metrics, the four in-sample/out-of-sample numbers, the funnel's stage figures,
// n_trades and the trade frequency, the plateau (only when the old metrics had the key "plato"),
// the carried keys, and the stamp remedida_status / remedida_etapa / remedida_em (local time).
// `run` receives the fresh second-tier run the measures come from. Nothing is caught.
py::Json medidas_remedidas(const factory::genome::Genome& g, const factory::data::OhlcvView& ohlcv,
                           const factory::funnel::FunnelConfig& cfg, const factory::funnel::FunnelResult& res,
                           const py::Json& antigas, factory::backtest::BacktestRun* run = nullptr);

// (the new metrics of medidas_remedidas, the run's daily profit and loss by exit day).
std::pair<py::Json, py::Json> metricas_remedidas(const factory::genome::Genome& g,
                                                 const factory::data::OhlcvView& ohlcv,
                                                 const factory::funnel::FunnelConfig& cfg,
                                                 const factory::funnel::FunnelResult& res,
                                                 const py::Json& antigas);

}  // namespace quarnet::factory::medidas

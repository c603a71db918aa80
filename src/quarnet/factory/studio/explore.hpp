#pragma once
// Neighbourhood exploration of a strategy: the seed and its neighbours along the studio's axes,
// each measured with one backtest, and the plateau summary. Not part of this build yet: explore
// throws ExploreNotYetAvailable.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/studio/axes.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::studio {

struct ExploreNotYetAvailable : std::runtime_error {
  ExploreNotYetAvailable() : std::runtime_error("the neighbourhood exploration is not yet available") {}
};

// The surface: the seed's point, the neighbours' points and the plateau summary (vizinhos_medidos,
// vizinhos_sem_trade, pct_viz_lucrativos, razao_mediana, plato, motivo).
struct Superficie {
  py::Json semente = py::Json::object();
  py::Json pontos = py::Json::array();
  py::Json plato = py::Json::object();
};

// `axes` empty: every axis in the studio's order; `stop_faixa`: the stop band in ATR multiples
// (empty: no band).
Superficie explore(const genome::Genome& seed, indicators::IndicatorCache& cache,
                   const backtest::ExecConfig& exec_cfg, const std::vector<std::string>& axes, int steps,
                   const std::vector<double>& stop_faixa);

}  // namespace quarnet::factory::studio

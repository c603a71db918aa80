#pragma once
// Refinement on the plateau: from a seed, climb one neighbour at a time to the neighbour that earns
// clearly more in-sample, as long as every strategy reached keeps a plateau no lower than the seed's
// minus a set drop; then measure the strategy reached once out of sample. Every in-sample measure is
// a surface (explore), the verdict one point (ponto). Nothing is kept between calls.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quarnet/factory/studio/surface.hpp"

namespace quarnet::factory::studio {

// The defaults of the climb.
inline constexpr int PASSOS = 2;
inline constexpr int MAX_ITERACOES = 4;
inline constexpr double QUEDA_MAXIMA = 5.0;      // plateau points below the seed's plateau
inline constexpr double GANHO_MINIMO_NET = 0.1;  // least relative gain of net R per step

// One accepted step.
struct Passo {
  int64_t iteracao;  // counted from 1
  std::string eixo;
  std::string rotulo;
  double plato_antes;   // plateau of the current surface before the step
  double plato_depois;  // plateau of the accepted neighbour's own surface
  double net_r_antes;
  double net_r_depois;
};

// The outcome of one call.
struct Refinamento {
  genome::GenomePtr semente;
  genome::GenomePtr final;  // the last accepted neighbour's genome, or the seed
  std::vector<Passo> caminho;
  Superficie superficie_final;  // the in-sample surface centred on `final`
  std::string parou_por;        // a frozen phrase, key "motivo.refino.*"
  py::Json veredito_oos;        // {net_r, trades, pf} of `final` out of sample, unrounded
};

// What the climb measures with: explore and ponto, unless a test hands in others.
struct Medicoes {
  std::function<Superficie(const genome::GenomePtr&, indicators::IndicatorCache&, const backtest::ExecConfig&,
                           const std::vector<std::string>&, int, const std::vector<double>&)>
      explorar = [](const genome::GenomePtr& g, indicators::IndicatorCache& cache,
                    const backtest::ExecConfig& cfg, const std::vector<std::string>& axes, int steps,
                    const std::vector<double>& stop_faixa) {
        return explore(g, cache, cfg, axes, steps, stop_faixa);
      };
  std::function<Ponto(const std::string&, const std::string&, const genome::GenomePtr&,
                      indicators::IndicatorCache&, const backtest::ExecConfig&)>
      ponto = [](const std::string& eixo, const std::string& rotulo, const genome::GenomePtr& g,
                 indicators::IndicatorCache& cache,
                 const backtest::ExecConfig& cfg) { return studio::ponto(eixo, rotulo, g, cache, cfg); };
};

// The climb. The floor is the seed's plateau minus `queda_maxima`, fixed once. Each iteration (at
// most `max_iteracoes`) tries one candidate: the traded neighbour with the highest net R (the first
// of equals), measured with its own surface; it is accepted when its plateau reaches the floor and
// its net R is at least the current one times (1 + ganho_minimo_net), and its surface then becomes
// the current one. `axes`, `steps` and `stop_faixa` go to every explore. The verdict is measured on
// `cache_oos` for `final` on every path. Errors of a measurement reach the caller.
Refinamento refinar(const genome::GenomePtr& seed, indicators::IndicatorCache& cache_is,
                    indicators::IndicatorCache& cache_oos, const backtest::ExecConfig& exec_cfg,
                    const std::vector<std::string>& axes = {}, int steps = PASSOS,
                    int max_iteracoes = MAX_ITERACOES, double queda_maxima = QUEDA_MAXIMA,
                    double ganho_minimo_net = GANHO_MINIMO_NET, const std::vector<double>& stop_faixa = {},
                    const Medicoes& medir = {});

}  // namespace quarnet::factory::studio

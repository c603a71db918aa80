/*
 * Climbs from a seed strategy to better neighbours. Each round takes the neighbour with the
 * highest net_r among those that traded, explores around it, and accepts it only if its plateau
 * and its net result both pass. The first refusal ends the climb and leaves its reason in
 * parou_por. The climb measures on cache_is alone; cache_oos serves once, after the choice is
 * made, so its result cannot influence it.
 */
#include "quarnet/factory/studio/refine.hpp"

#include <optional>

#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::studio {

using py::Json;

namespace {

// The plateau score of a surface; nullopt when it stands on no plateau.
std::optional<double> plato_de(const Superficie& s) {
  const auto it = s.plato.find("plato");
  if (it == s.plato.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The surface's reason for having no plateau; "erro" when it gives none.
std::string motivo_de(const Superficie& s) {
  const auto it = s.plato.find("motivo");
  if (it == s.plato.end() || !it->is_string() || it->get<std::string>().empty()) return "erro";
  return it->get<std::string>();
}

double uma_casa(double x) { return py::round(x, 1); }

}  // namespace

Refinamento refinar(const genome::GenomePtr& seed, indicators::IndicatorCache& cache_is,
                    indicators::IndicatorCache& cache_oos, const backtest::ExecConfig& exec_cfg,
                    const std::vector<std::string>& axes, int steps, int max_iteracoes, double queda_maxima,
                    double ganho_minimo_net, const std::vector<double>& stop_faixa, const Medicoes& medir) {
  std::vector<Passo> caminho;
  genome::GenomePtr final = seed;
  Superficie sup = medir.explorar(seed, cache_is, exec_cfg, axes, steps, stop_faixa);
  std::string parou_por;

  if (const auto plato_semente = plato_de(sup); !plato_semente) {
    parou_por = i18n::congelar_frase("motivo.refino.semente_sem_chao." + motivo_de(sup));
  } else {
    // Fixed from the seed and not moved with each accepted candidate, so small drops cannot add
    // up: a seed at 70 with queda_maxima 10 holds every round to 60.
    const double piso = *plato_semente - queda_maxima;
    for (int i = 1; i <= max_iteracoes && parou_por.empty(); ++i) {
      const Ponto* candidato = nullptr;
      for (const auto& p : sup.pontos)
        if (p.trades > 0 && (!candidato || p.net_r > candidato->net_r)) candidato = &p;
      if (!candidato) {
        parou_por = i18n::congelar_frase("motivo.refino.sem_candidato");
        break;
      }
      Superficie sup_c = medir.explorar(candidato->genome, cache_is, exec_cfg, axes, steps, stop_faixa);
      // Has a value here: `sup` is either the seed's surface, tested above, or that of an accepted
      // candidate, for which chao_ok required a score.
      const double plato_atual = *plato_de(sup);
      const auto plato_c = plato_de(sup_c);
      const double net_antes = sup.semente.net_r;
      const double net_c = sup_c.semente.net_r;
      const bool chao_ok = plato_c && *plato_c >= piso;
      // With 10 before and a minimum gain of 0.05, 10.5 is needed. The test for a positive start
      // matters: from -10 the limit would be -10.5, which a worse result could meet.
      const bool paga_mais = net_antes > 0 && net_c >= net_antes * (1 + ganho_minimo_net);
      if (chao_ok && paga_mais) {
        caminho.push_back(
            Passo{i, candidato->eixo, candidato->rotulo, plato_atual, *plato_c, net_antes, net_c});
        final = candidato->genome;  // before `sup` (which holds the candidate) is replaced
        sup = std::move(sup_c);
      } else if (!plato_c) {
        parou_por = i18n::congelar_frase("motivo.refino.candidato_sem_chao." + motivo_de(sup_c));
      } else if (!chao_ok) {
        parou_por = i18n::congelar_frase(
            "motivo.refino.pico_sem_chao",
            Json{{"antes", uma_casa(plato_atual)}, {"depois", uma_casa(*plato_c)}, {"piso", uma_casa(piso)}});
      } else {
        parou_por = i18n::congelar_frase("motivo.refino.nao_paga",
                                         Json{{"antes", uma_casa(net_antes)},
                                              {"depois", uma_casa(net_c)},
                                              {"exigido", py::round0(ganho_minimo_net * 100)}});
      }
    }
    // Still empty when every allowed round was accepted, or when max_iteracoes is below 1 and no
    // round ran.
    if (parou_por.empty())
      parou_por = i18n::congelar_frase("motivo.refino.teto_iteracoes", Json{{"teto", max_iteracoes}});
  }

  const Ponto oos = medir.ponto("final", "veredito OOS", final, cache_oos, exec_cfg);
  Json veredito = Json::object();
  veredito["net_r"] = oos.net_r;
  veredito["trades"] = oos.trades;
  veredito["pf"] = oos.pf;
  return Refinamento{
      seed, final, std::move(caminho), std::move(sup), std::move(parou_por), std::move(veredito)};
}

}  // namespace quarnet::factory::studio

/*
 * Turns the death counts of a stopped mining job into translated text: a line per stage, then at
 * most one line about a cheaper preset. traduzir_autopsia drops withdrawn stages, sorts the rest
 * and asks porque_da_etapa for each explanation, which checks the label against the list that
 * etapas builds once. It then scans the yields for the current preset and the cheapest other one,
 * and joins the lines.
 */
#include "quarnet/factory/medico/autopsia.hpp"

#include <algorithm>

#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/i18n.hpp"

namespace quarnet::factory::medico {

std::string n(double x) { return i18n::n(x, 0); }

const std::vector<std::string>& etapas() {
  static const std::vector<std::string> nomes = [] {
    std::vector<std::string> out;
    for (const auto& s : funnel::builtin_stage_table()) out.push_back(s.name);
    out.insert(out.end(), MORTES_FORA_DAS_ETAPAS.begin(), MORTES_FORA_DAS_ETAPAS.end());
    return out;
  }();
  return nomes;
}

std::string porque_da_etapa(std::string_view etapa) {
  // "filtro#2" is looked up as "filtro"; without a "#", find gives npos and substr keeps the whole
  // label.
  const auto base = etapa.substr(0, etapa.find('#'));
  if (std::find(etapas().begin(), etapas().end(), base) != etapas().end()) {
    return i18n::t("medico.etapa." + std::string(base));
  }
  return i18n::t("medico.etapa.outra");
}

std::string traduzir_autopsia(const Mortes& deaths, int64_t /*n_checked*/,
                              const std::vector<Rendimento>& rendimentos, std::string_view preset_atual) {
  std::vector<std::string> linhas;
  Mortes kept;
  for (const auto& d : deaths) {
    if (!funnel::etapa_que_saiu(d.first)) kept.push_back(d);
  }
  // Stable, so stages with equal deaths stay in the order the job first counted them.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [etapa, qtd] : kept) {
    linhas.push_back(
        i18n::t("medico.autopsia.linha",
                {{"etapa", etapa}, {"n", n(static_cast<double>(qtd))}, {"porque", porque_da_etapa(etapa)}}));
  }

  const Rendimento* atual = nullptr;
  const Rendimento* melhor = nullptr;
  for (const auto& r : rendimentos) {
    if (r.preset == preset_atual) {
      if (!atual) atual = &r;
      continue;
    }
    // An absent or zero yield means nothing was approved, so there is no cost to compare.
    if (!r.por_aprovada || *r.por_aprovada == 0.0) continue;
    if (!melhor || *r.por_aprovada < *melhor->por_aprovada) melhor = &r;
  }
  if (atual && melhor) {
    std::string alt = melhor->preset;
    for (auto p = alt.find("estrutura_"); p != std::string::npos; p = alt.find("estrutura_", p)) {
      alt.erase(p, 10);
    }
    const double m = *melhor->por_aprovada;
    const bool atual_rende = atual->por_aprovada && *atual->por_aprovada != 0.0;
    // The other preset must be at least five times cheaper: 40 genomes per approval against 200 is
    // reported, 41 is not.
    if (atual_rende && m <= *atual->por_aprovada / 5.0) {
      linhas.push_back(i18n::t("medico.autopsia.rende",
                               {{"atual", n(*atual->por_aprovada)}, {"alt", alt}, {"melhor", n(m)}}));
    } else if (!atual_rende && static_cast<double>(atual->n_mined_total) >= 5.0 * m) {
      linhas.push_back(i18n::t(
          "medico.autopsia.zero",
          {{"minerados", n(static_cast<double>(atual->n_mined_total))}, {"alt", alt}, {"melhor", n(m)}}));
    }
  }

  std::string out;
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    if (i) out += '\n';
    out += linhas[i];
  }
  return out;
}

}  // namespace quarnet::factory::medico

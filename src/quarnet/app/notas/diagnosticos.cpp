/*
 * Explains a search that found nothing by turning counts into percentages, a main cause and a tip.
 * The readers first convert loose JSON into typed tallies, replacing counts that are not numbers
 * with 0. The stop diagnosis and the first-tier diagnosis then each pick the largest count, and
 * ties go to the candidate looked at first. Nothing is kept between calls.
 */
#include "quarnet/app/notas/diagnosticos.hpp"

#include <algorithm>

#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::notas {
namespace {

int64_t contagem(const py::Json& m, const char* k) {
  if (!m.is_object()) return 0;
  const auto it = m.find(k);
  if (it == m.end() || !it->is_number()) return 0;
  return it->is_number_float() ? py::int_of(it->get<double>()) : it->get<int64_t>();
}

std::string pct_inteiro(double x) { return i18n::pct(static_cast<double>(py::round0(x)), 0, false); }

}  // namespace

Mortes mortes_de(const py::Json& deaths) {
  Mortes out;
  if (!deaths.is_object()) return out;
  // A label whose count is not a number stays in the tally with 0 deaths.
  for (const auto& [k, v] : deaths.items()) {
    out.emplace_back(
        k, v.is_number_float() ? py::int_of(v.get<double>()) : (v.is_number() ? v.get<int64_t>() : 0));
  }
  return out;
}

std::vector<Rendimento> rendimentos_de(const py::Json& lista) {
  std::vector<Rendimento> out;
  if (!lista.is_array()) return out;
  for (const auto& r : lista) {
    Rendimento x;
    x.preset = r.contains("preset") ? py::str_of_value(r["preset"]) : "";
    // Without a number here the field keeps its initial state, so a null yield is not mistaken for
    // a yield of 0.
    if (r.contains("por_aprovada") && r["por_aprovada"].is_number())
      x.por_aprovada = r["por_aprovada"].get<double>();
    x.n_mined_total = contagem(r, "n_mined_total");
    out.push_back(std::move(x));
  }
  return out;
}

std::string stop_diagnosis(const Mortes& deaths, int64_t n_checked, int64_t n_approved,
                           const std::vector<Rendimento>& rendimentos, std::string_view preset_atual) {
  if (n_approved > 0) return "";
  Mortes contadas;
  for (const auto& d : deaths) {
    // Stages that etapa_que_saiu recognises are dropped before the sum, so they affect neither the
    // shares nor the main stage nor the autopsy.
    if (!factory::funnel::etapa_que_saiu(d.first)) contadas.push_back(d);
  }
  int64_t base = 0;
  for (const auto& d : contadas) base += d.second;
  std::string cabeca;
  // This branch also protects the other one, which reads the first entry and divides by `base`.
  if (base == 0) {
    cabeca = i18n::t("medico.parada.paleta");
  } else {
    const auto* top = &contadas.front();
    for (const auto& d : contadas) {
      // The strict comparison keeps the earlier stage on a tie.
      if (d.second > top->second) top = &d;
    }
    // The share is of the counted deaths, not of `n_checked`, which the sentence shows separately.
    // With deaths of 45, 10 and 5, the base is 60 and the main stage gets 75%.
    const auto fatia = py::round0(100.0 * static_cast<double>(top->second) / static_cast<double>(base));
    const auto porque = factory::medico::porque_da_etapa(top->first);
    const bool overfit = top->first == "is_oos" || top->first == "oos2";
    const auto dica = i18n::t(overfit ? "medico.parada.dica_overfit" : "medico.parada.dica_geral");
    cabeca = i18n::t("medico.parada.frase", {{"n", i18n::n(n_checked)},
                                             {"pct", i18n::pct(static_cast<double>(fatia), 0, false)},
                                             {"porque", porque},
                                             {"dica", dica}});
  }
  const auto extra = factory::medico::traduzir_autopsia(contadas, n_checked, rendimentos, preset_atual);
  return extra.empty() ? cabeca : cabeca + "\n" + extra;
}

std::string tier1_diagnosis(const py::Json& st) {
  int64_t tried = contagem(st, "tried");
  // Keeps the division below defined when nothing was tried.
  if (tried == 0) tried = 1;
  std::vector<std::string> causas;
  for (const char* motivo : {"sem_vizinho", "fora_banda", "no_trades", "low_pf", "low_net"}) {
    const auto x = contagem(st, motivo);
    // Causes with no count are left out of the sentence. With 30 of 120 tried, a cause reads 25%.
    if (x == 0) continue;
    causas.push_back(
        i18n::t(std::string("job.tier1.") + motivo,
                {{"pct", pct_inteiro(100.0 * static_cast<double>(x) / static_cast<double>(tried))}}));
  }
  // Starting from no_trades gives a tip even when every count is 0, and lets it win ties. The
  // order of the next loop settles ties among the rest, so low_pf beats an equal low_net.
  const char* dominante = "no_trades";
  int64_t maior = contagem(st, "no_trades");
  for (const char* motivo : {"low_pf", "low_net", "fora_banda", "sem_vizinho"}) {
    if (contagem(st, motivo) > maior) {
      maior = contagem(st, motivo);
      dominante = motivo;
    }
  }
  std::string motivos;
  for (std::size_t i = 0; i < causas.size(); ++i) motivos += (i ? "; " : "") + causas[i];
  return i18n::t("job.tier1.frase",
                 {{"motivos", motivos}, {"dica", i18n::t(std::string("job.tier1.dica.") + dominante)}});
}

std::string pulada_frase(const py::Json& x) {
  auto texto = [&](const char* k) -> std::string {
    if (!x.is_object() || !x.contains(k) || !py::truthy(x[k])) return "";
    return py::str_of_value(x[k]);
  };
  std::string porque = texto("porque");
  // The reason becomes part of the translation key, so a missing one needs a real key to fall back
  // on; a missing id shows as "?".
  if (porque.empty()) porque = "sem_pnl";
  std::string sid = texto("sid");
  if (sid.empty()) sid = "?";
  py::Json valores = {{"sid", sid}};
  if (porque == "relatorio") valores["erro"] = texto("erro");
  return i18n::t("job.criador.pulada." + porque, valores);
}

}  // namespace quarnet::app::notas

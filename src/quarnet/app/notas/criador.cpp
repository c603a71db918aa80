/*
 * Turns the creator's note record into one line of translated text. The clauses are gathered in
 * order in a list and joined at the end, so an absent clause leaves no stray separator. Two local
 * readers stand between the record and the text and supply a default for whatever is missing or
 * falsy.
 */
#include "quarnet/app/notas/criador.hpp"

#include <vector>

#include "quarnet/app/notas/diagnosticos.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::notas {
namespace {

// A falsy value counts as missing: null, 0, an empty string and an empty list all give `padrao`. A
// record that is not an object gives it too.
py::Json membro(const py::Json& d, const char* k, py::Json padrao) {
  if (!d.is_object()) return padrao;
  const auto it = d.find(k);
  return it == d.end() || !py::truthy(*it) ? padrao : *it;
}

std::string texto(const py::Json& d, const char* k, const char* padrao) {
  const auto v = membro(d, k, padrao);
  return v.is_string() ? v.get<std::string>() : py::str_of_value(v);
}

}  // namespace

std::string nota_criador(const py::Json& d) {
  std::vector<std::string> partes;
  // A run that goes through every combination but ends before the last one does not read "all of them".
  std::string modo = texto(d, "modo", "nenhum");
  const py::Json testados = membro(d, "testados", 0);
  const py::Json total = membro(d, "espaco_total", 0);
  // Only numbers are compared. An exhaustive run with 40 tested of 100 reads as partial, and one
  // with 100 of 100 keeps its mode.
  if (modo == "exaustivo" && testados.is_number() && total.is_number() && testados.get<double>() < total.get<double>())
    modo = "exaustivo_parcial";
  partes.push_back(i18n::t("job.criador.testou", {{"testados", i18n::n(testados)},
                                                  {"total", i18n::n(total)},
                                                  {"modo", i18n::t("job.criador.modo." + modo)}}));
  const std::string banco = texto(d, "banco", "");
  const py::Json guardados = membro(d, "guardados", 0);
  // A run that kept nothing writes an empty bank name: it left no bank to name.
  const bool sem_banco = d.is_object() && d.contains("banco") && d["banco"].is_string() && banco.empty();
  // The bank name must be present and empty for this wording. A record without the key falls to
  // the plural sentence with a blank name.
  if (sem_banco && !py::truthy(guardados))
    partes.push_back(i18n::t("job.criador.sem_banco"));
  else
    partes.push_back(i18n::tn("job.criador.guardou", guardados, {{"banco", banco}}));
  const auto recusados = membro(d, "recusados_teto", 0);
  if (py::truthy(recusados)) {
    partes.push_back(
        i18n::tn("job.criador.fora_do_teto", recusados, {{"teto", i18n::n(membro(d, "teto", 0))}}));
  }
  const auto puladas = membro(d, "puladas", py::Json::array());
  // With 7 skipped strategies, five are named, an ellipsis follows, and the plural still takes the
  // full 7.
  if (puladas.is_array() && !puladas.empty()) {
    std::string quais;
    for (std::size_t i = 0; i < puladas.size() && i < 5; ++i)
      quais += (i ? "; " : "") + pulada_frase(puladas[i]);
    if (puladas.size() > 5) quais += "\u2026";
    partes.push_back(i18n::tn("job.criador.puladas", puladas.size(), {{"quais", quais}}));
  }
  const auto antigos = membro(d, "motor_antigo", py::Json::array());
  if (antigos.is_array() && !antigos.empty()) {
    std::string quais;
    for (std::size_t i = 0; i < antigos.size() && i < 8; ++i)
      quais += (i ? ", #" : "#") + py::str_of_value(antigos[i]);
    if (antigos.size() > 8) quais += "\u2026";
    partes.push_back(i18n::tn("job.criador.motor_antigo", antigos.size(), {{"quais", quais}}));
  }
  const auto fim = texto(d, "fim", "");
  // The stored value completes the translation key, so each new way of ending needs its own
  // "job.criador.fim." entry.
  if (!fim.empty()) partes.push_back(i18n::t("job.criador.fim." + fim));
  std::string out;
  for (std::size_t i = 0; i < partes.size(); ++i) out += (i ? " \u00b7 " : "") + partes[i];
  return out;
}

}  // namespace quarnet::app::notas

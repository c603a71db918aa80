/*
 * Picks the wording for a stored note by its `tipo` and hands the longer kinds to the diagnosis
 * and creator renderers. The context note is built apart, from the map of rows left out, and
 * joined to the rendered record at the end. Text is produced on each call from the data alone, so
 * the same record can be shown in another language later.
 */
#include "quarnet/app/notas/notas.hpp"

#include <set>

#include "platform/logging.hpp"
#include "quarnet/app/notas/criador.hpp"
#include "quarnet/app/notas/diagnosticos.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::notas {
namespace {

// The member when present and truthy, else `vazio`.
py::Json ou(const py::Json& d, const char* k, py::Json vazio) {
  const auto it = d.find(k);
  return it == d.end() || !py::truthy(*it) ? vazio : *it;
}

// A float loses its fraction (2.9 gives 2); a missing or non-numeric value gives 0.
int64_t inteiro(const py::Json& d, const char* k) {
  const auto it = d.find(k);
  if (it == d.end() || !it->is_number()) return 0;
  return it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
}

}  // namespace

std::string render_nota(const py::Json& dados) {
  if (!dados.is_object()) return "";
  const auto tipo_it = dados.find("tipo");
  if (tipo_it == dados.end() || !py::truthy(*tipo_it)) return "";
  const py::Json& tipo = *tipo_it;
  if (tipo == "tier1") return tier1_diagnosis(ou(dados, "stats", py::Json::object()));
  if (tipo == "parada") {
    const auto preset = ou(dados, "preset", "");
    // Each member passes through a fallback of the type its reader expects, so a record with
    // missing values still gets a diagnosis.
    return stop_diagnosis(mortes_de(ou(dados, "deaths", py::Json::object())), inteiro(dados, "n_checked"),
                          inteiro(dados, "n_approved"),
                          rendimentos_de(ou(dados, "rendimentos", py::Json::array())),
                          preset.is_string() ? preset.get<std::string>() : py::str_of_value(preset));
  }
  if (tipo == "etapas") {
    return i18n::t("job.etapas_desligadas",
                   {{"n", i18n::n(inteiro(dados, "n"))}, {"total", i18n::n(inteiro(dados, "total"))}});
  }
  if (tipo == "avisos") {
    std::string out;
    bool primeiro = true;
    for (const auto& item : ou(dados, "itens", py::Json::array())) {
      // A warning is a list of a translation key and, optionally, its values; a missing or falsy
      // second element becomes an empty object.
      const auto& chave = item.at(0);
      const py::Json valores = item.size() > 1 && py::truthy(item[1]) ? item[1] : py::Json::object();
      // The flag marks the first item instead of testing `out`, so a warning that renders empty
      // still keeps its place between separators.
      if (!primeiro) out += " \u00b7 ";
      primeiro = false;
      out += i18n::t(chave.get<std::string>(), valores);
    }
    return out;
  }
  if (tipo == "criador_parado") return i18n::t("job.criador.parado_no_preparo");
  if (tipo == "criador") return nota_criador(dados);
  platform::log::get_logger("quarnet.jobs")
      .error("nota de job com tipo desconhecido: %s", {py::repr_of_value(tipo)});
  return "";
}

std::string onde_o_contexto_difere(const ForaDeContexto& fora) {
  // The set names a field once however many rows differ in it. If one row differs in two fields
  // and another in one of those, two names come out.
  std::set<std::string> vistos;
  for (const auto& [id, campos] : fora) vistos.insert(campos.begin(), campos.end());
  std::string out;
  // Walking the bank's list, not the set, fixes the order; a field absent from that list is not
  // shown.
  for (const auto campo : factory::bank::CAMPOS_CONTEXTO) {
    if (!vistos.count(std::string(campo))) continue;
    if (!out.empty()) out += ", ";
    out += i18n::t("ctx.campo." + std::string(campo));
  }
  return out;
}

std::string nota_fora_de_contexto(const ForaDeContexto& fora) {
  if (fora.empty()) return "";
  // The plural follows the number of rows, not the number of differing fields.
  const auto n = static_cast<int64_t>(fora.size());
  return i18n::tn("job.robustez.fora_de_contexto", n, {{"onde", onde_o_contexto_difere(fora)}});
}

std::string nota_combinada(const py::Json& note_dados, const ForaDeContexto& fora) {
  const auto a = render_nota(note_dados);
  const auto b = nota_fora_de_contexto(fora);
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "\n" + b;
}

}  // namespace quarnet::app::notas

#include "quarnet/factory/mining/nota.hpp"

#include "quarnet/py/value.hpp"

namespace quarnet::factory::mining {

bool laudo_final_cabe(const py::Json& note_dados) {
  if (!py::truthy(note_dados)) return true;
  const auto tipo =
      note_dados.is_object() && note_dados.contains("tipo") ? note_dados["tipo"] : py::Json(nullptr);
  return tipo == "etapas" || tipo == "avisos";
}

py::Json sem_nota_de_etapas(const py::Json& note_dados) {
  if (note_dados.is_object() && note_dados.contains("tipo") && note_dados["tipo"] == "etapas") {
    return py::Json::object();
  }
  return note_dados;
}

bool escreve_laudo_final(const py::Json& note_dados, int64_t n_approved, bool stopping,
                         const py::Json& deaths, bool so_robustez, int64_t n_checked) {
  if (n_approved != 0) return false;
  if (!laudo_final_cabe(note_dados)) return false;
  if (so_robustez && n_checked == 0) return false;
  if (stopping) {
    bool alguma = false;
    if (deaths.is_object()) {
      for (const auto& [k, v] : deaths.items()) alguma = alguma || py::truthy(v);
    }
    if (!alguma) return false;
  }
  return true;
}

py::Json nota_parada(const py::Json& deaths, int64_t n_checked, int64_t n_approved,
                     const py::Json& rendimentos, const std::string& preset) {
  return py::Json{{"tipo", "parada"},
                  {"deaths", deaths.is_object() ? deaths : py::Json::object()},
                  {"n_checked", n_checked},
                  {"n_approved", n_approved},
                  {"rendimentos", rendimentos.is_array() ? rendimentos : py::Json::array()},
                  {"preset", preset}};
}

}  // namespace quarnet::factory::mining

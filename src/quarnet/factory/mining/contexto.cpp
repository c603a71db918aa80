#include "quarnet/app/notas/contexto.hpp"

#include <algorithm>
#include <set>

#include "quarnet/factory/bank/store.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::app::notas {

std::vector<std::string> campos_fora_do_contexto(const py::Json& s, const py::Json& atual) {
  if (!s.is_object()) return {};
  const auto it = s.find("context_json");
  if (it == s.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return {};
  py::Json guardado;
  try {
    guardado = py::loads(it->get<std::string>());
  } catch (const std::exception&) {
    return {};
  }
  if (!py::truthy(guardado)) guardado = py::Json::object();
  if (!guardado.is_object()) return {};
  return factory::bank::campos_de_contexto_que_mudaram(guardado, atual);
}

std::pair<std::vector<py::Json>, ForaDeContexto> separar_por_contexto(const std::vector<py::Json>& linhas,
                                                                      const py::Json& atual) {
  std::vector<py::Json> cabem;
  ForaDeContexto fora;
  for (const auto& s : linhas) {
    auto campos = campos_fora_do_contexto(s, atual);
    if (campos.empty()) {
      cabem.push_back(s);
      continue;
    }
    const auto& id = s.at("id");
    const int64_t chave = id.is_string() ? py::int_of(id.get<std::string>()) : py::int_of(id.get<double>());
    fora[chave] = std::move(campos);
  }
  return {std::move(cabem), std::move(fora)};
}

std::string onde_o_contexto_difere(const ForaDeContexto& fora) {
  std::set<std::string> vistos;
  for (const auto& [id, campos] : fora) vistos.insert(campos.begin(), campos.end());
  std::string out;
  for (const auto campo : factory::bank::CAMPOS_CONTEXTO) {
    if (!vistos.count(std::string(campo))) continue;
    if (!out.empty()) out += ", ";
    out += i18n::t("ctx.campo." + std::string(campo));
  }
  return out;
}

std::string nota_fora_de_contexto(const ForaDeContexto& fora) {
  if (fora.empty()) return "";
  const auto n = static_cast<int64_t>(fora.size());
  return i18n::tn("job.robustez.fora_de_contexto", n, {{"onde", onde_o_contexto_difere(fora)}});
}

}  // namespace quarnet::app::notas

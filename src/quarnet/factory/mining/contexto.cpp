#include "quarnet/factory/mining/contexto.hpp"

#include "quarnet/factory/bank/store.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::mining {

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
  return bank::campos_de_contexto_que_mudaram(guardado, atual);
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

}  // namespace quarnet::factory::mining

/*
 * Splits stored rows into those whose saved context fits the current one and those that differ,
 * keeping the differing field names by id. JSON rows and typed rows go through one template, which
 * picks the id and context readers by overload; both readers end in the same text comparison.
 */
#include "quarnet/factory/mining/contexto.hpp"

#include "quarnet/factory/bank/store.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::mining {

namespace {

// The fields in which a stored context text differs from `atual`; none for no text or unreadable text.
std::vector<std::string> campos_do_texto(const std::string& texto, const py::Json& atual) {
  if (texto.empty()) return {};
  py::Json guardado;
  try {
    guardado = py::loads(texto);
  } catch (const std::exception&) {
    return {};
  }
  // Falsy JSON such as null counts as an empty context and is still compared, whereas a truthy
  // non-object such as [1] yields no fields and so fits.
  if (!py::truthy(guardado)) guardado = py::Json::object();
  if (!guardado.is_object()) return {};
  return bank::campos_de_contexto_que_mudaram(guardado, atual);
}

// A text id such as "42" becomes 42; a row without the member makes at() throw.
int64_t id_de(const py::Json& s) {
  const auto& id = s.at("id");
  return id.is_string() ? py::int_of(id.get<std::string>()) : py::int_of(id.get<double>());
}
int64_t id_de(const bank::StrategyRow& s) { return s.id; }

template <class Linha>
std::pair<std::vector<Linha>, ForaDeContexto> separar(const std::vector<Linha>& linhas, const py::Json& atual) {
  std::vector<Linha> cabem;
  ForaDeContexto fora;
  for (const auto& s : linhas) {
    auto campos = campos_fora_do_contexto(s, atual);
    if (campos.empty()) {
      cabem.push_back(s);
      continue;
    }
    // The id is read just for rows left out, so a fitting row may lack one. When two such rows
    // share an id, the later one's fields replace the earlier's.
    fora[id_de(s)] = std::move(campos);
  }
  return {std::move(cabem), std::move(fora)};
}

}  // namespace

std::vector<std::string> campos_fora_do_contexto(const py::Json& s, const py::Json& atual) {
  if (!s.is_object()) return {};
  const auto it = s.find("context_json");
  if (it == s.end() || !it->is_string()) return {};
  return campos_do_texto(it->get<std::string>(), atual);
}

std::vector<std::string> campos_fora_do_contexto(const bank::StrategyRow& s, const py::Json& atual) {
  return campos_do_texto(s.context_json, atual);
}

std::pair<std::vector<py::Json>, ForaDeContexto> separar_por_contexto(const std::vector<py::Json>& linhas,
                                                                      const py::Json& atual) {
  return separar(linhas, atual);
}

std::pair<std::vector<bank::StrategyRow>, ForaDeContexto> separar_estrategias_por_contexto(
    const std::vector<bank::StrategyRow>& linhas, const py::Json& atual) {
  return separar(linhas, atual);
}

}  // namespace quarnet::factory::mining

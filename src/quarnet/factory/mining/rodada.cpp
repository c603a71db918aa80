/*
 * Keeps one mining round's record in two interchangeable shapes, the typed Round and its JSON
 * object, with counting and closing written for both. A round opens in "candidatas", takes cuts
 * only in that phase, and is closed by storing its duration and setting "fim". Both ways of
 * closing end in rodada_publica, which derives the form to publish without changing its input.
 */
#include "quarnet/factory/mining/rodada.hpp"

#include <algorithm>
#include <chrono>

#include "quarnet/py/json_writer.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::mining::rodada {
namespace {

// Callers pass `agora` as `padrao` when reading inicio, so a missing or non-numeric start gives a
// duration of 0.
double numero(const py::Json& r, const char* chave, double padrao) {
  const auto it = r.find(chave);
  if (it == r.end() || !it->is_number()) return padrao;
  return it->get<double>();
}

py::Json copia(const py::Json& r, const char* chave, py::Json vazio) {
  const auto it = r.find(chave);
  // The type of `vazio` is also the type required: a "cortes" holding an array comes back as an
  // empty object.
  if (it == r.end() || !py::truthy(*it) || it->type() != vazio.type()) return vazio;
  return *it;
}

}  // namespace

bool Round::count_cut(std::string_view motivo, int64_t quantos) {
  if (fase != RoundPhase::Candidatas) return false;
  const auto it = std::find(CORTES.begin(), CORTES.end(), motivo);
  if (it == CORTES.end()) return false;
  // The position in CORTES is the slot in `cortes`, so "low_pf", second in the list, adds to
  // cortes[1].
  cortes[static_cast<std::size_t>(it - CORTES.begin())] += quantos;
  return true;
}

py::Json Round::close(double agora) {
  segundos = std::max(0.0, agora - inicio);
  fase = RoundPhase::Fim;
  return rodada_publica(to_json(*this), agora);
}

Round new_round(int64_t n, int64_t meta, const std::vector<std::string>& etapas, double agora) {
  Round r;
  r.n = n;
  r.meta = meta;
  r.inicio = agora;
  r.etapas = etapas;
  return r;
}

py::Json to_json(const Round& r) { return py::record_json(r); }

py::Json rodada_nova(int64_t n, int64_t meta, const std::vector<std::string>& etapas, double agora) {
  return to_json(new_round(n, meta, etapas, agora));
}

py::Json rodada_publica(const py::Json& r, double agora) {
  py::Json d = py::Json::object();
  if (r.is_object()) {
    for (const auto& [k, v] : r.items()) {
      if (k != "inicio") d[k] = v;
    }
  }
  d["cortes"] = r.is_object() ? copia(r, "cortes", py::Json::object()) : py::Json::object();
  d["etapas"] = r.is_object() ? copia(r, "etapas", py::Json::array()) : py::Json::array();
  d["mortes"] = r.is_object() ? copia(r, "mortes", py::Json::object()) : py::Json::object();
  // A closed round keeps the segundos copied above. With inicio 100, an open round read at 130
  // shows 30; closed at 130 and read at 500, it still shows 30.
  const bool fechada = r.is_object() && r.contains("fase") && r["fase"] == "fim";
  if (!fechada) {
    const double inicio = r.is_object() ? numero(r, "inicio", agora) : agora;
    d["segundos"] = std::max(0.0, agora - inicio);
  }
  return d;
}

int64_t numero_da_ultima(const py::Json& ultima) {
  if (!ultima.is_object()) return 0;
  const auto it = ultima.find("n");
  if (it == ultima.end() || !py::truthy(*it)) return 0;
  return py::int_of_value(*it).value_or(0);
}

bool contar_corte(py::Json& r, std::string_view motivo, int64_t quantos) {
  if (!r.is_object() || !r.contains("fase") || r["fase"] != "candidatas") return false;
  if (std::find(CORTES.begin(), CORTES.end(), motivo) == CORTES.end()) return false;
  // Indexing creates a missing member as null, which the next line turns into an object before any
  // key is read.
  auto& cortes = r["cortes"];
  if (!cortes.is_object()) cortes = py::Json::object();
  const std::string k(motivo);
  // An absent or non-numeric count starts from 0, so the first cut of a reason stores `quantos`
  // itself.
  const int64_t atual = cortes.contains(k) && cortes[k].is_number() ? cortes[k].get<int64_t>() : 0;
  cortes[k] = atual + quantos;
  return true;
}

// Changes `r` in place and leaves its inicio there; only the returned copy drops it.
py::Json fechar(py::Json& r, double agora) {
  r["segundos"] = std::max(0.0, agora - numero(r, "inicio", agora));
  r["fase"] = "fim";
  return rodada_publica(r, agora);
}

double agora() {
  using namespace std::chrono;
  // The system clock can be set back between two readings, which is why durations taken from it
  // are held at 0 or more.
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quarnet::factory::mining::rodada

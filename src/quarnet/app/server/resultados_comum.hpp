#pragma once
// Pieces shared by the files of the strategy results routes only (resultados*.cpp): reading the
// stored metrics and columns of a row, what holds a list of strategies, and the batch re-measure's
// routes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/constantes.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/json_pick.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::remedida {
class Remedidas;
}

namespace quarnet::app::server::resultados_comum {

using py::Json;

inline const Json& campo(const Json& o, std::string_view k) {
  static const Json kNulo;
  if (!o.is_object()) return kNulo;
  auto it = o.find(k);
  return it == o.end() ? kNulo : *it;
}

inline std::string texto_ou_vazio(const Json& v) { return v.is_string() ? v.get<std::string>() : ""; }

// The stored metrics column's text: "" when null; none when it holds something else.
inline std::optional<std::string_view> texto_das_metricas(const Json& s) {
  const Json& m = campo(s, "metrics_json");
  if (m.is_string()) return std::string_view(m.get_ref<const std::string&>());
  if (m.is_null()) return std::string_view();
  return std::nullopt;
}

// The stored metrics: their text ("{}" when empty) read as JSON, an empty result as an empty
// object; nullopt when unreadable (not text, or not JSON).
inline std::optional<Json> metricas(std::optional<std::string_view> texto) {
  if (!texto) return std::nullopt;
  try {
    Json v = py::loads(texto->empty() ? "{}" : *texto);
    if (!py::truthy(v)) return Json::object();
    return v;
  } catch (const py::ValueError&) {
    return std::nullopt;
  }
}
inline std::optional<Json> metricas(const Json& s) { return metricas(texto_das_metricas(s)); }

// The withholding step of pf_so_em_dolar on metrics already read.
inline void reter_pf(Json& s, const std::optional<Json>& m) {
  if (!m) return;
  if (m->is_object() && py::truthy(campo(*m, "pf_em_dolar"))) return;
  s["pf"] = nullptr;
  s["pf_regua_antiga"] = true;
  if (!m->is_object()) return;
  bool algum = false;
  for (std::string_view k : PF_EM_R) algum = algum || m->contains(k);
  if (!algum) return;
  Json resto = Json::object();
  for (auto it = m->begin(); it != m->end(); ++it) {
    bool de_r = false;
    for (std::string_view k : PF_EM_R) de_r = de_r || it.key() == k;
    if (!de_r) resto[it.key()] = it.value();
  }
  s["metrics_json"] = py::dumps(resto, py::DumpOptions{.ensure_ascii = false});
}

// The members of the stored metrics the list's row reads: the engine flag, the re-measure's
// verdict, the money flag and the profit factors of the older yardstick.
inline constexpr std::array<std::string_view, 4 + PF_EM_R.size()> kDaLinha = [] {
  std::array<std::string_view, 4 + PF_EM_R.size()> k{"motor_versao", "remedida_status", "remedida_etapa",
                                                     "pf_em_dolar"};
  for (std::size_t i = 0; i < PF_EM_R.size(); ++i) k[4 + i] = PF_EM_R[i];
  return k;
}();

// metricas(texto) for what the row reads: an object of those members alone when the text holds an
// object (what they read in it is what they read in the whole); the whole value otherwise.
inline std::optional<Json> metricas_da_linha(std::optional<std::string_view> texto) {
  if (!texto || texto->empty()) return metricas(texto);
  Json poucas = Json::object();
  try {
    if (!py::pick_members(*texto, kDaLinha,
                          [&poucas](std::size_t k, Json&& v) { poucas[kDaLinha[k]] = std::move(v); }))
      return metricas(texto);
  } catch (const py::ValueError&) {
    return std::nullopt;
  }
  return poucas;
}

inline std::optional<std::string> status_ou_nada(const std::string& status) {
  if (status.empty()) return std::nullopt;
  return status;
}

inline Json json_de_lista(const std::vector<int64_t>& v) {
  Json a = Json::array();
  for (int64_t i : v) a.push_back(i);
  return a;
}

// The genome of a readable row's genome text, refused as genoma_legivel refuses it.
factory::genome::GenomePtr genoma_do_texto(const std::string& texto, int64_t sid, const std::string& banco);

// What holds a list of strategies, read in a few statements whatever the list's length: each
// strategy's factory and origin, the factories that are the Central, the banks and the portfolios
// holding each one (banks by id, portfolios by id, as the bank lists them one strategy at a time).
struct Referencias {
  struct Estrategia {
    Json run_id;
    int64_t origem_sid = 0;
  };
  std::map<int64_t, Estrategia> estrategias;
  std::set<Json> centrais;
  std::map<int64_t, std::vector<std::pair<Json, Json>>> colecoes;  // id and name as stored
  std::map<int64_t, std::vector<std::pair<int64_t, std::string>>> portfolios;

  Referencias(factory::bank::Databank& b, const std::vector<int64_t>& ids);

  // Ids bound per statement: below SQLite's limit of bound values.
  static constexpr std::size_t kIdsPorComando = 30000;
};

// The batch re-measure's routes, on the application's service: start a batch, the running one, a
// batch's state from an event on, and its stop.
Resposta lote_iniciar(remedida::Remedidas& remedidas, Chamada& c);
Resposta lote_vivo(remedida::Remedidas& remedidas);
Resposta lote_estado(remedida::Remedidas& remedidas, Chamada& c);
Resposta lote_parar(remedida::Remedidas& remedidas, Chamada& c);

}  // namespace quarnet::app::server::resultados_comum

#pragma once
// Result filters: {"metric", "op", "value"} conditions on a result's metrics. The alias table of
// accepted names, the sealed names of the second out-of-sample window, the cleaning done when a job
// starts, the check, and a job's tally of rejections with the best value that still missed.
//
// A metric that is text, a list or an object counts as absent for the filters; booleans count as 0
// and 1.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::medidas {

// Key prefixes whose names get no "_is"/"_oos" variants.
inline constexpr std::array<std::string_view, 4> SEM_FATIA = {"is_oos.", "mc_shuffle.", "walk_forward.",
                                                              "plato"};
// Measures of the sealed window that filters may not use.
inline constexpr std::array<std::string_view, 8> FILTER_SELADAS = {
    "oos2_pf", "oos2_net", "oos2_retdd", "oos2_trades", "pf_oos2", "net_oos2", "retdd_oos2", "trades_oos2"};

// Accepted name (lower case) -> key in the metric map, in table order (71 base names, then the
// slice variants of each base name: 205 names).
const std::vector<std::pair<std::string, std::string>>& filter_metrics();
// The key of an accepted name, or nullptr.
const std::string* filter_metric_key(std::string_view nome);
bool filtro_selado(std::string_view nome);

// A filter's metric name: str(metric) lower-cased ("" when absent).
std::string nome_do_filtro(const py::Json& filtro);

// (translation key, {"nome": name}) of a dropped filter.
using AvisoDeFiltro = std::pair<std::string, py::Json>;
// The filters that name a known, unsealed metric (the records themselves, in order) and one
// warning per dropped filter ("job.filtro.selada" / "job.filtro.inexistente").
std::pair<py::Json, std::vector<AvisoDeFiltro>> sanear_filtros(const py::Json& filters);

// The first filter the metrics fail, as a copy with "_val" set to the failing value; nullopt when
// every filter holds or is skipped (metric absent, threshold absent or unreadable). A sealed or
// unknown name met on the way throws i18n::ErroDeTela ("erro.filtro_selado" /
// "erro.filtro_desconhecido").
std::optional<py::Json> filtro_que_reprovou(const py::Json& metrics, const py::Json& filters);
bool passes_filters(const py::Json& metrics, const py::Json& filters);

// Counts one failure under "filtro:<name>" ("?" for an empty name) and keeps the best failing value
// (highest for ">=" and ">", lowest otherwise); returns the bucket, "" for an absent filter.
std::string anotar_reprovacao(py::Json& tally, const std::optional<py::Json>& filtro);

// (death counts with every bucket's count, reasons "metric op alvo | melhor x" per bucket).
std::pair<py::Json, py::Json> mortes_com_filtros(const py::Json& deaths, const py::Json& filtros_mortes);

}  // namespace quarnet::factory::medidas

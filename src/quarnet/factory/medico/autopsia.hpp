#pragma once
// The strategy doctor's autopsy of a stopped mining job: one sentence per funnel stage where
// candidates died (most deaths first), and one on a preset that yields approved strategies far more
// cheaply on the same market. Rendered in the current language whenever the job is shown.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quarnet/py/described.hpp"

namespace quarnet::factory::medico {

// Death labels that are not funnel stages: a candidate the result filters refused, a stage that failed.
inline constexpr std::array<std::string_view, 2> MORTES_FORA_DAS_ETAPAS = {"filtro", "erro"};
// Names with an explanation key of their own ("medico.etapa." + name): every built-in funnel stage
// (funnel::builtin_stage_table(), in its order), then MORTES_FORA_DAS_ETAPAS; only membership counts.
const std::vector<std::string>& etapas();

// A whole number in the user's number format (rounded half up, thousands groups).
std::string n(double x);

// Deaths per stage label, in the order the job first counted each label.
using Mortes = std::vector<std::pair<std::string, int64_t>>;

// Yield of one preset on the factory's market: genomes mined per approved strategy (absent when the
// preset approved nothing) and genomes mined.
struct Rendimento {
  std::string preset;
  std::optional<double> por_aprovada;
  int64_t n_mined_total = 0;
};
// As a stop note stores it: {preset, por_aprovada (null: none), n_mined_total}.
constexpr auto json_members(const Rendimento*) {
  return std::tuple{py::member("preset", &Rendimento::preset), py::member("por_aprovada", &Rendimento::por_aprovada),
                    py::member("n_mined_total", &Rendimento::n_mined_total)};
}

// The explanation of a stage label: "medico.etapa." + its base name (the part before "#") when that
// is one of etapas(), else "medico.etapa.outra"; translated.
std::string porque_da_etapa(std::string_view etapa);

// Lines joined by "\n" (no final line break); "" when there is nothing to say. Stages withdrawn
// from the funnel are left out. `n_checked` does not change the text.
std::string traduzir_autopsia(const Mortes& deaths, int64_t n_checked,
                              const std::vector<Rendimento>& rendimentos, std::string_view preset_atual);

}  // namespace quarnet::factory::medico

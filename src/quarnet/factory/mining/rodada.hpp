#pragma once
// The record of one mining round: number, phase, strategies drawn, candidates found against the
// round's target, cuts by reason, deaths by robustness stage, the stage running now, approvals and
// duration. A plain JSON object whose member order is the published order; the job runner keeps
// the live round on its job, and a closed round's public form is stored in the factory's settings
// under "ultima_rodada".
//
// Phases: "candidatas" (mining) -> "robustez" (robustness funnel) -> "fim" (closed).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::mining::rodada {

// Cut reasons, in the order of the record's `cortes` map and of the factory screen.
inline constexpr std::array<std::string_view, 8> CORTES = {
    "no_trades", "low_pf", "low_net", "fora_banda", "sem_vizinho", "filtro", "isoos", "pendente_recusada"};

// n, fase "candidatas", meta, candidatas 0, sorteadas 0, inicio `agora`, segundos 0.0, cortes (every
// CORTES key at 0), etapas (a copy), mortes {}, etapa_viva null, aprovadas 0. `agora`: wall-clock
// seconds since the epoch.
py::Json rodada_nova(int64_t n, int64_t meta, const std::vector<std::string>& etapas, double agora);

// Every member but `inicio`, with cortes/etapas/mortes copied (empty when missing, null or empty)
// and, unless the round is closed, `segundos` = max(0, agora - inicio) (inicio missing: 0.0).
py::Json rodada_publica(const py::Json& r, double agora);

// The number of a stored last round ("ultima_rodada"): its `n` as an integer, 0 when there is no
// round, no `n`, or a null, zero or unreadable `n`. The job's first round is this plus 1.
int64_t numero_da_ultima(const py::Json& ultima_rodada);

// Adds `quantos` to the cut `motivo` while the round is in "candidatas"; false (nothing counted)
// in any other phase or for a reason outside CORTES.
bool contar_corte(py::Json& r, std::string_view motivo, int64_t quantos = 1);

// Closes the round: segundos = max(0, agora - inicio), fase "fim". Returns the public form to store.
py::Json fechar(py::Json& r, double agora);

// Wall-clock seconds since the epoch.
double agora();

}  // namespace quarnet::factory::mining::rodada

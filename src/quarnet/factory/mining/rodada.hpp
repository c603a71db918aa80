#pragma once
// The record of one mining round: number, phase, strategies drawn, candidates found against the
// round's target, cuts by reason, deaths by robustness stage, the stage running now, approvals and
// duration. The engine keeps the live round as a `Round` and hands the job its JSON (to_json), a
// plain object whose member order is the published order; the job runner keeps that on its job,
// and a closed round's public form is stored in the factory's settings under "ultima_rodada".
//
// Phases: "candidatas" (mining) -> "robustez" (robustness funnel) -> "fim" (closed).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quarnet/factory/mining/counts.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::mining::rodada {

// Cut reasons, in the order of the record's `cortes` map and of the factory screen.
inline constexpr std::array<std::string_view, 8> CORTES = {
    "no_trades", "low_pf", "low_net", "fora_banda", "sem_vizinho", "filtro", "isoos", "pendente_recusada"};

// The round's phase; the record keeps the text.
enum class RoundPhase { Candidatas, Robustez, Fim };
inline constexpr std::array<std::pair<RoundPhase, std::string_view>, 3> ROUND_PHASE_TEXTS{{
    {RoundPhase::Candidatas, "candidatas"},
    {RoundPhase::Robustez, "robustez"},
    {RoundPhase::Fim, "fim"},
}};
constexpr const auto& texts_of(RoundPhase) { return ROUND_PHASE_TEXTS; }

// The round's cuts, in CORTES' order; its JSON is an object with every CORTES key.
struct Cortes : std::array<int64_t, CORTES.size()> {};
template <class W>
void write_json(W& w, const Cortes& c) {
  w.begin_object(CORTES.size());
  for (std::size_t i = 0; i < CORTES.size(); ++i) {
    w.key(CORTES[i]);
    w.integer(c[i]);
  }
  w.end_object();
}

// The live round as the engine changes it, member for member the record's.
struct Round {
  int64_t n = 0;
  RoundPhase fase = RoundPhase::Candidatas;
  int64_t meta = 0;
  int64_t candidatas = 0;
  int64_t sorteadas = 0;
  double inicio = 0.0;  // wall-clock seconds since the epoch
  double segundos = 0.0;
  Cortes cortes{};
  std::vector<std::string> etapas;
  DeathsByStage mortes;
  std::optional<std::string> etapa_viva;
  int64_t aprovadas = 0;

  // Adds `quantos` to the cut `motivo` while the round is in "candidatas"; false (nothing counted)
  // in any other phase or for a reason outside CORTES.
  bool count_cut(std::string_view motivo, int64_t quantos = 1);
  // Closes the round: segundos = max(0, agora - inicio), fase "fim". Returns the public form to store.
  py::Json close(double agora);
};

// The record's members, in the published order.
constexpr auto json_members(const Round*) {
  return std::tuple{py::member("n", &Round::n),
                    py::member("fase", &Round::fase),
                    py::member("meta", &Round::meta),
                    py::member("candidatas", &Round::candidatas),
                    py::member("sorteadas", &Round::sorteadas),
                    py::member("inicio", &Round::inicio),
                    py::member("segundos", &Round::segundos),
                    py::member("cortes", &Round::cortes),
                    py::member("etapas", &Round::etapas),
                    py::member("mortes", &Round::mortes),
                    py::member("etapa_viva", &Round::etapa_viva),
                    py::member("aprovadas", &Round::aprovadas)};
}

// A round in "candidatas" with every count at 0, begun at `agora`.
Round new_round(int64_t n, int64_t meta, const std::vector<std::string>& etapas, double agora);

// The record: n, fase, meta, candidatas, sorteadas, inicio, segundos, cortes (every CORTES key),
// etapas, mortes, etapa_viva (null for none), aprovadas.
py::Json to_json(const Round& r);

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

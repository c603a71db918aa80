#pragma once
// The job's note as the mining engine writes it: data ({"tipo": kind, ...values}), rendered in the
// reader's language only when the job is shown (app/notas). The kinds the engine writes: first-tier
// diagnosis ("tier1"), stop diagnosis ("parada"), stages switched off ("etapas"). Also the rules
// that decide whether the final report replaces the note a job ends with.
#include <cstdint>
#include <string>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::mining {

// Whether the final report may replace the note: it is empty, or of kind "etapas" or "avisos".
bool laudo_final_cabe(const py::Json& note_dados);
// The note to keep when the job ends: an "etapas" note becomes {}; any other is kept as it is.
py::Json sem_nota_de_etapas(const py::Json& note_dados);
// Whether the final report is written: nothing approved, the note may be replaced, a
// robustness-only job checked something, and a stopped job has at least one death.
bool escreve_laudo_final(const py::Json& note_dados, int64_t n_approved, bool stopping,
                         const py::Json& deaths, bool so_robustez, int64_t n_checked);
// The "parada" record: deaths (a copy), n_checked, n_approved, rendimentos, preset.
py::Json nota_parada(const py::Json& deaths, int64_t n_checked, int64_t n_approved,
                     const py::Json& rendimentos, const std::string& preset);

}  // namespace quarnet::factory::mining

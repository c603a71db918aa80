#pragma once
// A job's note for the screen, kept as data ({"tipo": kind, ...values}) and rendered only when the
// job is shown, in the reader's language: first-tier diagnosis ("tier1"), stop diagnosis
// ("parada"), stages switched off ("etapas"), start warnings ("avisos"), the creator's notes
// ("criador_parado", "criador"). Also the rules that decide whether the final report replaces the
// note a job ends with.
#include <cstdint>
#include <string>

#include "quarnet/factory/mining/contexto.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::notas {

// Stored results left out for another data context: strategy id -> differing context fields.
using factory::mining::ForaDeContexto;

// The text of a note record; "" for an empty record, a record without `tipo`, or an unknown kind
// (which also logs one error on "quarnet.jobs").
std::string render_nota(const py::Json& dados);

// The differing fields of every row left out, translated ("ctx.campo.<field>") in the bank's field
// order and joined with ", ".
std::string onde_o_contexto_difere(const ForaDeContexto& fora);

// "job.robustez.fora_de_contexto" in the plural of the count of rows left out; "" for none.
std::string nota_fora_de_contexto(const ForaDeContexto& fora);

// The rendered note and the out-of-context note, each when not empty, joined by "\n".
std::string nota_combinada(const py::Json& note_dados, const ForaDeContexto& fora);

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

}  // namespace quarnet::app::notas

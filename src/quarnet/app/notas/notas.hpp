#pragma once
// A job's note for the screen, kept as data ({"tipo": kind, ...values}) and rendered only when the
// job is shown, in the reader's language: first-tier diagnosis ("tier1"), stop diagnosis
// ("parada"), stages switched off ("etapas"), start warnings ("avisos"), the creator's notes
// ("criador_parado", "criador"). Also the rules that decide whether the final report replaces the
// note a job ends with.
#include <cstdint>
#include <string>

#include "quarnet/factory/mining/contexto.hpp"
#include "quarnet/factory/mining/nota.hpp"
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

// The rules on the note a job ends with, as the mining engine applies them.
using factory::mining::escreve_laudo_final;
using factory::mining::laudo_final_cabe;
using factory::mining::nota_parada;
using factory::mining::sem_nota_de_etapas;

}  // namespace quarnet::app::notas

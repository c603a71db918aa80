#pragma once
// Why mining found nothing, in the reader's language: the stop diagnosis (deaths by funnel stage,
// with the doctor's autopsy) and the first-tier diagnosis (why no drawn strategy passed the
// screen), plus the short reasons the job runner keeps with each stage's death count.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/factory/medico/autopsia.hpp"
#include "quarnet/factory/mining/events.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::notas {

using factory::medico::Mortes;
using factory::medico::Rendimento;


// Deaths of a JSON tally ({label: count}, in its order); counts read as integers.
Mortes mortes_de(const py::Json& deaths);
// Yield records of a JSON list ({preset, por_aprovada (null: none), n_mined_total}).
std::vector<Rendimento> rendimentos_de(const py::Json& lista);

// "" when something was approved; else the head sentence (main stage, its share, cause and tip, or
// the palette message without a counted death) and, on a new line, the autopsy when it has text.
std::string stop_diagnosis(const Mortes& deaths, int64_t n_checked, int64_t n_approved,
                           const std::vector<Rendimento>& rendimentos, std::string_view preset_atual);

// The causes (sem_vizinho, fora_banda, no_trades, low_pf, low_net with their shares of `tried`) and
// the tip of the dominant cause. Missing counts are 0; a `tried` of 0 counts as 1.
std::string tier1_diagnosis(const py::Json& st);

// The reasons stored beside a stage's first death, as the mining engine words them.
using factory::mining::motivo_curto;
using factory::mining::motivo_filtro;
// The creator's skipped strategy {porque, sid, erro}: "job.criador.pulada.<porque>".
std::string pulada_frase(const py::Json& x);

}  // namespace quarnet::app::notas

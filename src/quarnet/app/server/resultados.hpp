#pragma once
// The strategy results routes: lists of a factory's strategies as rows for the grid, one strategy
// in full, what a deletion would touch, deletion, archiving and the strategies not in use.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/app/server/app.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::server {

// A stored strategy turned into the row every list sends: data context, idea, engine-age flag,
// the stage a re-measure failed at, the number the user knows it by; no rule sentence; profit
// factors of the older yardstick withheld. `s` is completed in place and returned.
Json linha_estrategia(Json s, const Json& run);
// The stage at which the latest re-measure failed ("" when it did not fail or never ran).
std::string reprovaria_hoje(const Json& m);
// Withholds `pf` (and the R-multiple keys of the metrics) unless the metrics were measured on money.
Json pf_so_em_dolar(Json s);
// The rule sentence in `lang` ("pt" or "en"; anything else: the current language): the stored
// Portuguese sentence for "pt", else a fresh rendering with the birth context's stop and target
// modes; the stored sentence (with a logged warning) when rendering fails.
std::string regra_no_idioma(const Json& s, const Json& ctx, std::string_view lang,
                            const factory::genome::Genome* genoma = nullptr);

// Installs the handlers of these routes on the rows of the table that name them.
void ligar_resultados(Aplicacao& app, std::vector<Rota>& rotas);

}  // namespace quarnet::app::server

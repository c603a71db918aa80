#pragma once
// Portfolios, banks, the Master and the Central's copies: the composition of the Master, which
// the composition and merge routes share. The handlers themselves are declared in
// manipuladores.hpp and bound on their rows.
#include <cstdint>
#include <vector>

#include "quarnet/factory/bank/store.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::server {

// The sources of a composition: each portfolio id ({kind "portfolio", id, name (its stored name,
// or "Portfólio <id>"), sids (its members by magic number)}), then each strategy id ({kind
// "strategy", id, name "#<id>", sids [id]}), in request order, repeats kept. ErroDeTela 404
// "erro.portfolio_id" / "erro.estrategia_id" {id} for the first missing id (portfolios first).
py::Json fontes_do_conjunto(factory::bank::Databank& b, const std::vector<int64_t>& strategy_ids,
                            const std::vector<int64_t>& portfolio_ids);

// A composition (the flattened sources plus `fabricas`: one {run_id, name, n} per origin factory in
// order of first appearance, a copy counted under its live origin factory, copies of a deleted
// factory under the name they kept, with run_id null; and `n_fabricas`) with its members' strategy
// rows in `sids` order.
struct Conjunto {
  py::Json composicao;
  std::vector<py::Json> membros;
};
Conjunto conjunto(factory::bank::Databank& b, const std::vector<int64_t>& strategy_ids,
                  const std::vector<int64_t>& portfolio_ids);

}  // namespace quarnet::app::server

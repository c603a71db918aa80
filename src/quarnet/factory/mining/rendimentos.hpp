#pragma once
// The yields of the presets on a factory's market, read from the strategy bank for its stop note.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/medico/autopsia.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::mining {

using medico::Rendimento;

// The factory's preset and, for each preset mined on its asset and timeframe (the current
// session's, else the factory's), genomes mined per approved strategy; a preset without approvals
// is listed only when it is the factory's own (por_aprovada absent). A configuration that is not
// valid JSON counts as empty; failures of the bank pass.
std::pair<std::vector<Rendimento>, std::string> rendimentos_do_run(bank::Databank& bank,
                                                                   int64_t run_id);

// The yields as stored in a stop note: [{preset, por_aprovada (null: none), n_mined_total}].
py::Json rendimentos_json(const std::vector<Rendimento>& r);

}  // namespace quarnet::factory::mining

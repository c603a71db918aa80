#pragma once
// Which indicator blocks a strategy reads.
#include <string_view>

#include "quarnet/factory/genome/nodes.hpp"

namespace quarnet::factory::codegen {

// Whether an indicator node named `name` occurs anywhere in the genome's entry rule, entry anchor,
// entry range or exit rule.
bool uses_indicator(const genome::Genome& genome, std::string_view name);

// Whether the genome reads a two-asset block (the block list's `peer` timeframe: RATIO, RS) and so
// needs a partner series.
bool usa_bloco_relacional(const genome::Genome& genome);

}  // namespace quarnet::factory::codegen

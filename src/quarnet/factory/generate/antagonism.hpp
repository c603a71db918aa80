#pragma once
// Structural events of drawn conditions, and the removal of conditions that read one swing side in
// opposite senses (price above the swing high beside a false break of that high, say).
#include <optional>
#include <string>
#include <vector>

#include "quarnet/factory/genome/nodes.hpp"

namespace quarnet::factory::generate {

// (kind "topo"/"fundo", sign +1/-1, timeframe of the block that carries the level).
struct StructuralEvent {
  std::string kind;
  int sign = 0;
  std::string timeframe;
  friend bool operator==(const StructuralEvent&, const StructuralEvent&) = default;
};

std::optional<StructuralEvent> evento_estrutural(const genome::NodePtr& cond);
// Both conditions are structural events of one kind and timeframe with opposite signs.
bool antagonistas(const genome::NodePtr& a, const genome::NodePtr& b);
// The conditions in order, each dropped when it opposes one already kept (the earlier one wins).
genome::Nodes sem_antagonismo(const genome::Nodes& conds);

}  // namespace quarnet::factory::generate

#pragma once
// Short-side image of long-side rules, for genomes whose direction is "both": price relations
// reversed, high/low and paired lines swapped, structure sides flipped, oscillator levels
// reflected about their centre. What has no side comes back as the very same record.
#include <optional>
#include <string_view>

#include "quarnet/factory/genome/nodes.hpp"

namespace quarnet::factory::genome {

// Image of a bool rule tree (entry rule, exit rule).
NodePtr mirror(const NodePtr& node);
// Image of a price-level expression (the pending-order anchor).
NodePtr mirror_anchor(const NodePtr& node);

// The tables the mirror follows (read-only).
std::string_view mirror_op(std::string_view op);             // op itself when it has no mirror
std::optional<double> oscillator_centre(std::string_view block);  // none when the block has none

}  // namespace quarnet::factory::genome

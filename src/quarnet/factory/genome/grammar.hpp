#pragma once
// Grammar check of strategy trees: vocabularies, return kinds of children, shape of weighted votes,
// the genome's entry rule and direction.
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::genome {

// A malformed tree; the message names the first fault found.
struct GrammarError : py::ValueError {
  using py::ValueError::ValueError;
};

// Returns when the whole tree is well formed; throws GrammarError with the first fault otherwise.
// Only "long" and "short" genomes pass. An absent node fails as "nó desconhecido: NoneType".
void validate(const Node& node);
void validate(const NodePtr& node);

}  // namespace quarnet::factory::genome

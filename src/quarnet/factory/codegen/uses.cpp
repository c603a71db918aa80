/*
 * Searches a genome's condition trees for indicator blocks by name. A recursive walk descends
 * through comparisons, logic, value functions, weighted votes and context gates and stops at the
 * first match. The public queries run that walk over the genome's four trees, and the two-asset
 * query repeats it for the peer blocks.
 */
#include "quarnet/factory/codegen/uses.hpp"

#include "quarnet/factory/genome/blocks.hpp"

namespace quarnet::factory::codegen {
namespace {

using namespace genome;

bool in_tree(const NodePtr& no, std::string_view name) {
  // A null tree counts as holding no block, so callers pass unset rules unchecked.
  if (!no) return false;
  switch (no->kind) {
    case Kind::Indicator: return no->as<Indicator>()->name == name;
    case Kind::Compare: {
      const auto* c = no->as<Compare>();
      return in_tree(c->left, name) || in_tree(c->right, name);
    }
    case Kind::Logic:
      for (const auto& op : no->as<Logic>()->operands) {
        if (in_tree(op, name)) return true;
      }
      return false;
    case Kind::ValueFunc:
      for (const auto& op : no->as<ValueFunc>()->operands) {
        if (in_tree(op, name)) return true;
      }
      return false;
    case Kind::Fuzzy:
      for (const auto& m : no->as<Fuzzy>()->members) {
        if (in_tree(m, name)) return true;
      }
      return false;
    case Kind::Context: return in_tree(no->as<Context>()->cond, name);
    // Other kinds end the walk, so a new kind with children needs its own case.
    default: return false;
  }
}

}  // namespace

bool uses_indicator(const Genome& genome, std::string_view name) {
  return in_tree(genome.entry, name) || in_tree(genome.entry_anchor, name) || in_tree(genome.entry_range, name) ||
         in_tree(genome.exit_rule, name);
}

bool usa_bloco_relacional(const genome::Genome& genome) {
  for (auto name : genome::peer_blocks())
    if (uses_indicator(genome, name)) return true;
  return false;
}

}  // namespace quarnet::factory::codegen

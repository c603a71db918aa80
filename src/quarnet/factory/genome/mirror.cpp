/*
 * Turns a long-side rule into its short-side image by walking down through votes and logic to the
 * comparisons, where the real work is done. Each comparison takes the first route that fits: left
 * alone, sides relabelled with the operator kept, constant reflected with the operator reversed,
 * or both operands mirrored with the operator reversed. Which route applies depends on the block's
 * row as found by find_block. The input tree is only read; changed nodes are made through with().
 */
#include "quarnet/factory/genome/mirror.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "quarnet/factory/genome/blocks.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::genome {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Each relation is listed in both directions because lookup matches only the first element. An
// operator without a row is kept as it is by mirror_op.
constexpr std::array<Pair, 6> kMirrorOp = {{{"GT", "LT"},
                                            {"LT", "GT"},
                                            {"GE", "LE"},
                                            {"LE", "GE"},
                                            {"CROSS_UP", "CROSS_DOWN"},
                                            {"CROSS_DOWN", "CROSS_UP"}}};

// Consulted only for the PRICE block; a source such as "close" has no row and stays.
constexpr std::array<Pair, 2> kMirrorSrc = {{{"high", "low"}, {"low", "high"}}};

// Matched on the output's name alone, whichever block it belongs to, so a new block with one of
// these output names is swapped without further work.
constexpr std::array<Pair, 8> kMirrorOut = {{{"upper", "lower"},
                                             {"lower", "upper"},
                                             {"ha_high", "ha_low"},
                                             {"ha_low", "ha_high"},
                                             {"high", "low"},
                                             {"low", "high"},
                                             {"prev_high", "prev_low"},
                                             {"prev_low", "prev_high"}}};

// The mirror rule of each block (structure events and signals, side-less blocks, oscillator
// centres, the other side of candle patterns and paired lines) is its row of the block list
// (genome/block_list.hpp).
bool mirrored_as(std::string_view block, Mirror rule) {
  // An unknown block follows no rule, so it falls through to the general treatment.
  const auto* b = find_block(block);
  return b && b->mirror == rule;
}

// BULLS and BEARS have no centre: each is one half of a directional pair (high minus an average,
// low minus an average) with no symmetry of its own and is only compared with 0, so a comparison
// of one of them only has its operator mirrored.

template <std::size_t N>
const std::string_view* lookup(const std::array<Pair, N>& table, std::string_view key) {
  // The pointer returned refers to the constant table, so it stays valid after the call.
  for (const auto& [k, v] : table)
    if (k == key) return &v;
  return nullptr;
}

bool sem_lado(const NodePtr& n) {
  const auto* ind = n ? n->as<Indicator>() : nullptr;
  return ind && mirrored_as(ind->name, Mirror::SideLess);
}

// Accepts any child, null included; only an indicator whose block has a centre gives a value.
std::optional<double> osc_ponto(const NodePtr& n) {
  const auto* ind = n ? n->as<Indicator>() : nullptr;
  if (!ind) return std::nullopt;
  return oscillator_centre(ind->name);
}

// A level keeps its distance from the centre but changes side: with centre 50, 30 becomes 70.
// Rounding to ten decimals drops binary residue: with centre 0.5, 0.7 would otherwise give
// 0.30000000000000004 and not 0.3.
double reflete_constante(const Number& value, double centre) {
  return py::round(2.0 * centre - value.as_double(), 10);
}

// Only "low" names one side; every other source counts as the opposite side and becomes "low".
std::string lado_oposto(std::string_view side) { return side == "low" ? "close" : "low"; }

// Label mirror of one child of a comparison, or null when it has none.
NodePtr espelho_de_rotulo(const NodePtr& n) {
  const auto* ind = n ? n->as<Indicator>() : nullptr;
  if (!ind) return nullptr;
  if (mirrored_as(ind->name, Mirror::Event))
    return with(*ind, [](Indicator& c) { c.source = lado_oposto(c.source); });
  const auto* b = find_block(ind->name);
  if (b == nullptr) return nullptr;
  if (b->mirror == Mirror::Candle && !b->opposite.empty())
    return with(*ind, [b](Indicator& c) { c.name = std::string(b->opposite); });
  // Only the two named outputs trade places. Any other output of the block has no label image, and
  // its comparison goes on to the later routes.
  if (b->mirror == Mirror::Pair && !b->opposite_output.empty()) {
    if (ind->output == b->opposite)
      return with(*ind, [b](Indicator& c) { c.output = std::string(b->opposite_output); });
    if (ind->output == b->opposite_output)
      return with(*ind, [b](Indicator& c) { c.output = std::string(b->opposite); });
  }
  return nullptr;
}

}  // namespace

// For an operator without a mirror the result views the caller's own text, so callers that assign
// it back into the same field build a new string first.
std::string_view mirror_op(std::string_view op) {
  const auto* m = lookup(kMirrorOp, op);
  return m ? *m : op;
}

std::optional<double> oscillator_centre(std::string_view block) {
  const auto* b = find_block(block);
  return b ? b->centre : std::nullopt;
}

NodePtr mirror_anchor(const NodePtr& node) {
  if (!node) return node;
  if (const auto* ind = node->as<Indicator>()) {
    // Must come before the output table: a PRICE reading of "high" or "low" is settled by its
    // source. With another source it goes on to the tests below.
    if (ind->name == "PRICE") {
      if (const auto* s = lookup(kMirrorSrc, ind->source))
        return with(*ind, [s](Indicator& c) { c.source = std::string(*s); });
    }
    // Signals are flipped here and not in espelho_de_rotulo, so a comparison that reaches this
    // route has its operator reversed as well, unlike one reading an event.
    if (mirrored_as(ind->name, Mirror::Signal))
      return with(*ind, [](Indicator& c) { c.source = lado_oposto(c.source); });
    if (const auto* o = lookup(kMirrorOut, ind->output))
      return with(*ind, [o](Indicator& c) { c.output = std::string(*o); });
    return node;
  }
  // Only the operands are mirrored, at any depth; the function's op is kept.
  if (const auto* vf = node->as<ValueFunc>()) {
    Nodes ops;
    ops.reserve(vf->operands.size());
    for (const auto& o : vf->operands) ops.push_back(mirror_anchor(o));
    return with(*vf, [&ops](ValueFunc& c) { c.operands = std::move(ops); });
  }
  return node;
}

NodePtr mirror(const NodePtr& node) {
  if (!node) return node;
  switch (node->kind) {
    case Kind::Compare: {
      const auto& x = static_cast<const Compare&>(*node);
      // The clock has no long or short side, so a time filter must hold unchanged for both
      // directions.
      if ((x.left && x.left->is<Time>()) || (x.right && x.right->is<Time>())) return node;
      // One side-less operand is enough to keep the whole comparison, its operator included.
      if (sem_lado(x.left) || sem_lado(x.right)) return node;
      NodePtr lm = espelho_de_rotulo(x.left);
      NodePtr rm = espelho_de_rotulo(x.right);
      // The relabelled operand already carries the change of side, so the operator stays. If "A GT
      // B" reads a pair's two outputs, swapping them gives "B GT A"; reversing the operator too
      // would bring back the original meaning. An operand without a label image is kept as it was.
      if (lm || rm) {
        return with(x, [&](Compare& c) {
          if (lm) c.left = std::move(lm);
          if (rm) c.right = std::move(rm);
        });
      }
      const auto lc = osc_ponto(x.left);
      const auto rc = osc_ponto(x.right);
      // Reflecting the level and reversing the operator go together: with centre 50, "LT 30"
      // becomes "GT 70". An oscillator compared with anything but a constant is left to the
      // general route below.
      if (lc && x.right && x.right->is<Num>()) {
        const double v = reflete_constante(x.right->as<Num>()->value, *lc);
        return with(x, [v](Compare& c) {
          c.right = make_num(v);
          c.op = std::string(mirror_op(c.op));
        });
      }
      // The same with the constant on the left: "30 GT x" becomes "70 LT x" for centre 50.
      if (rc && x.left && x.left->is<Num>()) {
        const double v = reflete_constante(x.left->as<Num>()->value, *rc);
        return with(x, [v](Compare& c) {
          c.left = make_num(v);
          c.op = std::string(mirror_op(c.op));
        });
      }
      // General route: "high GT level" on PRICE becomes "low LT" the level's own image. Operands
      // with nothing to swap come back as they were and only the operator turns.
      NodePtr l = mirror_anchor(x.left);
      NodePtr r = mirror_anchor(x.right);
      return with(x, [&](Compare& c) {
        c.left = std::move(l);
        c.right = std::move(r);
        c.op = std::string(mirror_op(c.op));
      });
    }
    case Kind::Logic: {
      const auto& x = static_cast<const Logic&>(*node);
      Nodes ops;
      ops.reserve(x.operands.size());
      // The logical op is kept, since each operand carries its own change of side.
      for (const auto& o : x.operands) ops.push_back(mirror(o));
      return with(x, [&ops](Logic& c) { c.operands = std::move(ops); });
    }
    case Kind::Fuzzy: {
      const auto& x = static_cast<const Fuzzy&>(*node);
      Nodes ms;
      ms.reserve(x.members.size());
      // Members must keep their order, because the weights, copied unchanged, match them by
      // position.
      for (const auto& o : x.members) ms.push_back(mirror(o));
      return with(x, [&ms](Fuzzy& c) { c.members = std::move(ms); });
    }
    default: return node;  // Context (a regime gate has no side) and everything else
  }
}

}  // namespace quarnet::factory::genome

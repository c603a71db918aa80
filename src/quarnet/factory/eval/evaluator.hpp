#pragma once
// Rule evaluator: one node of a strategy's rule tree becomes one value per bar of the cache's
// series. Condition nodes give flags (1 true, 0 false), number nodes float64 with NaN where the
// value is undefined.
#include <cstdint>
#include <memory>
#include <vector>

#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/indicators/cache.hpp"

namespace quarnet::factory::eval {

using indicators::IndicatorCache;
using Series = indicators::Series;  // shared, read-only float64 array
using Flags = std::vector<uint8_t>;

// The result of `evaluate`: a number array or a condition array, never both.
struct Evaluated {
  Series num;     // set for number nodes
  Flags flags;    // set for condition nodes
  bool is_bool = false;

  // The values as flags: a condition as it is; a number non-zero as true (NaN counts as true).
  Flags to_flags() const&;
  Flags to_flags() &&;
  // The values as float64: a number as it is; a condition as 1.0 / 0.0.
  std::vector<double> to_float() const;
  std::size_t size() const { return is_bool ? flags.size() : (num ? num->size() : 0); }
};

// Entry point: a node whose RETURN is "bool" is evaluated as a condition, any other as a number.
Evaluated evaluate(const genome::Node& node, IndicatorCache& cache);
Evaluated evaluate(const genome::NodePtr& node, IndicatorCache& cache);
// Benchmarks only: the same values, walked as before (a shifted side copied into a shifted array
// first, the fuzzy vote a member at a time over all the bars), to measure the evaluator beside its
// previous passes in the same process.
Evaluated test_evaluate_previous_passes(const genome::NodePtr& node, IndicatorCache& cache);

// Number node. An Indicator without shift and a Time node give the cache's own array.
// py::TypeError "nó number inesperado: <kind>" for a node that is not a number node.
Series _num(const genome::Node& node, IndicatorCache& cache);
// Condition node. py::TypeError "nó bool inesperado: <kind>" for a node that is not a condition
// node; py::ValueError "op desconhecido: <op>" for an unknown comparison.
Flags _bool(const genome::Node& node, IndicatorCache& cache);

}  // namespace quarnet::factory::eval

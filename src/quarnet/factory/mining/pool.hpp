#pragma once
// The mining call behind an interface, so that tests can script batches.
#include <cstdint>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/generate/parallel.hpp"

namespace quarnet::factory::mining {

class MiningPool {
 public:
  virtual ~MiningPool() = default;
  virtual generate::MineResult mine(const data::OhlcvView& ohlcv, int64_t n_strategies,
                                    const generate::MineOptions& opt) = 0;
};

// The program's shared pool of worker processes (mine_parallel).
MiningPool& process_pool();

}  // namespace quarnet::factory::mining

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
  // While a job holds the pool, its calls keep what they computed on their series for the next
  // call (see MemoHeld). Jobs hold and let go in any order; the last one out gives the memo back.
  virtual void hold_memo() {}
  virtual void release_memo() {}
};

// A job's hold on the pool's memo, from its first mining call to its end (however it ends).
class MemoHeld {
 public:
  explicit MemoHeld(MiningPool& pool) : pool_(pool) { pool_.hold_memo(); }
  ~MemoHeld() { pool_.release_memo(); }
  MemoHeld(const MemoHeld&) = delete;
  MemoHeld& operator=(const MemoHeld&) = delete;

 private:
  MiningPool& pool_;
};

// The program's shared pool of worker processes (mine_parallel).
MiningPool& process_pool();

}  // namespace quarnet::factory::mining

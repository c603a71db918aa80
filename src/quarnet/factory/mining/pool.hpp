#pragma once
// The mining call behind an interface, so that tests can script batches.
#include <cstdint>
#include <future>
#include <optional>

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

// A job's next batch, drawn in the pool on a thread of its own while the job's thread takes the
// batch before it through the funnel and into the bank: drawn one after the other, the pool's
// workers stood idle for about two fifths of a job's time. It is drawn with the options it would
// have been drawn with next, so what it finds is the same; one drawn ahead and not taken (the job
// stopped, its round or its batches done) is waited for and dropped. One job's thread only.
class NextBatch {
 public:
  NextBatch(MiningPool& pool, const data::OhlcvView& ohlcv) : pool_(pool), ohlcv_(ohlcv) {}
  ~NextBatch() { drop(); }
  NextBatch(const NextBatch&) = delete;
  NextBatch& operator=(const NextBatch&) = delete;

  // Starts drawing batch `index` (`n` draws with `opt`) while the caller goes on; drawn in take()
  // instead when no thread can be had.
  void start(int64_t index, int64_t n, generate::MineOptions opt);
  // Batch `index`: the one drawn ahead when it is that one (waited for; what its draw threw is
  // thrown here), else drawn here and now.
  generate::MineResult take(int64_t index, int64_t n, const generate::MineOptions& opt);

 private:
  void drop();

  MiningPool& pool_;
  const data::OhlcvView& ohlcv_;
  std::optional<int64_t> index_;
  std::future<generate::MineResult> draw_;
};

// The program's shared pool of worker processes (mine_parallel).
MiningPool& process_pool();

}  // namespace quarnet::factory::mining

/*
 * Runs mining calls on the shared pool and draws a job's next batch ahead on another thread.
 * Holders are counted across jobs, and while there is one, each call is made to keep its memo.
 * NextBatch has at most one draw pending: start() and take() settle the earlier one first.
 */
#include "quarnet/factory/mining/pool.hpp"

#include <atomic>
#include <mutex>
#include <system_error>
#include <utility>

namespace quarnet::factory::mining {

namespace {

class ProcessPool final : public MiningPool {
 public:
  generate::MineResult mine(const data::OhlcvView& ohlcv, int64_t n, const generate::MineOptions& opt) override {
    if (opt.keep_memo || holders_.load() == 0) return generate::mine_parallel(ohlcv, n, opt);
    generate::MineOptions kept = opt;
    kept.keep_memo = true;
    return generate::mine_parallel(ohlcv, n, kept);
  }
  void hold_memo() override {
    std::lock_guard<std::mutex> lk(lock_);
    holders_.fetch_add(1);
  }
  void release_memo() override {
    // Held across both the count and the release, so a new holder cannot arrive between them and
    // lose the memo it just asked for.
    std::lock_guard<std::mutex> lk(lock_);
    if (holders_.fetch_sub(1) == 1) generate::release_kept_memo();
  }

 private:
  std::mutex lock_;
  std::atomic<int> holders_{0};
};

}  // namespace

void NextBatch::start(int64_t index, int64_t n, generate::MineOptions opt) {
  drop();
  try {
    draw_ = std::async(std::launch::async,
                       [this, n, opt = std::move(opt)] { return pool_.mine(ohlcv_, n, opt); });
    // Set only once the thread exists; after a failure it stays empty and take() draws the batch
    // itself.
    index_ = index;
  } catch (const std::system_error&) {
    // No thread to spare: take() draws it.
  }
}

generate::MineResult NextBatch::take(int64_t index, int64_t n, const generate::MineOptions& opt) {
  if (index_ == index) {
    index_.reset();
    return draw_.get();
  }
  drop();
  return pool_.mine(ohlcv_, n, opt);
}

// Waiting matters as much as discarding: the draw uses this object and its series, so it must end
// before either goes away.
void NextBatch::drop() {
  index_.reset();
  if (!draw_.valid()) return;
  try {
    draw_.get();
  } catch (...) {
    // A batch no one takes: what its draw met is of no one's concern either.
  }
}

MiningPool& process_pool() {
  static ProcessPool* pool = new ProcessPool();
  return *pool;
}

}  // namespace quarnet::factory::mining

#include "quarnet/factory/mining/pool.hpp"

#include <atomic>
#include <mutex>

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
    std::lock_guard<std::mutex> lk(lock_);
    if (holders_.fetch_sub(1) == 1) generate::release_kept_memo();
  }

 private:
  std::mutex lock_;
  std::atomic<int> holders_{0};
};

}  // namespace

MiningPool& process_pool() {
  static ProcessPool* pool = new ProcessPool();
  return *pool;
}

}  // namespace quarnet::factory::mining

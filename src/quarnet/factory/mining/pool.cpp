#include "quarnet/factory/mining/pool.hpp"

namespace quarnet::factory::mining {

namespace {

class ProcessPool final : public MiningPool {
 public:
  generate::MineResult mine(const data::OhlcvView& ohlcv, int64_t n, const generate::MineOptions& opt) override {
    return generate::mine_parallel(ohlcv, n, opt);
  }
};

}  // namespace

MiningPool& process_pool() {
  static ProcessPool* pool = new ProcessPool();
  return *pool;
}

}  // namespace quarnet::factory::mining

#include "quarnet/factory/mining/stage_runs.hpp"

#include <algorithm>

#include "platform/logging.hpp"

namespace quarnet::factory::mining {

StageRuns::StageRuns(const std::vector<Candidate>& alive, const funnel::ResolvedStage& st,
                     const funnel::FunnelConfig& cfg, std::stop_token stop, int threads)
    : alive_(alive), n_(alive.size()), st_(st), cfg_(cfg), stop_(std::move(stop)), slots_(alive.size()) {
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), alive.size());
  if (n <= 1) return;  // one thread: runs happen inside wait(), on the caller's thread
  for (std::size_t t = 0; t < n; ++t) workers_.emplace_back([this] { work(); });
}

StageRuns::~StageRuns() {
  next_.store(n_);  // nothing new starts
  for (auto& w : workers_) w.join();
}

StageRuns::Slot StageRuns::wait(std::size_t i) {
  if (workers_.empty()) {
    next_.store(i + 1);
    return run(i);
  }
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return slots_[i].outcome != Outcome::Pending; });
  return std::move(slots_[i]);
}

StageRuns::Slot StageRuns::run(std::size_t i) {
  Slot s;
  if (stop_.stop_requested()) {
    s.outcome = Outcome::NotRun;
    return s;
  }
  std::this_thread::yield();
  const Candidate& c = alive_[i];
  try {
    s.result = funnel::run_stage(*c.g, *c.ctx, st_.fn, st_.params, cfg_);
    s.outcome = Outcome::Ran;
  } catch (const funnel::EtapaParada&) {
    s.outcome = Outcome::NotRun;
  } catch (const std::exception&) {
    s.outcome = Outcome::Threw;
    s.error_type = platform::log::short_type_name(std::current_exception());
  }
  return s;
}

void StageRuns::work() {
  for (;;) {
    const std::size_t i = next_.fetch_add(1);
    if (i >= n_) return;
    Slot s = run(i);
    {
      std::lock_guard<std::mutex> lock(mu_);
      slots_[i] = std::move(s);
    }
    cv_.notify_all();
  }
}

}  // namespace quarnet::factory::mining

#pragma once
// One funnel stage over a list of candidates on a few threads. Results are taken in queue order with
// wait(), so that deaths, reasons, progress and the round record come out as a sequential run would
// give them. A worker tests the stop request before each candidate: runs already started finish,
// the rest are reported as not run. Workers touch only the candidate they claimed; the caller applies
// a candidate only after its run ended.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::mining {

// A candidate of the robustness phase: its bank row, genome, stage measures and skipped stages.
struct Candidate {
  bank::StrategyRow row;
  genome::GenomePtr g;
  py::Json metrics = py::Json::object();
  std::vector<std::string> skipped;
  std::shared_ptr<funnel::Context> ctx;
};

class StageRuns {
 public:
  enum class Outcome { Pending, Ran, Threw, NotRun };
  struct Slot {
    Outcome outcome = Outcome::Pending;
    funnel::StageResult result;
    std::string error_type;
    std::exception_ptr sem_memoria;  // a run that ran out of memory: raised again by wait()
  };

  // `threads` 1 runs each candidate inside wait(), on the caller's thread.
  StageRuns(const std::vector<Candidate>& alive, const funnel::ResolvedStage& st, const funnel::FunnelConfig& cfg,
            std::stop_token stop, int threads);
  ~StageRuns();
  StageRuns(const StageRuns&) = delete;
  StageRuns& operator=(const StageRuns&) = delete;

  // The outcome of candidate i, waiting for its run. A run that ran out of memory (std::bad_alloc,
  // py::MemoryError) is no candidate's death: it is raised again here, for it and for every later
  // candidate, which then never runs.
  Slot wait(std::size_t i);

 private:
  Slot run(std::size_t i);
  void work();

  const std::vector<Candidate>& alive_;
  const std::size_t n_;
  const funnel::ResolvedStage& st_;
  const funnel::FunnelConfig& cfg_;
  const std::stop_token stop_;
  std::vector<Slot> slots_;
  std::atomic<std::size_t> next_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t trabalhando_inicial_ = 0;  // threads the runs were given (0: the caller's own)
  std::size_t trabalhando_ = 0;          // of those, still working (under mu_)
  std::exception_ptr sem_memoria_;       // the first run's shortage (under mu_)
};

}  // namespace quarnet::factory::mining

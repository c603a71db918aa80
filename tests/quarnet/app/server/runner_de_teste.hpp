#pragma once
// A job runner whose jobs mine nothing: each job marks itself running in the mining phase with 7
// candidates, then waits for its stop request and ends "pronto". The worker arguments are kept.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "quarnet/app/jobs/runner.hpp"

namespace quarnet::app::server::teste {

class RunnerQueEspera : public jobs::JobRunner {
 public:
  using JobRunner::JobRunner;
  ~RunnerQueEspera() override { shutdown(); }
  std::vector<jobs::WorkerArgs> recebidos() {
    std::lock_guard<std::mutex> g(mu_);
    return recebidos_;
  }

 protected:
  void work(jobs::Job& job, const jobs::WorkerArgs& a) override { esperar(job, a); }
  void work_two_phase(jobs::Job& job, const jobs::WorkerArgs& a) override { esperar(job, a); }

 private:
  void esperar(jobs::Job& job, const jobs::WorkerArgs& a) {
    {
      std::lock_guard<std::mutex> g(mu_);
      recebidos_.push_back(a);
    }
    run_guarded(job, [&] {
      job.update([](jobs::Job& j) {
        j.status = jobs::JobStatus::Minerando;
        j.phase = jobs::JobPhase::Minerando;
        j.n_mined = 7;
      });
      while (!job.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      job.update([](jobs::Job& j) { j.status = jobs::JobStatus::Pronto; });
    });
  }
  std::mutex mu_;
  std::vector<jobs::WorkerArgs> recebidos_;
};

}  // namespace quarnet::app::server::teste

#include "quarnet/factory/mining/stage_runs.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>

#include "platform/logging.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/factory/indicators/buffers.hpp"

namespace quarnet::factory::mining {
namespace {

// Threads that outlive one stage's runs, so that what each keeps from one candidate to the next (its
// free series buffers above all, and its allocator's memory) serves the next stage too instead of
// being made again in fresh pages. A task always has a thread at once (an idle one, else a new one),
// so runs never wait on one another. A thread that finds no task within kFolga of its last one (the
// stages of a round follow each other closer than that) frees its buffers, so that nothing is held
// between rounds; one idle for kOcioso ends.
class Equipe {
 public:
  // Never destroyed: idle threads may still wait on it while the program ends.
  static Equipe& da_casa() {
    static Equipe* const e = new Equipe();
    return *e;
  }

  // Throws (std::bad_alloc, std::system_error) when the task could be neither queued nor given a
  // thread: it is then not queued, so that nothing runs it later against a caller that gave up.
  void enviar(std::function<void()> tarefa) {
    std::lock_guard<std::mutex> lock(mu_);
    fila_.push_back(std::move(tarefa));
    if (ociosos_ >= fila_.size()) {
      cv_.notify_one();
      return;
    }
    try {
      std::thread([this] { servir(); }).detach();
    } catch (...) {
      fila_.pop_back();
      throw;
    }
  }

 private:
  static constexpr std::chrono::milliseconds kFolga{250};
  static constexpr std::chrono::seconds kOcioso{10};

  void servir() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      ++ociosos_;
      bool ha = cv_.wait_for(lock, kFolga, [&] { return !fila_.empty(); });
      if (!ha) {
        lock.unlock();
        indicators::buffers::release();
        lock.lock();
        ha = cv_.wait_for(lock, kOcioso, [&] { return !fila_.empty(); });
      }
      --ociosos_;
      if (!ha) return;
      std::function<void()> tarefa = std::move(fila_.front());
      fila_.pop_front();
      lock.unlock();
      tarefa();
      tarefa = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> fila_;
  std::size_t ociosos_ = 0;
};

}  // namespace

StageRuns::StageRuns(const std::vector<Candidate>& alive, const funnel::ResolvedStage& st,
                     const funnel::FunnelConfig& cfg, std::stop_token stop, int threads)
    : alive_(alive), n_(alive.size()), st_(st), cfg_(cfg), stop_(std::move(stop)), slots_(alive.size()) {
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), alive.size());
  if (n <= 1) return;  // one thread: runs happen inside wait(), on the caller's thread
  // Each thread is counted before it is handed its task; one the system cannot give (short of
  // memory or of threads) is not counted, and the threads already given share the runs. With none
  // at all, the runs happen inside wait() as with one thread.
  std::size_t dados = 0;
  for (; dados < n; ++dados) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++trabalhando_;
    }
    try {
      Equipe::da_casa().enviar([this] {
        work();
        // Under the lock until the end: once the count is zero the runs may be destroyed.
        std::lock_guard<std::mutex> lock(mu_);
        --trabalhando_;
        cv_.notify_all();
      });
    } catch (const std::exception&) {
      std::lock_guard<std::mutex> lock(mu_);
      --trabalhando_;
      break;
    }
  }
  trabalhando_inicial_ = dados;
}

StageRuns::~StageRuns() {
  next_.store(n_);  // nothing new starts
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return trabalhando_ == 0; });
}

StageRuns::Slot StageRuns::wait(std::size_t i) {
  if (trabalhando_inicial_ == 0) {
    next_.store(i + 1);
    Slot s = run(i);
    if (s.sem_memoria) std::rethrow_exception(s.sem_memoria);
    return s;
  }
  std::unique_lock<std::mutex> lock(mu_);
  // A candidate never claimed because a run ran out of memory meanwhile is not waited for: the
  // run that did is among those before it.
  cv_.wait(lock,
           [&] { return slots_[i].outcome != Outcome::Pending || (sem_memoria_ && trabalhando_ == 0); });
  if (slots_[i].sem_memoria) std::rethrow_exception(slots_[i].sem_memoria);
  if (slots_[i].outcome == Outcome::Pending) std::rethrow_exception(sem_memoria_);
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
  } catch (const std::bad_alloc&) {
    // Not the candidate's fault: the stage ends here for every candidate and the caller's work
    // fails with the shortage, on its own thread.
    next_.store(n_);
    s.outcome = Outcome::Threw;
    s.sem_memoria = std::current_exception();
  } catch (const py::MemoryError&) {
    next_.store(n_);
    s.outcome = Outcome::Threw;
    s.sem_memoria = std::current_exception();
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
      if (s.sem_memoria && !sem_memoria_) sem_memoria_ = s.sem_memoria;
      slots_[i] = std::move(s);
    }
    cv_.notify_all();
  }
}

}  // namespace quarnet::factory::mining

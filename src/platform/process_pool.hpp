#pragma once
// A fixed-size pool of worker processes of our own executable. Jobs are named tasks with byte
// payloads; results come back in job order. A worker that ends abruptly breaks the pool: every
// waiting call fails with BrokenPool and the owner resets it.
//
// Worker side: the executable's main() calls run_worker_if_requested() first thing; when the
// process was started as a worker (argument "--multiprocessing-fork") it serves jobs on inherited
// descriptors until its parent goes away and then exits.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet::platform {

inline constexpr const char* kWorkerFlag = "--multiprocessing-fork";

struct BrokenPool : std::runtime_error {
  BrokenPool() : std::runtime_error("A process in the process pool was terminated abruptly") {}
};
struct PoolCancelled : std::runtime_error {
  PoolCancelled() : std::runtime_error("the process pool was shut down before the job started") {}
};
// An exception a task raised inside a worker; what() is its message.
struct RemoteTaskError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using TaskFn = std::function<std::string(std::string_view payload)>;
// Registers a task that workers can run. Call from a static initialiser of the task's own file.
bool register_task(const std::string& name, TaskFn fn);

// When argv holds kWorkerFlag, serves jobs and never returns (exit status 0 when the parent
// closes the channel). Otherwise returns immediately.
void run_worker_if_requested(int argc, char** argv);

class ProcessPool {
 public:
  struct Options {
    std::size_t workers = 1;
    std::string executable = "/proc/self/exe";
    int nice_increment = 10;  // below-normal priority for the workers
  };
  explicit ProcessPool(Options opt);
  ~ProcessPool();
  ProcessPool(const ProcessPool&) = delete;
  ProcessPool& operator=(const ProcessPool&) = delete;

  // Runs `task` once per payload, on whichever workers are free, and returns the results in
  // payload order once all have finished. Throws BrokenPool, PoolCancelled or RemoteTaskError
  // (the first failing job in order); the pool stays usable after a RemoteTaskError.
  std::vector<std::string> map(const std::string& task, const std::vector<std::string>& payloads);

  std::size_t size() const;
  bool broken() const;
  // Process ids of the workers that are still running.
  std::vector<pid_t> live_workers() const;
  // Cancels the jobs not yet started and ends the workers without waiting for running jobs.
  void shutdown();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quarnet::platform

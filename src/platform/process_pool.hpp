#pragma once
// A fixed-size pool of worker processes of our own executable. Jobs are named tasks with byte
// payloads, optionally with open files handed to the worker with the job; results come back in job
// order. A worker that ends abruptly breaks the pool: the waiting call fails with BrokenPool at
// once (without waiting for the jobs still running elsewhere) and the owner resets it.
//
// Worker side: the executable's main() calls run_worker_if_requested() first thing; when the
// process was started as a worker (argument "--multiprocessing-fork") it serves jobs on an
// inherited socket until its parent goes away and then exits.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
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
// A worker process could not be started; what() gives the cause ("cannot start a worker process:
// Resource temporarily unavailable"), `system_error` the system's error number (0: none).
struct PoolStartError : std::runtime_error {
  explicit PoolStartError(const std::string& what, int system_error = 0)
      : std::runtime_error(what), system_error(system_error) {}
  int system_error;
  // The system had no memory, or no process or thread, to spare for it.
  bool short_of_resources() const { return system_error == EAGAIN || system_error == ENOMEM; }
};

using TaskFn = std::function<std::string(std::string_view payload)>;
// Registers a task that workers can run. Call from a static initialiser of the task's own file.
bool register_task(const std::string& name, TaskFn fn);

// Inside a task: the files handed over with the current job, in the order the caller gave them
// (descriptors valid until the task returns).
std::span<const int> job_files();

// Inside a task: keeps `state` in this worker after the task returns, for later jobs that carry the
// same `release` file (the read end of a pipe the caller keeps the write end of). Once every write
// end is closed, the worker drops `state`, also while it waits for its next job; a worker holds a
// few such states at most (the oldest goes first). Throws std::system_error when `release` cannot
// be kept.
void hold_between_jobs(int release, std::shared_ptr<void> state);
// Inside a task: the state an earlier job held for the pipe that `release` belongs to, or nullptr.
std::shared_ptr<void> held_between_jobs(int release);

// When argv holds kWorkerFlag, serves jobs and never returns (exit status 0 when the parent
// closes the channel). Otherwise returns immediately.
void run_worker_if_requested(int argc, char** argv);

// An anonymous file in memory, for data that every worker of a call reads: it has no name, so
// nothing is left behind whatever happens to the processes, and no size limit of /dev/shm applies.
// Sealed once written: readers may map it and trust that it never changes.
class SharedMemoryFile {
 public:
  // Throws std::system_error ("cannot create a shared memory file: <reason>") when the system
  // refuses the memory.
  explicit SharedMemoryFile(std::string_view bytes);
  // `size` zero bytes that every process mapping the file may write (a memo the workers of a call
  // fill together). Only the size is sealed, so no process can cut the file under another's
  // mapping. Pages cost memory only once written. Same errors as above.
  static std::unique_ptr<SharedMemoryFile> writable(std::size_t size);
  ~SharedMemoryFile();
  SharedMemoryFile(const SharedMemoryFile&) = delete;
  SharedMemoryFile& operator=(const SharedMemoryFile&) = delete;
  int fd() const { return fd_; }
  std::size_t size() const { return size_; }

 private:
  SharedMemoryFile() = default;
  int fd_ = -1;
  std::size_t size_ = 0;
};

// A read-only mapping of a whole file descriptor (a SharedMemoryFile received with a job).
class MappedFile {
 public:
  // Throws std::system_error when the file cannot be mapped (ENOMEM when memory is short).
  explicit MappedFile(int fd);
  enum class Access { ReadOnly, ReadWrite };
  // ReadWrite: a shared writable mapping of a SharedMemoryFile::writable() file.
  MappedFile(int fd, Access access);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const char* data() const { return static_cast<const char*>(data_); }
  // Only for a ReadWrite mapping.
  char* writable_data() const { return static_cast<char*>(data_); }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

class ProcessPool {
 public:
  struct Options {
    std::size_t workers = 1;
    std::string executable = "/proc/self/exe";
    // Below-normal priority for the workers, so that the user's own programs and this program's
    // window, server and job threads come first. Nice 10 weighs about a tenth of a normal process
    // on a busy processor: it yields the way a below-normal class does, yet still runs beside
    // other background work (19, or an idle class, would leave a round's wall time to whatever
    // else runs). On a busy machine a round's wall time therefore depends on other programs.
    // The step counts from this process's own nice value (capped at 19), so workers never run
    // above a program that was itself started below normal.
    int nice_increment = 10;
  };
  // Starts every worker; PoolStartError (with the system's reason) when one cannot be started.
  explicit ProcessPool(Options opt);
  ~ProcessPool();
  ProcessPool(const ProcessPool&) = delete;
  ProcessPool& operator=(const ProcessPool&) = delete;

  // Runs `task` once per payload, on whichever workers are free, and returns the results in
  // payload order once all have finished. `files` go with every job (see job_files()); they must
  // stay open until map returns. Throws BrokenPool as soon as a worker ends abruptly; otherwise
  // PoolCancelled or RemoteTaskError (the first failing job in order) once all jobs are done; the
  // pool stays usable after a RemoteTaskError.
  std::vector<std::string> map(const std::string& task, const std::vector<std::string>& payloads,
                               const std::vector<int>& files = {});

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

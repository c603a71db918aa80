#include "platform/process_pool.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

extern char** environ;

namespace quarnet::platform {
namespace {

// Descriptor numbers the worker finds its channel on.
constexpr int kWorkerIn = 3;
constexpr int kWorkerOut = 4;
constexpr const char* kParentFlag = "--qn-parent=";
constexpr const char* kNiceFlag = "--qn-nice=";

enum : uint8_t { kMsgJob = 1, kMsgOk = 2, kMsgError = 3 };

std::map<std::string, TaskFn>& registry() {
  static std::map<std::string, TaskFn> r;
  return r;
}

bool write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Frame: kind (1 byte), length (8 bytes), bytes.
bool send_frame(int fd, uint8_t kind, std::string_view a, std::string_view b = {}) {
  const uint64_t la = a.size(), lb = b.size();
  const uint64_t total = 8 + la + lb;
  return write_all(fd, &kind, 1) && write_all(fd, &total, 8) && write_all(fd, &la, 8) &&
         write_all(fd, a.data(), la) && write_all(fd, b.data(), lb);
}

bool recv_frame(int fd, uint8_t& kind, std::string& a, std::string& b) {
  uint64_t total = 0, la = 0;
  if (!read_all(fd, &kind, 1) || !read_all(fd, &total, 8) || total < 8 || !read_all(fd, &la, 8) ||
      la > total - 8) {
    return false;
  }
  a.resize(la);
  b.resize(total - 8 - la);
  return read_all(fd, a.data(), a.size()) && read_all(fd, b.data(), b.size());
}

}  // namespace

bool register_task(const std::string& name, TaskFn fn) {
  registry()[name] = std::move(fn);
  return true;
}

void run_worker_if_requested(int argc, char** argv) {
  bool worker = false;
  long parent = -1;
  int nice_inc = 0;
  for (int i = 1; i < argc; ++i) {
    worker = worker || std::strcmp(argv[i], kWorkerFlag) == 0;
    if (std::strncmp(argv[i], kParentFlag, std::strlen(kParentFlag)) == 0) parent = std::atol(argv[i] + std::strlen(kParentFlag));
    if (std::strncmp(argv[i], kNiceFlag, std::strlen(kNiceFlag)) == 0) nice_inc = std::atoi(argv[i] + std::strlen(kNiceFlag));
  }
  if (!worker) return;
  // Die with the thread that serves this worker; if the parent is already gone, stop now.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (parent > 0 && ::getppid() != parent) ::_exit(0);
  // Below-normal priority; a refusal leaves the worker at normal priority.
  if (nice_inc > 0) ::setpriority(PRIO_PROCESS, 0, nice_inc);
  for (;;) {
    uint8_t kind = 0;
    std::string task, payload;
    if (!recv_frame(kWorkerIn, kind, task, payload) || kind != kMsgJob) ::_exit(0);
    std::string out;
    uint8_t status = kMsgOk;
    try {
      auto it = registry().find(task);
      if (it == registry().end()) throw std::runtime_error("unknown task: " + task);
      out = it->second(payload);
    } catch (const std::exception& e) {
      status = kMsgError;
      out = e.what();
    } catch (...) {
      status = kMsgError;
      out = "unknown error";
    }
    if (!send_frame(kWorkerOut, status, out)) ::_exit(0);
  }
}

struct ProcessPool::State {
  struct Job {
    std::string task;
    const std::string* payload = nullptr;
    std::promise<std::string> result;
  };
  struct Worker {
    pid_t pid = -1;
    int to_child = -1;
    int from_child = -1;
    bool alive = false;
    std::thread thread;
  };

  Options opt;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Job>> queue;
  std::vector<Worker> workers;
  bool closed = false;
  bool is_broken = false;
  int started = 0;  // workers that finished their start-up attempt

  void fail_queued_locked(const std::exception_ptr& e) {
    for (auto& j : queue) j->result.set_exception(e);
    queue.clear();
  }

  void mark_broken() {
    std::lock_guard<std::mutex> lk(mu);
    if (!is_broken) {
      is_broken = true;
      fail_queued_locked(std::make_exception_ptr(BrokenPool()));
    }
    cv.notify_all();
  }

  // Each worker process is started and served by its own thread, so that the worker's parent-death
  // signal is tied to the thread that lives exactly as long as the worker is wanted.
  void serve(std::size_t index) {
    // A worker that dies makes our next write fail with EPIPE; keep the signal away from the process.
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
    int down[2], up[2];
    bool ok = ::pipe2(down, O_CLOEXEC) == 0 && ::pipe2(up, O_CLOEXEC) == 0;
    pid_t pid = -1;
    if (ok) {
      // The child's ends are moved clear of the target numbers, so that placing them on 3 and 4
      // always duplicates (and so drops the close-on-exec flag).
      const int in = ::fcntl(down[0], F_DUPFD_CLOEXEC, 10);
      const int out = ::fcntl(up[1], F_DUPFD_CLOEXEC, 10);
      ::close(down[0]);
      ::close(up[1]);
      down[0] = in;
      up[1] = out;
      // posix_spawn shares the parent's memory until exec instead of copying its page tables, so
      // starting a worker costs the same however large this process has grown.
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_adddup2(&fa, in, kWorkerIn);
      posix_spawn_file_actions_adddup2(&fa, out, kWorkerOut);
      const std::string parent_arg = std::string(kParentFlag) + std::to_string(::getpid());
      const std::string nice_arg = std::string(kNiceFlag) + std::to_string(opt.nice_increment);
      const std::string exe = opt.executable;
      char* const args[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(kWorkerFlag),
                            const_cast<char*>(parent_arg.c_str()), const_cast<char*>(nice_arg.c_str()), nullptr};
      ok = in >= 0 && out >= 0 && ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, args, environ) == 0;
      posix_spawn_file_actions_destroy(&fa);
      ::close(down[0]);
      ::close(up[1]);
      ok = ok && pid > 0;
    }
    {
      std::lock_guard<std::mutex> lk(mu);
      Worker& w = workers[index];
      w.pid = pid;
      w.to_child = ok ? down[1] : -1;
      w.from_child = ok ? up[0] : -1;
      w.alive = ok;
      ++started;
    }
    cv.notify_all();
    if (!ok) {
      mark_broken();
      return;
    }
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return closed || is_broken || !queue.empty(); });
        if (closed || is_broken) break;
        job = queue.front();
        queue.pop_front();
      }
      uint8_t kind = 0;
      std::string a, b;
      if (!send_frame(down[1], kMsgJob, job->task, *job->payload) || !recv_frame(up[0], kind, a, b)) {
        bool shutting_down;
        {
          std::lock_guard<std::mutex> lk(mu);
          shutting_down = closed;
        }
        if (shutting_down) {
          job->result.set_exception(std::make_exception_ptr(PoolCancelled()));
        } else {
          job->result.set_exception(std::make_exception_ptr(BrokenPool()));
          mark_broken();
        }
        break;
      }
      if (kind == kMsgOk) {
        job->result.set_value(std::move(a));
      } else {
        job->result.set_exception(std::make_exception_ptr(RemoteTaskError(a)));
      }
    }
    ::close(down[1]);
    ::close(up[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::lock_guard<std::mutex> lk(mu);
    workers[index].alive = false;
  }
};

ProcessPool::ProcessPool(Options opt) : state_(std::make_shared<State>()) {
  if (opt.workers == 0) opt.workers = 1;
  state_->opt = std::move(opt);
  state_->workers.resize(state_->opt.workers);
  for (std::size_t i = 0; i < state_->workers.size(); ++i) {
    state_->workers[i].thread = std::thread([s = state_, i] { s->serve(i); });
  }
  std::unique_lock<std::mutex> lk(state_->mu);
  state_->cv.wait(lk, [&] { return state_->started == static_cast<int>(state_->workers.size()); });
}

ProcessPool::~ProcessPool() { shutdown(); }

std::vector<std::string> ProcessPool::map(const std::string& task, const std::vector<std::string>& payloads) {
  std::vector<std::shared_ptr<State::Job>> jobs;
  jobs.reserve(payloads.size());
  {
    std::lock_guard<std::mutex> lk(state_->mu);
    if (state_->closed) throw PoolCancelled();
    if (state_->is_broken) throw BrokenPool();
    for (const auto& p : payloads) {
      auto j = std::make_shared<State::Job>();
      j->task = task;
      j->payload = &p;
      state_->queue.push_back(j);
      jobs.push_back(std::move(j));
    }
  }
  state_->cv.notify_all();
  std::vector<std::future<std::string>> futures;
  for (auto& j : jobs) futures.push_back(j->result.get_future());
  std::vector<std::string> out;
  out.reserve(futures.size());
  std::exception_ptr first;
  for (auto& f : futures) {
    try {
      out.push_back(f.get());
    } catch (...) {
      if (!first) first = std::current_exception();
      out.emplace_back();
    }
  }
  if (first) std::rethrow_exception(first);
  return out;
}

std::size_t ProcessPool::size() const { return state_->workers.size(); }

bool ProcessPool::broken() const {
  std::lock_guard<std::mutex> lk(state_->mu);
  return state_->is_broken;
}

std::vector<pid_t> ProcessPool::live_workers() const {
  std::lock_guard<std::mutex> lk(state_->mu);
  std::vector<pid_t> pids;
  for (const auto& w : state_->workers) {
    if (w.alive && w.pid > 0) pids.push_back(w.pid);
  }
  return pids;
}

void ProcessPool::shutdown() {
  std::vector<pid_t> pids;
  {
    std::lock_guard<std::mutex> lk(state_->mu);
    if (state_->closed) return;
    state_->closed = true;
    state_->fail_queued_locked(std::make_exception_ptr(PoolCancelled()));
    for (const auto& w : state_->workers) {
      if (w.alive && w.pid > 0) pids.push_back(w.pid);
    }
  }
  state_->cv.notify_all();
  // Running jobs are not waited for: their workers are ended, which also releases their threads.
  for (pid_t p : pids) ::kill(p, SIGKILL);
  for (auto& w : state_->workers) {
    if (w.thread.joinable()) w.thread.join();
  }
}

}  // namespace quarnet::platform

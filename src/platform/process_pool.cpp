#include "platform/process_pool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/files.hpp"

extern char** environ;

namespace quarnet::platform {
namespace {

// Descriptor number the worker finds its channel on (a socket: it carries files too).
constexpr int kWorkerChannel = 3;
constexpr const char* kParentFlag = "--qn-parent=";
constexpr const char* kNiceFlag = "--qn-nice=";
// Files one job can carry: the most descriptors one message carries on Linux (SCM_MAX_FD).
constexpr std::size_t kMaxJobFiles = 253;

enum : uint8_t { kMsgJob = 1, kMsgOk = 2, kMsgError = 3 };

// The nice value a worker takes: this process's own (its main thread's, as the system shows the
// process) plus the step, capped at the lowest priority. Measured from the parent, so that a program
// already started below normal never gets workers above itself.
int worker_nice(int step) {
  constexpr int kLowest = 19;
  errno = 0;
  int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (errno != 0) own = 0;
  return std::min(kLowest, own + std::max(0, step));
}

std::map<std::string, TaskFn>& registry() {
  static std::map<std::string, TaskFn> r;
  return r;
}

std::vector<int>& current_job_files() {
  static std::vector<int> files;
  return files;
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

// A one-byte message with room for the files that travel with it.
struct OneByteMessage {
  iovec iov;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxJobFiles)] = {};
  msghdr msg{};
  explicit OneByteMessage(uint8_t* byte) : iov{byte, 1} {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
};

// The first byte of a frame, with files attached to it.
bool send_kind(int fd, uint8_t kind, const std::vector<int>& files) {
  if (files.empty()) return write_all(fd, &kind, 1) == 0;
  OneByteMessage m(&kind);
  m.msg.msg_controllen = CMSG_SPACE(sizeof(int) * files.size());
  cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * files.size());
  std::memcpy(CMSG_DATA(c), files.data(), sizeof(int) * files.size());
  while (true) {
    const ssize_t w = ::sendmsg(fd, &m.msg, MSG_NOSIGNAL);
    if (w == 1) return true;
    if (w < 0 && errno == EINTR) continue;
    return false;
  }
}

bool recv_kind(int fd, uint8_t& kind, std::vector<int>& files) {
  OneByteMessage m(&kind);
  msghdr& msg = m.msg;
  while (true) {
    const ssize_t r = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (r < 0 && errno == EINTR) continue;
    if (r != 1) return false;
    break;
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const auto* p = reinterpret_cast<const int*>(CMSG_DATA(c));
    for (std::size_t i = 0; i < n; ++i) {
      int f;
      std::memcpy(&f, p + i, sizeof f);
      files.push_back(f);
    }
  }
  return true;
}

// Frame: kind (1 byte, carrying any files), length (8 bytes), length of the first part (8 bytes),
// the two parts.
bool send_frame(int fd, uint8_t kind, std::string_view a, std::string_view b = {},
                const std::vector<int>& files = {}) {
  const uint64_t la = a.size(), lb = b.size();
  const uint64_t total = 8 + la + lb;
  return send_kind(fd, kind, files) && write_all(fd, &total, 8) == 0 && write_all(fd, &la, 8) == 0 &&
         write_all(fd, a.data(), la) == 0 && write_all(fd, b.data(), lb) == 0;
}

bool recv_frame(int fd, uint8_t& kind, std::string& a, std::string& b, std::vector<int>* files = nullptr) {
  std::vector<int> got;
  uint64_t total = 0, la = 0;
  const bool ok = recv_kind(fd, kind, got) && read_all(fd, &total, 8) && total >= 8 && read_all(fd, &la, 8) &&
                  la <= total - 8;
  if (files) {
    *files = std::move(got);
  } else {
    for (int f : got) ::close(f);
  }
  if (!ok) return false;
  a.resize(la);
  b.resize(total - 8 - la);
  return read_all(fd, a.data(), a.size()) && read_all(fd, b.data(), b.size());
}

std::string reason(int err) { return std::error_code(err, std::generic_category()).message(); }

// What a worker keeps between jobs (see hold_between_jobs): a copy of the release pipe's read end,
// named by its inode (which stays taken while the copy is open), and the state.
struct Held {
  int release = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::shared_ptr<void> state;
};
constexpr std::size_t kMaxHeld = 4;

std::vector<Held>& held() {
  static std::vector<Held> h;
  return h;
}

void drop_held(std::size_t i) {
  auto& h = held();
  h[i].state.reset();
  ::close(h[i].release);
  h.erase(h.begin() + static_cast<std::ptrdiff_t>(i));
}

// Waits for the next job on the channel, meanwhile dropping every held state whose pipe the caller
// has closed. When polling fails, the loop reads the channel at once (which reports what is wrong).
void wait_for_job(int channel) {
  for (;;) {
    auto& h = held();
    std::vector<pollfd> fds(h.size() + 1);
    fds[0] = pollfd{channel, POLLIN, 0};
    for (std::size_t i = 0; i < h.size(); ++i) fds[i + 1] = pollfd{h[i].release, POLLIN, 0};
    const int r = ::poll(fds.data(), fds.size(), -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return;
    for (std::size_t i = h.size(); i-- > 0;)
      if (fds[i + 1].revents != 0) drop_held(i);
    if (fds[0].revents != 0) return;
  }
}

}  // namespace

void hold_between_jobs(int release, std::shared_ptr<void> state) {
  struct stat st {};
  if (::fstat(release, &st) != 0) throw std::system_error(errno, std::generic_category(), "cannot hold a job's state");
  const int copy = ::fcntl(release, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throw std::system_error(errno, std::generic_category(), "cannot hold a job's state");
  auto& h = held();
  for (std::size_t i = h.size(); i-- > 0;)
    if (h[i].dev == st.st_dev && h[i].ino == st.st_ino) drop_held(i);
  if (h.size() >= kMaxHeld) drop_held(0);
  h.push_back(Held{copy, st.st_dev, st.st_ino, std::move(state)});
}

std::shared_ptr<void> held_between_jobs(int release) {
  struct stat st {};
  if (::fstat(release, &st) != 0) return nullptr;
  for (const Held& x : held())
    if (x.dev == st.st_dev && x.ino == st.st_ino) return x.state;
  return nullptr;
}

bool register_task(const std::string& name, TaskFn fn) {
  registry()[name] = std::move(fn);
  return true;
}

std::span<const int> job_files() { return current_job_files(); }

void run_worker_if_requested(int argc, char** argv) {
  bool worker = false;
  long parent = -1;
  int nice_target = 0;
  for (int i = 1; i < argc; ++i) {
    worker = worker || std::strcmp(argv[i], kWorkerFlag) == 0;
    if (std::strncmp(argv[i], kParentFlag, std::strlen(kParentFlag)) == 0) parent = std::atol(argv[i] + std::strlen(kParentFlag));
    if (std::strncmp(argv[i], kNiceFlag, std::strlen(kNiceFlag)) == 0) nice_target = std::atoi(argv[i] + std::strlen(kNiceFlag));
  }
  if (!worker) return;
  // Die with the thread that serves this worker; if the parent is already gone, stop now.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (parent > 0 && ::getppid() != parent) ::_exit(0);
  // Below-normal priority: the parent names the nice value to take (its own plus the step). A worker
  // never raises itself above what it inherited; a refusal leaves it where it started.
  errno = 0;
  const int inherited = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0 && nice_target > inherited) ::setpriority(PRIO_PROCESS, 0, nice_target);
  for (;;) {
    uint8_t kind = 0;
    std::string task, payload, out;
    uint8_t status = kMsgOk;
    std::vector<int>& files = current_job_files();
    try {
      wait_for_job(kWorkerChannel);
      if (!recv_frame(kWorkerChannel, kind, task, payload, &files) || kind != kMsgJob) ::_exit(0);
      auto it = registry().find(task);
      if (it == registry().end()) throw std::runtime_error("unknown task: " + task);
      out = it->second(payload);
    } catch (const std::bad_alloc&) {
      // Said plainly, naming the work: "std::bad_alloc" tells a user nothing.
      status = kMsgError;
      out.clear();
      out = "out of memory while running the task " + task;
    } catch (const std::exception& e) {
      status = kMsgError;
      out = e.what();
    } catch (...) {
      status = kMsgError;  // passed to the parent, which raises it as the task's failure
      out = "unknown error";
    }
    for (int f : files) ::close(f);
    files.clear();
    if (!send_frame(kWorkerChannel, status, out)) ::_exit(0);
  }
}

// ---- Shared memory files -------------------------------------------------------------------------

SharedMemoryFile::SharedMemoryFile(std::string_view bytes) : size_(bytes.size()) {
  fd_ = ::memfd_create("quarnet-shared", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot create a shared memory file");
  // Room first, so that a shortage shows as one clear error instead of a short write.
  int err = 0;
  if (::ftruncate(fd_, static_cast<off_t>(bytes.size())) != 0) err = errno;
  if (!err && !bytes.empty()) {
    if (::lseek(fd_, 0, SEEK_SET) != 0) err = errno;
    if (!err) err = write_all(fd_, bytes);
  }
  if (!err && ::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) err = errno;
  if (err) {
    ::close(fd_);
    fd_ = -1;
    throw std::system_error(err, std::generic_category(), "cannot create a shared memory file");
  }
}

std::unique_ptr<SharedMemoryFile> SharedMemoryFile::writable(std::size_t size) {
  std::unique_ptr<SharedMemoryFile> f(new SharedMemoryFile());
  f->size_ = size;
  f->fd_ = ::memfd_create("quarnet-memo", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (f->fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot create a shared memory file");
  int err = 0;
  if (::ftruncate(f->fd_, static_cast<off_t>(size)) != 0) err = errno;
  if (!err && ::fcntl(f->fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) err = errno;
  if (err) throw std::system_error(err, std::generic_category(), "cannot create a shared memory file");
  return f;
}

SharedMemoryFile::~SharedMemoryFile() {
  if (fd_ >= 0) ::close(fd_);
}

MappedFile::MappedFile(int fd) : MappedFile(fd, Access::ReadOnly) {}

MappedFile::MappedFile(int fd, Access access) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category(), "cannot map a shared file");
  size_ = static_cast<std::size_t>(st.st_size);
  if (size_ == 0) return;
  const int prot = access == Access::ReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
  data_ = ::mmap(nullptr, size_, prot, MAP_SHARED, fd, 0);
  if (data_ == MAP_FAILED) {
    data_ = nullptr;
    throw std::system_error(errno, std::generic_category(), "cannot map a shared file");
  }
}

MappedFile::~MappedFile() {
  if (!data_) return;
  // Unmapping a page another process maps too marks it as used again (the system's page recency),
  // and the second mark moves it to the active list under a lock all the processes meet: for a
  // memo of a few gigabytes mapped by every worker, about a second of system time in each call,
  // spent on pages about to be freed. Random access tells the system to keep no recency here.
  (void)::madvise(data_, size_, MADV_RANDOM);
  ::munmap(data_, size_);
}

// ---- The pool ------------------------------------------------------------------------------------

struct ProcessPool::State {
  // One map call: its jobs' results, and whether a worker has ended under it.
  struct Call {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t pending = 0;
    bool broken = false;
    std::vector<std::string> results;
    std::vector<std::exception_ptr> errors;
  };
  struct Job {
    std::string task;
    std::string payload;  // a copy: a call that stops waiting early may free its own
    std::vector<int> files;
    std::shared_ptr<Call> call;
    std::size_t index = 0;

    void finish(std::string value, std::exception_ptr error = nullptr, bool breaks = false) {
      std::lock_guard<std::mutex> lk(call->mu);
      if (error) {
        call->errors[index] = error;
      } else {
        call->results[index] = std::move(value);
      }
      call->broken = call->broken || breaks;
      --call->pending;
      call->cv.notify_all();
    }
  };
  struct Worker {
    pid_t pid = -1;
    int channel = -1;
    bool alive = false;
    std::string start_error;
    int start_errno = 0;  // the system's error number behind start_error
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

  void fail_queued_locked(const std::exception_ptr& e, bool breaks) {
    for (auto& j : queue) j->finish({}, e, breaks);
    queue.clear();
  }

  void mark_broken() {
    std::lock_guard<std::mutex> lk(mu);
    if (!is_broken) {
      is_broken = true;
      fail_queued_locked(std::make_exception_ptr(BrokenPool()), true);
    }
    cv.notify_all();
  }

  // Starts worker `index`: its process on the child's end of a socket pair. The error text when it
  // cannot be started.
  std::string start(Worker& w, int& parent_end) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      w.start_errno = errno;
      return "cannot start a worker process: " + reason(w.start_errno);
    }
    // The child's end is moved clear of the target number, so that placing it there always
    // duplicates (and so drops the close-on-exec flag).
    const int child = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    const int dup_err = errno;
    ::close(pair[1]);
    if (child < 0) {
      ::close(pair[0]);
      w.start_errno = dup_err;
      return "cannot start a worker process: " + reason(dup_err);
    }
    // posix_spawn shares the parent's memory until exec instead of copying its page tables, so
    // starting a worker costs the same however large this process has grown.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, child, kWorkerChannel);
    const std::string parent_arg = std::string(kParentFlag) + std::to_string(::getpid());
    const std::string nice_arg = std::string(kNiceFlag) + std::to_string(worker_nice(opt.nice_increment));
    const std::string exe = opt.executable;
    char* const args[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(kWorkerFlag),
                          const_cast<char*>(parent_arg.c_str()), const_cast<char*>(nice_arg.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(child);
    if (rc != 0 || pid <= 0) {
      ::close(pair[0]);
      w.start_errno = rc != 0 ? rc : EAGAIN;
      return "cannot start a worker process: " + reason(w.start_errno);
    }
    w.pid = pid;
    parent_end = pair[0];
    return "";
  }

  // Each worker process is started and served by its own thread, so that the worker's parent-death
  // signal is tied to the thread that lives exactly as long as the worker is wanted.
  void serve(std::size_t index) {
    // A worker that dies makes our next write fail with EPIPE; keep the signal away from the process.
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
    Worker probe;
    int channel = -1;
    const std::string error = start(probe, channel);
    const bool ok = error.empty();
    {
      std::lock_guard<std::mutex> lk(mu);
      Worker& w = workers[index];
      w.pid = probe.pid;
      w.channel = channel;
      w.alive = ok;
      w.start_error = error;
      w.start_errno = probe.start_errno;
      ++started;
    }
    cv.notify_all();
    if (!ok) return;
    const pid_t pid = probe.pid;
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
      if (!send_frame(channel, kMsgJob, job->task, job->payload, job->files) || !recv_frame(channel, kind, a, b)) {
        bool shutting_down;
        {
          std::lock_guard<std::mutex> lk(mu);
          shutting_down = closed;
        }
        if (shutting_down) {
          job->finish({}, std::make_exception_ptr(PoolCancelled()));
        } else {
          // Noticed the moment the worker's end of the channel closes: the waiting call learns of
          // it now, not after the other workers' jobs.
          mark_broken();  // first: the pool reads as broken by the time the call wakes
          job->finish({}, std::make_exception_ptr(BrokenPool()), true);
        }
        break;
      }
      if (kind == kMsgOk) {
        job->finish(std::move(a));
      } else {
        job->finish({}, std::make_exception_ptr(RemoteTaskError(a)));
      }
    }
    ::close(channel);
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
  std::size_t threads = 0;
  std::string error;
  int error_number = 0;
  for (; threads < state_->workers.size(); ++threads) {
    try {
      state_->workers[threads].thread = std::thread([s = state_, i = threads] { s->serve(i); });
    } catch (const std::system_error& e) {
      error = std::string("cannot start a worker process: ") + e.code().message();
      error_number = e.code().value();
      break;
    }
  }
  {
    std::unique_lock<std::mutex> lk(state_->mu);
    state_->cv.wait(lk, [&] { return state_->started == static_cast<int>(threads); });
    for (const auto& w : state_->workers) {
      if (error.empty() && !w.start_error.empty()) {
        error = w.start_error;
        error_number = w.start_errno;
      }
    }
  }
  if (!error.empty()) {
    shutdown();
    throw PoolStartError(error, error_number);
  }
}

ProcessPool::~ProcessPool() { shutdown(); }

std::vector<std::string> ProcessPool::map(const std::string& task, const std::vector<std::string>& payloads,
                                          const std::vector<int>& files) {
  if (files.size() > kMaxJobFiles) throw std::invalid_argument("too many files for one job");
  auto call = std::make_shared<State::Call>();
  call->pending = payloads.size();
  call->results.resize(payloads.size());
  call->errors.resize(payloads.size());
  {
    std::lock_guard<std::mutex> lk(state_->mu);
    if (state_->closed) throw PoolCancelled();
    if (state_->is_broken) throw BrokenPool();
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      auto j = std::make_shared<State::Job>();
      j->task = task;
      j->payload = payloads[i];
      j->files = files;
      j->call = call;
      j->index = i;
      state_->queue.push_back(std::move(j));
    }
  }
  state_->cv.notify_all();
  std::unique_lock<std::mutex> lk(call->mu);
  call->cv.wait(lk, [&] { return call->pending == 0 || call->broken; });
  if (call->broken) throw BrokenPool();
  for (const auto& e : call->errors) {
    if (e) std::rethrow_exception(e);
  }
  return std::move(call->results);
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
    state_->fail_queued_locked(std::make_exception_ptr(PoolCancelled()), false);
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

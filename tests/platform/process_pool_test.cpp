#include "platform/process_pool.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/testing.hpp"

namespace pf = quarnet::platform;

namespace {

// Waits (a minute at most) until `n` slow jobs have started, each leaving its file in `pasta`.
bool started(const std::filesystem::path& pasta, std::size_t n) {
  const auto ate = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::size_t k = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(pasta)) ++k;
    if (k >= n) return true;
    if (std::chrono::steady_clock::now() > ate) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

const bool kTasks = [] {
  pf::register_task("test.echo_pid", [](std::string_view p) { return std::string(p) + "@" + std::to_string(::getpid()); });
  pf::register_task("test.fail", [](std::string_view p) -> std::string { throw std::runtime_error("bad " + std::string(p)); });
  // "<ms>" or "<ms>:<folder>": with a folder, the worker first leaves a file named by its id there.
  pf::register_task("test.slow", [](std::string_view p) {
    if (const auto dois = p.find(':'); dois != std::string_view::npos)
      std::ofstream(std::filesystem::path(p.substr(dois + 1)) / std::to_string(::getpid())) << "";
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(std::string(p))));
    return std::string(p);
  });
  pf::register_task("test.nice", [](std::string_view) { return std::to_string(::nice(0)); });
  // The worker's value of the environment variable named by the payload ("-" when unset).
  pf::register_task("test.env", [](std::string_view p) {
    const char* v = std::getenv(std::string(p).c_str());
    return std::string(v ? v : "-");
  });
  pf::register_task("test.oom", [](std::string_view) -> std::string { throw std::bad_alloc(); });
  // The bytes of every file handed over with the job, mapped, joined by "|".
  pf::register_task("test.read_files", [](std::string_view) {
    std::string out;
    for (int fd : pf::job_files()) {
      const pf::MappedFile m(fd);
      out += std::string(m.data(), m.size()) + "|";
    }
    return out;
  });
  // Counts the jobs that found the state an earlier job held for the same release pipe (the job's
  // first file); the state keeps a copy of the acknowledgement pipe's write end (the second file).
  pf::register_task("test.hold", [](std::string_view) {
    struct Uses {
      int count = 0;
      int ack = -1;
      ~Uses() { ::close(ack); }
    };
    const auto files = pf::job_files();
    auto uses = std::static_pointer_cast<Uses>(pf::held_between_jobs(files[0]));
    if (!uses) {
      uses = std::make_shared<Uses>();
      uses->ack = ::fcntl(files[1], F_DUPFD_CLOEXEC, 0);
      pf::hold_between_jobs(files[0], uses);
    }
    return std::to_string(++uses->count);
  });
  return true;
}();

std::string before_at(const std::string& s) { return s.substr(0, s.find('@')); }

}  // namespace

TEST(ProcessPool, MapsInJobOrderOnSeparateProcesses) {
  pf::ProcessPool pool({.workers = 3});
  std::vector<std::string> in;
  for (int i = 0; i < 20; ++i) in.push_back("job" + std::to_string(i));
  const auto out = pool.map("test.echo_pid", in);
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(before_at(out[i]), in[i]);
    EXPECT_NE(out[i].substr(out[i].find('@') + 1), std::to_string(::getpid()));
  }
  EXPECT_EQ(pool.live_workers().size(), 3u);
  // The pool is reused by later calls, and an empty map is fine.
  EXPECT_EQ(pool.map("test.echo_pid", {"x"}).size(), 1u);
  EXPECT_TRUE(pool.map("test.echo_pid", {}).empty());
}

// Settings a program passes on through its environment (the allocator's, for one) reach every worker.
TEST(ProcessPool, WorkersStartWithTheCallersEnvironment) {
  const quarnet::testing::VariavelTemporaria set("QUARNET_TESTE_AMBIENTE", "do chamador");
  pf::ProcessPool pool({.workers = 2});
  const std::vector<std::string> names{"QUARNET_TESTE_AMBIENTE", "QUARNET_TESTE_AMBIENTE", "QUARNET_TESTE_NENHUMA"};
  EXPECT_EQ(pool.map("test.env", names), (std::vector<std::string>{"do chamador", "do chamador", "-"}));
}

TEST(ProcessPool, WorkersRunBelowNormalPriority) {
  pf::ProcessPool pool({.workers = 1});
  EXPECT_EQ(std::stoi(pool.map("test.nice", {""})[0]), std::min(19, ::nice(0) + 10));
}

// Workers count their step from the parent's own nice value, whatever it is: never above the parent,
// never past the lowest priority. Each case lowers a child copy of the test process first (anyone may
// lower a priority), so the cases hold whether the tests run at normal priority or below it.
TEST(ProcessPool, WorkersStayBelowAParentThatRunsBelowNormal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int lower_by : {0, 3, 7, 15, 19}) {
    SCOPED_TRACE("parent lowered by " + std::to_string(lower_by));
    EXPECT_EXIT(
        {
          errno = 0;
          const int parent = ::nice(lower_by);
          if (parent == -1 && errno != 0) ::_exit(3);
          int worker = -100;
          {
            pf::ProcessPool pool({.workers = 1});
            worker = std::stoi(pool.map("test.nice", {""})[0]);
          }
          const bool ok = worker == std::min(19, parent + 10) && worker >= parent;
          if (!ok) std::fprintf(stderr, "parent %d, worker %d\n", parent, worker);
          std::fflush(stderr);
          ::_exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(ProcessPool, TaskErrorReachesCallerAndPoolStaysUsable) {
  pf::ProcessPool pool({.workers = 2});
  try {
    pool.map("test.fail", {"a", "b"});
    FAIL() << "expected an error";
  } catch (const pf::RemoteTaskError& e) {
    EXPECT_STREQ(e.what(), "bad a");
  }
  EXPECT_FALSE(pool.broken());
  EXPECT_THROW(pool.map("no.such.task", {"a"}), pf::RemoteTaskError);
  EXPECT_EQ(before_at(pool.map("test.echo_pid", {"ok"})[0]), "ok");
}

TEST(ProcessPool, KilledWorkerBreaksThePool) {
  pf::ProcessPool pool({.workers = 2});
  const quarnet::testing::TempDir inicio;
  const std::string j = "5000:" + inicio.path().string();
  std::thread killer([&] {
    ASSERT_TRUE(started(inicio.path(), 1));
    const auto pids = pool.live_workers();
    ASSERT_FALSE(pids.empty());
    ::kill(pids[0], SIGKILL);
  });
  EXPECT_THROW(pool.map("test.slow", {j, j, j, j}), pf::BrokenPool);
  killer.join();
  EXPECT_TRUE(pool.broken());
  EXPECT_THROW(pool.map("test.echo_pid", {"x"}), pf::BrokenPool);
}

// The waiting call learns of a worker's end at once, not after the other workers' jobs finish.
TEST(ProcessPool, KilledWorkerIsNoticedAtOnce) {
  pf::ProcessPool pool({.workers = 2});
  const quarnet::testing::TempDir inicio;
  const std::string j = "30000:" + inicio.path().string();
  std::chrono::steady_clock::time_point t0;
  std::thread killer([&] {
    ASSERT_TRUE(started(inicio.path(), 2));
    const auto pids = pool.live_workers();
    ASSERT_EQ(pids.size(), 2u);
    t0 = std::chrono::steady_clock::now();
    ::kill(pids[0], SIGKILL);
  });
  EXPECT_THROW(pool.map("test.slow", {j, j}), pf::BrokenPool);
  const auto fim = std::chrono::steady_clock::now();
  killer.join();
  // Noticed long before the other worker's job would have ended.
  EXPECT_LT(fim - t0, std::chrono::seconds(15));
}

TEST(ProcessPool, WorkerThatCannotStartIsReportedWithItsCause) {
  try {
    pf::ProcessPool pool({.workers = 2, .executable = "/nonexistent/vorlith"});
    FAIL() << "no error";
  } catch (const pf::PoolStartError& e) {
    EXPECT_STREQ(e.what(), "cannot start a worker process: No such file or directory");
  }
}

TEST(ProcessPool, OutOfMemoryInATaskIsSaidPlainly) {
  pf::ProcessPool pool({.workers = 1});
  try {
    pool.map("test.oom", {"x"});
    FAIL() << "no error";
  } catch (const pf::RemoteTaskError& e) {
    EXPECT_STREQ(e.what(), "out of memory while running the task test.oom");
  }
  EXPECT_FALSE(pool.broken());
}

// Files handed over with a job reach the worker; anonymous memory files leave no name anywhere.
TEST(ProcessPool, SharedMemoryFilesTravelWithTheJobs) {
  pf::ProcessPool pool({.workers = 2});
  const std::string big(3 << 20, 'q');
  const pf::SharedMemoryFile a("first"), b(big), empty("");
  EXPECT_EQ(a.size(), 5u);
  const auto out = pool.map("test.read_files", {"1", "2", "3"}, {a.fd(), b.fd(), empty.fd()});
  ASSERT_EQ(out.size(), 3u);
  for (const auto& o : out) EXPECT_EQ(o, "first|" + big + "||");
  // Sealed: nobody can change what the workers read.
  EXPECT_LT(::write(a.fd(), "x", 1), 0);
  EXPECT_LT(::ftruncate(a.fd(), 1), 0);
  EXPECT_EQ(pool.map("test.read_files", {"none"})[0], "");
}

TEST(ProcessPool, ShutdownCancelsQueuedJobsWithoutWaiting) {
  auto pool = std::make_unique<pf::ProcessPool>(pf::ProcessPool::Options{.workers = 1});
  const quarnet::testing::TempDir inicio;
  const std::string j = "5000:" + inicio.path().string();
  std::thread caller([&] { EXPECT_ANY_THROW(pool->map("test.slow", {j, j, j})); });
  ASSERT_TRUE(started(inicio.path(), 1));  // the first job runs, the others wait in the queue
  const auto t0 = std::chrono::steady_clock::now();
  pool->shutdown();
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_TRUE(pool->live_workers().empty());
  EXPECT_THROW(pool->map("test.echo_pid", {"x"}), pf::PoolCancelled);
}

// A worker keeps what a job held for the jobs that carry the same release pipe, tells pipes apart,
// and lets go of one pipe's state as soon as the caller closes that pipe, while it waits for work.
TEST(ProcessPool, StateHeldBetweenJobsLastsUntilItsPipeCloses) {
  pf::ProcessPool pool({.workers = 1});
  struct Pipes {
    int release[2] = {-1, -1};
    int ack[2] = {-1, -1};
    Pipes() {
      EXPECT_EQ(::pipe2(release, O_CLOEXEC), 0);
      EXPECT_EQ(::pipe2(ack, O_CLOEXEC), 0);
    }
    ~Pipes() {
      for (int fd : {release[0], release[1], ack[0], ack[1]})
        if (fd >= 0) ::close(fd);
    }
    std::vector<int> files() const { return {release[0], ack[1]}; }
    // Closes the caller's ends; true once every copy of the acknowledgement pipe's write end is gone.
    bool closed_everywhere() {
      for (int* fd : {&release[0], &release[1], &ack[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
      }
      pollfd p{ack[0], POLLIN, 0};
      return ::poll(&p, 1, 2000) == 1 && (p.revents & POLLHUP) != 0;
    }
  };
  Pipes a, b;
  struct Job {
    const char* what;
    const Pipes* pipes;
    const char* uses;
  };
  const Job jobs[] = {{"first job on a", &a, "1"}, {"again on a", &a, "2"}, {"on b", &b, "1"}, {"a once more", &a, "3"}};
  for (const Job& j : jobs) {
    SCOPED_TRACE(j.what);
    EXPECT_EQ(pool.map("test.hold", {"x"}, j.pipes->files())[0], j.uses);
  }
  EXPECT_TRUE(a.closed_everywhere());
  pollfd still{b.ack[0], POLLIN, 0};
  EXPECT_EQ(::poll(&still, 1, 50), 0);  // b's state stays
  EXPECT_EQ(pool.map("test.hold", {"x"}, b.files())[0], "2");
  Pipes fresh;
  EXPECT_EQ(pool.map("test.hold", {"x"}, fresh.files())[0], "1");
  EXPECT_TRUE(b.closed_everywhere());
}

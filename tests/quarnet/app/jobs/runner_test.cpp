#include "quarnet/app/jobs/runner.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "quarnet/app/jobs/jobs_fixture.hpp"
#include "quarnet/py/errors.hpp"

namespace jb = quarnet::app::jobs;
using quarnet::py::Json;
using Runner = jb::teste::ComBanco;

namespace {

// Records which worker ran and with what; `hold` keeps the worker alive until a stop request.
class RecordingRunner : public jb::JobRunner {
 public:
  using JobRunner::JobRunner;
  ~RecordingRunner() override { shutdown(); }  // before the workers' overrides go away
  std::atomic<bool> hold{false};
  std::atomic<bool> fail{false};
  std::string which;
  int64_t max_batches_seen = -1;
  std::optional<bool> returns_freed_memory;  // the plan's, as the engine would run it

 protected:
  void work_two_phase(jb::Job& job, const jb::WorkerArgs& args) override { body("two_phase", job, args); }
  void work(jb::Job& job, const jb::WorkerArgs& args) override { body("fixed", job, args); }

 private:
  void body(const char* name, jb::Job& job, const jb::WorkerArgs& args) {
    which = name;
    max_batches_seen = args.max_batches;
    returns_freed_memory = plan_of(job, args).return_freed_memory;
    run_guarded(job, [&] {
      while (hold && !job.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (fail) throw quarnet::py::ValueError("quebrou");
      job.update([](jb::Job& j) { j.status = jb::JobStatus::Pronto;
        j.phase = jb::JobPhase::Pronto; });
    });
  }
};

}  // namespace

TEST_F(Runner, StartChoosesTheWorkerAndFilesTheRecord) {
  struct Case {
    int64_t target;
    bool so_robustez, continuous;
    std::string worker;
    int64_t batches_seen;
    bool continuous_after;
    std::optional<bool> return_freed;  // handed in; unset: the default
  };
  const Case cases[] = {
      {0, false, true, "fixed", 5, true, std::nullopt},
      {1, false, true, "two_phase", 0, true, std::nullopt},
      {1, false, true, "two_phase", 0, true, false},  // a benchmark's reference run
      {-3, false, false, "fixed", 5, false, std::nullopt},
      {0, true, true, "two_phase", 0, false, true},  // robustness-only: never continuous
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        testing::Message() << c.target << " " << c.so_robustez << " " << c.continuous << " "
                           << (c.return_freed ? (*c.return_freed ? "returns" : "keeps") : "default"));
    jb::teste::FakeClock clock(2000.0);
    RecordingRunner runner(db_path(), clock);
    jb::StartArgs a;
    a.run_id = 3;
    a.target_results = c.target;
    a.so_robustez = c.so_robustez;
    a.continuous = c.continuous;
    a.max_batches = 5;
    a.sync = true;
    a.session_id = 9;
    a.robustez_ids = {4, 5};
    if (c.return_freed) a.return_freed_memory = *c.return_freed;
    auto job = runner.start(a);
    EXPECT_EQ(runner.which, c.worker);
    EXPECT_EQ(runner.max_batches_seen, c.batches_seen);
    EXPECT_EQ(runner.returns_freed_memory, c.return_freed.value_or(true));
    EXPECT_EQ(job->continuous, c.continuous_after);
    EXPECT_EQ(job->target_results, std::max<int64_t>(c.target, 0));
    EXPECT_EQ(job->session_id, 9);
    EXPECT_EQ(job->robustez_ids, (std::vector<int64_t>{4, 5}));
    EXPECT_EQ(job->started_at, 2000.0);
    EXPECT_EQ(job->ended_at, 2000.0);  // sync: the worker has ended
    EXPECT_EQ(jb::job_status_text(job->status), "pronto");
    EXPECT_EQ(runner.get(job->id), job);
  }
}

TEST_F(Runner, RobustnessOnlyJobIsFiledInTheRobustnessState) {
  RecordingRunner runner(db_path(), quarnet::platform::system_clock());
  runner.hold = true;
  jb::StartArgs a;
  a.run_id = 1;
  a.so_robustez = true;
  auto job = runner.start(a);
  const Json d = job->as_dict();  // filed before the thread runs, in its first state
  EXPECT_EQ(d["status"], "robustez");
  EXPECT_EQ(d["phase"], "robustez");
  EXPECT_EQ(d["continuous"], false);
  EXPECT_TRUE(runner.stop(job->id));
  runner.shutdown();
  EXPECT_EQ(jb::job_status_text(job->status), "pronto");
}

TEST_F(Runner, WindowIsStoredOnlyWhenGiven) {
  using W = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    W given;
    std::pair<std::string, std::string> stored;
  };
  const Case cases[] = {
      {std::nullopt, {"", ""}},
      {W{{"", ""}}, {"", ""}},
      {W{{"2020-01-01", ""}}, {"2020-01-01", ""}},
      {W{{"2020-01-01", "2021-06-30"}}, {"2020-01-01", "2021-06-30"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.first + "|" + c.stored.second);
    RecordingRunner runner(db_path(), quarnet::platform::system_clock());
    jb::StartArgs a;
    a.window = c.given;
    a.sync = true;
    EXPECT_EQ(runner.start(a)->window, c.stored);
  }
}

TEST_F(Runner, FailureFrameStoresTheErrorAndEndsLast) {
  jb::teste::FakeClock clock(100.0);
  RecordingRunner runner(db_path(), clock);
  runner.fail = true;
  jb::StartArgs a;
  a.run_id = 12;
  a.sync = true;
  auto job = runner.start(a);
  EXPECT_EQ(jb::job_status_text(job->status), "erro");
  EXPECT_EQ(job->error, "ValueError: quebrou");
  EXPECT_EQ(job->as_dict()["error"], "ValueError: quebrou");
  EXPECT_EQ(job->ended_at, 100.0);
  EXPECT_NE(log().find("| trabalho mineracao (fabrica 12) |"), std::string::npos);
  EXPECT_EQ(runner.active_for_run(12), nullptr);
}

TEST_F(Runner, LookupsStopAndLiveSearches) {
  RecordingRunner runner(db_path(), quarnet::platform::system_clock());
  EXPECT_EQ(runner.get("nada"), nullptr);
  EXPECT_FALSE(runner.stop("nada"));
  EXPECT_EQ(runner.active_for_run(1), nullptr);
  EXPECT_EQ(runner.criador_vivo(), nullptr);

  jb::StartArgs a;
  a.run_id = 1;
  a.sync = true;
  auto finished = runner.start(a);  // ends "pronto" at once
  EXPECT_TRUE(runner.stop(finished->id));
  EXPECT_EQ(jb::job_status_text(finished->status), "pronto");  // a stop after the end changes nothing
  EXPECT_EQ(runner.active_for_run(1), nullptr);

  runner.hold = true;
  a.sync = false;
  auto live = runner.start(a);
  EXPECT_EQ(runner.active_for_run(1), live);  // the finished job filed before it is skipped
  EXPECT_EQ(runner.active_for_run(2), nullptr);
  EXPECT_EQ(runner.criador_vivo(), nullptr);  // mining jobs are not the creator

  auto creator = std::make_shared<jb::Job>("c00000000001", 0, quarnet::platform::system_clock());
  creator->criador = true;
  creator->continuous = false;
  runner.adopt(creator, [creator] {
    while (!creator->stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    creator->update([](jb::Job& j) { j.status = jb::JobStatus::Pronto; });
  });
  EXPECT_EQ(runner.criador_vivo(), creator);
  EXPECT_EQ(runner.list().size(), 3u);

  runner.shutdown();  // asks both to stop and joins them
  EXPECT_EQ(jb::job_status_text(live->status), "pronto");
  EXPECT_EQ(runner.criador_vivo(), nullptr);
  EXPECT_EQ(runner.get(live->id), live);  // still filed after its end
}

TEST_F(Runner, DestructorStopsAndJoinsLiveJobs) {
  std::shared_ptr<jb::Job> job;
  {
    RecordingRunner runner(db_path(), quarnet::platform::system_clock());
    runner.hold = true;
    jb::StartArgs a;
    job = runner.start(a);
  }
  EXPECT_TRUE(job->stopping());
  EXPECT_EQ(jb::job_status_text(job->status), "pronto");
  EXPECT_GT(job->ended_at, 0.0);
}

namespace {

// The process's address space in bytes (each thread's stack is in it until the thread is joined).
std::size_t espaco_do_processo() {
  long paginas = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &paginas) != 1) paginas = 0;
    std::fclose(f);
  }
  return static_cast<std::size_t>(paginas) * static_cast<std::size_t>(::getpagesize());
}

}  // namespace

// Every start files a job and runs it on a thread: started again and again (as the mining route is,
// from this computer or a device), the table keeps a bounded number of ended jobs, always each
// factory's newest (a screen asks again for its factory's last job), and the ended threads are
// joined instead of each keeping its stack.
TEST_F(Runner, StartsRepeatedFastKeepABoundedTableAndJoinTheirThreads) {
  RecordingRunner runner(db_path(), quarnet::platform::system_clock());
  runner.hold = true;  // each job runs until it is stopped
  jb::StartArgs longo;
  longo.run_id = 50;
  const auto vivo = runner.start(longo);  // live throughout: never forgotten
  const std::size_t antes = espaco_do_processo();
  constexpr int kInicios = 3 * static_cast<int>(jb::JobRunner::ACABADOS_GUARDADOS);
  std::map<int64_t, std::string> ultimo;  // factory: its newest job
  std::string primeiro;
  for (int i = 0; i < kInicios; ++i) {
    jb::StartArgs a;
    a.run_id = i < 5 ? 100 + i : 1 + i % 3;  // five factories started once, early, three again and again
    const auto job = runner.start(a);
    runner.stop(job->id);
    while (job->alive()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ultimo[a.run_id] = job->id;
    if (i == 5) primeiro = job->id;
  }
  EXPECT_LE(runner.list().size(), jb::JobRunner::ACABADOS_GUARDADOS + 6);
  for (const auto& [fabrica, id] : ultimo) EXPECT_NE(runner.get(id), nullptr) << fabrica;
  EXPECT_EQ(runner.get(primeiro), nullptr);  // an old ended job of a factory started again since
  EXPECT_EQ(runner.get(vivo->id), vivo);
  EXPECT_TRUE(vivo->alive());
  // Each thread left unjoined would keep its stack (8 MB); a few of the allocator's heaps may come.
  EXPECT_LT(espaco_do_processo(), antes + (std::size_t{512} << 20)) << "ended threads not joined";
  runner.stop(vivo->id);
}

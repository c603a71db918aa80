// Background jobs: one two-phase round on 100,000 generated H1 bars (target 20, every registered
// stage), with the time per batch, per banked result and per phase-two candidate; and the cost of a
// job's dictionary form with a full round record, as the screens poll it; and the cost of the
// events a phase two sends to the job record, typed records against the JSON the engine kept before.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_data.hpp"
#include "memoria.hpp"
#include "pool_cpu.hpp"
#include "readings.hpp"
#include "platform/memory.hpp"
#include "platform/process_pool.hpp"
#include "platform/system.hpp"
#include "quarnet/app/jobs/job_events.hpp"
#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/factory/mining/rodada.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/generate/parallel.hpp"
#include "quarnet/py/time.hpp"

namespace fs = std::filesystem;
namespace jb = quarnet::app::jobs;
using quarnet::py::Json;

namespace {

const fs::path& h1_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / "quarnet_bench_jobs_h1.csv";
    quarnet::bench::write_export_walk(p, {100'000, quarnet::py::kNsPerHour, {2008, 1, 1, 0, 0, 0, 0}, 42, 0.0011,
                                          0.05, 0.0004, 0.004, 500, 1000});
    return p;
  }();
  return path;
}

struct Folder {
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "bench-jobs-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
    ::setenv("QUARNET_SETTINGS", (path / "settings.json").c_str(), 1);
  }
  ~Folder() { fs::remove_all(path); }
  std::string db() const { return (path / "bank.db").string(); }
  // One fresh factory in the folder's bank; its id.
  int64_t new_factory() const { return quarnet::factory::bank::Databank(db()).create_run("bench", "SYN", "H1"); }
  fs::path path;
};

// A fresh factory in a folder of its own, a runner filing its jobs on `pool`, and the start
// arguments of a job on it (the price file and the seed; the rest is each benchmark's).
struct FreshJob {
  FreshJob(const std::string& csv, int64_t seed, jb::MiningPool& pool = jb::process_pool()) {
    runner.use_pool(pool);
    args.run_id = folder.new_factory();
    args.csv_path = csv;
    args.seed = seed;
  }
  Folder folder;
  jb::JobRunner runner{folder.db(), quarnet::platform::system_clock()};
  jb::StartArgs args;
};

// The program's pool, timed: what the mining phase spends outside it is the job's own work
// (the second-tier run of each survivor, its measures, the bank writes and the bookkeeping).
class TimedPool final : public jb::MiningPool {
 public:
  quarnet::factory::generate::MineResult mine(const quarnet::factory::data::OhlcvView& ohlcv, int64_t n,
                                              const quarnet::factory::generate::MineOptions& opt) override {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = jb::process_pool().mine(ohlcv, n, opt);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
  }
  // A job's hold keeps the program's memo from call to call, as it does without the timing.
  void hold_memo() override { jb::process_pool().hold_memo(); }
  void release_memo() override { jb::process_pool().release_memo(); }
  double seconds = 0;
};

// The generated series is a random walk: under the default gates no strategy of it is a result
// (the round never ends) and every candidate dies in the first stage. The pass thresholds are
// opened, so that the target's results are banked and each candidate runs every stage; the work of
// a stage (its simulations, re-runs and windows) does not depend on them.
std::shared_ptr<quarnet::factory::funnel::FunnelConfig> open_gates() {
  auto cfg = std::make_shared<quarnet::factory::funnel::FunnelConfig>();
  auto& g = cfg->gates;
  g.min_pf_is = g.min_pf_oos = g.min_pf = 0.0;
  g.require_oos_positive = false;
  g.min_retdd = g.mc_min_retdd = -1e9;
  g.max_consec_losses = 1'000'000;
  g.stab_survival_pct = g.mc_profitable_pct = g.mc_retdd_vs_orig_pct = g.rob_survival_pct = 0.0;
  g.mc_ruin_pct = 100.0;
  g.mtf_min_profitable = 0;
  g.wf_min_cells_pct = g.wfm_pct_profitable_runs = 0.0;
  g.wfm_max_profit_run = 100.0;
  g.wfm_max_dd_run = 1e9;
  g.cen_sem_melhores = false;  // a random walk's strategy loses without its best trades
  return cfg;
}

// One round of a fresh factory, seeds varied per iteration. The phase change is seen by a poller;
// progress goes to stderr every 15 s so that a slow machine shows where the round is.
void BM_Round(benchmark::State& state) {
  const auto csv = h1_file().string();
  int64_t iteration = 0;
  double mining_s = 0, phase2_s = 0, batches = 0, banked = 0, candidates = 0, pool_s = 0;
  for (auto _ : state) {
    TimedPool pool;
    FreshJob fresh(csv, 1000 + iteration++, pool);
    jb::JobRunner& runner = fresh.runner;
    jb::StartArgs& a = fresh.args;
    a.funnel_cfg = open_gates();
    a.target_results = state.range(0);
    a.continuous = false;
    const auto t0 = std::chrono::steady_clock::now();
    auto job = runner.start(a);
    auto t_phase2 = t0;
    auto t_report = t0;
    while (job->alive()) {
      const auto now = std::chrono::steady_clock::now();
      const Json d = job->as_dict();
      if (t_phase2 == t0 && d["phase"] == "robustez") t_phase2 = now;
      if (now - t_report > std::chrono::seconds(15)) {
        t_report = now;
        std::fprintf(stderr, "  %.0f s: phase %s, batches %s, results %s, cycle %s\n",
                     std::chrono::duration<double>(now - t0).count(), d["phase"].dump().c_str(),
                     d["batches"].dump().c_str(), d["n_results"].dump().c_str(), d["cycle"].dump().c_str());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto t1 = std::chrono::steady_clock::now();
    runner.shutdown();
    if (job->status != jb::JobStatus::Pronto) state.SkipWithError(job->error.c_str());
    std::fprintf(stderr, "  round of %lld: deaths %s, approved %lld, skipped %lld\n",
                 static_cast<long long>(a.target_results), job->as_dict()["deaths"].dump().c_str(),
                 static_cast<long long>(job->n_approved), static_cast<long long>(job->n_skipped));
    if (t_phase2 == t0) t_phase2 = t1;
    mining_s += std::chrono::duration<double>(t_phase2 - t0).count();
    phase2_s += std::chrono::duration<double>(t1 - t_phase2).count();
    batches += static_cast<double>(job->batches);
    banked += static_cast<double>(job->n_checked);
    candidates += static_cast<double>(job->n_checked);
    pool_s += pool.seconds;
  }
  const double round_s = mining_s + phase2_s;
  state.counters["round_s"] = round_s / static_cast<double>(state.iterations());
  state.counters["pool_s"] = pool_s / static_cast<double>(state.iterations());
  // The mining phase outside the pool: an upper bound of the job's own overhead.
  state.counters["overhead_share"] = (mining_s - pool_s) / std::max(round_s, 1e-9);
  state.counters["s_per_batch"] = mining_s / std::max(batches, 1.0);
  state.counters["s_per_banked_result"] = mining_s / std::max(banked, 1.0);
  state.counters["s_per_phase2_candidate"] = phase2_s / std::max(candidates, 1.0);
  state.counters["phase2_s"] = phase2_s / static_cast<double>(state.iterations());
}
// Target 20: the round of the figures; target 100: a phase two of 100 candidates.
BENCHMARK(BM_Round)->Arg(20)->Arg(100)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A continuous factory over six rounds of `target` results, with the allocator tuned as the program
// tunes it: the resident size once the first batch was drawn, then after rounds 1, 3 and 6, and the
// time per round. The second argument 0 is the reference: the same job keeping what its threads
// free (as before), run after it in the same process (what it keeps could not be given back to a
// run after it). Seeds vary per run.
void BM_ContinuousRoundsMemory(benchmark::State& state) {
  quarnet::platform::tune_allocator();
  const auto csv = h1_file().string();
  int64_t iteration = 0;
  for (auto _ : state) {
    FreshJob fresh(csv, 5000 + 97 * iteration++ + 7919 * state.range(1));
    jb::JobRunner& runner = fresh.runner;
    jb::StartArgs& a = fresh.args;
    a.funnel_cfg = open_gates();
    a.target_results = state.range(0);
    a.continuous = true;
    a.sync = false;
    a.return_freed_memory = state.range(1) != 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto job = runner.start(a);
    double reference = 0;
    std::map<int64_t, double> after;  // round closed -> resident MB once the next one began
    int64_t round = 0;
    while (job->alive()) {
      const Json d = job->as_dict();
      const int64_t n = d["rodada"].is_object() && d["rodada"].contains("n") ? d["rodada"]["n"].get<int64_t>() : 0;
      if (reference == 0 && d["batches"].is_number() && d["batches"].get<int64_t>() >= 1) reference = bench::rss_mb();
      if (n > round) {
        if (round > 0) {
          after[round] = bench::rss_mb();
          const struct mallinfo2 mi = ::mallinfo2();
          std::fprintf(stderr, "  after round %lld: %.0f MB (reference %.0f MB); heap in use %.0f MB, free %.0f MB, mapped %.0f MB\n",
                       static_cast<long long>(round), after[round], reference, mi.uordblks / 1048576.0,
                       mi.fordblks / 1048576.0, mi.hblkhd / 1048576.0);
        }
        round = n;
        if (round > 6) runner.stop(job->id);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runner.shutdown();
    ::malloc_trim(0);  // the next run starts from what is in use
    if (after.size() < 6) state.SkipWithError(("stopped before six rounds: " + std::string(jb::job_status_text(job->status)) + " " + job->error).c_str());
    state.counters["reference_mb"] = reference;
    for (int64_t r : {1, 3, 6}) state.counters["after_round_" + std::to_string(r) + "_mb"] = after[r];
    state.counters["s_per_round"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / static_cast<double>(round - 1);
  }
}
BENCHMARK(BM_ContinuousRoundsMemory)
    ->Args({20, 1})
    ->Args({20, 0})
    ->ArgNames({"target", "returned"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// Proportional set size of this process and of the pool's live workers, in MB.
double proc_field_mb(pid_t pid, const char* file, const std::string& field) {
  return quarnet::bench::status_kb("/proc/" + std::to_string(pid), field, file) / 1024.0;
}
double tree_pss_mb() {
  std::vector<pid_t> pids = quarnet::factory::generate::pool_live_workers();
  pids.push_back(::getpid());
  double mb = 0;
  for (pid_t pid : pids) mb += proc_field_mb(pid, "/smaps_rollup", "Pss");
  return mb;
}

// A fixed-batch job of `draws` draws in all run on this thread, while a second thread reads the PSS
// of this process and the pool's workers every 20 ms until it has ended (the highest reading goes
// to `peak`): its wall in seconds. A job that ends short of its batches fails the benchmark.
double sampled_fixed_batch_job(benchmark::State& state, FreshJob& fresh, int64_t draws, double& peak) {
  jb::StartArgs& a = fresh.args;
  a.continuous = false;
  a.max_batches = draws / 200;
  a.sync = true;
  quarnet::bench::Pico sampler([] { return tree_pss_mb(); }, std::chrono::milliseconds(20));
  const auto t0 = std::chrono::steady_clock::now();
  auto job = fresh.runner.start(a);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  peak = std::max(peak, sampler.parar());
  const Json d = job->as_dict();
  if (!d["batches"].is_number() || d["batches"].get<int64_t>() != a.max_batches)
    state.SkipWithError(
        ("the job ended early: " + std::string(jb::job_status_text(job->status)) + " " + job->error).c_str());
  return wall;
}

// A fixed-batch job as the screens start one (batches of 200 draws on 100,000 generated H1 bars,
// the default gates, the program's pool, the allocator tuned as the program tunes it), of
// `draws` draws in all, run on this thread: the peak PSS of this process and the pool's workers
// during the job (read every 20 ms by a second thread until the job has ended), what they hold once
// it has ended, and the job's wall. Seeds vary per run. A build without this benchmark is measured
// by adding it to its bench/jobs.cpp.
//
// This build against 80f793d, turn about, three pairs on a quiet 16-core machine: peak 1.14-1.19 GB
// (1.04-1.06 GB), 1.08-1.12 times; before a job's memo was held to one call's worth, 3.55-3.69 GB.
void BM_JobMemory(benchmark::State& state) {
  quarnet::platform::tune_allocator();
  const auto csv = h1_file().string();
  static int64_t iteration = 0;
  double peak = 0, after = 0, wall = 0;
  for (auto _ : state) {
    FreshJob fresh(csv, 7100 + 131 * iteration++);
    wall = sampled_fixed_batch_job(state, fresh, state.range(0), peak);
    after = tree_pss_mb();
    fresh.runner.shutdown();
  }
  state.counters["peak_pss_mb"] = peak;
  state.counters["pss_after_mb"] = after;
  state.counters["wall_s"] = wall;
}
BENCHMARK(BM_JobMemory)->Arg(20000)->ArgName("draws")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The application's mining job as a trader runs it from the screens, round after round: three
// fixed-batch jobs of `draws` draws each (batches of 200 on 100,000 generated H1 bars, the default
// gates and memo budget, the automatic worker count), one after another on the program's pool, kept
// from round to round as the program keeps it, each on fresh seeds: each round's wall and its time
// in the pool (pool1_s...: the calls of mine, which the job's own work of a batch may overlap), the
// peak PSS of this process and the pool's workers during the rounds (read every 20 ms by a second
// thread) and what they hold once each has ended. A build without this benchmark is measured by
// adding it to its bench/jobs.cpp; bench/job_rounds.py runs two builds' programs turn about.
void BM_JobRounds(benchmark::State& state) {
  quarnet::platform::tune_allocator();
  const auto csv = h1_file().string();
  const char* first = std::getenv("QUARNET_BENCH_SEED");
  quarnet::bench::FreshSeeds seeds(first ? std::atoll(first) : 9100);
  for (auto _ : state) {
    double peak = 0, after_max = 0;
    std::vector<double> walls, pools;
    for (int round = 0; round < 3; ++round) {
      TimedPool pool;
      FreshJob fresh(csv, seeds.next(), pool);
      walls.push_back(sampled_fixed_batch_job(state, fresh, state.range(0), peak));
      pools.push_back(pool.seconds);
      fresh.runner.shutdown();
      const double after = tree_pss_mb();
      after_max = std::max(after_max, after);
      std::fprintf(stderr, "  round %d: %.2f s (in the pool %.2f s), peak so far %.0f MB, after %.0f MB\n",
                   round + 1, walls.back(), pools.back(), peak, after);
    }
    for (int r = 0; r < 3; ++r) {
      state.counters["round" + std::to_string(r + 1) + "_s"] = walls[static_cast<std::size_t>(r)];
      state.counters["pool" + std::to_string(r + 1) + "_s"] = pools[static_cast<std::size_t>(r)];
    }
    state.counters["peak_pss_mb"] = peak;
    state.counters["pss_after_mb"] = after_max;
  }
}
BENCHMARK(BM_JobRounds)->Arg(20000)->ArgName("draws")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Processor seconds (user and system) of this process's threads and of the pool's workers.
double cpu_seconds_of(const std::string& stat_path) {
  const quarnet::bench::CpuSeconds ticks = quarnet::bench::process_ticks(stat_path);
  return (ticks.user + ticks.system) / quarnet::platform::clock_ticks_per_second();
}
struct RoundCpu {
  double self = 0, workers = 0;
};
RoundCpu round_cpu_now() {
  RoundCpu c;
  c.self = cpu_seconds_of("/proc/self/stat");
  for (pid_t pid : quarnet::factory::generate::pool_live_workers())
    c.workers += cpu_seconds_of(quarnet::bench::stat_path(pid));
  return c;
}

// One round of a fresh factory as the wizard files it (second argument 1: the plateau measured on
// every banked strategy and the best three refined; 0: neither), with the processor time of each
// phase: the job's own process (its stage threads) and the workers. Seeds vary per iteration. The
// fourth argument 1 mines the shipped sample (30,000 H1 bars) with a five-digit quote's costs, where
// strategies stand on plateaus and the refinement climbs; 0 the generated random walk, where it
// seldom does.
void BM_RoundPhasesCpu(benchmark::State& state) {
  if (state.range(2) != 0) quarnet::platform::tune_allocator();
  const bool sample = state.range(3) != 0;
  const auto csv =
      sample ? (quarnet::platform::executable_dir() / "data" / "sample" / "EURUSD_H1.csv").string() : h1_file().string();
  int64_t iteration = 0;
  double mining_cpu = 0, phase2_cpu = 0, phase2_s = 0, approved = 0;
  for (auto _ : state) {
    FreshJob fresh(csv, 3000 + 31 * iteration++);
    jb::JobRunner& runner = fresh.runner;
    jb::StartArgs& a = fresh.args;
    auto cfg = open_gates();
    if (state.range(1) != 0) {
      cfg->medir_plato = true;
      cfg->refinar_top = 3;
    }
    // A random walk's strategies end in the walk-forward's pooled net: without that stage, the
    // round's candidates reach the bank (and their plateau and refinement are measured).
    for (const auto& s : quarnet::factory::funnel::registered_stages())
      if (s != "walk_forward") cfg->enabled.push_back(s);
    if (sample)
      cfg->exec_cfg = quarnet::factory::backtest::ExecConfig(
          {.spread_points = 10.0, .tick_size = 0.00001, .point_value = 1.0});
    a.funnel_cfg = cfg;
    a.target_results = state.range(0);
    a.continuous = false;
    const RoundCpu c0 = round_cpu_now();
    const auto t0 = std::chrono::steady_clock::now();
    auto job = runner.start(a);
    RoundCpu c1 = c0;
    auto t1 = t0;
    bool in_phase2 = false;
    while (job->alive()) {
      if (!in_phase2 && job->as_dict()["phase"] == "robustez") {
        in_phase2 = true;
        c1 = round_cpu_now();
        t1 = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const RoundCpu c2 = round_cpu_now();
    const auto t2 = std::chrono::steady_clock::now();
    runner.shutdown();
    if (job->status != jb::JobStatus::Pronto) state.SkipWithError(job->error.c_str());
    if (!in_phase2) {
      c1 = c2;
      t1 = t2;
    }
    mining_cpu += (c1.self - c0.self) + (c1.workers - c0.workers);
    phase2_cpu += (c2.self - c1.self) + (c2.workers - c1.workers);
    phase2_s += std::chrono::duration<double>(t2 - t1).count();
    approved += static_cast<double>(job->n_approved);
    std::fprintf(stderr,
                 "  round: mining cpu %.1f s (workers %.1f), phase two cpu %.1f s (workers %.1f) in %.1f s, "
                 "approved %lld, skipped %lld, deaths %s\n",
                 (c1.self - c0.self) + (c1.workers - c0.workers), c1.workers - c0.workers,
                 (c2.self - c1.self) + (c2.workers - c1.workers), c2.workers - c1.workers,
                 std::chrono::duration<double>(t2 - t1).count(), static_cast<long long>(job->n_approved),
                 static_cast<long long>(job->n_skipped), job->as_dict()["deaths"].dump().c_str());
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["mining_cpu_s"] = mining_cpu / n;
  state.counters["phase2_cpu_s"] = phase2_cpu / n;
  state.counters["phase2_wall_s"] = phase2_s / n;
  state.counters["approved"] = approved / n;
}
BENCHMARK(BM_RoundPhasesCpu)
    ->Args({20, 1, 0, 0})
    ->Args({20, 0, 0, 0})
    ->Args({20, 1, 1, 0})
    ->Args({20, 1, 1, 1})
    ->Args({20, 0, 1, 1})
    ->ArgNames({"target", "plato", "tuned", "sample"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// Memory of the pool's workers over a continuous factory's rounds, the allocator tuned in every
// process as the program tunes it: after each round, their private memory (summed), the largest
// worker's resident size and all of them together in proportional set size (a shared page counted
// once). The memo budget is the default one, or the second argument in MiB.
void BM_ContinuousRoundsWorkers(benchmark::State& state) {
  quarnet::platform::tune_allocator();
  const auto csv = h1_file().string();
  int64_t iteration = 0;
  for (auto _ : state) {
    FreshJob fresh(csv, 7000 + 97 * iteration++);
    jb::JobRunner& runner = fresh.runner;
    jb::StartArgs& a = fresh.args;
    auto cfg = open_gates();
    for (const auto& s : quarnet::factory::funnel::registered_stages())
      if (s != "walk_forward") cfg->enabled.push_back(s);
    a.funnel_cfg = cfg;
    a.target_results = state.range(0);
    a.continuous = true;
    a.sync = false;
    auto job = runner.start(a);
    int64_t round = 0;
    double first_pss = 0, last_pss = 0;
    while (job->alive()) {
      const Json d = job->as_dict();
      const int64_t n = d["rodada"].is_object() && d["rodada"].contains("n") ? d["rodada"]["n"].get<int64_t>() : 0;
      if (n > round) {
        if (round > 0) {
          double anon = 0, rss_max = 0, pss = 0;
          for (pid_t pid : quarnet::factory::generate::pool_live_workers()) {
            anon += proc_field_mb(pid, "/status", "RssAnon");
            rss_max = std::max(rss_max, proc_field_mb(pid, "/status", "VmRSS"));
            pss += proc_field_mb(pid, "/smaps_rollup", "Pss");
          }
          if (round == 1) first_pss = pss;
          last_pss = pss;
          std::fprintf(stderr,
                       "  after round %lld: workers private %.0f MB, largest worker %.0f MB, all workers pss %.0f MB\n",
                       static_cast<long long>(round), anon, rss_max, pss);
        }
        round = n;
        if (round > state.range(1)) runner.stop(job->id);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runner.shutdown();
    state.counters["first_round_pss_mb"] = first_pss;
    state.counters["last_round_pss_mb"] = last_pss;
  }
}
BENCHMARK(BM_ContinuousRoundsWorkers)
    ->Args({20, 10})
    ->ArgNames({"target", "rounds"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// as_dict with a round record holding every cut, death and stage, a stop report and deaths.
void BM_AsDictFullRound(benchmark::State& state) {
  Folder f;
  jb::Job job("0123456789ab", 1, quarnet::platform::system_clock());
  job.started_at = 1.0;
  std::vector<std::string> etapas;
  for (const auto& s : quarnet::factory::funnel::registered_stages()) etapas.push_back(s);
  job.rodada = quarnet::factory::mining::rodada::rodada_nova(3, 100, etapas, 1.0);
  Json mortes = Json::object();
  for (std::size_t i = 0; i < etapas.size(); ++i) mortes[etapas[i]] = static_cast<int64_t>(i * 7 + 1);
  job.rodada["mortes"] = mortes;
  job.deaths = mortes;
  job.cycle =
      Json{{"candidatas", 100}, {"deaths", mortes}, {"approved", 3}, {"stage", "oos2"}, {"alive", 40}};
  job.tier1_stats = Json{{"tried", 100000}, {"no_trades", 40000}, {"low_pf", 30000},
                         {"low_net", 100},  {"fora_banda", 9000}, {"sem_vizinho", 0}};
  job.stages = etapas;
  for (auto _ : state) {
    auto d = job.as_dict();
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_AsDictFullRound)->Unit(benchmark::kMicrosecond);

// The record's side of a phase two: 200 candidates through every registered stage, each candidate
// dying at a stage drawn from the iteration's seed or passing them all; after each stage's verdict
// the engine reports the deaths, the cycle and the round, as the two-phase job does. Argument 1: the
// typed records turned into JSON by the job's sink; 0: the JSON the engine kept before, changed in
// place and copied into the record under the lock (the reference).
void BM_PhaseTwoEvents(benchmark::State& state) {
  namespace mn = quarnet::factory::mining;
  const bool typed = state.range(0) != 0;
  std::vector<std::string> etapas;
  for (const auto& s : quarnet::factory::funnel::registered_stages()) etapas.push_back(s);
  constexpr int kCandidates = 200;
  uint64_t seed = 17;
  for (auto _ : state) {
    state.PauseTiming();
    std::mt19937_64 rng(seed++);
    std::vector<std::size_t> dies_at(kCandidates);
    for (auto& d : dies_at) d = rng() % (etapas.size() + 4);  // past the last stage: it passes
    jb::Job job("0123456789ab", 1, quarnet::platform::system_clock());
    jb::JobEvents events(job);
    state.ResumeTiming();
    if (typed) {
      mn::rodada::Round round = mn::rodada::new_round(1, 20, etapas, 1.0);
      round.fase = mn::rodada::RoundPhase::Robustez;
      mn::DeathsByStage deaths, cyc;
      for (std::size_t e = 0; e < etapas.size(); ++e) {
        int64_t alive = 0;
        for (int c = 0; c < kCandidates; ++c) {
          if (dies_at[c] < e) continue;
          if (dies_at[c] == e) {
            deaths.bump(etapas[e]);
            cyc.bump(etapas[e]);
          } else {
            ++alive;
          }
          mn::CycleProgress cy;
          cy.candidates = kCandidates;
          cy.deaths = cyc;
          cy.stage = etapas[e];
          cy.alive = alive;
          events.deaths_counted(deaths);
          events.cycle_changed(cy);
          round.mortes = cyc;
          round.etapa_viva = etapas[e];
          events.round_changed(round);
        }
      }
    } else {
      Json round = mn::rodada::rodada_nova(1, 20, etapas, 1.0);
      round["fase"] = "robustez";
      Json deaths = Json::object(), cyc = Json::object();
      for (std::size_t e = 0; e < etapas.size(); ++e) {
        int64_t alive = 0;
        for (int c = 0; c < kCandidates; ++c) {
          if (dies_at[c] < e) continue;
          if (dies_at[c] == e) {
            mn::bump(deaths, etapas[e]);
            mn::bump(cyc, etapas[e]);
          } else {
            ++alive;
          }
          Json cy = Json::object();
          cy["candidatas"] = kCandidates;
          cy["deaths"] = cyc;
          cy["approved"] = 0;
          cy["stage"] = etapas[e];
          cy["alive"] = alive;
          job.update([&](jb::Job& j) { j.deaths = deaths; });
          job.update([&](jb::Job& j) { j.cycle = std::move(cy); });
          round["mortes"] = cyc;
          round["etapa_viva"] = etapas[e];
          job.update([&](jb::Job& j) { j.rodada = round; });
        }
      }
    }
    benchmark::DoNotOptimize(job.rodada);
  }
}
BENCHMARK(BM_PhaseTwoEvents)->Arg(0)->Arg(1)->ArgName("typed")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The workers tune their allocator as the program's own workers do.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == quarnet::platform::kWorkerFlag) quarnet::platform::tune_allocator();
  return quarnet::bench::run_pool_benchmarks(argc, argv);  // the mining pool's workers are this program
}

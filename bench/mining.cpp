// Mining throughput on 100,000 generated H1 bars: a first call of 2,000 draws including the pool's
// start, later calls with the automatic worker count, one worker in the caller's process, and the
// pool's start alone; and how far a memo shared by a call's workers could reach. The mining runs go
// with the memo shared by the call's workers (shared=1) and, as the reference, without it
// (shared=0: each worker's own memo only, as before it existed). Long minute histories: 2,000,000
// bars for the peak memory of one call, 500,000 mined call after call for CPU per draw and memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <cstdlib>
#include <cmath>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <thread>

#include "platform/memory.hpp"
#include "platform/process_pool.hpp"
#include "platform/system.hpp"
#include "pool_cpu.hpp"
#include "bench_data.hpp"
#include "readings.hpp"
#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/generate/parallel.hpp"
#include "quarnet/factory/generate/sampler.hpp"
#include "quarnet/factory/indicators/buffers.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/py/json.hpp"

namespace gen = quarnet::factory::generate;
namespace data = quarnet::factory::data;

namespace {

const data::Ohlcv& bars() { return quarnet::bench::mining_bars(); }

int64_t auto_workers() { return std::max<int64_t>(static_cast<int64_t>(std::thread::hardware_concurrency()) - 2, 1); }

quarnet::bench::FreshSeeds seeds(1000);

gen::MineOptions options(std::optional<int64_t> workers, bool shared) {
  gen::MineOptions opt;
  opt.seed = seeds.next();
  opt.workers = workers;
  if (!shared) opt.shared_memo_bytes = 0;
  return opt;
}

// The shared memo's figures for the last call: the share of the keys that workers' own memos missed
// and found there, and the most series bytes it held.
void memo_counters(benchmark::State& state) {
  const auto c = gen::test_last_memo_counters();
  if (c.lookups == 0) return;
  state.counters["shared_hit_pct"] = 100.0 * static_cast<double>(c.hits) / static_cast<double>(c.lookups);
  state.counters["shared_lookups"] = static_cast<double>(c.lookups);
  state.counters["computed"] = static_cast<double>(c.computed);
  state.counters["waits"] = static_cast<double>(c.waits);
  state.counters["no_room"] = static_cast<double>(c.no_room);
  state.counters["shared_gb"] = static_cast<double>(c.bytes_used) / 1e9;
}

using quarnet::bench::status_bytes;

// CPU seconds the pool's workers have used (user and system): under a machine loaded by others the
// wall time of a call varies a lot, the work it took much less.
using CpuSeconds = quarnet::bench::CpuSeconds;
CpuSeconds workers_cpu() { return quarnet::bench::pool_workers_cpu(); }

// The workers' CPU over the calls measured, beside the draws they made: per draw and the system's
// share.
struct WorkerCpuTally {
  double cpu = 0, system = 0;
  int64_t draws = 0;
  void add(const CpuSeconds& before, const CpuSeconds& after, int64_t n) {
    cpu += after.total() - before.total();
    system += after.system - before.system;
    draws += n;
  }
  void report(benchmark::State& state) const {
    state.counters["cpu_ms_per_draw"] = 1000.0 * cpu / static_cast<double>(std::max<int64_t>(draws, 1));
    state.counters["system_share"] = system / std::max(cpu, 1e-9);
  }
};

// Memory of the pool's workers: their private memory now (mostly their own memos), and the sum of
// their peak resident sizes (a page of the shared memo counts once for each worker that read it, so
// this sum is an upper bound of the peak of all of them together).
void worker_memory(benchmark::State& state) {
  double anon = 0, hwm = 0;
  for (pid_t pid : gen::pool_live_workers()) {
    anon += status_bytes(pid, "RssAnon");
    hwm += status_bytes(pid, "VmHWM");
  }
  state.counters["workers_private_gb"] = anon / 1e9;
  state.counters["workers_peak_sum_gb"] = hwm / 1e9;
}

// A user's first call: the pool is started inside the timing, and the call draws with a new seed.
void BM_Mine2000FirstCall(benchmark::State& state) {
  const bool shared = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    gen::reset_pool();
    const auto opt = options(std::nullopt, shared);
    state.ResumeTiming();
    auto r = gen::mine_parallel(bars(), 2000, opt);
    benchmark::DoNotOptimize(r);
  }
  state.counters["workers"] = static_cast<double>(auto_workers());
  if (shared) memo_counters(state);
}
BENCHMARK(BM_Mine2000FirstCall)->ArgName("shared")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Later calls with the automatic worker count: the pool is up, every call draws with a new seed.
// shared=2: the memo kept from call to call, as a job's rounds keep it (given back at the end).
void BM_MineAuto(benchmark::State& state) {
  const int64_t n = state.range(0);
  const bool shared = state.range(1) != 0;
  const bool keep = state.range(1) == 2;
  gen::reset_pool();  // fresh workers: their peak memory is this benchmark's
  gen::mine_parallel(bars(), auto_workers(), options(std::nullopt, shared));  // the pool is up before timing
  const CpuSeconds start = workers_cpu();
  const double cpu0 = start.total();
  for (auto _ : state) {
    state.PauseTiming();
    auto opt = options(std::nullopt, shared);
    opt.keep_memo = keep;
    state.ResumeTiming();
    auto r = gen::mine_parallel(bars(), n, opt);
    benchmark::DoNotOptimize(r);
  }
  gen::release_kept_memo();
  const double draws = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.counters["draws_per_s"] = benchmark::Counter(draws, benchmark::Counter::kIsRate);
  state.counters["draws_per_s_per_worker"] =
      benchmark::Counter(draws / static_cast<double>(auto_workers()), benchmark::Counter::kIsRate);
  state.counters["workers"] = static_cast<double>(auto_workers());
  const CpuSeconds end = workers_cpu();
  state.counters["worker_cpu_ms_per_draw"] = 1000.0 * (end.total() - cpu0) / draws;
  state.counters["worker_sys_pct"] = 100.0 * (end.system - start.system) / std::max(end.total() - cpu0, 1e-9);
  if (shared) memo_counters(state);
  worker_memory(state);
}
BENCHMARK(BM_MineAuto)->ArgNames({"n", "shared"})->ArgsProduct({{2000, 4000}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_MineAuto)->ArgNames({"n", "shared"})->ArgsProduct({{20000}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_MineAuto)->ArgNames({"n", "shared"})->Args({200000, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A job's rounds: 10 calls of 2,000 draws on the same series with the automatic worker count, each
// with a new seed, as the round loop makes them. memo=0: no shared memo (each worker's own memo
// only); memo=1: a shared memo made and given back by each call; memo=2: the memo kept from one
// round to the next and given back at the job's end. The counters compare the later rounds' draws/s
// with the first round's.
void BM_MineRounds(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  constexpr int kRounds = 10;
  constexpr int64_t kDraws = 2000;
  gen::mine_parallel(bars(), auto_workers(), options(std::nullopt, false));  // the pool is up before timing
  double first_s = 0, later_s = 0;
  const CpuSeconds start = workers_cpu();
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      auto opt = options(std::nullopt, mode != 0);
      opt.keep_memo = mode == 2;
      const auto t0 = std::chrono::steady_clock::now();
      auto r = gen::mine_parallel(bars(), kDraws, opt);
      benchmark::DoNotOptimize(r);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      (round == 0 ? first_s : later_s) += s;
    }
    gen::release_kept_memo();
  }
  const CpuSeconds end = workers_cpu();
  const double iters = static_cast<double>(state.iterations());
  const double first_rate = kDraws * iters / first_s;
  const double later_rate = kDraws * (kRounds - 1) * iters / later_s;
  state.counters["first_round_draws_per_s"] = first_rate;
  state.counters["later_rounds_draws_per_s"] = later_rate;
  state.counters["later_over_first"] = later_rate / first_rate;
  state.counters["worker_sys_pct"] = 100.0 * (end.system - start.system) / std::max(end.total() - start.total(), 1e-9);
  state.counters["workers"] = static_cast<double>(auto_workers());
}
BENCHMARK(BM_MineRounds)->ArgName("memo")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Proportional set size of this process and the pool's workers together (a shared page counts once
// over all of them), in bytes: all of it, and the part outside shared memory files.
struct Pss {
  double total = 0, outside_shared = 0;
};
Pss summed_pss() {
  std::vector<pid_t> pids = gen::pool_live_workers();
  pids.push_back(::getpid());
  Pss out;
  for (pid_t pid : pids) {
    const double all = status_bytes(pid, "Pss", "/smaps_rollup");
    out.total += all;
    out.outside_shared += all - status_bytes(pid, "Pss_Shmem", "/smaps_rollup");
  }
  return out;
}

// n generated M1 bars (a random walk with wicks, volume, spread and times; fixed seed).
data::Ohlcv minute_bars(std::size_t n) {
  std::mt19937_64 rng(77);
  std::normal_distribution<double> z(0.0, 1.0);
  data::Ohlcv s;
  s.time.emplace();
  s.spread.emplace();
  double p = 1.1;
  int64_t t = 1'577'836'800'000'000'000LL;
  while (s.size() < n) {
    const double c = p + 0.0002 * z(rng);
    const double wick = std::abs(0.00012 * z(rng));
    s.open.push_back(p);
    s.close.push_back(c);
    s.high.push_back(std::max(p, c) + wick);
    s.low.push_back(std::min(p, c) - wick);
    s.volume.push_back(50 + 100 * std::abs(z(rng)));
    s.spread->push_back(8);
    s.time->push_back(t);
    p = c;
    t += 60'000'000'000LL;
  }
  return s;
}

const data::Ohlcv& long_bars() {
  static const data::Ohlcv o = minute_bars(2'000'000);
  return o;
}

// 2,000,000 M1 bars (a long file), 2,000 draws with the automatic worker count: the peak of the
// summed proportional set size during the call, sampled every 100 ms, beside the physical memory and
// the series' own bytes; and the workers' CPU per draw.
void BM_MineLongFile(benchmark::State& state) {
  const bool shared = state.range(0) != 0;
  const auto& b = long_bars();
  gen::reset_pool();
  double peak = 0, peak_outside = 0;
  WorkerCpuTally tally;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done) {
        const Pss now = summed_pss();
        peak = std::max(peak, now.total);
        peak_outside = std::max(peak_outside, now.outside_shared);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    const CpuSeconds before = workers_cpu();
    auto r = gen::mine_parallel(b, 2000, options(std::nullopt, shared));
    const CpuSeconds after = workers_cpu();
    done = true;
    sampler.join();
    tally.add(before, after, 2000);
    benchmark::DoNotOptimize(r);
  }
  tally.report(state);
  state.counters["peak_pss_gb"] = peak / 1e9;
  // Pages of the memo's data files that no process maps (written, never read in place) are in no
  // process's set: peak_with_memo_gb adds the most the memo held (an upper bound, as pages that
  // workers map count twice). peak_bound_gb counts shared memory once: the peak outside it, the
  // memo's most and the series.
  const double memo_bytes = shared ? static_cast<double>(gen::test_last_memo_counters().bytes_used) : 0.0;
  const double series_bytes = static_cast<double>(b.size()) * 7 * 8;
  state.counters["peak_with_memo_gb"] = (peak + memo_bytes) / 1e9;
  state.counters["peak_outside_shared_gb"] = peak_outside / 1e9;
  state.counters["peak_bound_gb"] = (peak_outside + memo_bytes + series_bytes) / 1e9;
  state.counters["quarter_of_memory_gb"] = static_cast<double>(quarnet::platform::physical_memory_bytes()) / 4e9;
  state.counters["series_gb"] = series_bytes / 1e9;
  if (shared) memo_counters(state);
  gen::reset_pool();
}
BENCHMARK(BM_MineLongFile)->ArgName("shared")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A long minute history mined call after call as a job's rounds do (the memo and the series kept
// between calls): 500,000 M1 bars, four workers, three calls of 2,000 draws, each with a new seed
// (the arguments: thousands of bars, draws per call; a smaller case for a loaded machine).
// CPU per draw of the workers (and its system share), and their resident memory: the largest
// worker's peak and the sum of their peaks (shared pages counted in every worker that reads them).
// The reference in the same process: each worker's own memo only (shared=0), which reads nothing of
// a shared memo.
void BM_LongMinuteHistoryCalls(benchmark::State& state) {
  const bool shared = state.range(0) != 0;
  const auto n_bars = static_cast<std::size_t>(state.range(1)) * 1000;
  const int64_t draws_per_call = state.range(2);
  const data::Ohlcv b = minute_bars(n_bars);
  constexpr int kCalls = 3;
  gen::reset_pool();
  WorkerCpuTally tally;
  for (auto _ : state) {
    for (int k = 0; k < kCalls; ++k) {
      auto opt = options(4, shared);
      opt.keep_memo = true;
      const CpuSeconds before = workers_cpu();
      auto r = gen::mine_parallel(b, draws_per_call, opt);
      const CpuSeconds after = workers_cpu();
      tally.add(before, after, draws_per_call);
      benchmark::DoNotOptimize(r);
    }
  }
  double largest = 0;
  for (pid_t pid : gen::pool_live_workers()) largest = std::max(largest, status_bytes(pid, "VmHWM"));
  tally.report(state);
  state.counters["largest_worker_peak_gb"] = largest / 1e9;
  worker_memory(state);
  gen::release_kept_memo();
  gen::reset_pool();
}
BENCHMARK(BM_LongMinuteHistoryCalls)
    ->ArgNames({"shared", "kbars", "draws"})
    ->ArgsProduct({{0, 1}, {500}, {2000}})
    ->ArgsProduct({{0, 1}, {1000}, {300}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// One worker, in the caller's process, every call with a new seed.
// A lone worker never uses the shared memo (it has no one to share with).
void BM_MineOneWorker(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    const auto opt = options(1, false);
    state.ResumeTiming();
    auto r = gen::mine_parallel(bars(), n, opt);
    benchmark::DoNotOptimize(r);
  }
  state.counters["draws_per_s"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MineOneWorker)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(8.0);
BENCHMARK(BM_MineOneWorker)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One worker in the caller's process, 2,000 draws per call with a new seed (a cold memo), series
// buffers from the pool and, as the reference in the same run, as before it (every buffer new and
// zero-filled, freed when it ends), the two calls taking turns. CPU time of the process per draw.
double process_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}
void BM_MineOneWorkerBufferPool(benchmark::State& state) {
  namespace buffers = quarnet::factory::indicators::buffers;
  const int64_t n = state.range(0);
  double pooled = 0, fresh = 0;
  for (auto _ : state) {
    for (const bool bypass : {true, false}) {
      const auto opt = options(1, false);
      buffers::test_bypass(bypass);
      const double t0 = process_cpu_s();
      auto r = gen::mine_parallel(bars(), n, opt);
      benchmark::DoNotOptimize(r);
      (bypass ? fresh : pooled) += process_cpu_s() - t0;
    }
  }
  buffers::test_bypass(false);
  const double draws = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_draw_pool"] = 1000.0 * pooled / draws;
  state.counters["cpu_ms_per_draw_fresh"] = 1000.0 * fresh / draws;
  state.counters["pool_over_fresh"] = pooled / fresh;
}
BENCHMARK(BM_MineOneWorkerBufferPool)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// How far a memo shared by the workers of one call can reach, before it exists: the indicator keys
// (block, parameters, source, output, timeframe, as a strategy stores them) that the call's batches
// draw, counted once per strategy. A key's first request must compute; every later one could be a
// hit, in a memo of each worker's own (per_worker_hit_pct) or one of the whole call (call_hit_pct),
// with no limit on entries or bytes; memo_gb is what the call-wide memo then holds over these bars.
void collect_indicator_keys(const quarnet::py::Json& j, std::set<std::string>& out) {
  if (j.is_object()) {
    if (j.contains("t") && j["t"] == "Indicator") {
      quarnet::py::Json k = quarnet::py::Json::object();
      for (const char* f : {"name", "params", "source", "output", "timeframe"}) k[f] = j[f];
      out.insert(k.dump());
    }
    for (const auto& [name, v] : j.items()) collect_indicator_keys(v, out);
  } else if (j.is_array()) {
    for (const auto& v : j) collect_indicator_keys(v, out);
  }
}

void BM_MemoReach(benchmark::State& state) {
  const int64_t n = state.range(0);
  const int64_t workers = auto_workers();
  const auto cat = quarnet::factory::catalog::Catalog::load(quarnet::factory::catalog::default_catalog_path());
  const auto sizes = gen::batch_sizes(n, workers);
  double requests = 0, per_worker_distinct = 0, call_distinct = 0;
  for (auto _ : state) {
    const quarnet::py::Seed seed = seeds.next();
    std::unordered_set<std::string> call;
    for (int64_t k = 0; k < workers; ++k) {
      gen::Sampler sampler(cat, seed.times_plus(static_cast<uint32_t>(gen::SEED_PRIME), static_cast<uint32_t>(k)), true);
      std::unordered_set<std::string> seen, mine;
      for (int64_t i = 0; i < sizes[static_cast<std::size_t>(k)]; ++i) {
        const auto g = sampler.sample();
        if (!seen.insert(quarnet::factory::genome::struct_hash(*g)).second) continue;
        std::set<std::string> keys;
        collect_indicator_keys(quarnet::factory::genome::to_dict(*g), keys);
        for (const auto& key : keys) {
          ++requests;
          mine.insert(key);
          call.insert(key);
        }
      }
      per_worker_distinct += static_cast<double>(mine.size());
    }
    call_distinct += static_cast<double>(call.size());
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["requests"] = requests / iters;
  state.counters["distinct_keys"] = call_distinct / iters;
  state.counters["per_worker_hit_pct"] = 100.0 * (1.0 - per_worker_distinct / requests);
  state.counters["call_hit_pct"] = 100.0 * (1.0 - call_distinct / requests);
  state.counters["memo_gb"] = call_distinct / iters * 8.0 * static_cast<double>(bars().size()) / 1e9;
  state.counters["workers"] = static_cast<double>(workers);
}
BENCHMARK(BM_MemoReach)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

const bool kPing = quarnet::platform::register_task("bench.ping", [](std::string_view) { return std::string("ok"); });

// From creating the pool until every worker has answered once (processes started and ready).
void BM_PoolStart(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(auto_workers());
  const std::vector<std::string> pings(n, "");
  for (auto _ : state) {
    quarnet::platform::ProcessPool pool({.workers = n});
    benchmark::DoNotOptimize(pool.map("bench.ping", pings));
    state.PauseTiming();
    pool.shutdown();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PoolStart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QUARNET_BENCH_DEFAULT_MALLOC") == nullptr) quarnet::platform::tune_allocator();
  return quarnet::bench::run_pool_benchmarks(argc, argv);
}

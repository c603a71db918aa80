// How the memo shared by a call's workers hands series from one worker to the others: the pool's one
// region, kept from call to call and started over between them ("pool"), beside a region made and
// given back with each call ("in_place") and the former data files (a table file and one data file
// per worker, series written with pwrite, mapped per file and let go per job), in the same process.
// Each iteration mines 20,000 draws on 100,000 generated H1 bars with the automatic worker count once
// each way, in rotating order, every call with a seed no other call used. Reported per way: draws/s, the workers' CPU per draw, the system's share of the workers' CPU (from their
// /proc/<pid>/stat: the workers live on between calls, so getrusage(RUSAGE_CHILDREN), which counts
// only reaped children, cannot see them), the caller's own system time, and the load average during
// the calls (the machine is shared).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.hpp"
#include "platform/process_pool.hpp"
#include "platform/system.hpp"
#include "pool_cpu.hpp"
#include "bench_data.hpp"
#include "readings.hpp"
#include "quarnet/factory/generate/parallel.hpp"

namespace gen = quarnet::factory::generate;
namespace data = quarnet::factory::data;

namespace {

const data::Ohlcv& bars() { return quarnet::bench::mining_bars(); }

quarnet::bench::FreshSeeds seeds(5000);

using Cpu = quarnet::bench::CpuSeconds;

double load_now() { return quarnet::bench::load_1min().value_or(-1); }

struct Way {
  double wall = 0, user = 0, system = 0, caller_system = 0;
  double load_lo = 1e9, load_hi = 0;
  int calls = 0;
};

enum class Kind { Pool, InPlace, DataFiles };
constexpr const char* kKindNames[] = {"pool", "in_place", "data_files"};

void one_call(Way& w, Kind kind, int64_t draws, bool keep = false) {
  gen::MineOptions opt;
  opt.seed = seeds.next();
  opt.test_memo_in_data_files = kind == Kind::DataFiles;
  opt.test_memo_region_per_call = kind == Kind::InPlace;
  opt.keep_memo = keep;
  const double load0 = load_now();
  const Cpu c0 = quarnet::bench::pool_workers_cpu();
  const double s0 = quarnet::bench::self_system_s();
  const auto t0 = std::chrono::steady_clock::now();
  auto r = gen::mine_parallel(bars(), draws, opt);
  benchmark::DoNotOptimize(r);
  w.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const Cpu c1 = quarnet::bench::pool_workers_cpu();
  w.user += c1.user - c0.user;
  w.system += c1.system - c0.system;
  w.caller_system += quarnet::bench::self_system_s() - s0;
  const double load1 = load_now();
  w.load_lo = std::min({w.load_lo, load0, load1});
  w.load_hi = std::max({w.load_hi, load0, load1});
  ++w.calls;
}

void report(benchmark::State& state, const char* name, const Way& w, int64_t draws) {
  const double n = static_cast<double>(draws) * w.calls;
  const std::string p(name);
  state.counters[p + "_draws_per_s"] = n / w.wall;
  state.counters[p + "_cpu_ms_per_draw"] = 1000.0 * (w.user + w.system) / n;
  state.counters[p + "_sys_pct"] = 100.0 * w.system / std::max(w.user + w.system, 1e-9);
  state.counters[p + "_caller_sys_s"] = w.caller_system / w.calls;
  state.counters[p + "_load_lo"] = w.load_lo;
  state.counters[p + "_load_hi"] = w.load_hi;
}

// The pool is up (and its region made) before timing.
void pool_up() { gen::mine_parallel(bars(), 2000, gen::MineOptions{.seed = seeds.next()}); }

// Each iteration gives the three ways a turn (`turn(kind)`), their order rotating from one iteration
// to the next.
template <class Turn>
void each_way_in_turn(benchmark::State& state, Turn turn) {
  int64_t iteration = 0;
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) turn(static_cast<int>((iteration + k) % 3));
    ++iteration;
  }
}

// The three ways in one iteration, their order rotating from one iteration to the next.
void BM_MemoPublication(benchmark::State& state) {
  const int64_t draws = state.range(0);
  pool_up();
  Way ways[3];
  each_way_in_turn(state, [&](int kind) { one_call(ways[kind], static_cast<Kind>(kind), draws); });
  for (int k = 0; k < 3; ++k) report(state, kKindNames[k], ways[k], draws);
  state.counters["wall_pool_over_in_place"] = ways[0].wall / ways[1].wall;
  state.counters["wall_pool_over_data_files"] = ways[0].wall / ways[2].wall;
  state.counters["workers"] = static_cast<double>(gen::pool_live_workers().size());
}
BENCHMARK(BM_MemoPublication)->ArgName("draws")->Arg(20000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MemoPublication)->ArgName("draws")->Arg(2000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(6);

// A job's later calls: the memo kept from call to call on the same series, as a job's rounds keep
// it. Each way in turn (one kept memo at a time): `warm` calls fill its memo, then `measured` calls
// are timed, every call with a new seed; the memo is given back before the next way's turn, and the
// ways' order rotates from one iteration to the next.
void BM_MemoPublicationKept(benchmark::State& state) {
  const int64_t draws = state.range(0);
  constexpr int kWarm = 2, kMeasured = 2;
  pool_up();
  Way ways[3];
  each_way_in_turn(state, [&](int kind) {
    Way warm;
    for (int j = 0; j < kWarm; ++j) one_call(warm, static_cast<Kind>(kind), draws, true);
    for (int j = 0; j < kMeasured; ++j) one_call(ways[kind], static_cast<Kind>(kind), draws, true);
    gen::release_kept_memo();
  });
  for (int k = 0; k < 3; ++k) report(state, kKindNames[k], ways[k], draws);
  state.counters["workers"] = static_cast<double>(gen::pool_live_workers().size());
}
BENCHMARK(BM_MemoPublicationKept)->ArgName("draws")->Arg(20000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// One way alone, for a profile of it (perf, strace -c -f): kind 0 the pool's region, 1 a region per
// call, 2 the former layout.
void BM_MemoOneWay(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const int64_t draws = state.range(1);
  Way warm_way;
  one_call(warm_way, kind, 2000);
  Way w;
  for (auto _ : state) one_call(w, kind, draws);
  report(state, kKindNames[static_cast<int>(kind)], w, draws);
}
BENCHMARK(BM_MemoOneWay)->ArgNames({"kind", "n"})->ArgsProduct({{0, 1, 2}, {20000}})->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  quarnet::platform::tune_allocator();
  return quarnet::bench::run_pool_benchmarks(argc, argv);
}

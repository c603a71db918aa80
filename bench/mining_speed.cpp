// Mining speed on 100,000 generated H1 bars, this build beside its previous code path in the same
// process (MineOptions::test_previous_kernels: no lane groups, no series shared between blocks).
// One worker in the caller's process: 20,000 draws a call, the two paths taking turns (which goes
// first alternates) and every call drawing with a seed no earlier call used, so that no call finds
// a memo a first call lacks. Counters: draws/s, processor time per draw, the indicator kernels'
// share of that time (the block computations timed as a phase: kernel_share = kernel time / thread
// time) and the load of the machine at the start and end (the 1-minute average of /proc/loadavg).
// With the automatic worker count (the pool's workers, sharing one memo) the two paths take turns
// the same way, each call with a seed of its own; counters: draws/s of each and the workers'
// processor time (user and system) per draw.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "platform/memory.hpp"
#include "platform/process_pool.hpp"
#include "platform/system.hpp"
#include "pool_cpu.hpp"
#include "bench_data.hpp"
#include "readings.hpp"
#include "quarnet/factory/generate/parallel.hpp"
#include "quarnet/factory/indicators/cache.hpp"

namespace gen = quarnet::factory::generate;
namespace data = quarnet::factory::data;
using quarnet::factory::indicators::IndicatorCache;

namespace {

const data::Ohlcv& bars() { return quarnet::bench::mining_bars(); }

quarnet::bench::FreshSeeds seeds(5000);

// The 1-minute figure as /proc/loadavg writes it (two decimals), as this benchmark has always
// reported it; getloadavg gives the kernel's finer figure.
double load1() {
  std::ifstream in("/proc/loadavg");
  double v = 0;
  in >> v;
  return v;
}

// The load when a benchmark starts, reported beside the load when it ends.
struct LoadSpan {
  double start = load1();
  void report(benchmark::State& state) const {
    state.counters["load1_start"] = start;
    state.counters["load1_end"] = load1();
  }
};

double thread_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double wall_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct PathTotals {
  double wall = 0, cpu = 0, kernels = 0;
  int64_t draws = 0;
};

void one_call(PathTotals& into, bool previous, int64_t n, bool previous_passes = false) {
  gen::MineOptions opt;
  opt.test_previous_kernels = previous;
  opt.test_previous_passes = previous_passes;
  opt.seed = seeds.next();
  opt.workers = 1;
  opt.shared_memo_bytes = 0;
  IndicatorCache::test_time_kernels(true);
  const double w0 = wall_s(), c0 = thread_cpu_s();
  auto r = gen::mine_parallel(bars(), n, opt);
  benchmark::DoNotOptimize(r);
  into.cpu += thread_cpu_s() - c0;
  into.wall += wall_s() - w0;
  into.kernels += IndicatorCache::test_kernel_seconds();
  IndicatorCache::test_time_kernels(false);
  into.draws += n;
}

// Processor time per draw of one path over another's.
double cpu_per_draw_over(const PathTotals& a, const PathTotals& b) {
  return (a.cpu / static_cast<double>(a.draws)) / (b.cpu / static_cast<double>(b.draws));
}

void report(benchmark::State& state, const char* tag, const PathTotals& t) {
  const double d = static_cast<double>(std::max<int64_t>(t.draws, 1));
  state.counters[std::string("draws_per_s_") + tag] = d / std::max(t.wall, 1e-9);
  state.counters[std::string("cpu_ms_per_draw_") + tag] = 1000.0 * t.cpu / d;
  state.counters[std::string("kernel_share_") + tag] = t.kernels / std::max(t.cpu, 1e-9);
  state.counters[std::string("kernel_ms_per_draw_") + tag] = 1000.0 * t.kernels / d;
}

// The current path (into cur) and a reference (into prev, call(totals, true)) taking turns, which
// goes first alternating.
template <class Call>
void take_turns(benchmark::State& state, PathTotals& cur, PathTotals& prev, Call call) {
  bool reference_first = false;
  for (auto _ : state) {
    call(reference_first ? prev : cur, reference_first);
    call(reference_first ? cur : prev, !reference_first);
    reference_first = !reference_first;
  }
}

// One worker in this process, the current path (cur) and the previous one (prev) taking turns, `n`
// draws a call.
void beside_previous_kernels(benchmark::State& state, int64_t n) {
  const LoadSpan load;
  PathTotals cur, prev;
  take_turns(state, cur, prev, [&](PathTotals& into, bool reference) { one_call(into, reference, n); });
  report(state, "cur", cur);
  report(state, "prev", prev);
  state.counters["cpu_cur_over_prev"] = cpu_per_draw_over(cur, prev);
  load.report(state);
}

void BM_OneWorkerBesidePrevious(benchmark::State& state) {
  bars();
  beside_previous_kernels(state, state.range(0));
}
BENCHMARK(BM_OneWorkerBesidePrevious)->Arg(20000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_OneWorkerBesidePrevious)->Arg(2000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// The current path alone in one worker, for a profiler to see its passes without the previous
// path's mixed in (perf record ... --benchmark_filter=BM_OneWorkerCurrentAlone).
void BM_OneWorkerCurrentAlone(benchmark::State& state) {
  const int64_t n = state.range(0);
  bars();
  const LoadSpan load;
  PathTotals cur;
  for (auto _ : state) one_call(cur, false, n);
  report(state, "cur", cur);
  load.report(state);
}
BENCHMARK(BM_OneWorkerCurrentAlone)->Arg(20000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// The one-worker memo's entry cap set for one benchmark, put back after it.
class MemoCap {
 public:
  explicit MemoCap(int64_t cap) : before_(IndicatorCache::MAX_ENTRIES.load()) {
    IndicatorCache::MAX_ENTRIES = static_cast<long>(cap);
  }
  ~MemoCap() { IndicatorCache::MAX_ENTRIES = before_; }
  MemoCap(const MemoCap&) = delete;
  MemoCap& operator=(const MemoCap&) = delete;

 private:
  long before_;
};

// One worker, this build's screen beside its previous passes (MineOptions::test_previous_passes:
// the rule and the first tier walking the bars as before, the score record made before the cuts),
// the kernels the same in both: the two taking turns, each call with a seed of its own. Counters as
// above, tagged cur and prev_passes; screen_ms_per_draw is the processor time outside the kernels.
void BM_OneWorkerBesidePreviousPasses(benchmark::State& state) {
  const int64_t n = state.range(0);
  bars();
  // The second argument is the memo's entry cap for the run (see BM_OneWorkerMemoCap).
  const MemoCap cap(state.range(1));
  const LoadSpan load;
  PathTotals cur, prev;
  take_turns(state, cur, prev, [&](PathTotals& into, bool reference) { one_call(into, false, n, reference); });
  state.counters["memo_cap"] = static_cast<double>(state.range(1));
  report(state, "cur", cur);
  report(state, "prev_passes", prev);
  for (const auto& [tag, t] : {std::pair<const char*, const PathTotals&>{"cur", cur}, {"prev_passes", prev}}) {
    state.counters[std::string("screen_ms_per_draw_") + tag] =
        1000.0 * (t.cpu - t.kernels) / static_cast<double>(std::max<int64_t>(t.draws, 1));
  }
  state.counters["cpu_cur_over_prev_passes"] = cpu_per_draw_over(cur, prev);
  load.report(state);
}
BENCHMARK(BM_OneWorkerBesidePreviousPasses)
    ->Args({20000, 400})
    ->Args({20000, 2400})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);

// Whether the one-worker memo's cap on entries (IndicatorCache::MAX_ENTRIES, 400 by default) is
// what keeps the kernels' share up: one worker with the cap raised to the argument (2,400 holds the
// about 2,300 series a 20,000-draw call reads at 100,000 bars), the current path beside the previous
// kernels as in BM_OneWorkerBesidePrevious, the cap put back after.
void BM_OneWorkerMemoCap(benchmark::State& state) {
  bars();
  const MemoCap cap(state.range(0));
  state.counters["memo_cap"] = static_cast<double>(state.range(0));
  beside_previous_kernels(state, 20000);
}
BENCHMARK(BM_OneWorkerMemoCap)->Arg(400)->Arg(2400)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// CPU seconds the pool's workers have used (user and system).
double workers_cpu_s() { return quarnet::bench::pool_workers_cpu().total(); }

// The automatic worker count, the current path (cur) and the previous one (prev) taking turns:
// 20,000 draws a call, a new seed each call.
void auto_call(PathTotals& into, bool previous, int64_t n) {
  gen::MineOptions opt;
  opt.seed = seeds.next();
  opt.test_previous_kernels = previous;
  const double w0 = wall_s(), c0 = workers_cpu_s();
  auto r = gen::mine_parallel(bars(), n, opt);
  benchmark::DoNotOptimize(r);
  into.wall += wall_s() - w0;
  into.cpu += workers_cpu_s() - c0;
  into.draws += n;
}

void BM_AutoWorkers(benchmark::State& state) {
  const int64_t n = state.range(0);
  const LoadSpan load;
  // The pool is up, and its memo region made for calls of this size, before timing: otherwise the
  // first timed call alone pays for the region.
  for (const bool previous : {false, true}) {
    gen::MineOptions warm;
    warm.seed = seeds.next();
    warm.test_previous_kernels = previous;
    gen::mine_parallel(bars(), n, warm);
  }
  PathTotals cur, prev;
  take_turns(state, cur, prev, [&](PathTotals& into, bool reference) { auto_call(into, reference, n); });
  for (const auto& [tag, t] : {std::pair<const char*, const PathTotals&>{"cur", cur}, {"prev", prev}}) {
    const double d = static_cast<double>(std::max<int64_t>(t.draws, 1));
    state.counters[std::string("draws_per_s_") + tag] = d / std::max(t.wall, 1e-9);
    state.counters[std::string("worker_cpu_ms_per_draw_") + tag] = 1000.0 * t.cpu / d;
  }
  state.counters["wall_cur_over_prev"] = cur.wall / std::max(prev.wall, 1e-9);
  state.counters["cpu_cur_over_prev"] = cur.cpu / std::max(prev.cpu, 1e-9);
  state.counters["workers"] = static_cast<double>(gen::pool_live_workers().size());
  load.report(state);
  gen::reset_pool();
}
BENCHMARK(BM_AutoWorkers)->Arg(20000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QUARNET_BENCH_DEFAULT_MALLOC") == nullptr) quarnet::platform::tune_allocator();
  return quarnet::bench::run_pool_benchmarks(argc, argv);
}

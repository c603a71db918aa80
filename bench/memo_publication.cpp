// How the memo shared by a call's workers hands series from one worker to the others: the one region
// every worker maps once and writes in place, beside the former data files (a table file and one
// data file per worker, series written with pwrite, mapped per file and let go per job), in the same
// process. Each iteration mines 20,000 draws on 100,000 generated H1 bars with the automatic worker
// count once each way, in alternating order, every call with a seed no other call used. Reported per
// way: draws/s, the workers' CPU per draw, the system's share of the workers' CPU (from their
// /proc/<pid>/stat: the workers live on between calls, so getrusage(RUSAGE_CHILDREN), which counts
// only reaped children, cannot see them), the caller's own system time, and the load average during
// the calls (the machine is shared).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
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
#include "quarnet/factory/generate/parallel.hpp"

namespace gen = quarnet::factory::generate;
namespace data = quarnet::factory::data;

namespace {

// The series of bench/mining.cpp (same walk, same seed), so that the figures compare with its own.
const data::Ohlcv& bars() {
  static const data::Ohlcv o = [] {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> z(0.0, 1.0);
    data::Ohlcv s;
    s.time.emplace();
    s.spread.emplace();
    double p = 1.1, vol = 0.0011;
    int64_t t = 1'577'836'800'000'000'000LL;  // 2020-01-01
    while (s.size() < 100'000) {
      const int64_t day = (t / 86'400'000'000'000LL + 3) % 7;  // Monday 0
      if (day < 5) {
        vol = std::clamp(vol * std::exp(0.05 * z(rng)), 0.0004, 0.004);
        const double c = p + vol * z(rng);
        const double wick = std::abs(vol * 0.6 * z(rng));
        s.open.push_back(p);
        s.close.push_back(c);
        s.high.push_back(std::max(p, c) + wick);
        s.low.push_back(std::min(p, c) - wick);
        s.volume.push_back(500 + 1000 * std::abs(z(rng)));
        s.spread->push_back(8 + 4 * std::abs(z(rng)));
        s.time->push_back(t);
        p = c;
      }
      t += 3'600'000'000'000LL;
    }
    return s;
  }();
  return o;
}

int64_t next_seed() {
  static int64_t seed = 5000;
  return seed++;
}

struct Cpu {
  double user = 0, system = 0;
  double total() const { return user + system; }
};

Cpu workers_cpu() {
  Cpu out;
  for (pid_t pid : gen::pool_live_workers()) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) out.user += std::strtod(f.c_str(), nullptr);
      if (i == 15) out.system += std::strtod(f.c_str(), nullptr);
    }
  }
  const double hz = quarnet::platform::clock_ticks_per_second();
  out.user /= hz;
  out.system /= hz;
  return out;
}

double caller_system_s() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_stime.tv_sec) + 1e-6 * static_cast<double>(ru.ru_stime.tv_usec);
}

double load_now() {
  double l[1] = {0};
  return ::getloadavg(l, 1) == 1 ? l[0] : -1;
}

struct Way {
  double wall = 0, user = 0, system = 0, caller_system = 0;
  double load_lo = 1e9, load_hi = 0;
  int calls = 0;
};

void one_call(Way& w, bool data_files, int64_t draws, bool keep = false) {
  gen::MineOptions opt;
  opt.seed = next_seed();
  opt.test_memo_in_data_files = data_files;
  opt.keep_memo = keep;
  const double load0 = load_now();
  const Cpu c0 = workers_cpu();
  const double s0 = caller_system_s();
  const auto t0 = std::chrono::steady_clock::now();
  auto r = gen::mine_parallel(bars(), draws, opt);
  benchmark::DoNotOptimize(r);
  w.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const Cpu c1 = workers_cpu();
  w.user += c1.user - c0.user;
  w.system += c1.system - c0.system;
  w.caller_system += caller_system_s() - s0;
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

// Both ways in one iteration, their order alternating from one iteration to the next.
void BM_MemoPublication(benchmark::State& state) {
  const int64_t draws = state.range(0);
  // The pool is up (and both ways have run once) before timing.
  gen::mine_parallel(bars(), 2000, gen::MineOptions{.seed = next_seed()});
  Way in_place, data_files;
  int64_t iteration = 0;
  for (auto _ : state) {
    const bool files_first = iteration++ % 2 == 1;
    one_call(files_first ? data_files : in_place, files_first, draws);
    one_call(files_first ? in_place : data_files, !files_first, draws);
  }
  report(state, "in_place", in_place, draws);
  report(state, "data_files", data_files, draws);
  state.counters["wall_in_place_over_data_files"] = in_place.wall / data_files.wall;
  state.counters["workers"] = static_cast<double>(gen::pool_live_workers().size());
}
BENCHMARK(BM_MemoPublication)->ArgName("draws")->Arg(20000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_MemoPublication)->ArgName("draws")->Arg(2000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(6);

// A job's later calls: the memo kept from call to call on the same series, as a job's rounds keep
// it. Each way in turn (one kept memo at a time): `warm` calls fill its memo, then `measured` calls
// are timed, every call with a new seed; the memo is given back before the other way's turn, and the
// ways' order alternates from one iteration to the next.
void BM_MemoPublicationKept(benchmark::State& state) {
  const int64_t draws = state.range(0);
  constexpr int kWarm = 2, kMeasured = 2;
  gen::mine_parallel(bars(), 2000, gen::MineOptions{.seed = next_seed()});
  Way in_place, data_files;
  int64_t iteration = 0;
  for (auto _ : state) {
    const bool files_first = iteration++ % 2 == 1;
    for (const bool files : {files_first, !files_first}) {
      Way warm;
      for (int k = 0; k < kWarm; ++k) one_call(warm, files, draws, true);
      for (int k = 0; k < kMeasured; ++k) one_call(files ? data_files : in_place, files, draws, true);
      gen::release_kept_memo();
    }
  }
  report(state, "in_place", in_place, draws);
  report(state, "data_files", data_files, draws);
  state.counters["wall_in_place_over_data_files"] = in_place.wall / data_files.wall;
  state.counters["workers"] = static_cast<double>(gen::pool_live_workers().size());
}
BENCHMARK(BM_MemoPublicationKept)->ArgName("draws")->Arg(20000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// One way alone, for a profile of it (perf, strace -c -f): data_files=1 the former layout.
void BM_MemoOneWay(benchmark::State& state) {
  const bool data_files = state.range(0) != 0;
  const int64_t draws = state.range(1);
  gen::MineOptions warm{.seed = next_seed()};
  warm.test_memo_in_data_files = data_files;
  gen::mine_parallel(bars(), 2000, warm);
  Way w;
  for (auto _ : state) one_call(w, data_files, draws);
  report(state, data_files ? "data_files" : "in_place", w, draws);
}
BENCHMARK(BM_MemoOneWay)->ArgNames({"data_files", "n"})->ArgsProduct({{0, 1}, {20000}})->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  quarnet::platform::tune_allocator();
  quarnet::platform::run_worker_if_requested(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

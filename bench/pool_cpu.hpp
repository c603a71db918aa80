#pragma once
// The mining pool's worker processes as the benchmarks see them: their processor time, read from
// /proc (the workers live on from call to call, so getrusage of the reaped children does not see
// them), and the main of a benchmark program whose pool starts its workers from it.
#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/process_pool.hpp"
#include "platform/system.hpp"
#include "quarnet/factory/generate/parallel.hpp"

namespace quarnet::bench {

struct CpuSeconds {
  double user = 0, system = 0;
  double total() const { return user + system; }
};

// User and system clock ticks of one process (fields 14 and 15 of its stat), 0 when it is gone.
// Ticks, not seconds, so that a sum over processes is divided once.
inline CpuSeconds process_ticks(const std::string& stat_path) {
  CpuSeconds out;
  std::ifstream in(stat_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return out;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) out.user += std::strtod(f.c_str(), nullptr);
    if (i == 15) out.system += std::strtod(f.c_str(), nullptr);
  }
  return out;
}
inline std::string stat_path(pid_t pid) { return "/proc/" + std::to_string(pid) + "/stat"; }

// User and system seconds of one process, 0 when it is gone.
inline CpuSeconds process_cpu(pid_t pid) {
  CpuSeconds out = process_ticks(stat_path(pid));
  const double hz = platform::clock_ticks_per_second();
  out.user /= hz;
  out.system /= hz;
  return out;
}

// User and system seconds the pool's live workers have used so far.
inline CpuSeconds pool_workers_cpu() {
  CpuSeconds out;
  for (pid_t pid : factory::generate::pool_live_workers()) {
    const CpuSeconds t = process_ticks(stat_path(pid));
    out.user += t.user;
    out.system += t.system;
  }
  const double hz = platform::clock_ticks_per_second();
  out.user /= hz;
  out.system /= hz;
  return out;
}

// The rest of a main whose pool's workers are this program started again: a worker serves its jobs
// and never returns; the parent runs the benchmarks. The caller tunes its allocator first, as it
// chooses.
inline int run_pool_benchmarks(int argc, char** argv) {
  platform::run_worker_if_requested(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace quarnet::bench

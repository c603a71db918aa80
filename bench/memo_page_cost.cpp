// What a series published as a data file costs the system a byte, by its length: the series written
// (pwrite) just after it was computed, into pages that write allocates ("ahead" 0, as the memo does)
// or into pages allocated before it (fallocate, "ahead" 1, the old way), and read back out by
// another worker (pread), each on pages no earlier iteration used. Beside it, the same copy in user
// space (memcpy), the reference. Lengths in bars: 100,000 (an H1 file) to 2,000,000 (an M1 file),
// across a core's cache. Counters: ns a byte of each step.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/process_pool.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ns_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::nano>(b - a).count();
}

// Pages for about 1 GiB of series, so that every iteration writes into pages of its own.
struct FreshPages {
  explicit FreshPages(std::size_t bytes)
      : bytes(bytes), slots(std::max<std::size_t>(2, (std::size_t{1} << 30) / bytes)) {}
  std::size_t bytes, slots, next = 0;
  std::unique_ptr<quarnet::platform::SharedMemoryFile> file;
  off_t take() {
    if (!file || next == slots) {
      file.reset();
      file = quarnet::platform::SharedMemoryFile::writable(bytes * slots);
      next = 0;
    }
    return static_cast<off_t>(bytes * next++);
  }
};

void BM_SeriesThroughDataFile(benchmark::State& state) {
  const auto bars = static_cast<std::size_t>(state.range(0));
  const bool ahead = state.range(1) != 0;
  const std::size_t bytes = bars * sizeof(double);
  std::vector<double> series(bars), out(bars);
  FreshPages pages(bytes);
  double alloc_ns = 0, write_ns = 0, read_ns = 0;
  double round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const off_t at = pages.take();
    round += 1;
    for (std::size_t i = 0; i < bars; ++i)
      series[i] = static_cast<double>(i) * 1.5 + round;  // hot, as computed
    state.ResumeTiming();
    const int fd = pages.file->fd();
    const auto a = Clock::now();
    if (ahead && ::fallocate(fd, 0, at, static_cast<off_t>(bytes)) != 0) state.SkipWithError("fallocate");
    const auto b = Clock::now();
    if (::pwrite(fd, series.data(), bytes, at) != static_cast<ssize_t>(bytes)) state.SkipWithError("pwrite");
    const auto c = Clock::now();
    if (::pread(fd, out.data(), bytes, at) != static_cast<ssize_t>(bytes)) state.SkipWithError("pread");
    const auto d = Clock::now();
    benchmark::DoNotOptimize(out.data());
    alloc_ns += ns_between(a, b);
    write_ns += ns_between(b, c);
    read_ns += ns_between(c, d);
  }
  const double all = static_cast<double>(state.iterations()) * static_cast<double>(bytes);
  state.counters["fallocate_ns_B"] = alloc_ns / all;
  state.counters["pwrite_ns_B"] = write_ns / all;
  state.counters["pread_ns_B"] = read_ns / all;
  state.counters["all_ns_B"] = (alloc_ns + write_ns + read_ns) / all;
  state.SetBytesProcessed(static_cast<int64_t>(all));
}

// The reference: the same series copied in user space, just after it was computed.
void BM_SeriesCopiedInProcess(benchmark::State& state) {
  const auto bars = static_cast<std::size_t>(state.range(0));
  std::vector<double> series(bars), out(bars);
  double round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    round += 1;
    for (std::size_t i = 0; i < bars; ++i) series[i] = static_cast<double>(i) * 1.5 + round;
    state.ResumeTiming();
    std::memcpy(out.data(), series.data(), bars * sizeof(double));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bars * sizeof(double)));
}

#define SERIES_LENGTHS \
  ArgName("bars")->Arg(100000)->Arg(200000)->Arg(300000)->Arg(500000)->Arg(1000000)->Arg(2000000)
BENCHMARK(BM_SeriesThroughDataFile)
    ->ArgNames({"bars", "ahead"})
    ->ArgsProduct({{100000, 200000, 300000, 500000, 1000000, 2000000}, {0, 1}})
    ->Iterations(200);
BENCHMARK(BM_SeriesCopiedInProcess)->SERIES_LENGTHS->Iterations(200);

}  // namespace

// The asset store on twelve years of minute bars (4.4 million bars, weekdays only, with spreads):
// the manifest rebuild, an append of one day, the timeframe resolution with a fresh and a cold
// cache, the listing of 200 assets and the tab and icon of a symbol.
//   bench_assets --benchmark_filter=...
// Each figure sits beside the reader's and the writer's times of the same minute file in the same
// run (BM_read_m1, BM_write_m1, BM_write_h1), which are its reference.
// Figures on the shared 16-processor build machine (Release, wall time; the reader runs on every
// processor, so the machine's load moves it most), 4,510,080 bars, three runs:
//                      load 34        load 22        load 35
//   read M1.csv        1,870 ms         862 ms       1,337 ms
//   write M1.csv       2,734 ms       2,401 ms       3,164 ms
//   refresh_manifest     261 ms         239 ms         273 ms  (deduction 50-57 ms, spread statistics 180-186 ms)
//   append one day     4,595 ms       4,122 ms       4,199 ms  (1.00x, 1.26x, 0.93x read + write)
//   resolve, fresh       10.3 us        10.9 us        11.6 us
//   resolve, cold H1   1,290 ms       1,381 ms       1,529 ms  (aggregation 56-73 ms, H1 write 65-74 ms)
//   list_assets x200     5.1 ms         5.9 ms         6.4 ms
//   aba_e_icone          1.75 us        1.57 us        1.75 us
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "quarnet/factory/data/aba_do_ativo.hpp"
#include "quarnet/factory/data/analysis.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/factory/data/resample.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/time.hpp"

namespace fs = std::filesystem;
using namespace quarnet::factory::data;
namespace py = quarnet::py;

namespace {

constexpr int kYears = 12;

// Weekday minutes from 2014-01-01 on, a random walk with spreads (fixed seed).
Ohlcv minutes_from(py::TimeNs start, std::size_t n, uint64_t seed) {
  Ohlcv s;
  s.spread.emplace();
  s.time.emplace();
  s.reserve(n);
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 0.00012);
  double price = 1.1;
  py::TimeNs t = start;
  for (std::size_t i = 0; i < n; ++i) {
    while (py::weekday(t) >= 5) t += py::kNsPerDay - py::mod(t, py::kNsPerDay);
    const double o = price, c = o + step(rng);
    s.open.push_back(o);
    s.high.push_back(std::max(o, c) + 0.00005);
    s.low.push_back(std::min(o, c) - 0.00005);
    s.close.push_back(c);
    s.volume.push_back(static_cast<double>(20 + rng() % 200));
    s.spread->push_back(static_cast<double>(rng() % 30));
    s.time->push_back(t);
    price = c;
    t += py::kNsPerMinute;
  }
  return s;
}

const fs::path& root() {
  static const fs::path r = [] {
    const fs::path p = fs::temp_directory_path() / "quarnet_bench_assets";
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }();
  return r;
}

// The twelve-year history, installed once as EURUSD__Bench.
const Ohlcv& history() {
  static const Ohlcv h = [] {
    const std::size_t n = static_cast<std::size_t>(kYears) * 261 * 1440;
    Ohlcv s = minutes_from(py::ns_from_civil({2014, 1, 1, 0, 0, 0, 0}), n, 7);
    install("EURUSD", "Bench", s, quarnet::platform::system_clock(), "csv", std::nullopt, root());
    return s;
  }();
  return h;
}

fs::path m1() { return asset_dir("EURUSD", "Bench", root()) / "M1.csv"; }

void BM_read_m1(benchmark::State& state) {
  (void)history();
  for (auto _ : state) benchmark::DoNotOptimize(read_ohlcv(m1()).close.data());
  state.counters["bars"] = static_cast<double>(history().size());
}
BENCHMARK(BM_read_m1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_write_m1(benchmark::State& state) {
  (void)history();
  const fs::path out = root() / "copy_M1.csv";
  for (auto _ : state) write_ohlcv(history(), out);
  fs::remove(out);
}
BENCHMARK(BM_write_m1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The rebuild of the manifest from the series in memory: statistics, spec, scheme deduction over
// every time, and the (small) manifest write.
void BM_refresh_manifest(benchmark::State& state) {
  (void)history();
  const fs::path d = asset_dir("EURUSD", "Bench", root());
  for (auto _ : state)
    benchmark::DoNotOptimize(refresh_manifest(d, "EURUSD", "Bench", history(), "csv", std::nullopt,
                                              quarnet::platform::system_clock()));
}
BENCHMARK(BM_refresh_manifest)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The rebuild's two heavy parts on their own.
void BM_deduzir_esquema(benchmark::State& state) {
  (void)history();
  for (auto _ : state) benchmark::DoNotOptimize(deduzir_esquema(*history().time));
}
BENCHMARK(BM_deduzir_esquema)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_spread_stats(benchmark::State& state) {
  (void)history();
  for (auto _ : state) benchmark::DoNotOptimize(spread_stats(history().spread));
}
BENCHMARK(BM_spread_stats)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// One new day per iteration after the last stored bar: read, join, write, rebuild.
void BM_append_one_day(benchmark::State& state) {
  (void)history();
  py::TimeNs next = history().time->back() + py::kNsPerMinute;
  uint64_t seed = 100;
  for (auto _ : state) {
    state.PauseTiming();
    const Ohlcv day = minutes_from(next, 1440, seed++);
    next = day.time->back() + py::kNsPerMinute;
    state.ResumeTiming();
    benchmark::DoNotOptimize(append("EURUSD", "Bench", day, quarnet::platform::system_clock(), root()));
  }
}
BENCHMARK(BM_append_one_day)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A derived timeframe whose cache is fresh: file-status queries only.
void BM_resolve_fresh_cache(benchmark::State& state) {
  (void)history();
  for (const auto tf : {"M5", "M15", "H1", "H4", "D1"}) resolve("EURUSD", "Bench", tf, root());
  const char* tfs[] = {"M5", "M15", "H1", "H4", "D1"};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(resolve("EURUSD", "Bench", tfs[i++ % 5], root()));
}
BENCHMARK(BM_resolve_fresh_cache)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A cold H1 cache: the whole minute file is read, aggregated and written.
void BM_resolve_cold_h1(benchmark::State& state) {
  (void)history();
  for (auto _ : state) {
    clear_cache(asset_id("EURUSD", "Bench"), root());
    benchmark::DoNotOptimize(resolve("EURUSD", "Bench", "H1", root()));
  }
}
BENCHMARK(BM_resolve_cold_h1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The aggregation's share of the cold resolution.
void BM_resample_h1(benchmark::State& state) {
  (void)history();
  for (auto _ : state) benchmark::DoNotOptimize(resample_ohlcv(history(), "H1").close.data());
}
BENCHMARK(BM_resample_h1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The writer's share of the cold resolution: writing the H1 series alone.
void BM_write_h1(benchmark::State& state) {
  const Ohlcv h1 = resample_ohlcv(history(), "H1");
  const fs::path out = root() / "copy_H1.csv";
  for (auto _ : state) write_ohlcv(h1, out);
  fs::remove(out);
}
BENCHMARK(BM_write_h1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// 200 asset folders with full manifests.
void BM_list_assets_200(benchmark::State& state) {
  const fs::path r = fs::temp_directory_path() / "quarnet_bench_assets_200";
  fs::remove_all(r);
  for (int i = 0; i < 200; ++i) {
    const std::string sym = "S" + std::to_string(i);
    const fs::path d = asset_dir(sym, "Bench", r);
    fs::create_directories(d);
    refresh_manifest(d, sym, "Bench", minutes_from(py::ns_from_civil({2024, 1, 1, 0, 0, 0, 0}), 200, i),
                     "csv", std::nullopt, quarnet::platform::system_clock(), nullptr,
                     py::Json{{"contas", {{"Srv#1", {{"servidor", "Srv"}, {"login", 1}}}}}});
  }
  for (auto _ : state) {
    const py::Json l = list_assets(r);
    if (l.size() != 200) state.SkipWithError("wrong count");
  }
  fs::remove_all(r);
}
BENCHMARK(BM_list_assets_200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_aba_e_icone(benchmark::State& state) {
  const char* simbolos[] = {"EURUSD.a", "#XAUUSD", "US30cash", "BTCUSDm", "USDTRY", "XNGUSD", "GER40", "WIN$N"};
  const char* caminhos[] = {"Forex\\Majors\\EURUSD", "Metals\\XAUUSD", "Indices\\US30", "Crypto\\BTCUSD",
                            "Forex\\Exotics\\USDTRY", "Energies\\XNGUSD", "", "Futures\\WIN"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(aba_e_icone(simbolos[i % 8], caminhos[i % 8]));
    ++i;
  }
}
BENCHMARK(BM_aba_e_icone)->Unit(benchmark::kMicrosecond);

}  // namespace

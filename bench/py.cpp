// Speed of the value layer's hot paths: JSON text of a typical small nested record, reading it
// back, float repr, and numpy-style reductions over a million reals.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "quarnet/py/json.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"

namespace {

using quarnet::py::Json;

// Returns a new record on each call with the same contents, so the dump and load benchmarks all
// work on the same data. It mixes strings, reals, integers, a boolean, a null, arrays and objects
// nested several levels deep.
Json sample_record() {
  Json g = Json::object();
  g["t"] = "Genome";
  g["direction"] = "long";
  g["sl_atr"] = 1.5;
  g["rr"] = 2.25;
  g["max_bars"] = 48;
  g["be_ativ"] = -1.0;
  g["be_degrau"] = false;
  Json ind = Json::object();
  ind["t"] = "Indicator";
  ind["name"] = "rsi";
  ind["params"] = Json::array({14, 0.3});
  ind["source"] = "close";
  ind["shift"] = 0;
  ind["timeframe"] = "";
  Json cmp = Json::object();
  cmp["t"] = "Compare";
  cmp["left"] = ind;
  cmp["op"] = ">";
  cmp["right"] = Json::object({{"t", "Num"}, {"v", 70.0}});
  // The same comparison goes in twice, so the text carries the indicator and its parameters twice.
  g["entry"] = Json::object({{"t", "All"}, {"operands", Json::array({cmp, cmp})}});
  g["exit_rule"] = nullptr;
  // Characters outside ASCII, so the writer and the reader also meet text that is not plain bytes.
  g["nota"] = "ação rápida";
  return g;
}

void BM_DumpsCompactSorted(benchmark::State& state) {
  const Json g = sample_record();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = quarnet::py::dumps_compact_sorted(g);
    bytes += s.size();
    benchmark::DoNotOptimize(s);
  }
  // The counter takes the total over the whole run, not the size of one pass, which is why the
  // loop adds up every size.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_DumpsCompactSorted);

void BM_DumpsDefault(benchmark::State& state) {
  const Json g = sample_record();
  for (auto _ : state) benchmark::DoNotOptimize(quarnet::py::dumps(g));
}
BENCHMARK(BM_DumpsDefault);

void BM_Loads(benchmark::State& state) {
  // The text is made once, before the timed loop, so only the parsing is measured.
  const std::string text = quarnet::py::dumps(sample_record());
  for (auto _ : state) benchmark::DoNotOptimize(quarnet::py::loads(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Loads);

void BM_Repr(benchmark::State& state) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  // The length is a power of two because the loop wraps its index with a mask: at i = 1024, 1024 &
  // 1023 is 0 again. A new length needs a matching mask.
  std::vector<double> xs(1024);
  for (double& x : xs) x = d(gen);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(quarnet::py::repr(xs[i++ & 1023]));
}
BENCHMARK(BM_Repr);

void BM_Round2(benchmark::State& state) {
  // Same seed and range as in BM_Repr, so both work on the same 1024 values.
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  std::vector<double> xs(1024);
  for (double& x : xs) x = d(gen);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(quarnet::py::round(xs[i++ & 1023], 2));
}
BENCHMARK(BM_Round2);

// The fixed seed gives the sum, deviation and percentile benchmarks the same array. Callers build
// it before their timed loop.
std::vector<double> million() {
  std::mt19937_64 gen(11);
  std::normal_distribution<double> d(0.0, 1.0);
  std::vector<double> xs(1'000'000);
  for (double& x : xs) x = d(gen);
  return xs;
}

void BM_NpSum1e6(benchmark::State& state) {
  const auto xs = million();
  for (auto _ : state) benchmark::DoNotOptimize(quarnet::py::np_sum(xs));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * xs.size()));
}
BENCHMARK(BM_NpSum1e6);

void BM_NpStd1e6(benchmark::State& state) {
  const auto xs = million();
  for (auto _ : state) benchmark::DoNotOptimize(quarnet::py::np_std(xs));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * xs.size()));
}
BENCHMARK(BM_NpStd1e6);

// The pairwise sums by the AVX2 leaf (Vector) beside the portable loop (Scalar) in one process, at
// lengths from one leaf to many chunks; each iteration reads the next of 8 different arrays.
std::vector<std::vector<double>> varied(std::size_t n) {
  // Seeded with the length, so both paths read identical arrays at a given length. One generator
  // fills all 8 in turn, which is what makes them differ.
  std::mt19937_64 gen(n);
  std::normal_distribution<double> d(0.0, 1.0);
  std::vector<std::vector<double>> out(8, std::vector<double>(n));
  for (auto& xs : out)
    for (double& x : xs) x = d(gen);
  return out;
}

template <class F>
void sum_bench(benchmark::State& state, F f) {
  // The length comes from the registered Arg; a benchmark registered without one cannot use this
  // helper.
  const auto arrays = varied(static_cast<std::size_t>(state.range(0)));
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f(arrays[k++ % arrays.size()]));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}

void BM_NpSumPath(benchmark::State& state, quarnet::py::SumPath path) {
  sum_bench(state, [path](const std::vector<double>& x) { return quarnet::py::np_sum(x, path); });
}
void BM_NpVarPath(benchmark::State& state, quarnet::py::SumPath path) {
  sum_bench(state, [path](const std::vector<double>& x) { return quarnet::py::np_var(x, 0, path); });
}
// The arrays hold no NaN, so this times the NaN-aware sum when there is nothing to skip.
void BM_NpNansumPath(benchmark::State& state, quarnet::py::SumPath path) {
  sum_bench(state, [path](const std::vector<double>& x) { return quarnet::py::np_nansum(x, path); });
}
// Registers 8 cases for a function, two paths at four lengths, named like BM_NpSumPath/vector/100.
// The last line has no semicolon because the place of use supplies it.
#define PATH_BENCH(fn)                                                                                      \
  BENCHMARK_CAPTURE(fn, vector, quarnet::py::SumPath::Vector)->Arg(100)->Arg(1000)->Arg(8192)->Arg(100000); \
  BENCHMARK_CAPTURE(fn, scalar, quarnet::py::SumPath::Scalar)->Arg(100)->Arg(1000)->Arg(8192)->Arg(100000)
PATH_BENCH(BM_NpSumPath);
PATH_BENCH(BM_NpVarPath);
PATH_BENCH(BM_NpNansumPath);

void BM_NpPercentile1e6(benchmark::State& state) {
  const auto xs = million();
  // The array is const, so every iteration starts from the same unsorted order.
  for (auto _ : state) benchmark::DoNotOptimize(quarnet::py::np_percentile(xs, 95.0));
}
BENCHMARK(BM_NpPercentile1e6);

}  // namespace

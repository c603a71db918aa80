// Trade Monte Carlo: 100 runs over 2,000 trades, 500 runs keeping every curve, 1,000 runs over
// 10,000 trades; each beside the bare permutations of the same trades (a copy shuffled per run, the
// least a reordering costs). Every iteration uses a new seed. The counter "allocs" is the number of
// heap allocations per call: it stays flat as the runs grow, since a run only writes into buffers
// sized once.
#include "quarnet/factory/portfolio/montecarlo.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "allocations.hpp"
#include "quarnet/py/random.hpp"

namespace pf = quarnet::factory::portfolio;

namespace {

using quarnet::bench::g_allocations;

std::vector<double> trade_results(std::size_t n) {
  std::mt19937_64 gen(n);
  std::normal_distribution<double> d(3.0, 40.0);
  std::vector<double> out(n);
  for (double& x : out) x = d(gen);
  return out;
}

void BM_Simulate(benchmark::State& state) {
  const auto pnl = trade_results(static_cast<std::size_t>(state.range(0)));
  const int64_t runs = state.range(1);
  const int64_t curves = state.range(2);
  int64_t seed = 1;
  long allocs = 0;
  for (auto _ : state) {
    const long before = g_allocations.load();
    auto r = pf::simulate(pnl, {.n_sims = runs, .seed = seed++, .max_curves = curves});
    allocs = g_allocations.load() - before;
    benchmark::DoNotOptimize(r);
  }
  state.counters["allocs"] = static_cast<double>(allocs);
}
BENCHMARK(BM_Simulate)
    ->Args({2000, 100, 120})
    ->Args({2000, 200, 120})
    ->Args({2000, 500, 500})
    ->Args({10000, 1000, 120})
    ->Unit(benchmark::kMillisecond);

void BM_BarePermutations(benchmark::State& state) {
  const auto pnl = trade_results(static_cast<std::size_t>(state.range(0)));
  const int64_t runs = state.range(1);
  std::vector<double> buf(pnl.size());
  int64_t seed = 1;
  for (auto _ : state) {
    auto rng = quarnet::py::Generator::from_seed(seed++);
    for (int64_t k = 0; k < runs; ++k) {
      std::copy(pnl.begin(), pnl.end(), buf.begin());
      rng.shuffle(std::span<double>(buf));
      benchmark::DoNotOptimize(buf.data());
    }
  }
}
BENCHMARK(BM_BarePermutations)
    ->Args({2000, 100})
    ->Args({2000, 500})
    ->Args({10000, 1000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

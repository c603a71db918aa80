// Identity hash of a mined strategy: struct_hash runs once for every sampled genome.
#include <benchmark/benchmark.h>

#include "quarnet/factory/genome/mirror.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/py/json.hpp"

namespace {

using namespace quarnet::factory::genome;

// A typical mined genome: three conditions joined with AND, one on a higher timeframe, the usual
// trade settings.
GenomePtr typical_genome() {
  auto price = make_indicator("PRICE", {}, "close");
  auto c1 = make_compare(make_indicator("RSI", {14}), "LT", make_num(30.0));
  auto c2 = make_compare(price, "GT", make_indicator("EMA", {50}, "close", 0, "value", "H1"));
  auto c3 = make_compare(make_indicator("BB", {20, 2.0}, "close", 0, "lower"), "CROSS_UP", price);
  auto g = make_genome(make_logic("AND", {c1, c2, c3}), "both", 2.0, 1.5, 50);
  return with(*g, [](Genome& x) {
    x.trail_atr = 1.5;
    x.be_buf = 0.2;
  });
}

void BM_StructHash(benchmark::State& state) {
  const auto g = typical_genome();
  for (auto _ : state) benchmark::DoNotOptimize(struct_hash(*g));
}
BENCHMARK(BM_StructHash);

// For comparison: the canonical text alone, and the same text through the dictionary form.
void BM_CanonicalText(benchmark::State& state) {
  const auto g = typical_genome();
  std::string buf;
  for (auto _ : state) {
    buf.clear();
    write_canonical(*g, buf);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_CanonicalText);

void BM_DictFormText(benchmark::State& state) {
  const auto g = typical_genome();
  for (auto _ : state) benchmark::DoNotOptimize(quarnet::py::dumps_compact_sorted(to_dict(*g)));
}
BENCHMARK(BM_DictFormText);

void BM_Mirror(benchmark::State& state) {
  const auto g = typical_genome();
  for (auto _ : state) benchmark::DoNotOptimize(mirror(g->entry));
}
BENCHMARK(BM_Mirror);

}  // namespace

// MQL5 export: one typical strategy, a strategy that reads every composite block, the
// export-support check alone, and a batch of 1,000 sampled strategies checked and exported.
#include <benchmark/benchmark.h>

#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/codegen/mql5/render.hpp"
#include "quarnet/factory/generate/sampler.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/i18n/i18n.hpp"

namespace {

using namespace quarnet::factory::genome;
namespace mq = quarnet::factory::codegen::mql5;

// Typical mined strategies: three conditions, one on a higher timeframe, a pending entry; the
// periods vary so that no two exports write the same text.
std::vector<GenomePtr> typical_genomes() {
  std::vector<GenomePtr> out;
  for (int i = 0; i < 64; ++i) {
    auto price = make_indicator("PRICE");
    auto c1 = make_compare(make_indicator("RSI", {10 + i % 9}), "LT", make_num(30.0));
    auto c2 = make_compare(price, "GT", make_indicator("EMA", {20 + i}, "close", 0, "value", "H1"));
    auto c3 = make_compare(make_indicator("BB", {20, 2.0}, "close", 0, "lower"), "CROSS_UP", price);
    auto g = make_genome(make_logic("AND", {c1, c2, c3}), i % 2 ? "both" : "long", 2.0, 1.5, 50);
    out.push_back(with(*g, [&](Genome& x) {
      x.trail_atr = 1.5;
      x.be_buf = 0.2;
      x.entry_order = "stop";
      x.entry_anchor = make_indicator("SWING", {2 + i % 4}, "close", 0, "high");
    }));
  }
  return out;
}

// One strategy reading every composite block once (first output each).
GenomePtr every_composite(int salt) {
  Nodes parts;
  for (auto name : mq::COMPOSITE) {
    std::string out = "value";
    std::string n(name);
    if (n == "SWING") out = "high";
    else if (n == "AROON") out = "up";
    else if (n == "SUPERTREND") out = "dir";
    else if (n == "HEIKEN") out = "ha_close";
    else if (n == "SESSION" || n == "SESSAO") out = "high";
    else if (n == "FRACTALS") out = "up";
    parts.push_back(make_compare(make_indicator(n, {3 + salt % 5, 8}, "close", 0, out), "GT", make_num(0)));
  }
  return make_genome(make_logic("AND", parts), "both", 1.5, 2.0, 20);
}

mq::ExportArgs args_with_peer() {
  mq::ExportArgs a;
  a.peer_symbol = "US500";
  return a;
}

void BM_ExportTypical(benchmark::State& state) {
  quarnet::i18n::definir_idioma("pt");
  const auto gs = typical_genomes();
  const mq::ExportArgs a;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(mq::montar_mq5(*gs[i++ % gs.size()], a, {}));
}
BENCHMARK(BM_ExportTypical)->Unit(benchmark::kMicrosecond);

void BM_ExportEveryComposite(benchmark::State& state) {
  quarnet::i18n::definir_idioma("pt");
  std::vector<GenomePtr> gs;
  for (int s = 0; s < 8; ++s) gs.push_back(every_composite(s));
  const auto a = args_with_peer();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(mq::montar_mq5(*gs[i++ % gs.size()], a, {}));
}
BENCHMARK(BM_ExportEveryComposite)->Unit(benchmark::kMicrosecond);

void BM_UnsupportedTypical(benchmark::State& state) {
  const auto gs = typical_genomes();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(mq::unsupported(*gs[i++ % gs.size()]));
}
BENCHMARK(BM_UnsupportedTypical)->Unit(benchmark::kMicrosecond);

// 1,000 sampled strategies (a new seed per iteration): the support check of each, then the export
// of every one it accepts.
void BM_Export1000Sampled(benchmark::State& state) {
  quarnet::i18n::definir_idioma("pt");
  using quarnet::py::Json;
  const auto catalog = quarnet::factory::catalog::Catalog::load(quarnet::factory::catalog::default_catalog_path());
  const Json settings{{"directions", {"long", "short", "both"}}, {"order_types", {"market", "stop", "limit"}},
                      {"mtf_on", true}, {"base_tf", "H1"}};
  const auto a = args_with_peer();
  uint64_t seed = 1;
  for (auto _ : state) {
    state.PauseTiming();
    quarnet::factory::generate::Sampler sampler(catalog, seed++, true, std::nullopt, settings);
    std::vector<GenomePtr> gs;
    for (int i = 0; i < 1000; ++i) gs.push_back(sampler.sample());
    state.ResumeTiming();
    for (const auto& g : gs)
      if (mq::unsupported(*g).empty()) benchmark::DoNotOptimize(mq::montar_mq5(*g, a, {}));
  }
}
BENCHMARK(BM_Export1000Sampled)->Unit(benchmark::kMillisecond);

}  // namespace

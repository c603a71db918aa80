// The studio on one core: the neighbours of a typical mined genome over every axis, the retest, the
// neighbourhood surface and the refinement on 100,000 bars, each beside a tier-2 run alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/studio/axes.hpp"
#include "quarnet/factory/studio/refine.hpp"
#include "quarnet/factory/studio/reteste.hpp"
#include "quarnet/py/time.hpp"

namespace {

namespace g = quarnet::factory::genome;
namespace studio = quarnet::factory::studio;

// Two conditions with levels, three whole-number parameters, a stop, target and time exit.
g::GenomePtr genoma(int semente) {
  const auto entry = g::make_logic(
      "AND",
      {g::make_compare(g::make_indicator("RSI", {14 + semente % 7}), "LT", g::make_num(30 + semente % 5)),
       g::make_compare(g::make_indicator("ADX", {20}), "GT", g::make_num(25)),
       g::make_compare(g::make_indicator("PRICE"), "CROSS_UP", g::make_indicator("SMA", {50}))});
  auto base = g::make_genome(entry, "long", 1.5 + 0.1 * (semente % 4), 2.0, 24);
  return g::with(*base, [](g::Genome& x) { x.trail_atr = 1.5; });
}

void BM_VizinhosDeTodosOsEixos(benchmark::State& state) {
  int semente = 0;
  studio::neighbours_of(genoma(0));  // the catalogue's level scale, read once per process
  for (auto _ : state) benchmark::DoNotOptimize(studio::neighbours_of(genoma(++semente)));
}
BENCHMARK(BM_VizinhosDeTodosOsEixos)->Unit(benchmark::kMicrosecond);

quarnet::factory::data::Ohlcv barras(int n, int semente) {
  quarnet::factory::data::Ohlcv o;
  o.time.emplace();
  for (int i = 0; i < n; ++i) {
    const double p = 100.0 + 3 * std::sin((i + semente) / 15.0) + std::sin(i * 1.7);
    o.open.push_back(p);
    o.high.push_back(p + 0.6);
    o.low.push_back(p - 0.6);
    o.close.push_back(p + 0.2);
    o.volume.push_back(1);
    o.time->push_back(*quarnet::py::parse_iso("2015-01-01T00:00:00") +
                      int64_t{i} * 3'600 * quarnet::py::kNsPerSecond);
  }
  return o;
}

const auto SEMENTE =
    g::make_genome(g::make_compare(g::make_indicator("PRICE"), "CROSS_UP", g::make_indicator("SMA", {20})),
                   "long", 1.5, 2.0, 24);

// Reference: the tier-2 run alone.
void BM_Tier2(benchmark::State& state) {
  int s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto o = barras(100'000, ++s);
    state.ResumeTiming();
    benchmark::DoNotOptimize(quarnet::factory::backtest::backtest_tier2(*SEMENTE, o));
  }
}
BENCHMARK(BM_Tier2)->Unit(benchmark::kMillisecond);

void BM_Reteste(benchmark::State& state) {
  int s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto o = barras(100'000, ++s);
    state.ResumeTiming();
    benchmark::DoNotOptimize(studio::reteste(*SEMENTE, o, 70'000, std::nullopt, ""));
  }
}
BENCHMARK(BM_Reteste)->Unit(benchmark::kMillisecond);

// A mined genome that trades and earns on the generated bars (a swing bought on its way down): an
// oscillator level and a crossing, with stop, target and time exit.
g::GenomePtr genoma_que_opera(int semente) {
  const auto entry = g::make_logic(
      "AND",
      {g::make_compare(g::make_indicator("RSI", {14 + semente % 7}), "LT", g::make_num(55 + semente % 5)),
       g::make_compare(g::make_indicator("PRICE"), "CROSS_DOWN", g::make_indicator("SMA", {20}))});
  return g::make_genome(entry, "long", 1.5 + 0.1 * (semente % 4), 2.0, 24);
}

// Light costs, so that the genome above keeps its profit.
const quarnet::factory::backtest::ExecConfig CUSTOS({.spread_points = 5.0, .slippage_points = 0.0});

g::GenomePtr em_escada(const g::GenomePtr& base) {
  return g::with(*base, [](g::Genome& x) { x.escada_degraus = 3; });
}

// Reference for the surface: one run of the mined genome on a fresh cache, on the engine it takes
// (range 0: the mined genome; 1: the same on a three-step ladder).
void BM_Tier2DoGenoma(benchmark::State& state) {
  int s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++s;
    quarnet::factory::indicators::IndicatorCache cache(barras(100'000, s));
    const auto g = state.range(0) == 0 ? genoma_que_opera(s) : em_escada(genoma_que_opera(s));
    state.ResumeTiming();
    benchmark::DoNotOptimize(quarnet::factory::backtest::motor_do_genoma(*g)(*g, cache, CUSTOS));
  }
}
BENCHMARK(BM_Tier2DoGenoma)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double segundos_desde(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One surface on a fresh cache (range 0: the mined genome; 1: the same on a three-step ladder).
// Counters: points per surface, milliseconds per point, and the share of the surface's time spent on
// the stepped indicators' series: the same surface measured again on the now-warm cache takes
// everything but those series, and the difference is theirs (the seed's own series are computed
// before the timing, as the surface finds them in a mining job).
void BM_Explore(benchmark::State& state) {
  int s = 0;
  const quarnet::factory::backtest::ExecConfig& cfg = CUSTOS;
  double pontos = 0, frio = 0, quente = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++s;
    quarnet::factory::indicators::IndicatorCache cache(barras(100'000, s));
    const auto g = state.range(0) == 0 ? genoma_que_opera(s) : em_escada(genoma_que_opera(s));
    quarnet::factory::backtest::motor_do_genoma (*g)(*g, cache, cfg);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const auto sup = studio::explore(g, cache, cfg);
    frio += segundos_desde(t0);
    state.PauseTiming();
    pontos += static_cast<double>(sup.pontos.size() + 1);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(studio::explore(g, cache, cfg));
    quente += segundos_desde(t1);
    state.ResumeTiming();
  }
  state.counters["pontos"] = pontos / static_cast<double>(state.iterations());
  state.counters["ms_por_ponto"] = 1000.0 * frio / pontos;
  state.counters["parte_indicadores"] = frio > 0 ? (frio - quente) / frio : 0.0;
}
BENCHMARK(BM_Explore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The refinement with its defaults: in-sample the first 70,000 bars, out of sample the last 30,000.
// Counters: accepted
// steps and surfaces measured per call.
void BM_Refinar(benchmark::State& state) {
  int s = 0;
  const quarnet::factory::backtest::ExecConfig& cfg = CUSTOS;
  double passos = 0, superficies = 0;
  studio::Medicoes medir;
  medir.explorar = [&](const g::GenomePtr& gp, quarnet::factory::indicators::IndicatorCache& cache,
                       const quarnet::factory::backtest::ExecConfig& c, const std::vector<std::string>& axes,
                       int steps, const std::vector<double>& faixa) {
    superficies += 1;
    return studio::explore(gp, cache, c, axes, steps, faixa);
  };
  for (auto _ : state) {
    state.PauseTiming();
    ++s;
    quarnet::factory::indicators::IndicatorCache cache_is(barras(70'000, s));
    quarnet::factory::indicators::IndicatorCache cache_oos(barras(30'000, s + 70'000));
    const auto g = genoma_que_opera(s);
    state.ResumeTiming();
    const auto r = studio::refinar(g, cache_is, cache_oos, cfg, {}, studio::PASSOS, studio::MAX_ITERACOES,
                                   studio::QUEDA_MAXIMA, studio::GANHO_MINIMO_NET, {}, medir);
    passos += static_cast<double>(r.caminho.size());
  }
  state.counters["passos"] = passos / static_cast<double>(state.iterations());
  state.counters["superficies"] = superficies / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Refinar)->Unit(benchmark::kMillisecond);

}  // namespace

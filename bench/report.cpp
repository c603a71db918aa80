// The strategy report of a strategy of about 2,000 trades over 100,000 hourly bars: everything the
// report adds to its bar-by-bar run (trade rows, excursions, calendars, statistics, slices, Monte
// Carlo), beside that run itself, with the indicator cache warm; as the JSON value, as the JSON
// value and then its text (what the report's route did), and as the text written directly (what the
// route does).
#include "quarnet/factory/report/report.hpp"

#include "quarnet/app/server/app.hpp"
#include "quarnet/py/json_writer.hpp"

#include <benchmark/benchmark.h>

#include <memory>

#include "bench_data.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/portfolio/montecarlo.hpp"

namespace bt = quarnet::factory::backtest;
namespace gn = quarnet::factory::genome;
namespace rp = quarnet::factory::report;
using quarnet::factory::data::Ohlcv;
using quarnet::factory::indicators::IndicatorCache;

namespace {

gn::GenomePtr cruzamento() {
  return gn::make_genome(
      gn::make_compare(gn::make_indicator("EMA", {16}), "CROSS_UP", gn::make_indicator("EMA", {48})), "both",
      1.5, 2.0, 24);
}

struct Fixture {
  std::shared_ptr<const Ohlcv> bars = quarnet::bench::hourly_bars(100000);
  IndicatorCache cache{bars};
  bt::ExecConfig cfg{bt::ExecConfig({.spread_points = 12, .tick_size = 0.00001, .point_value = 100000.0})};
  gn::GenomePtr g = cruzamento();
  bt::BacktestRun run = bt::backtest_tier2(*g, cache, cfg);
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Reference: the tier-2 run the report is built on.
void BM_Tier2Run(benchmark::State& state) {
  auto& f = fixture();
  state.counters["trades"] = static_cast<double>(f.run.trades.size());
  for (auto _ : state) {
    auto run = bt::backtest_tier2(*f.g, f.cache, f.cfg);
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_Tier2Run)->Unit(benchmark::kMillisecond);

// Everything beyond the run.
void BM_ReportOfRun(benchmark::State& state) {
  auto& f = fixture();
  state.counters["trades"] = static_cast<double>(f.run.trades.size());
  for (auto _ : state) {
    auto rel = rp::report_of_run(f.run, *f.bars, f.cfg);
    benchmark::DoNotOptimize(rel);
  }
}
BENCHMARK(BM_ReportOfRun)->Unit(benchmark::kMillisecond);

// The value, then its text as the route writes it.
void BM_ReportOfRunAndItsText(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto texto = quarnet::app::server::json_texto(rp::report_of_run(f.run, *f.bars, f.cfg));
    benchmark::DoNotOptimize(texto);
  }
}
BENCHMARK(BM_ReportOfRunAndItsText)->Unit(benchmark::kMillisecond);

// The same text written directly.
void BM_ReportText(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::string texto;
    quarnet::py::JsonWriter w(texto, quarnet::py::DumpOptions{.ensure_ascii = false, .compact = true}, true);
    w.begin_object();
    rp::write_report_of_run(w, f.run, *f.bars, f.cfg);
    w.end_object();
    benchmark::DoNotOptimize(texto);
  }
}
BENCHMARK(BM_ReportText)->Unit(benchmark::kMillisecond);

// The Monte Carlo section alone (100 runs), which the report includes.
void BM_MonteCarloSection(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto mc = quarnet::factory::portfolio::simulate(f.run.trades);
    benchmark::DoNotOptimize(mc);
  }
}
BENCHMARK(BM_MonteCarloSection)->Unit(benchmark::kMillisecond);

// Floor of any report held as JSON values: copying and freeing the finished report's tree.
void BM_CopyOfTheReport(benchmark::State& state) {
  auto& f = fixture();
  const auto rel = rp::report_of_run(f.run, *f.bars, f.cfg);
  for (auto _ : state) {
    quarnet::py::Json copia = rel;
    benchmark::DoNotOptimize(copia);
  }
}
BENCHMARK(BM_CopyOfTheReport)->Unit(benchmark::kMillisecond);

}  // namespace

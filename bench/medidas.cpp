// The metrics record of a banked result (built for every banked result and again per survivor) and
// the result filters (run on every first-tier survivor).
#include <benchmark/benchmark.h>

#include <random>

#include "bench_data.hpp"
#include "quarnet/factory/medidas/medidas.hpp"
#include "quarnet/factory/backtest/tier1.hpp"

namespace {

namespace md = quarnet::factory::medidas;
namespace bt = quarnet::factory::backtest;
namespace fn = quarnet::factory::funnel;
using quarnet::py::Json;

constexpr int kBars = 100000;
constexpr int kTrades = 2000;

// A run of kTrades trades spread over the bars, results drawn from `seed`.
bt::BacktestRun random_run(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> r(0.15, 1.2);
  std::uniform_int_distribution<int> hold(1, 40);
  std::uniform_real_distribution<double> exc(0.0, 1.5);
  bt::BacktestRun run;
  const int passo = (kBars - 60) / kTrades;
  for (int i = 0; i < kTrades; ++i) {
    bt::Trade t;
    t.entry_idx = static_cast<int64_t>(i) * passo;
    t.bars = hold(rng);
    t.exit_idx = t.entry_idx + t.bars;
    t.side = i % 3 ? 1 : -1;
    t.r = r(rng);
    t.pnl_money = t.r * 10.0;
    t.risk_price = 0.0020;
    t.entry_price = 1.1;
    t.exit_price = 1.1 + t.side * t.r * 0.002;
    t.mae_r = exc(rng);
    t.mfe_r = exc(rng);
    run.trades.push_back(t);
  }
  return run;
}

// The whole stored record: score, money and report metrics, extra metrics, slices, the four
// in-sample/out-of-sample numbers, n_trades and the trade frequency.
Json metrics_record(const bt::BacktestRun& run, const quarnet::factory::data::OhlcvView& o,
                    const fn::FunnelConfig& cfg) {
  const auto b = md::Barras::de(o);
  const auto n_bars = static_cast<int64_t>(o.size());
  Json m = bt::score(run.r_array());
  for (const auto& part : {md::money_metrics(run, cfg.exec_cfg.capital, b, cfg.exec_cfg),
                           md::extra_metrics(run, cfg.exec_cfg, b),
                           md::metricas_por_fatia(run, n_bars, cfg, cfg.exec_cfg.capital, b, cfg.exec_cfg),
                           md::isoos_numeros(run, n_bars, cfg)}) {
    for (const auto& [k, v] : part.items()) m[k] = v;
  }
  m["n_trades"] = m["n"];
  md::add_frequency(m, md::span_days(o));
  return m;
}

void BM_MetricsRecord2000Trades(benchmark::State& state) {
  const auto bars = quarnet::bench::hourly_bars(kBars);
  const fn::FunnelConfig cfg;
  std::vector<bt::BacktestRun> runs;
  for (uint64_t s = 0; s < 8; ++s) runs.push_back(random_run(s + 1));
  std::size_t i = 0;
  std::size_t keys = 0;
  for (auto _ : state) {
    const auto m = metrics_record(runs[i++ % runs.size()], bars->view(), cfg);
    keys = m.size();
    benchmark::DoNotOptimize(m);
  }
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_MetricsRecord2000Trades)->Unit(benchmark::kMillisecond);

// Ten filters that all hold (every one is examined) on a record of 150 keys.
void BM_FiltroQueReprovou10Filters(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 100.0);
  std::vector<Json> records;
  const auto& names = md::filter_metrics();
  for (int r = 0; r < 16; ++r) {
    Json m = Json::object();
    for (std::size_t k = 0; m.size() < 150; ++k)
      m[names[k % names.size()].second + (k >= names.size() ? "_x" : "")] = u(rng);
    records.push_back(std::move(m));
  }
  const Json filters = Json::parse(R"([
      {"metric": "pf", "op": ">=", "value": -1}, {"metric": "net_money", "op": ">", "value": -1},
      {"metric": "max_dd_pct", "op": "<=", "value": 1000}, {"metric": "trades", "op": ">=", "value": 0},
      {"metric": "retdd_money", "op": ">=", "value": "-5"}, {"metric": "win", "op": ">=", "value": 0},
      {"metric": "sharpe_oos", "op": ">", "value": -1}, {"metric": "cagr", "op": ">=", "value": -1},
      {"metric": "ulcer", "op": "<", "value": 1000}, {"metric": "expectancy_r", "op": ">=", "value": -1}])");
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = md::filtro_que_reprovou(records[i++ % records.size()], filters);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FiltroQueReprovou10Filters)->Unit(benchmark::kNanosecond);

}  // namespace
